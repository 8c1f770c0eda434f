// The analyses a voxel project asks of the octree driver's passes (histograms, colocalisation, automatic
// threshold and window, intensity against distance), the mask statistics behind the "Mask Statistics" scatter
// plot and the point callbacks of the mask plots, the automatic counter, and the citation panel under the
// volume.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>

#include "Scene/Projects/SceneServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/Projects/SceneMenus.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"

// The palette's colours (Framework/ColorPalette.h, whose colour-name table would meet the project's own in this
// folder's unity batch).
TS_API glm::tvec3<float> GetVec3Color(int index);

namespace
{
// The transfer-function editor's menu state.
constexpr int32_t k_transferFunctionMenuState = 5;

// Fixed notation with six decimals, so 0.5 becomes "0.500000". The statistics rows carry their
// numbers as text in this form.
std::string AnalysisNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// The decimal prefix of a label as an int ("12a" gives 12); false when it starts with no digit or leaves the
// int range.
bool AnalysisLabelToInt(const std::string& label, int& value)
{
    const char* begin = label.data();
    const char* end = begin + label.size();
    // std::from_chars skips neither blanks nor a plus sign, so both are stepped over first;
    // without this " +7" would be refused instead of giving 7.
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;
    // Only the error code is checked and not where parsing stopped, which is why trailing letters
    // do no harm. On failure from_chars leaves value as the caller set it.
    const std::from_chars_result parsed = std::from_chars(begin, end, value);
    return parsed.ec == std::errc();
}
} // namespace

// ---- Histogram, colocalisation and the other requests -------------------------------------------------------

void VoxelProject::CreateHistogram()
{
    if (!m_octree || !m_core)
        return;
    // Work is requested only while its result can be on screen: in the transfer-function editor or
    // on tablet tab 0.
    const ISceneMenus* menus = m_core->GetSceneMenus();
    if (menus && (menus->IsMenuState(k_transferFunctionMenuState) || menus->OpenTabletTab() == 0))
        m_octree->SetCreateHistogram(true, 0, false);
}

// Unlike CreateHistogram, this ignores the editor's menu state and asks again only while tablet
// tab 0 is open.
void VoxelProject::UpdateHistogram()
{
    const ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr;
    if (m_octree && menus && menus->OpenTabletTab() == 0)
        m_octree->SetCreateHistogram(true, 0, false);
}

void VoxelProject::CalculateColoc()
{
    // The null core is folded into a null menus pointer, so a single condition below covers every
    // missing part. Colocalisation compares channels, hence the demand for more than one.
    const ISceneMenus* menus = m_core ? m_core->GetSceneMenus() : nullptr;
    if (m_octree && menus && menus->OpenTabletTab() == 1 && GetChannelCount() > 1)
        m_octree->SetCalculateColoc(true);
}

// Uses the same histogram request as the methods above, told apart by the second argument: 0 for
// the plain histogram, 1 for the window and 2 for the threshold. No menu state is checked here.
void VoxelProject::AutoThreshold()
{
    if (m_octree)
        m_octree->SetCreateHistogram(true, 2, false);
}

void VoxelProject::AutoWindow()
{
    if (!m_octree)
        return;
    // The saturated percentages accompany each request, so a call always puts them back to 0.3 and
    // 0.
    m_octree->SetCreateHistogram(true, 1, false);
    m_octree->SetAutoWindowSaturatedPercentage(glm::vec2(0.3f, 0.0f));
}

void VoxelProject::CastRays()
{
    if (m_octree)
        m_octree->SetGetIntenVsDis(true);
}

// ---- Automatic counter --------------------------------------------------------------------------------------

void VoxelProject::TiledConvolution(bool flag)
{
    // One counter at a time: while m_autoCounter is set, a further call only prints the message
    // and leaves the running counter alone.
    if (m_autoCounter)
    {
        Print(0, "========== Auto counter running. ==========");
        return;
    }
    // With no render scheme the native threshold falls back to 0, which the clamp below raises to
    // 1/255, about 0.0039. The NaN test must precede that clamp, because std::clamp hands a NaN
    // straight through.
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    const float native =
        render ? render->GetNativeThreshold(ConfigManager::GetIntVariable("autoCountChn"), GetChannelCount() > 1).x
               : 0.0f;
    // A threshold that is not a number counts as the lowest.
    const float threshold = std::isnan(native) ? 1.0f / 255.0f : std::clamp(native, 1.0f / 255.0f, 1.0f);
    m_autoCounter = std::make_shared<AutoCounterDisField>(this, m_completionQueue.get(), threshold, flag);
    // Availability is read after Run. Dropping an unavailable counter matters twice: a leftover
    // one would make each later call stop at the check above, and AreClimbersDone would go on
    // waiting for it.
    m_autoCounter->Run();
    // Without compute programs nothing was counted: no counter stays to wait for.
    if (m_autoCounter->GetIsUnavailable())
        m_autoCounter.reset();
}

// True when no counter exists. With one, the counting point manager's temporary points being drawn
// is taken as the sign that it has finished; without a manager the answer stays false.
bool VoxelProject::AreClimbersDone() const
{
    if (!m_autoCounter)
        return true;
    return m_countingPointManager && m_countingPointManager->GetDrawTempPoints();
}

// ---- Scatter plots of masks ---------------------------------------------------------------------------------

MVD::DataSource VoxelProject::GetCurrentMultivariateDataSource() const
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world)
        return MVD::None;
    // The source is a plain byte in the shared world state, so it is range checked before the
    // cast. AnnotatedMasks is the upper bound: an enumerator placed after it would be reported as
    // None until this test is changed.
    const uint8_t source = world->GetGlobalState().scatterPlotSource;
    return source <= MVD::AnnotatedMasks ? MVD::DataSource(source) : MVD::None;
}

void VoxelProject::DrawMVD(QV::Camera* camera)
{
    const MVD::DataSource source = GetCurrentMultivariateDataSource();
    if (source == MVD::None || !m_mvdGeometryRenderer)
        return;
    const auto found = m_multivariateDataMap.find(source);
    if (found == m_multivariateDataMap.end() || !found->second)
        return;
    // The one geometry renderer serves whichever plot is current; the plot supplies only its
    // transform. Nothing is drawn while one of its points is selected.
    const MVD::Visualization& plot = *found->second;
    if (plot.GetIsVisible() && !plot.IsPointSelected())
        m_mvdGeometryRenderer->Draw(camera, plot.GetTransform());
}

void VoxelProject::CreateStackForMaskMVD()
{
    // The two mask plots are refreshed differently. The statistics plot needs a histogram per
    // mask, so the masked tags are queued and UpdateMaskMVD adds the rows one at a time. The
    // annotated plot already has its rows from the imported table and can be rebuilt at once.
    const MVD::DataSource source = GetCurrentMultivariateDataSource();
    if (source == MVD::MaskStatistics && m_octree)
        m_maskStatisticsQueue = m_octree->GetMaskedTags();
    else if (source == MVD::AnnotatedMasks)
    {
        const auto found = m_multivariateDataMap.find(MVD::AnnotatedMasks);
        if (found != m_multivariateDataMap.end() && found->second)
            found->second->Rebuild();
    }
}

std::vector<std::string> VoxelProject::MaskStatisticsRow(uint16_t id, const std::vector<glm::vec4>& histogram,
                                                         int channels,
                                                         const std::array<std::optional<double>, 4>& averages,
                                                         double roiVolume, float maskedVolume,
                                                         const ShownValueMap& values)
{
    // Both the vec4 histogram bins and the averages array hold four channels, so a larger count
    // would index past them.
    channels = std::clamp(channels, 0, 4);
    const int bins = int(histogram.size());
    std::vector<std::string> row;
    row.reserve(2 + size_t(channels) * 5);
    // Column order is fixed: id, masked volume, then minimum, maximum, scaled sum, mean and
    // deviation for each channel. Two channels give 2 + 2 * 5 = 12 entries.
    row.push_back(std::to_string(id));
    row.push_back(AnalysisNumber(double(maskedVolume)));
    for (int c = 0; c < channels; ++c)
    {
        // -1 marks that no filled bin has been met. The first filled bin sets lowest once, while
        // highest moves on with each later one.
        int lowest = -1, highest = -1;
        double count = 0.0, sum = 0.0;
        for (int b = 0; b < bins; ++b)
            if (const double n = double(histogram[size_t(b)][c]); n > 0.0)
            {
                lowest = lowest < 0 ? b : lowest;
                highest = b;
                count += n;
                // Each bin counts as if all its voxels had the value at its centre. Centres 0.375
                // and 0.625 with counts 1 and 3 give a sum of 2.25 and, over 4 voxels, a mean of
                // 0.5625.
                sum += values.BinCentre(c, b, bins) * n;
            }
        double minimum = 0.0, maximum = 0.0, mean = 0.0, deviation = 0.0;
        if (count > 0.0)
        {
            // The range runs from the lower edge of the first filled bin to the upper edge of the
            // last, so it encloses the values and may be up to a bin wider at either end.
            minimum = values.BinLow(c, lowest, bins);
            maximum = values.BinHigh(c, highest, bins);
            // An average supplied by the driver takes precedence over the estimate from bin
            // centres. The deviation below is then taken about that average.
            mean = averages[size_t(c)].value_or(sum / count);
            double variance = 0.0;
            // Bins outside lowest to highest add nothing and are skipped. In the example above,
            // the squares 0.03516 * 1 and 0.00391 * 3 add up to 0.0469; divided by 4 and rooted,
            // that is a deviation of about 0.108.
            for (int b = lowest; b <= highest; ++b)
            {
                const double d = values.BinCentre(c, b, bins) - mean;
                variance += d * d * double(histogram[size_t(b)][c]);
            }
            variance /= count;
            // Keeps NaN and infinity out of the table: a variance that is not finite or not
            // positive is written as 0.
            deviation = std::isfinite(variance) && variance > 0.0 ? std::sqrt(variance) : 0.0;
        }
        // An empty channel still writes five zeros, so later channels stay in their columns. The
        // third value is the intensity sum times the region's volume, not the plain sum.
        for (double value : {minimum, maximum, sum * roiVolume, mean, deviation})
            row.push_back(AnalysisNumber(value));
    }
    return row;
}

void VoxelProject::UpdateMaskMVD(uint16_t id, const std::vector<glm::vec4>& histogram)
{
    if (!m_octree)
        return;
    // Without a region manager the volume is 1, which leaves the sums unscaled.
    const glm::vec3 roi = m_roiManager ? m_roiManager->GetROIDimensions() : glm::vec3(1.0f);
    const double volume = double(roi.x) * double(roi.y) * double(roi.z);
    // The masked volume is asked for by id, but the averages and the value map are not: they are
    // whatever the driver holds at this moment. The call must therefore come while those still
    // belong to the mask the histogram was made from.
    const std::vector<std::string> row = MaskStatisticsRow(id, histogram, GetChannelCount(),
                                                           m_octree->GetAverageIntensities(), volume,
                                                           m_octree->GetMaskedVolumeByID(id),
                                                           m_octree->GetHistogramValueMap());
    const auto found = m_multivariateDataMap.find(MVD::MaskStatistics);
    if (found == m_multivariateDataMap.end() || !found->second)
        return;
    MVD::Visualization& plot = *found->second;
    plot.AddRow(std::to_string(id), row);
    // Rebuilding waits until the queue is empty, so a run over many masks adds all its rows but
    // rebuilds the plot once.
    if (m_maskStatisticsQueue.empty())
        plot.Rebuild();
}

glm::vec4 VoxelProject::MaskPointColour(int id)
{
    // The remainder keeps the sign of id - 1, so mask 0 takes entry 0.
    const int index = ((id - 1) % 16) + 1;
    // The sixteen entries repeat: ids 1 and 17 both take entry 1, and id 16 takes entry 16.
    return glm::vec4(GetVec3Color(index), 0.0f);
}

bool VoxelProject::MaskScatterplotCustomizeColorsPointColors(const std::string& column,
                                                             std::vector<MVD::VisualizationPoint>& points)
{
    // Other columns are declined with false and their points left untouched.
    if (column != "Mask ID")
        return false;
    for (MVD::VisualizationPoint& point : points)
    {
        int id = 0;
        if (!AnalysisLabelToInt(point.id, id))
        {
            TS_PRINT_LOCATED(2, "Invalid mask scatterplot point");
            // A point with an unreadable label keeps the colour it had, and the rest are still
            // coloured.
            continue;
        }
        point.color = glm::ivec4(MaskPointColour(id));
    }
    return true;
}

// In this plot the point's label is the mask id itself. 0 stands for "no mask", both for an
// unreadable label and when there is no dense voxel renderer.
int VoxelProject::MaskScatterplotPointSelectedOrHovered(const MVD::VisualizationPoint& point) const
{
    int id = 0;
    if (!m_denseVoxelRenderer || !AnalysisLabelToInt(point.id, id))
        return 0;
    return id;
}

void VoxelProject::MaskScatterplotPointSelected(const MVD::VisualizationPoint& point)
{
    // The id is still a full int here. Narrowed without the range test, 65537 would wrap to 1 and
    // select another mask.
    const int id = MaskScatterplotPointSelectedOrHovered(point);
    // Only ids a mask can have.
    if (id > 0 && id <= 0xFFFF)
        SetMaskID(uint16_t(id), false);
}

void VoxelProject::MaskScatterplotPointHovered(const MVD::VisualizationPoint& point)
{
    (void)MaskScatterplotPointSelectedOrHovered(point);
}

// The annotated-mask plot's rows are the imported table's: a row's mask is the number in its first column.
int VoxelProject::AnnotatedMaskIdOfRow(const std::string& row) const
{
    // The empty-columns test has to come before front() below, which is undefined on an empty
    // container.
    const auto found = m_multivariateDataMap.find(MVD::AnnotatedMasks);
    if (found == m_multivariateDataMap.end() || !found->second || found->second->GetTable().GetColumns().empty())
        return 0;
    // A row the column cannot deliver ends up as 0, the same "no mask" answer as a missing plot,
    // so callers need only one test.
    try
    {
        return found->second->GetTable().GetColumns().front()->GetValue(row);
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

// Here the point's label names a table row, not a mask, so the id has to be looked up in the
// table.
int VoxelProject::AnnotatedMaskScatterplotPointSelectedOrHovered(const MVD::VisualizationPoint& point) const
{
    return m_denseVoxelRenderer ? AnnotatedMaskIdOfRow(point.id) : 0;
}

bool VoxelProject::AnnotatedMaskScatterplotCustomizeColorsPointColors(const std::string& column,
                                                                      std::vector<MVD::VisualizationPoint>& points)
{
    if (column != m_annotatedMaskColumn)
        return false;
    // Fetched once, ahead of the loop, since every point is checked against the same list.
    const std::vector<uint16_t> masked = m_octree ? m_octree->GetMaskedTags() : std::vector<uint16_t>();
    for (MVD::VisualizationPoint& point : points)
    {
        const int id = AnnotatedMaskIdOfRow(point.id);
        const bool present = id > 0 && id <= 0xFFFF && std::find(masked.begin(), masked.end(), uint16_t(id)) != masked.end();
        // Rows whose mask is not among the volume's tags get an all-zero colour, which sets them
        // apart from masks that can be selected.
        point.color = present ? glm::ivec4(MaskPointColour(id)) : glm::ivec4(0);
    }
    return true;
}

void VoxelProject::AnnotatedMaskScatterplotPointSelected(const MVD::VisualizationPoint& point)
{
    const int id = AnnotatedMaskScatterplotPointSelectedOrHovered(point);
    if (id <= 0 || id > 0xFFFF || !m_octree)
        return;
    // The table may list masks the volume lacks, so the tags are read again at the time of the
    // click and only a mask found there is selected.
    const std::vector<uint16_t> masked = m_octree->GetMaskedTags();
    if (std::find(masked.begin(), masked.end(), uint16_t(id)) != masked.end())
        SetMaskID(uint16_t(id), false);
}

void VoxelProject::AnnotatedMaskScatterplotPointHovered(const MVD::VisualizationPoint& point)
{
    (void)AnnotatedMaskScatterplotPointSelectedOrHovered(point);
}

// Acts only on plots already in the map, so it has to run after they are created, and again for a
// plot that is replaced. The callbacks capture this as a plain pointer and must not be called once
// the project is gone.
void VoxelProject::InstallMaskScatterplotCallbacks()
{
    if (const auto found = m_multivariateDataMap.find(MVD::MaskStatistics);
        found != m_multivariateDataMap.end() && found->second)
    {
        MVD::Visualization& plot = *found->second;
        plot.SetSelectedCallback([this](const MVD::VisualizationPoint& p) { MaskScatterplotPointSelected(p); });
        plot.SetHoveredCallback([this](const MVD::VisualizationPoint& p) { MaskScatterplotPointHovered(p); });
        plot.SetColorCallback([this](const std::string& column, std::vector<MVD::VisualizationPoint>& points)
                              { return MaskScatterplotCustomizeColorsPointColors(column, points); });
    }
    if (const auto found = m_multivariateDataMap.find(MVD::AnnotatedMasks);
        found != m_multivariateDataMap.end() && found->second)
    {
        MVD::Visualization& plot = *found->second;
        plot.SetSelectedCallback([this](const MVD::VisualizationPoint& p) { AnnotatedMaskScatterplotPointSelected(p); });
        plot.SetHoveredCallback([this](const MVD::VisualizationPoint& p) { AnnotatedMaskScatterplotPointHovered(p); });
        plot.SetColorCallback([this](const std::string& column, std::vector<MVD::VisualizationPoint>& points)
                              { return AnnotatedMaskScatterplotCustomizeColorsPointColors(column, points); });
    }
}

void VoxelProject::SaveAnnotationMVDAxisIndex()
{
    const auto found = m_multivariateDataMap.find(MVD::Imported);
    // The axis choice is stored in the project's database, so nothing is written for a project
    // without a name.
    if (found == m_multivariateDataMap.end() || !found->second || m_project.GetProjectName().empty())
        return;
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    db.SetValueInExperiment("mvdAxisIndex", found->second->GetAxisIndex());
}

// ---- Citation panel -----------------------------------------------------------------------------------------

// Three layers under the volume's first bounding-box corner, in object space: the background, the text seen
// from below and the text seen from above (mirrored in x).
void VoxelProject::DrawCitationPanel()
{
    IGeometryRenderer* front = GetGrFront();
    if (!front || !m_transformation)
        return;
    // The panel's sizes are fixed lengths converted to object space, so every offset below is
    // multiplied by s.
    const float s = m_transformation->TransformLengthToObjectSpace(1.0f);
    const glm::vec3 corner = m_transformation->GetBoundingBox().first;
    const int w = m_citationSize.x, h = m_citationSize.y;
    // Half extents: a texture pixel covers 0.0003, so a label 1000 pixels wide spans 0.3 before
    // scaling. The margin of 0.0015 is 5 such pixels on each side, matching the 10 added to the
    // background's width and height.
    const float a = float(w) * 0.00015f * s, b = float(h) * 0.00015f * s;
    const float aMargin = (float(w) * 0.00015f + 0.0015f) * s, bMargin = (float(h) * 0.00015f + 0.0015f) * s;
    // Centred so that the text's edges start exactly at the corner; only the background's margin
    // reaches beyond it.
    const float cx = corner.x + a, cz = corner.z + b;
    // Three points describe a layer: a corner, its neighbour along x and its neighbour along z.
    // The vertices, the texture and then EndPlanes are issued per layer, so each plane gets its
    // own label.
    const auto layer = [front](float y, const glm::vec2 (&points)[3], const std::shared_ptr<QV::Texture>& texture,
                               int width, int height, int anchorX, int anchorY)
    {
        for (const glm::vec2& p : points)
            front->AddVertex(glm::vec3(p.x, y, p.y), 0.0f, 255, 255, 255, 255);
        front->SetLabelTexture(texture, width, height, anchorX, anchorY);
        front->EndPlanes();
    };
    const glm::vec2 background[3] = {{cx - aMargin, cz - bMargin}, {cx + aMargin, cz - bMargin}, {cx - aMargin, cz + bMargin}};
    // The background lies at 0.009, between the texts at 0.01 and 0.008. From either side the
    // matching text is in front, and the gap of 0.001 keeps the planes from coinciding.
    layer(corner.y - 0.009f * s, background, m_citationBackground, w + 10, h + 10, w / 2, h / 2);
    const glm::vec2 below[3] = {{cx - a, cz - b}, {cx + a, cz - b}, {cx - a, cz + b}};
    layer(corner.y - 0.01f * s, below, m_citationLabel, w, h, w / 2, h / 2);
    // Starts from the opposite x edge and runs backwards, which makes the text readable from
    // above.
    const glm::vec2 above[3] = {{cx + a, cz - b}, {cx - a, cz - b}, {cx + a, cz + b}};
    layer(corner.y - 0.008f * s, above, m_citationLabel, w, h, w / 2, h / 2);
}

void VoxelProject::ClearMaskStatisticsPlot()
{
    // Only the plot's contents go; the plot itself stays in the map, ready for new rows from
    // UpdateMaskMVD.
    const auto plot = m_multivariateDataMap.find(MVD::MaskStatistics);
    if (plot != m_multivariateDataMap.end() && plot->second)
        plot->second->Clear();
}
