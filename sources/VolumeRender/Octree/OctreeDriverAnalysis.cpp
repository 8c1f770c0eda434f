// The analysis step of the drawing pass and its read-backs: one request per frame, served over the frame's draw
// list with one compute dispatch per block, read back in the same frame.
//
// [SECTION] requests  [SECTION] the pass  [SECTION] buffers  [SECTION] read-backs
//
// Protocol of one pass (doc/analysis-passes.md gives what each program writes):
//  1. The first request set, in the order histogram, colocalisation, count, intensity against distance, cull,
//     chooses the program; without its program the request stays pending (one log line).
//  2. Every drawn block gets the volume of one of its voxels (blocks of coarser levels weigh more).
//  3. The pass's storage buffer is made zeroed at its binding point. When the words of all blocks exceed what
//     one storage block may hold, the blocks run in batches through one buffer that is zeroed again before each
//     batch. Each batch's words are read back and added into the pass's sums at once, so that the memory held
//     does not grow with the draw list.
//  4. The program gets the render mode's levels (neutral ones for the automatic window and threshold), then
//     each block's texture, box and list index, and is dispatched with one work group of 64 invocations per
//     z-slice of the block. A group sums what it can in shared memory (or runs of equal words) before it adds to
//     the buffer: atomic additions of every voxel on the same few words would serialise the pass.
//  5. The results are read back, the request ends and the buffer is deleted.

#include <algorithm>
#include <atomic>
#include <cmath>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "VolumeRender/Octree/AutoWindow.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/RenderServices.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/JsonText.h"
#include "Framework/QVAssert.h"
#include "Render/Shader/QVShader.h"

namespace
{
using ProgramUniforms::Set;

// A mask id indexes a table of this many words, one per value of a 16-bit id. One block's region
// in the count pass is therefore 65536 * 4 bytes = 256 KiB, so a storage block of 16 MiB holds the
// regions of 64 blocks per batch.
constexpr int k_maskIds = 65536;
// Bins of histogram mode 3. ReadHistogram stores the numbers of the filled bins as uint16_t
// intensities, and the last bin, 65535, is the largest number that still fits.
constexpr int k_listBins = 65536;
// Upper end of the clamp on m_samplesPerRay in SetUpRays. The size of the ray buffer is
// proportional to it, so raising it makes the refusal in CreateRayResultBuffer more likely.
constexpr int k_maxSamplesPerRay = 512;
// Rays added to both sides of the ray grid by SetUpRays, which widens the box to go with them.
constexpr int k_rayMargin = 24;


// Bytes of the analysis buffers alive now, summed over all drivers. CreateAnalysisBuffer adds and
// DeleteAnalysisBuffer subtracts, so the total stays right only if a buffer is deleted with the
// word count it was created with.
std::atomic<int64_t> s_analysisBufferBytes{0};

// The levels the programs classify voxels with, per channel.
struct Levels
{
    // These defaults are used as they stand by the histogram modes other than 0, so changing one
    // changes what the automatic levels and the intensity list measure.
    glm::vec4 intensity{1.0f};
    glm::vec4 contrast{1.0f};
    glm::vec4 thresholdLow{0.0f};
    glm::vec4 thresholdHigh{1.0f};
    glm::vec4 windowLow{0.0f};
    glm::vec4 windowHigh{1.0f};
};

// The render mode's levels as the volume shows them. A parameter the render mode lacks leaves the neutral value.
Levels LevelsOf(RenderSchemes::Render* render)
{
    Levels levels;
    if (!render)
        return levels;
    const float b = render->FindFloatParameter("Brightness") ? render->FindFloatParameter("Brightness")->GetValue()
                                                             : 1.0f;
    // Without COLORRGB the brightness goes into the first component alone; the RGB part below
    // replaces the whole vector.
    levels.intensity = glm::vec4(b, 0.0f, 0.0f, 0.0f);
    if (auto* threshold = render->FindVect2Parameter("Threshold"))
    {
        const glm::vec2 t = threshold->GetValue();
        levels.thresholdLow = glm::vec4(t.x);
        levels.thresholdHigh = glm::vec4(t.y);
    }
    if (auto* window = render->FindVect2Parameter("Window"))
    {
        const glm::vec2 w = window->GetValue();
        levels.windowLow = glm::vec4(w.x);
        levels.windowHigh = glm::vec4(w.y);
    }
    if (auto* contrast = render->FindFloatParameter("Contrast"))
        levels.contrast = glm::vec4(contrast->GetValue());
    if (!render->IsOptionEnabled("COLORRGB"))
        return levels;
    const float b4 =
        render->FindFloatParameter("Brightness  Ch. 4") ? render->FindFloatParameter("Brightness  Ch. 4")->GetValue() : 1.0f;
    // The lookups go by type as well as name: "Brightness" can be a common float and a per-channel
    // vec3. A common value of 2 with channels (1, 0.5, 0) and a fourth of 0.5 gives the intensity
    // (2, 1, 0, 1).
    const glm::vec3 channels =
        render->FindVect3Parameter("Brightness") ? render->FindVect3Parameter("Brightness")->GetValue() : glm::vec3(1.0f);
    levels.intensity = glm::vec4(b * channels, b * b4);
    if (auto* contrasts = render->FindVect4Parameter("Contrast"))
        levels.contrast *= contrasts->GetValue();
    // The common range and each channel's range are intersected: the larger low and the smaller
    // high win. A common 0.2 to 0.8 with a channel's 0.1 to 0.6 leaves 0.2 to 0.6.
    if (auto* low = render->FindVect4Parameter("RGBA Threshold Low"))
        levels.thresholdLow = glm::max(levels.thresholdLow, low->GetValue());
    if (auto* high = render->FindVect4Parameter("RGBA Threshold High"))
        levels.thresholdHigh = glm::min(levels.thresholdHigh, high->GetValue());
    // An empty intersection, such as low 0.7 and high 0.5, collapses to the high end (0.5 to 0.5),
    // so that low does not exceed high. This has to come after both ends have been narrowed.
    levels.thresholdLow = glm::min(levels.thresholdLow, levels.thresholdHigh);
    if (auto* low = render->FindVect4Parameter("RGBA Window Low"))
        levels.windowLow = glm::max(levels.windowLow, low->GetValue());
    if (auto* high = render->FindVect4Parameter("RGBA Window High"))
        levels.windowHigh = glm::min(levels.windowHigh, high->GetValue());
    levels.windowLow = glm::min(levels.windowLow, levels.windowHigh);
    return levels;
}

void UploadLevels(const QV::Shader& program, const Levels& levels)
{
    Set(program, "u_intensity", levels.intensity);
    Set(program, "u_contrast", levels.contrast);
    Set(program, "u_threshold_low", levels.thresholdLow);
    Set(program, "u_threshold_high", levels.thresholdHigh);
    Set(program, "u_window_low", levels.windowLow);
    Set(program, "u_window_high", levels.windowHigh);
}

// Zero means that no limit is set and the context's own answer counts.
std::atomic<int64_t> s_storageLimit{0};

// The largest storage block a program may address, asked once (at least the 16 MiB every context offers), or
// the limit set in its place.
int64_t MaxStorageBlockBytes()
{
    // Tested on each call and before the cached value, so a limit takes effect, or is lifted, even
    // after the context has been asked.
    if (const int64_t limit = s_storageLimit.load(); limit > 0)
        return limit;
    // The first call that gets here needs a current GL context, as its answer is kept for the life
    // of the process. If the query writes nothing, value stays 0 and the result is 16 << 20 =
    // 16777216 bytes.
    static const int64_t bytes = [] {
        GLint64 value = 0;
        glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &value);
        return std::max<int64_t>(value, int64_t(16) << 20);
    }();
    return bytes;
}

int ChannelCountOf(const ProjectIO::Project& project)
{
    // Levels and histogram bins are held in vec4, so channels beyond the fourth are left out; a
    // count of 0 becomes 1, which keeps the histogram's regions from having no words.
    return std::clamp(static_cast<int>(project.GetChannelCount()), 1, 4);
}

// The largest raw value of the project's voxels: the scale of the intensity list's bins.
float ValueScaleOf(const ProjectIO::Project& project)
{
    // Everything that is not UINT8 gets 65535, floating-point data included; FullScaleOf differs
    // there and gives 1.
    return project.GetDataType() == ProjectIO::UINT8 ? 255.0f : 65535.0f;
}

// What a texture value of 1 stands for: the integer types are normalised, floating-point data is not.
double FullScaleOf(const ProjectIO::Project& project)
{
    switch (project.GetDataType())
    {
    case ProjectIO::UINT8: return 255.0;
    case ProjectIO::UINT16: return 65535.0;
    default: return 1.0;
    }
}

// Takes one channel out of the per-bin vectors, in the form in which the AutoWindow functions are
// given it. The channel indexes a vec4 and must be 0 to 3.
std::vector<double> ChannelBins(const std::vector<glm::vec4>& histogram, int channel)
{
    std::vector<double> bins(histogram.size());
    for (size_t b = 0; b < histogram.size(); ++b)
        bins[b] = histogram[b][channel];
    return bins;
}
} // namespace

// Which request goes first is decided by the conditional chain in RunAnalysisPasses, not by the
// order of these values. A new pass needs a case in each switch over this type.
enum class OctreeDriver::AnalysisPass : int
{
    Histogram,
    Colocalisation,
    Count,
    IntensityVsDistance,
    Cull
};

namespace
{
using Pass = OctreeDriver::AnalysisPass;

const char* PassName(Pass pass)
{
    switch (pass)
    {
    case Pass::Histogram:
        return "histogram";
    case Pass::Colocalisation:
        return "colocalisation";
    case Pass::Count:
        return "count";
    case Pass::IntensityVsDistance:
        return "intensity versus distance";
    case Pass::Cull:
        return "cull";
    }
    return "";
}
} // namespace

// [SECTION] requests

void OctreeDriver::SetCreateHistogram(bool create, int mode, bool flag)
{
    // A pending request wins: its mode and flag size the buffer and steer the read-back, so they
    // must not change before it is served. For the same reason a call with create false does not
    // cancel it.
    if (m_createHistogram)
        return;
    m_createHistogram = create;
    m_histogramMode = mode;
    m_histogramRequestFlag = flag;
}

void OctreeDriver::ResetHistogram()
{
    m_averageIntensities.fill(std::nullopt);
    m_histogram.assign(256, glm::vec4(0.0f));
    m_porosity = 0.0f;
}

ShownValueMap OctreeDriver::GetHistogramValueMap() const
{
    // Uses the levels recorded when the histogram was measured, not the render mode's present
    // ones, so the bins keep their data values after the user moves a level.
    return ShownValueMap(m_histogramLevels, FullScaleOf(m_project), m_project.GetValueScale());
}

void OctreeDriver::SetAutoWindowSaturatedPercentage(const glm::vec2& percentage)
{
    if (percentage.x + percentage.y < 1.0f)
        m_autoWindowSaturatedPercentage = percentage;
    else
        m_autoWindowSaturatedPercentage = glm::vec2(std::min(percentage.x, percentage.y));
}

glm::mat4 OctreeDriver::GetColorMatrix() const
{
    return m_dvr ? m_dvr->GetColorMatrix() : glm::mat4(1.0f);
}

int64_t OctreeDriver::GetAnalysisBufferBytes()
{
    return s_analysisBufferBytes.load();
}

void OctreeDriver::SetAnalysisStorageLimit(int64_t bytes)
{
    // Zero or a negative number removes the limit, and MaxStorageBlockBytes goes back to the
    // context's value.
    s_storageLimit = std::max<int64_t>(0, bytes);
}

IVolumeScene* OctreeDriver::Scene() const
{
    return m_core ? m_core->GetVolumeScene() : nullptr;
}

// [SECTION] the pass

void OctreeDriver::RunAnalysisPasses()
{
    // Returning here clears no request, so it is still pending at the next call. Past this point
    // the draw list has at least one entry, which the clamp of the batch size and the calls to
    // front() rely on.
    if (!m_dvr || m_drawList.empty())
        return;
    // Only one request is served per call; the others keep their flags and wait. Cull is what
    // remains when no other flag is set: m_cullMask is not tested here, so a call without any
    // request would run the cull.
    const Pass pass = m_createHistogram  ? Pass::Histogram
                      : m_calculateColoc ? Pass::Colocalisation
                      : m_countVolume    ? Pass::Count
                      : m_getIntenVsDis  ? Pass::IntensityVsDistance
                                         : Pass::Cull;
    QV::Shader* program = AnalysisProgram(pass);
    if (!program || !program->IsValid())
    {
        // The request stays, so that it is served once the program can run.
        if (!m_loggedMissingAnalysisPass)
            Print(1, "The %s analysis is not run: its program is not loaded", PassName(pass));
        m_loggedMissingAnalysisPass = true;
        return;
    }

    const size_t n = m_drawList.size();
    const int channels = ChannelCountOf(m_project);
    const glm::vec3 blockSize = glm::max(glm::vec3(m_blockSize), glm::vec3(1.0f));
    m_blockVoxelVolumes.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        // Blocks of all levels have the same number of voxels, so a larger box means larger
        // voxels. With blocks of 64 voxels a side, a box of 128 has voxels of 2 * 2 * 2 = 8
        // against 1 for a box of 64. Every sum over blocks is weighted by this, or coarse blocks
        // would count too little.
        const glm::vec3 voxel = m_drawList[i].box.Extent() / blockSize;
        m_blockVoxelVolumes[i] = voxel.x * voxel.y * voxel.z;
    }

    // The buffer's layout and the pass's sums.
    AnalysisBuffer buffer;
    int binding = -1;
    switch (pass)
    {
    case Pass::Histogram:
        // Each block owns channels * bins words, with the bins of one channel next to each other,
        // and one further word for its pore count. Those further words lie together behind the
        // regions of the whole batch.
        buffer.regionWords = size_t(channels) * size_t(m_histogramMode == 3 ? k_listBins : 256);
        buffer.tailWords = 1;
        m_histogramSums.assign(size_t(m_histogramMode == 3 ? k_listBins : 256), glm::dvec4(0.0));
        // Unweighted voxel counts are gathered only when the request asked for them; otherwise the
        // vector is empty and AddHistogramWords skips it by its size test.
        m_histogramCounts.assign(m_histogramRequestFlag ? m_histogramSums.size() : 0, glm::vec4(0.0f));
        m_poreSum = 0.0;
        break;
    case Pass::Colocalisation:
        buffer.regionWords = 3;
        binding = 2;
        m_colocResults.assign(3 * n, 0u);
        break;
    case Pass::Count:
        buffer.regionWords = k_maskIds;
        binding = 3;
        m_maskedVolumeSums.assign(size_t(k_maskIds), 0.0);
        break;
    case Pass::IntensityVsDistance:
        // SetUpRays returns false in two situations. If it also cleared the request, the pass ends
        // here. If the request is still set, the pass goes on without a buffer, dispatches nothing
        // and leaves the request pending.
        if (!SetUpRays() && !m_getIntenVsDis)
        {
            std::vector<float>().swap(m_blockVoxelVolumes);
            return; // refused for good (logged)
        }
        break;
    case Pass::Cull:
        break;
    }
    const size_t blockWords = buffer.regionWords + buffer.tailWords;
    // Blocks per batch. An intensity list of four channels takes 4 * 65536 + 1 = 262145 words, or
    // 1048580 bytes, so 15 blocks and not 16 fit into 16 MiB. At least one block is taken even if
    // it exceeds the limit. A pass without words of its own per block runs all blocks in one
    // batch.
    buffer.batch = blockWords == 0 ? n
                                   : std::clamp<size_t>(size_t(MaxStorageBlockBytes()) / (blockWords * sizeof(uint32_t)),
                                                        1, n);
    if (pass == Pass::Histogram)
    {
        // CreateHistogramBuffer works out the batch size by itself. Both formulas must agree,
        // because buffer.words is used for the byte count on deletion and buffer.batch for finding
        // the pore words.
        CreateHistogramBuffer();
        buffer.name = m_histogramBuffer;
        buffer.words = buffer.batch * blockWords;
    }
    else if (binding >= 0)
    {
        buffer.words = buffer.batch * blockWords;
        buffer.name = CreateAnalysisBuffer(buffer.words, binding);
    }

    program->Use();
    const bool useMask = !m_ignoreMaskOctree && m_dvr->IsMaskPreviewEnabled();
    UploadAnalysisUniforms(pass, *program, buffer.batch, useMask);
    // Without the mask preview the voxels' mask ids come from the masked volume.
    const bool maskedVolumeOnUnit6 = !useMask && (pass == Pass::Count || pass == Pass::Cull);
    if (maskedVolumeOnUnit6)
        m_dvr->GetMaskedVolumeTexture().Bind(6);
    // The ray pass writes into its buffer only; without one (the root not resident yet) nothing is dispatched.
    if (pass != Pass::IntensityVsDistance || m_rayResultBuffer != 0)
        DispatchAnalysisBlocks(pass, *program, buffer, useMask);
    if (maskedVolumeOnUnit6)
    {
        // The unit is emptied and unit 0 made active again, the state in which the per-block loop
        // also leaves the texture units.
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_3D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    if (pass == Pass::Cull)
        glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R16);
    EndAnalysisPass(pass, buffer);
}

QV::Shader* OctreeDriver::AnalysisProgram(AnalysisPass pass) const
{
    switch (pass)
    {
    case Pass::Histogram:
        return m_dvr->GetHistogramShader();
    case Pass::Colocalisation:
        return m_dvr->GetColocalShader();
    case Pass::Count:
        return m_dvr->GetCountShader();
    case Pass::IntensityVsDistance:
        return m_dvr->GetIntenVsDisShader();
    case Pass::Cull:
        return m_dvr->GetMaskShader();
    }
    return nullptr;
}

void OctreeDriver::UploadAnalysisUniforms(AnalysisPass pass, const QV::Shader& program, size_t batch, bool useMask)
{
    const int channels = ChannelCountOf(m_project);
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // Histogram mode 0 measures the values as shown, with the user's levels. The other modes
    // measure with neutral ones: an automatic window found through the present window would depend
    // on it.
    const Levels levels = pass == Pass::Histogram && m_histogramMode != 0 ? Levels{} : LevelsOf(render);
    UploadLevels(program, levels);
    // Kept for GetHistogramValueMap, which needs the levels of this very measurement to turn bins
    // back into data values.
    if (pass == Pass::Histogram)
        m_histogramLevels = ShownLevels{levels.intensity, levels.contrast, levels.windowLow, levels.windowHigh};
    Set(program, "u_useMask", useMask ? 1 : 0);
    Set(program, "u_maskID", unsigned(m_maskId));
    Set(program, "u_maskType", useMask ? 1.0f : 0.0f);
    Set(program, "u_channelCount", channels);
    switch (pass)
    {
    case Pass::Histogram:
    {
        const int bins = m_histogramMode == 3 ? k_listBins : 256;
        // First pore word: it follows the regions of a full batch, also when the last batch is
        // shorter. DispatchAnalysisBlocks reads the tail from the same offset.
        Set(program, "u_offset", unsigned(size_t(channels) * size_t(bins) * batch));
        Set(program, "u_resolution", bins);
        // The 256-bin modes scale by the last bin's number, 255, so that a value of 1 falls on the
        // last bin. Mode 3 scales by the largest raw value, so that a bin's number is the voxel's
        // raw value.
        Set(program, "u_binScale", m_histogramMode == 3 ? ValueScaleOf(m_project) : float(bins - 1));
        // The intensity list takes every voxel.
        if (m_histogramMode == 3)
            Set(program, "u_useMask", 0);
        break;
    }
    case Pass::Colocalisation:
    {
        IVolumeScene* scene = Scene();
        // The first two channels are the fallback, both without a scene and when the scene names
        // no pair.
        const glm::ivec2 pair = scene ? scene->GetColocalisationChannels().value_or(glm::ivec2(0, 1))
                                      : glm::ivec2(0, 1);
        Set(program, "u_chn1", std::clamp(pair.x, 0, 3));
        Set(program, "u_chn2", std::clamp(pair.y, 0, 3));
        break;
    }
    case Pass::IntensityVsDistance:
    {
        IRaySampler* rayCaster = CurrentRayCaster();
        Set(program, "u_disIntervalCount", m_samplesPerRay);
        // Must be read after SetUpRays has widened the box and enlarged the grid, or the program
        // would map voxels to other rays than the buffer was sized for.
        Set(program, "u_boxITransform", rayCaster ? glm::inverse(rayCaster->GetTransform()) : glm::mat4(1.0f));
        Set(program, "u_objectDimensions", VolumeBox().Extent());
        Set(program, "u_planeRes", rayCaster ? rayCaster->GetRayGridSize() : glm::vec2(0.0f));
        glm::vec4 weights(0.0f);
        // The used channels share a total weight of 1 and the rest keep 0: three channels give
        // 1/3, 1/3, 1/3, 0.
        for (int c = 0; c < channels; ++c)
            weights[c] = 1.0f / float(channels);
        Set(program, "u_weights", weights);
        break;
    }
    case Pass::Count:
        break;
    case Pass::Cull:
    {
        Set(program, "u_rasterSize", m_nodes[size_t(m_drawList.front().node)].texture.GetSize());
        // Without the mask preview all blocks write into the one masked volume, so it is bound
        // once here. With the preview each block has its own mask texture, bound in
        // DispatchAnalysisBlocks.
        if (!m_dvr->IsMaskPreviewEnabled())
        {
            const VolumeTexture masked = m_dvr->GetMaskedVolumeTexture();
            if (masked.HasTexture())
                glBindImageTexture(2, masked.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
        }
        Set(program, "u_rangeMin", glm::ivec3(-1));
        Set(program, "u_rangeMax", glm::ivec3(-1));
        Set(program, "u_colormap", 5);
        Set(program, "u_positiveMask", 1.0f);
        Set(program, "u_cullOnly", 1);
        Set(program, "u_cullValue", int(m_maskId));
        if (render)
        {
            const auto thresholds = render->GetNativeThresholds(channels);
            Set(program, "u_nativeThresholdLow", thresholds.first);
            Set(program, "u_nativeThresholdHigh", thresholds.second);
            if (channels == 1)
                Set(program, "u_nativeThreshold", glm::clamp(render->GetNativeThreshold(0, false), 0.0f, 1.0f));
        }
        Set(program, "u_cullPaint", 1);
        break;
    }
    }
    // The identity stands in when there is no render mode or its ROI option is off.
    Set(program, "u_roiITransform",
        render && render->IsOptionEnabled("ROI") ? m_dvr->GetMaskedVolumeInverseBox() : glm::mat4(1.0f));
    // Texture units, not texture names: the voxels are bound to unit 0 and the mask to unit 6 for
    // each dispatch.
    Set(program, "u_voxels", 0);
    Set(program, "u_mask", 6);
}

void OctreeDriver::DispatchAnalysisBlocks(AnalysisPass pass, const QV::Shader& program, const AnalysisBuffer& buffer,
                                          bool useMask)
{
    const size_t n = m_drawList.size();
    const OctreeBox volume = VolumeBox();
    // The lower bound keeps the division below finite for a volume that is flat along an axis.
    const glm::vec3 volumeExtent = glm::max(volume.Extent(), glm::vec3(1e-20f));
    const size_t blockWords = buffer.regionWords + buffer.tailWords;
    std::vector<uint32_t> words;
    // With 150 drawn blocks and a batch of 64 the passes of this loop start at 0, 64 and 128 and
    // take 64, 64 and 22 blocks.
    for (size_t first = 0; first < n; first += buffer.batch)
    {
        const size_t count = std::min(buffer.batch, n - first);
        // The first batch finds the buffer zeroed by its creation. Later ones must clear it, since
        // the program adds to what is there and the previous batch's words are already in the
        // sums.
        if (first > 0 && buffer.name != 0)
        {
            const GLuint zero = 0;
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.name);
            glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        }
        for (size_t j = 0; j < count; ++j)
        {
            const DrawListEntry& entry = m_drawList[first + j];
            // A block skipped here or just below leaves its region at zero, so it adds nothing to
            // the sums and the positions of the other blocks do not shift.
            if (entry.node < 0 || entry.node >= int(m_nodes.size()))
                continue;
            const VolumeTexture& texture = m_nodes[size_t(entry.node)].texture;
            if (!texture.IsLoaded())
                continue;
            texture.Bind(0);
            if (useMask)
                BindMaskBlock(entry.node);
            // The index within the batch, not within the draw list: it picks the block's region in
            // the buffer. The read-back adds first to find the block's voxel volume again.
            Set(program, "u_listItem", int(j));
            // The box as fractions of the volume: for a volume from 0 to 200, a block from 50 to
            // 100 becomes 0.25 to 0.5.
            Set(program, "u_bbMin", (entry.box.min - volume.min) / volumeExtent);
            Set(program, "u_bbMax", (entry.box.max - volume.min) / volumeExtent);
            bool run = true;
            if (pass == Pass::IntensityVsDistance)
            {
                // One voxel of a coarse block stands for k voxels per level below it. In a tree of
                // 8 children with height 5, a voxel of level 3 weighs 8 * 8 = 64 and one of level
                // 5 weighs 1. The weight goes into the program because all blocks add into the
                // same samples and cannot be told apart afterwards.
                const int k = m_treeK == 8 ? 8 : 4;
                Set(program, "u_voxelWeight",
                    unsigned(ipow(k, std::max(0, m_pyramidHeight - NodeLevel(entry.node, m_treeK)))));
            }
            else if (pass == Pass::Cull && m_dvr->IsMaskPreviewEnabled())
            {
                const VolumeTexture& mask = m_maskTextures[size_t(entry.node)];
                // A mask block that was never loaded holds no ids to cull (and is not 16-bit).
                run = mask.IsLoaded();
                if (run)
                {
                    glBindImageTexture(2, mask.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
                    // The mask index holds one run of m_nodeCount entries per frame: node 10 of
                    // frame 2 with 73 nodes is entry 2 * 73 + 10 = 156. Blocks recorded here are
                    // handed on by HandleUpdatedMaskBlocks when the pass ends.
                    const size_t index = size_t(std::max(0, m_frame)) * size_t(std::max(0, m_nodeCount)) +
                                         size_t(entry.node);
                    if (index < m_maskIndex.m_entries.size() && m_maskIndex.m_entries[index] > 1)
                        m_updatedMaskBlocks.emplace_back(entry.box, entry.node);
                }
            }
            if (run)
            {
                // One group of 64 invocations per z-slice of the block (the programs walk the slice).
                glDispatchCompute(1, 1, GLuint(std::max(1, texture.GetSize().z)));
                // Makes this block's image and buffer writes visible to the next dispatch, which
                // may touch the same masked volume or the same ray samples.
                glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
            }
            texture.Unbind();
            if (useMask)
            {
                glActiveTexture(GL_TEXTURE6);
                glBindTexture(GL_TEXTURE_3D, 0);
                glActiveTexture(GL_TEXTURE0);
            }
        }
        // The ray samples are sums over all blocks and are read once at the end, by
        // ReadRayResults; the cull has no buffer to read.
        if (buffer.name == 0 || pass == Pass::IntensityVsDistance)
            continue;
        // This batch's words: block regions in list order, then the per-block tail words.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        // The vector is reused from batch to batch and holds just the words of the blocks in this
        // one, without the gap that a short last batch leaves in the buffer.
        words.resize(count * blockWords);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.name);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(buffer.regionWords * count * sizeof(uint32_t)),
                           words.data());
        // In the buffer the tail starts behind batch regions, in the vector behind count regions.
        // For a last batch of 22 in a buffer made for 64, the tail is read at region 64 and stored
        // at region 22, where AddHistogramWords looks for it.
        if (buffer.tailWords > 0)
            glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, GLintptr(buffer.regionWords * buffer.batch * sizeof(uint32_t)),
                               GLsizeiptr(buffer.tailWords * count * sizeof(uint32_t)),
                               words.data() + buffer.regionWords * count);
        if (pass == Pass::Histogram)
            AddHistogramWords(words, first, count);
        else if (pass == Pass::Count)
            AddCountWords(words, first, count);
        else
            std::copy_n(words.begin(), buffer.regionWords * count,
                        m_colocResults.begin() + std::ptrdiff_t(buffer.regionWords * first));
    }
}

void OctreeDriver::EndAnalysisPass(AnalysisPass pass, AnalysisBuffer& buffer)
{
    switch (pass)
    {
    case Pass::Histogram:
        // The buffer can go before the results are worked out: each batch's words are already in
        // m_histogramSums and m_poreSum.
        DeleteAnalysisBuffer(m_histogramBuffer, buffer.words);
        ReadHistogram();
        break;
    case Pass::Colocalisation:
    {
        DeleteAnalysisBuffer(buffer.name, buffer.words);
        // The three words of a block are weighted by its voxel volume before the ratios are taken.
        // A block of volume 1 with 10, 20, 40 and one of volume 8 with 5, 10, 5 give 50, 100, 80,
        // and so the coefficients 0.5 and 0.625. A zero divisor gives 0.
        double sums[3] = {0.0, 0.0, 0.0};
        for (size_t i = 0; i < m_blockVoxelVolumes.size(); ++i)
            for (int k = 0; k < 3; ++k)
                sums[k] += double(m_colocResults[3 * i + size_t(k)]) * m_blockVoxelVolumes[i];
        m_colocCoeff = glm::vec2(sums[1] > 0.0 ? float(sums[0] / sums[1]) : 0.0f,
                                 sums[2] > 0.0 ? float(sums[0] / sums[2]) : 0.0f);
        std::vector<uint32_t>().swap(m_colocResults);
        m_calculateColoc = false;
        m_isColocReady = true;
        break;
    }
    case Pass::Count:
        DeleteAnalysisBuffer(buffer.name, buffer.words);
        ReadMaskedVolumes();
        m_countVolume = false;
        break;
    case Pass::IntensityVsDistance:
        // Without a buffer the root block was not resident: the request stays for a later frame.
        if (m_rayResultBuffer != 0)
        {
            ReadRayResults();
            m_getIntenVsDis = false;
        }
        break;
    case Pass::Cull:
        // Only the preview works on single mask blocks, so only then has the dispatch loop
        // collected any to hand on.
        if (m_dvr->IsMaskPreviewEnabled())
            HandleUpdatedMaskBlocks(false);
        m_cullMask = false;
        break;
    }
    std::vector<float>().swap(m_blockVoxelVolumes);
}

// Fits the ray grid to the drawn blocks, sets m_samplesPerRay and makes the result buffer. Returns
// true only with a buffer. On false, m_getIntenVsDis tells whether the request was dropped for
// good or may be tried again.
bool OctreeDriver::SetUpRays()
{
    IRaySampler* rayCaster = CurrentRayCaster();
    if (!rayCaster)
    {
        // Nothing could take the samples: the request is dropped rather than asked for every frame.
        Print(1, "The intensity versus distance analysis is not run: there is no ray caster");
        m_getIntenVsDis = false;
        return false;
    }
    // Nodes are numbered from the root, 0, downwards through the levels, so the smallest number
    // belongs to a block of the coarsest level drawn.
    int coarsest = m_drawList.front().node;
    for (const DrawListEntry& entry : m_drawList)
        coarsest = std::min(coarsest, entry.node);
    const int level = NodeLevel(coarsest, m_treeK);
    const int levelsBelow = std::max(0, m_pyramidHeight - level);
    const glm::vec3 voxelSize = m_project.GetVoxelSize();
    // Each level below halves the voxels, so the coarsest block's voxels are 2^levelsBelow times
    // the project's: two levels below give a factor of 4. The exponent is capped at 30 to keep the
    // shift in range.
    const glm::vec3 levelVoxel = voxelSize * float(int64_t(1) << std::min(levelsBelow, 30));
    rayCaster->SetGridFromVoxelSize(levelVoxel);
    if (m_nodes.empty() || !m_nodes[0].texture.IsLoaded())
        return false;
    rayCaster->SetGridFromVoxelSize(levelVoxel);
    const glm::vec2 grid = rayCaster->GetRayGridSize();
    const int medianFilter = m_project.GetMedianFilterSize();
    // A grid outside this range is used as it is, without the border. The lower bound also
    // protects the division by grid.x below.
    if (grid.x >= 1.0f && grid.x <= rayCaster->GetMaxRayGridSize() - float(medianFilter / 2 + 1))
    {
        // Wider by the margin along the box's first and third axes, about its centre: the median filter gets a
        // border of rays.
        const glm::mat4 box = rayCaster->GetTransform();
        // The box's axes with their lengths removed. The fourth column stays that of the identity,
        // so this matrix turns but does not move; an axis of length 0 becomes a zero column.
        glm::mat4 directions(1.0f);
        for (int axis = 0; axis < 3; ++axis)
        {
            const glm::vec3 column(box[axis]);
            const float length = glm::length(column);
            directions[axis] = glm::vec4(length > 0.0f ? column / length : glm::vec3(0.0f), 0.0f);
        }
        const glm::vec3 centre(box[3]);
        // Box and grid grow by the same factor along the first axis, which keeps the distance
        // between rays: 100 rays become 124 and the box 1.24 times as wide.
        const float widen = (grid.x + float(k_rayMargin)) / grid.x;
        const glm::mat4 scale = glm::scale(glm::mat4(1.0f), glm::vec3(widen, 1.0f, widen));
        const float determinant = glm::determinant(glm::mat3(directions));
        // A box with an axis of length 0 makes the matrix singular; inverting it would put
        // infinities into the transform.
        const glm::mat4 inverseDirections = std::abs(determinant) > 1e-12f ? glm::inverse(directions) : directions;
        // The box is handed over for saving before SetTransform replaces it with the widened one.
        rayCaster->SaveTransform(true, box);
        // Read from the right: move the centre to the origin, turn the box's axes onto the
        // coordinate axes, stretch the first and third, then turn and move back. Scaling without
        // the turn would shear a rotated box.
        rayCaster->SetTransform(glm::translate(glm::mat4(1.0f), centre) * directions * scale * inverseDirections *
                                glm::translate(glm::mat4(1.0f), -centre) * box);
        rayCaster->SetRayGridSize(grid + glm::vec2(float(k_rayMargin)));
    }
    // With 8 children per node the sample count shrinks along with the resolution of the coarsest
    // block: two levels below give a quarter of the samples. With any other tree it is left alone.
    const float levelFactor = m_treeK == 8 ? 1.0f / float(int64_t(1) << std::min(levelsBelow, 30)) : 1.0f;
    // The fourth component is 0, so the box's position has no influence on this direction.
    // Dividing by the voxel size turns its length into a number of voxels.
    const glm::vec3 down(rayCaster->GetTransform() * glm::vec4(0.0f, -8.0f, 0.0f, 0.0f));
    const glm::vec3 safeVoxel = glm::max(voxelSize, glm::vec3(1e-30f));
    const float samples = std::round(glm::length(down / safeVoxel) * levelFactor);
    // The finite test must come first: converting a NaN or an infinity to int is undefined. The
    // result is 1 to 512, so a ray has at least one sample.
    m_samplesPerRay = std::isfinite(samples) ? int(std::clamp(samples, 1.0f, float(k_maxSamplesPerRay))) : 1;
    CreateRayResultBuffer();
    return m_rayResultBuffer != 0;
}

// [SECTION] buffers

uint32_t OctreeDriver::CreateAnalysisBuffer(size_t words, int binding)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    // The storage is filled with zeros at once because the programs add to it; without this the
    // first batch would start from undefined words.
    const std::vector<uint32_t> zeros(words, 0u);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(words * sizeof(uint32_t)), zeros.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(binding), buffer);
    s_analysisBufferBytes += int64_t(words * sizeof(uint32_t));
    return buffer;
}

// Takes the name by reference and zeroes it, so a second call does nothing and takes no bytes off
// twice.
void OctreeDriver::DeleteAnalysisBuffer(uint32_t& buffer, size_t words)
{
    if (buffer == 0)
        return;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    GLuint name = buffer;
    glDeleteBuffers(1, &name);
    buffer = 0;
    s_analysisBufferBytes -= int64_t(words * sizeof(uint32_t));
}

void OctreeDriver::CreateHistogramBuffer()
{
    const size_t n = m_drawList.size();
    const int channels = ChannelCountOf(m_project);
    // The extra word is the block's pore count, the tailWords of RunAnalysisPasses.
    const size_t blockWords = size_t(channels) * size_t(m_histogramMode == 3 ? k_listBins : 256) + 1;
    // One batch of blocks at a time when all of them would not fit one storage block.
    const size_t batch = std::clamp<size_t>(size_t(MaxStorageBlockBytes()) / (blockWords * sizeof(uint32_t)), 1,
                                            std::max<size_t>(n, 1));
    DeleteAnalysisBuffer(m_histogramBuffer, batch * blockWords);
    if (n > 0)
        m_histogramBuffer = CreateAnalysisBuffer(batch * blockWords, 4);
}

void OctreeDriver::CreateRayResultBuffer()
{
    IRaySampler* rayCaster = CurrentRayCaster();
    const glm::vec2 grid = rayCaster ? glm::max(rayCaster->GetRayGridSize(), glm::vec2(0.0f)) : glm::vec2(0.0f);
    // Every block adds into the one set of samples that the read-back takes.
    const size_t words = size_t(grid.x) * size_t(grid.y) * size_t(std::max(0, m_samplesPerRay)) * 3;
    // m_gpuResults has as many words as the buffer it mirrors, so the old buffer must be deleted
    // before the vector is cleared.
    if (m_rayResultBuffer != 0)
        DeleteAnalysisBuffer(m_rayResultBuffer, m_gpuResults.size());
    m_gpuResults.clear();
    if (words == 0)
        return;
    // Batches cannot help here, as the samples are one set that all blocks share. 100 x 100 rays
    // of 512 samples need 61440000 bytes, well over 16 MiB. The request is dropped, since the same
    // sizes would be refused again in the next frame.
    if (int64_t(words * sizeof(uint32_t)) > MaxStorageBlockBytes())
    {
        Print(2, "The intensity versus distance analysis is not run: %d x %d rays of %d samples exceed a storage "
                 "block of %lld bytes",
              int(grid.x), int(grid.y), m_samplesPerRay, static_cast<long long>(MaxStorageBlockBytes()));
        m_getIntenVsDis = false;
        return;
    }
    m_gpuResults.assign(words, 0u);
    m_rayResultBuffer = CreateAnalysisBuffer(words, 1);
}

// [SECTION] read-backs

void OctreeDriver::AddCountWords(const std::vector<uint32_t>& words, size_t first, size_t count)
{
    // Each block has a table of counts by mask id. The loop also stops at the last whole table, so
    // a short vector is not read past its end.
    for (size_t j = 0; j < count && (j + 1) * k_maskIds <= words.size(); ++j)
    {
        const uint32_t* counts = words.data() + j * k_maskIds;
        const double voxel = m_blockVoxelVolumes[first + j];
        for (size_t id = 0; id < size_t(k_maskIds); ++id)
            if (counts[id] != 0)
                m_maskedVolumeSums[id] += double(counts[id]) * voxel;
    }
}

void OctreeDriver::ReadMaskedVolumes()
{
    // Made at the first count and kept for later ones; each count overwrites all its entries.
    if (!m_maskedVolumes)
        m_maskedVolumes.reset(new float[k_maskIds]());
    for (size_t id = 0; id < size_t(k_maskIds); ++id)
        m_maskedVolumes[id] = id < m_maskedVolumeSums.size() ? float(m_maskedVolumeSums[id]) : 0.0f;
    // The scene is told last, when the array is complete.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    std::vector<double>().swap(m_maskedVolumeSums);
    std::vector<float>().swap(m_blockVoxelVolumes);
    if (IVolumeScene* scene = Scene())
        scene->MaskedVolumesReady();
}

void OctreeDriver::AddHistogramWords(const std::vector<uint32_t>& words, size_t first, size_t count)
{
    // The bin count comes from the sums, which RunAnalysisPasses sized by mode, so one loop serves
    // 256 and 65536 bins.
    const size_t bins = m_histogramSums.size();
    const int channels = ChannelCountOf(m_project);
    const size_t perBlock = bins * size_t(channels);
    for (size_t j = 0; j < count && (j + 1) * perBlock <= words.size(); ++j)
    {
        const double voxel = m_blockVoxelVolumes[first + j];
        for (size_t k = 0; k < perBlock; ++k)
            if (const uint32_t word = words[j * perBlock + k]; word != 0)
            {
                // k runs through the bins of channel 0, then channel 1 and so on. With 256 bins, k
                // = 600 is channel 600 / 256 = 2, bin 600 % 256 = 88.
                m_histogramSums[k % bins][int(k / bins)] += double(word) * voxel;
                if (k % bins < m_histogramCounts.size())
                    m_histogramCounts[k % bins][int(k / bins)] += float(word);
            }
        // The pore words follow the regions of the count blocks in this vector, one per block.
        if (count * perBlock + j < words.size())
            m_poreSum += double(words[count * perBlock + j]) * voxel;
    }
}

void OctreeDriver::ReadHistogram()
{
    const int channels = ChannelCountOf(m_project);
    if (!m_histogramSums.empty())
    {
        glm::dvec4 totals(0.0);
        for (const glm::dvec4& bin : m_histogramSums)
            totals += bin;
        // Pore volume as a share of the first channel's total volume. If that total is 0 the plain
        // pore volume is kept instead of dividing by zero.
        m_porosity = float(totals[0] != 0.0 ? m_poreSum / totals[0] : m_poreSum);
        m_histogram.assign(m_histogramSums.size(), glm::vec4(0.0f));
        // Mode 3 keeps the volumes; the others take fractions of each channel's voxels.
        for (size_t b = 0; b < m_histogramSums.size(); ++b)
            for (int c = 0; c < 4; ++c)
                m_histogram[b][c] = float(m_histogramMode != 3 && totals[c] != 0.0 ? m_histogramSums[b][c] / totals[c]
                                                                                   : m_histogramSums[b][c]);
    }
    std::vector<glm::dvec4>().swap(m_histogramSums);
    m_poreSum = 0.0;
    std::vector<float>().swap(m_blockVoxelVolumes);

    if (m_histogramMode == 3)
    {
        m_intensityList.clear();
        // Lists the intensities that occur in the first channel, in ascending order. Bin 0 is left
        // out, so the value 0 is not listed even if voxels have it.
        for (int b = 1; b < int(m_histogram.size()); ++b)
            if (m_histogram[size_t(b)][0] > 0.0f)
                m_intensityList.push_back(static_cast<uint16_t>(b));
        m_histogramMode = 0;
        m_isHistogramReady = false;
        m_createHistogram = false;
        m_isIntensityListReady = true;
        if (IVolumeScene* scene = Scene())
            scene->IntensityListReady();
    }
    else if (m_histogramMode == 1 || m_histogramMode == 2)
        ApplyAutomaticLevels();
    else
    {
        // The fractions of each bin, weighted by the data value at the bin's centre.
        const ShownValueMap values = GetHistogramValueMap();
        // This has to run before the display scale below overwrites the fractions, or the averages
        // would be weighted by logarithms.
        const int bins = int(m_histogram.size());
        for (int c = 0; c < 4; ++c)
        {
            double average = 0.0, share = 0.0;
            for (int b = 0; b < bins; ++b)
            {
                average += values.BinCentre(c, b, bins) * double(m_histogram[size_t(b)][c]);
                share += double(m_histogram[size_t(b)][c]);
            }
            // A channel the project lacks, or one without voxels, has no average rather than an
            // average of 0.
            m_averageIntensities[c] = c < channels && share > 0.0 ? std::optional<double>(average / share)
                                                                  : std::nullopt;
        }
        // Display scale 0 .. 1.
        const float scale = 1.0f / std::log2(101.0f);
        // Lifts small fractions so that sparse bins remain visible: 0 stays 0, 0.01 becomes
        // log2(2) / log2(101), about 0.15, and 1 becomes 1.
        for (glm::vec4& bin : m_histogram)
            for (int c = 0; c < 4; ++c)
                bin[c] = std::log2(100.0f * bin[c] + 1.0f) * scale;
        m_isHistogramReady = true;
        m_createHistogram = false;
    }
    if (m_histogramRequestFlag)
    {
        // The statistics rows are built from voxel counts; the kept histogram is on the display scale.
        if (IVolumeScene* scene = Scene())
            scene->MaskHistogramReady(m_maskId, m_histogramCounts);
        m_histogramRequestFlag = false;
    }
    // Released whatever the mode, but only after the scene has been given the counts above.
    std::vector<glm::vec4>().swap(m_histogramCounts);
}

void OctreeDriver::ApplyAutomaticLevels()
{
    const int channels = ChannelCountOf(m_project);
    // A channel for which no level is found, or which the project lacks, keeps the no-data value
    // in what is written below.
    glm::vec4 lows(AutoWindow::k_noData), highs(AutoWindow::k_noData);
    for (int c = 0; c < channels && !m_histogram.empty(); ++c)
    {
        const std::vector<double> channelBins = ChannelBins(m_histogram, c);
        if (m_histogramMode == 1)
        {
            if (const auto window = AutoWindow::AutoWindowFromHistogram(channelBins, m_autoWindowSaturatedPercentage))
            {
                lows[c] = AutoWindow::BinToParameter(float(window->x));
                highs[c] = AutoWindow::BinToParameter(float(window->y));
            }
        }
        else if (const auto threshold = AutoWindow::AutoThresholdFromHistogram(channelBins))
            lows[c] = AutoWindow::BinToParameter(float(*threshold));
    }
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render)
    {
        const bool rgb = render->IsOptionEnabled("COLORRGB");
        // The single pair is used by projects of one channel; with more channels its low end is
        // set to no data and the levels go into the per-channel parameters. The threshold search
        // finds a low end only, so the high component is then 0.
        const glm::vec2 single = channels < 2 ? glm::vec2(lows.x, m_histogramMode == 1 ? highs.x : 0.0f)
                                              : glm::vec2(AutoWindow::k_noData, 0.0f);
        const char* pair = m_histogramMode == 1 ? "Window" : "Threshold";
        // Written straight into the render mode's parameters, so the Serialize call below already
        // contains the new levels. A parameter the mode lacks is skipped.
        if (auto* parameter = render->FindVect2Parameter(pair))
            parameter->value = single;
        if (rgb)
        {
            const char* low = m_histogramMode == 1 ? "RGBA Window Low" : "RGBA Threshold Low";
            const char* high = m_histogramMode == 1 ? "RGBA Window High" : "RGBA Threshold High";
            if (auto* parameter = render->FindVect4Parameter(low))
                parameter->value = lows;
            if (auto* parameter = render->FindVect4Parameter(high))
                parameter->value = m_histogramMode == 1 ? highs : glm::vec4(0.0f);
        }
    }
    // The histogram itself is not shown from these requests.
    m_histogramMode = 0;
    m_isHistogramReady = false;
    m_createHistogram = false;
    // The scene is told even without a render mode, with an empty text, so that whoever asked
    // still gets an answer.
    if (IVolumeScene* scene = Scene())
        scene->AutomaticLevelsApplied(render ? ProjectIO::CompactJson(render->Serialize()) : std::string(),
                                      m_isAttachedProject);
}

OctreeDriver::RaySamples OctreeDriver::SplitRayResults(const std::vector<uint32_t>& words, int rays, int samples)
{
    RaySamples result;
    // Too few words, or a count that is not positive, give three empty lists rather than partly
    // filled ones.
    if (rays <= 0 || samples <= 0 || words.size() < size_t(rays) * size_t(samples) * 3)
        return result;
    result.intensities.assign(size_t(rays), std::vector<float>(size_t(samples)));
    result.visible.assign(size_t(rays), std::vector<float>(size_t(samples)));
    result.weights.assign(size_t(rays), std::vector<float>(size_t(samples)));
    for (size_t r = 0; r < size_t(rays); ++r)
        for (size_t k = 0; k < size_t(samples); ++k)
        {
            // Rays lie one after the other, each with all its samples, and each sample has three
            // words. With 100 samples per ray, sample 5 of ray 2 starts at (2 * 100 + 5) * 3 =
            // 615.
            const size_t at = (r * size_t(samples) + k) * 3;
            result.intensities[r][k] = float(words[at]);
            result.visible[r][k] = float(words[at + 1]);
            result.weights[r][k] = float(words[at + 2]);
        }
    return result;
}

void OctreeDriver::ReadRayResults()
{
    IRaySampler* rayCaster = CurrentRayCaster();
    const glm::vec2 grid = rayCaster ? glm::max(rayCaster->GetRayGridSize(), glm::vec2(0.0f)) : glm::vec2(0.0f);
    const int rays = int(grid.x) * int(grid.y);
    // This size was fixed when the buffer was made and serves for both the read and the byte
    // count, so m_gpuResults must not be resized in between.
    const size_t words = m_gpuResults.size();
    if (m_rayResultBuffer != 0)
    {
        // Makes what the dispatches wrote visible to the read that follows; the barrier after each
        // dispatch does not cover reads of this kind.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_rayResultBuffer);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(words * sizeof(uint32_t)), m_gpuResults.data());
        DeleteAnalysisBuffer(m_rayResultBuffer, words);
    }
    if (rayCaster)
    {
        // The ray count is taken from the grid anew. Were the grid larger than when the buffer was
        // made, SplitRayResults would find too few words and give empty lists.
        const RaySamples samples = SplitRayResults(m_gpuResults, rays, m_samplesPerRay);
        rayCaster->SetRayResults(samples.intensities, samples.visible, samples.weights);
    }
    std::vector<uint32_t>().swap(m_gpuResults);
}
