/*
 * Draws a data table as a 3D scatter plot in a unit cube: three columns give the position of a
 * point, a fourth its colour. Rebuild turns the chosen columns into m_points and gives every point
 * an interactive object; RegisterPoints then hands spheres and objects to the renderer and the
 * scene. Update runs this once per frame: it rebuilds on changed data or a peer's axis choice,
 * exchanges the transform with the shared world state, registers when m_registered is false, and
 * draws grid, axes and labels last. The pointer handlers work on copies of points held in the
 * hovered and selected slots, which ResetScene empties whenever the points are replaced.
 */
#include "Tables/MultivariateData/Visualization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"

namespace MVD
{

namespace
{
// Stands for "no point" in the hover and selection slots and in the callbacks. Being static, the
// reference handed to a callback stays valid after the call.
const VisualizationPoint& EmptyPlotPoint()
{
    static const VisualizationPoint empty;
    return empty;
}

bool IsMissingValue(const Column& column, float value)
{
    // Numbers arrive as floats, so the integer marker is converted the same way before comparing;
    // a marker a float can't hold exactly is then rounded alike on both sides. Columns of other
    // types have no missing value here.
    return (column.GetType() == FloatType && value == k_missingFloat) ||
           (column.GetType() == IntType && value == float(k_missingInt));
}

std::string FormatAxisNumber(const char* format, float value)
{
    // The longest "%.3f" result for a finite float is a sign, 39 digits, a point and 3 decimals,
    // 44 characters, so 64 leaves room.
    char text[64];
    std::snprintf(text, sizeof(text), format, double(value));
    return text;
}
} // namespace

Visualization::Visualization(ManagerServices* core, IGeometryRenderer* renderer, DataTable table)
    : m_core(core), m_renderer(renderer), m_table(std::move(table)), m_cuboid(std::make_shared<InteractiveCuboid>())
{
    m_cuboid->SetSize(glm::vec3(1.0f));
    m_axisIndex = InitialAxisIndex();
}

// The scene may outlive the plot and still hold its point objects: their handlers must not reach the plot.
Visualization::~Visualization()
{
    ClearPointObjects();
}

void Visualization::ClearPointObjects()
{
    // Resets the same four callbacks that InstallHandlers sets, because each of them holds a raw
    // pointer to the plot. It must run before m_points is emptied: afterwards the objects the
    // scene still shares can't be reached from here.
    for (VisualizationPoint& point : m_points)
        if (point.object)
        {
            point.object->SetHoverBeginCallback(nullptr);
            point.object->SetHoverEndCallback(nullptr);
            point.object->SetReleaseCallback(nullptr);
            point.object->SetDeselectCallback(nullptr);
        }
}

glm::ivec4 Visualization::InitialAxisIndex() const
{
    const int columns = int(m_table.GetColumns().size());
    glm::ivec4 index;
    // Axis i takes column i while there is one, and -1 means no column: a table of two columns
    // gives (0, 1, -1, -1).
    for (int i = 0; i < 4; ++i)
        index[i] = columns > i ? i : -1;
    return index;
}

bool Visualization::IsValidAxisIndex(const glm::ivec4& index) const
{
    const int columns = int(m_table.GetColumns().size());
    for (int i = 0; i < 4; ++i)
        if (index[i] < -1 || index[i] >= columns)
            return false;
    return true;
}

void Visualization::SetData(const DataTable& table)
{
    // The axes are reset because the old indices may not exist in the new table. The points still
    // show the former data until a Rebuild, which Update starts once the table reports itself
    // modified.
    m_table = table;
    m_axisIndex = InitialAxisIndex();
}

// [SECTION] Points

float Visualization::PointSize(size_t n)
{
    // The size shrinks with the number of points between two limits: up to 4 points give 0.025, 10
    // give 0.01, 50 or more give 0.002. Zero points count as one, which avoids the division by
    // zero.
    return std::min(std::max(0.1f / float(std::max<size_t>(n, 1)), 0.002f), 0.025f);
}

float Visualization::PointReach(size_t n)
{
    // Used both as the touch radius and as the size of the highlight sphere. It exceeds the drawn
    // size so that a highlight encloses its point, and the floor keeps dense plots reachable: 10
    // points give 0.011, 100 give 0.008 instead of 0.0022.
    return std::max(1.1f * PointSize(n), 0.008f);
}

glm::ivec4 Visualization::RampColor(float value, float min, float max)
{
    // A column with a single value has no range to divide by; it gets the colour of the minimum.
    if (max == min)
        return {255, 0, 0, 255};
    // In double: the range of a float column may itself overflow a float.
    const double t = (double(value) - double(min)) / (double(max) - double(min)) * 255.0;
    // Each channel peaks at its own place on the 0 to 255 scale and fades to 0 at half the scale
    // away. The minimum (t = 0) is red, the middle (127.5) blue and the maximum (255) green; t =
    // 63.75 gives (127, 0, 127). The colour bar in Draw uses the same three colours and has to
    // change along with this.
    const auto channel = [](double distance) { return int(std::max(0.0, 255.0 - 2.0 * std::fabs(distance))); };
    return {channel(t), channel(t - 255.0), channel(t - 127.5), 255};
}

// Writes one column into one component of the points. The k-th entry goes to the k-th point by
// order; the row number is stored as the id when an entry creates the point, and BuildLabel later
// looks up the texts by it. A column longer than those mapped before it appends points.
void Visualization::MapColumn(const Column& column, int axis)
{
    const float min = column.GetMin(), max = column.GetMax();
    size_t k = 0;
    for (const auto& [row, number] : column.GetNumbers())
    {
        if (k == m_points.size())
        {
            VisualizationPoint point;
            // Stays the colour of the point when the fourth axis shows no column.
            point.color = glm::ivec4(255, 30, 10, 255);
            point.id = row;
            point.valid = true;
            m_points.push_back(std::move(point));
        }
        // Taken after the push_back, which may move the vector's elements and would leave an
        // earlier reference dangling.
        VisualizationPoint& point = m_points[k++];
        // A missing value sits at the column's minimum rather than some 1e38 units away.
        const float v = IsMissingValue(column, number) ? min : number;
        // Scales the column to 0..1: with minimum 10 and maximum 30, the value 15 lands at 0.25. A
        // constant column is put at 0 rather than divided by zero.
        if (axis < 3)
            point.position[axis] =
                max == min ? 0.0f : float((double(v) - double(min)) / (double(max) - double(min)));
        else
            point.color = RampColor(v, min, max);
    }
}

void Visualization::Rebuild()
{
    // The order matters: the scene drops the old objects and the slots are emptied, then the
    // handlers are detached, and after that the points go. ResetScene also leaves m_registered
    // false, so the next registration sends the new points.
    ResetScene();
    ClearPointObjects();
    m_points.clear();
    m_defaultColors = true;
    const std::vector<ColumnPtr>& columns = m_table.GetColumns();
    // Colour comes last, so the colour callback receives points that already have their positions
    // and the default ramp. When it returns true, the colours count as its own and Draw leaves out
    // the colour bar.
    for (int axis = 0; axis < 4; ++axis)
    {
        const int c = m_axisIndex[axis];
        if (c < 0 || c >= int(columns.size()))
            continue;
        MapColumn(*columns[size_t(c)], axis);
        if (axis == 3 && m_colorCallback)
            m_defaultColors = !m_colorCallback(columns[size_t(c)]->GetName(), m_points);
    }
    const bool pulse = m_points.size() < 30;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        auto object = std::make_shared<InteractiveFixedPoint>();
        object->m_pulseOnContact = pulse;
        object->m_priority = 1;
        m_points[i].object = std::move(object);
        InstallHandlers(i);
    }
    ++m_rebuildCount;
}

void Visualization::InstallHandlers(size_t index)
{
    // The handlers capture an index into m_points, not a pointer, so a growing vector doesn't
    // break them. An index means something only for the points it was made for, which is why
    // handlers are detached before the points are replaced.
    InteractiveObject& object = *m_points[index].object;
    object.SetHoverBeginCallback([this, index](bool primary) { OnHoverBegin(index, primary); });
    object.SetReleaseCallback([this, index] { OnRelease(index); });
    object.SetDeselectCallback([this] { OnFocusLost(); });
    object.SetHoverEndCallback([this](bool primary) { OnHoverEnd(primary); });
}

void Visualization::Clear()
{
    ResetScene();
    ClearPointObjects();
    m_points.clear();
    // The columns are cleared but stay in the table's list, so the axis indices remain in range.
    for (const ColumnPtr& column : m_table.GetColumns())
        column->Clear();
}

void Visualization::ResetScene()
{
    // Both the services and the plot's own renderer may be null; the plot then keeps its data
    // without a scene or spheres.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->ClearGroup(k_group);
    if (m_renderer)
        m_renderer->Clear(false);
    m_registered = false;
    // The slots hold copies, so they would outlive m_points and go on showing points that are
    // gone.
    m_hoveredFirst = m_hoveredSecond = m_selected = m_previousSelected = EmptyPlotPoint();
}

void Visualization::InvalidatePoints()
{
    // Drops the spheres but keeps points, handlers and selection, so the next visible Update sends
    // m_points again as they are, for instance with changed colours.
    if (m_renderer)
        m_renderer->Clear(false);
    m_registered = false;
}

void Visualization::RegisterPoints()
{
    const float size = PointSize(m_points.size()), reach = PointReach(m_points.size());
    ObjectScene::ObjectList objects;
    objects.reserve(m_points.size());
    for (VisualizationPoint& point : m_points)
    {
        // Positions go out in plot coordinates from 0 to 1. Moving the plot therefore needs no new
        // registration; Update passes the transform to the scene as a matrix.
        if (m_renderer)
            m_renderer->AddVertex(point.position, size, point.color.r, point.color.g, point.color.b, point.color.a);
        // A point whose object is null or of another kind is still drawn, but can't be touched.
        if (auto* fixed = dynamic_cast<InteractivePoint*>(point.object.get()))
        {
            fixed->SetRadius(reach);
            fixed->SetTransform(glm::translate(glm::mat4(1.0f), point.position));
            objects.push_back(point.object);
        }
    }
    if (m_renderer)
        m_renderer->EndSpheres();
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObjects(objects, k_group);
    m_registered = true;
}

// [SECTION] Axes

void Visualization::SetAxisColumn(int column, int axis)
{
    // A column of -1 takes the axis out of use. Just the choice is stored and sent to the peers
    // here; the points keep their old mapping until a Rebuild.
    if (axis < 0 || axis > 3 || column < -1 || column >= int(m_table.GetColumns().size()))
        return;
    m_axisIndex[axis] = column;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateMVDAxisIndex(m_axisIndex);
}

void Visualization::LoadAxisIndex(const ProjectIO::DBAccessor& db)
{
    const glm::ivec4 stored = db.GetValueInExperiment<glm::ivec4>("mvdAxisIndex", glm::ivec4(0));
    // Four zeros are read as nothing stored, and the present axes stay.
    if (stored == glm::ivec4(0))
        return;
    // The store travels with shared projects: an index is taken only when it names a column or none (-1);
    // otherwise the axis shows column i when there is one.
    const int columns = int(m_table.GetColumns().size());
    // With 3 columns, a stored (2, -1, 7, 5) becomes (2, -1, 2, -1): 7 falls back to column 2, and
    // for 5 there is no column 3 to fall back to.
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = stored[i] >= -1 && stored[i] < columns ? stored[i] : (columns > i ? i : -1);
}

// [SECTION] State

void Visualization::SetVisible(bool visible)
{
    m_visible = visible;
    m_cuboid->m_enabled = visible;
}

glm::mat4 Visualization::GetTransform() const
{
    return m_cuboid->GetTransform();
}

glm::vec3 Visualization::TransformPoint(const glm::vec3& point) const
{
    // Uses the copy of the transform that Update took, not the cuboid's current one, so everything
    // drawn in a frame is placed alike.
    return glm::vec3(m_transform * glm::vec4(point, 1.0f));
}

std::shared_ptr<InteractiveObject> Visualization::GetInteractiveObject() const
{
    return m_cuboid;
}

std::string Visualization::BuildLabel(const VisualizationPoint& point) const
{
    std::string label;
    const std::vector<ColumnPtr>& columns = m_table.GetColumns();
    for (size_t c = 0; c < columns.size(); ++c)
    {
        // Searches the four components of the index as a plain array; a column shown on an axis
        // gets a star and a yellow name in the label.
        const bool onAxis = std::find(&m_axisIndex[0], &m_axisIndex[0] + 4, int(c)) != &m_axisIndex[0] + 4;
        label += onAxis ? "<c#FFFF00FF>*" + columns[c]->GetName() + ": </c>" : columns[c]->GetName() + ": ";
        // A row without a text in this column leaves just the column's name on the line.
        if (const std::optional<std::string> value = columns[c]->GetText(point.id))
            label += *value;
        label += "\n";
    }
    return label;
}

// [SECTION] Handlers

void Visualization::OnHoverBegin(size_t index, bool primary)
{
    // While a point is selected, hovering changes nothing, so the selection's label stays alone.
    if (m_selected.valid || index >= m_points.size())
        return;
    VisualizationPoint& point = m_points[index];
    // The label is built on contact, not in Rebuild, which spares building texts for points nobody
    // touches. It has to precede the copy into the slot, since Draw reads the slot.
    point.label = BuildLabel(point);
    VisualizationPoint& slot = primary ? m_hoveredFirst : m_hoveredSecond;
    slot = point;
    if (m_hoveredCallback)
        m_hoveredCallback(slot);
}

void Visualization::OnHoverEnd(bool primary)
{
    if (m_selected.valid)
        return;
    // Once the pointer has left, a point deselected before must be hovered again before a release
    // can select it.
    m_previousSelected = EmptyPlotPoint();
    (primary ? m_hoveredFirst : m_hoveredSecond) = EmptyPlotPoint();
    if (m_hoveredCallback)
        m_hoveredCallback(EmptyPlotPoint());
}

void Visualization::OnRelease(size_t index)
{
    if (index >= m_points.size())
        return;
    VisualizationPoint& point = m_points[index];
    // Repeated releases on one point toggle it. The first finds it in a hover slot and selects it;
    // the second finds the slots empty and deselects it, keeping it in m_previousSelected; the
    // third matches that copy and selects it again without a new hover. With a point selected, a
    // release on another point just deselects.
    if (point.SameAs(m_hoveredFirst) || point.SameAs(m_hoveredSecond) || point.SameAs(m_previousSelected))
    {
        point.label = BuildLabel(point);
        m_selected = point;
        m_hoveredFirst = m_hoveredSecond = m_previousSelected = EmptyPlotPoint();
    }
    else if (m_selected.valid)
    {
        m_previousSelected = std::move(m_selected);
        // The move leaves m_selected in an unspecified state, so it is reset before the callback
        // reads it.
        m_selected = EmptyPlotPoint();
    }
    // Called on every release of an existing point, even when nothing changed; an invalid point
    // tells the receiver that nothing is selected.
    if (m_selectedCallback)
        m_selectedCallback(m_selected);
}

void Visualization::OnFocusLost()
{
    m_selected = EmptyPlotPoint();
    if (m_selectedCallback)
        m_selectedCallback(m_selected);
}

// [SECTION] Frame

void Visualization::Update()
{
    // A hidden plot does no work at all; a modified table keeps its flag and is rebuilt when the
    // plot is shown again.
    if (!m_visible)
        return;
    if (m_table.IsModified())
    {
        Rebuild();
        m_table.SetModified(false);
        if (m_renderer)
            m_renderer->Clear(false);
        m_registered = false;
    }

    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    // While the plot is held, its own transform is sent and the shared one is ignored, so the two
    // don't compete. After the release it is sent one last time, and from the next frame on the
    // plot follows the shared transform.
    if (m_cuboid->m_grabbedOnce)
    {
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
            client->UpdateMVDTransform(GetTransform());
        if (!m_cuboid->m_held)
            m_cuboid->m_grabbedOnce = false;
    }
    else if (!m_cuboid->m_held && world)
    {
        const glm::mat4 shared = world->Get(StateSync::Global::MVDTransformation);
        // A zero matrix means nothing has been shared; applied, it would collapse the plot into a
        // point.
        if (shared != GetTransform() && shared != glm::mat4(0.0f))
            m_cuboid->SetTransform(shared);
    }

    // A peer's choice is taken only when it names columns this table has (its table may differ, or it may be
    // hostile): an index past the columns would otherwise be used as one.
    if (world)
    {
        const glm::ivec4 shared = world->Get(StateSync::Global::MVDAxisIndex);
        // The comparison with the current axes keeps the plot from being rebuilt every frame, and
        // four zeros count as no choice made.
        if (shared != m_axisIndex && shared != glm::ivec4(0) && IsValidAxisIndex(shared))
        {
            m_axisIndex = shared;
            Rebuild();
        }
    }

    // Comes after both possible rebuilds, so new points are registered once and in the same frame.
    if (!m_registered)
        RegisterPoints();
    // While a point is hovered and none selected, the spheres shrink to a quarter; the hovered one
    // stands out because Draw adds it again at full reach.
    if (m_renderer)
        m_renderer->SetRadiusScale(m_selected.valid || (!m_hoveredFirst.valid && !m_hoveredSecond.valid) ? 1.0f : 0.25f);

    // Has to precede Draw, which places everything with m_transform.
    if (const glm::mat4 transform = GetTransform(); transform != m_transform)
    {
        m_transform = transform;
        if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
            scene->SetSceneMatrix(m_transform);
    }
    if (IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr)
        Draw(*renderer);
}

void Visualization::DrawLabel(IGeometryRenderer& renderer, const std::string& text, const glm::vec3& position,
                              float size, int style, const glm::vec4& background, float raisePerPixel, float raise)
{
    TextEngine* engine = TextEngine::GetInstance();
    glm::ivec2 measured = engine->MeasureText(text, style);
    std::shared_ptr<QV::Texture> texture;
    if (LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr)
    {
        // The factory gets a copy because it may write to the size it is given; position and
        // anchor below rely on the measured one.
        glm::ivec2 pixels = measured;
        texture = labels->GetLabelTexture(text, glm::vec4(255.0f), background, style, &pixels, true);
    }
    glm::vec3 at = position;
    // Lifts the label by its own height plus a fixed amount: a text 60 high at 0.00033333 per unit
    // with a raise of 0.01 moves up by 0.03.
    at.z += float(measured.y) * raisePerPixel + raise;
    renderer.AddVertex(at, size, 255, 255, 255, 255);
    renderer.SetLabelTexture(texture, measured.x, measured.y, measured.x / 2, measured.y / 2);
    renderer.EndBillboards();
}

void Visualization::Draw(IGeometryRenderer& renderer)
{
    const float scale = m_cuboid->GetScale();
    const auto M = [this](const glm::vec3& p) { return TransformPoint(p); };
    const std::vector<ColumnPtr>& columns = m_table.GetColumns();
    const auto columnOf = [&](int axis) -> const Column*
    {
        // The range is checked again because the table may have fewer columns than when the axis
        // was chosen; the axis is then treated as unused.
        const int c = m_axisIndex[axis];
        return c >= 0 && c < int(columns.size()) ? columns[size_t(c)].get() : nullptr;
    };

    // Grid: a 5 x 5 lattice of lines along each axis.
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
            for (int k = 0; k < 3; ++k)
            {
                // i and j fix two coordinates and the line runs from 0 to 1 along the third: i =
                // 1, j = 2, k = 0 goes from (0.25, 0.5, 0) to (0.25, 0.5, 1). That makes 75 lines,
                // each ended separately so that they don't join.
                glm::vec3 v(0.0f);
                v[k] = float(i) * 0.25f;
                v[(k + 1) % 3] = float(j) * 0.25f;
                renderer.AddVertex(M(v), 0.001f, 35, 35, 35, 35);
                v[(k + 2) % 3] = 1.0f;
                renderer.AddVertex(M(v), 0.001f, 35, 35, 35, 35);
                renderer.EndCylinders();
            }

    bool anyAxis = false;
    for (int axis = 0; axis < 3; ++axis)
        if (columnOf(axis))
        {
            glm::vec3 end(0.0f);
            end[axis] = 1.0f;
            // Every axis starts again at the origin, so even as one connected run the vertices
            // stay on the axes.
            renderer.AddVertex(M(glm::vec3(0.0f)), scale * 0.005f, 10, 10, 10, 255);
            renderer.AddVertex(M(end), scale * 0.005f, 10, 10, 10, 255);
            anyAxis = true;
        }
    if (anyAxis)
        renderer.EndCylinders();

    TextEngine* engine = TextEngine::GetInstance();
    engine->SetDPI(72, 72);
    const int large = engine->GetStyleIndex("Large");
    const float labelSize = scale * 0.0005f;
    const glm::vec4 clear(0.0f);
    // A single category has no spread: its tick stays at the start of the axis.
    const auto tick = [](int k, float max) { return max > 0.0f ? float(k) / max : 0.0f; };
    for (int axis = 0; axis < 3; ++axis)
    {
        const Column* column = columnOf(axis);
        if (!column)
            continue;
        // The offset on the two other axes keeps the text just outside the cube.
        glm::vec3 p(-0.01f);
        if (column->GetType() == StringType)
        {
            int k = 0;
            for (const auto& [text, repeats] : column->GetCategories())
            {
                // Categories are placed in the order the column lists them: with a maximum of 2
                // the ticks are at 0, 0.5 and 1, which match the points when the column's minimum
                // is 0.
                p[axis] = tick(k++, column->GetMax());
                DrawLabel(renderer, text, M(p), labelSize, large, clear);
            }
        }
        else
        {
            p[axis] = 0.5f;
            DrawLabel(renderer, column->GetName(), M(p), labelSize, large, clear);
            p[axis] = 1.0f;
            DrawLabel(renderer, FormatAxisNumber(column->GetType() == IntType ? "%.f" : "%.3f", column->GetMax()), M(p),
                      labelSize, large, clear);
        }
    }

    if (const Column* column = columnOf(3); column && m_defaultColors)
    {
        // The colour bar stands on the edge x = y = 1 with the maximum at the top, in the colours
        // RampColor gives the maximum, middle and minimum.
        renderer.AddVertex(M({1, 1, 1}), scale * 0.005f, 0, 255, 0, 255);
        renderer.AddVertex(M({1, 1, 0.5f}), scale * 0.005f, 0, 0, 255, 255);
        renderer.AddVertex(M({1, 1, 0}), scale * 0.005f, 255, 0, 0, 255);
        renderer.EndCylinders();
        if (column->GetType() == StringType)
        {
            int k = 0;
            for (const auto& [text, repeats] : column->GetCategories())
                DrawLabel(renderer, text, M({1.01f, 1.01f, tick(k++, column->GetMax())}), labelSize, large, clear);
        }
        else
        {
            const char* format = column->GetType() == IntType ? "%.0f" : "%.3f";
            DrawLabel(renderer, column->GetName(), M({1.01f, 1.01f, 0.5f}), labelSize, large, clear);
            DrawLabel(renderer, FormatAxisNumber(format, column->GetMax()), M({1.01f, 1.01f, 1.0f}), labelSize, large, clear);
            DrawLabel(renderer, FormatAxisNumber(format, column->GetMin()), M({1.01f, 1.01f, 0.0f}), labelSize, large, clear);
        }
    }

    // At least 1, since the raise of the point labels below divides by it.
    const size_t n = std::max<size_t>(m_points.size(), 1);
    bool anyHighlight = false;
    for (const VisualizationPoint* point : {&m_selected, &m_hoveredFirst, &m_hoveredSecond})
        if (point->valid)
        {
            renderer.AddVertex(M(point->position), PointReach(m_points.size()), point->color.r, point->color.g,
                               point->color.b, point->color.a);
            anyHighlight = true;
        }
    if (anyHighlight)
        renderer.EndSpheres();

    const int scaleBar = engine->GetStyleIndex("ScaleBar");
    for (const VisualizationPoint* point : {&m_hoveredFirst, &m_hoveredSecond, &m_selected})
        if (point->valid)
            DrawLabel(renderer, point->label, M(point->position), 0.0005f, scaleBar, glm::vec4(0, 0, 0, 1),
                      0.00033333333f, 0.1f / float(n));
}

} // namespace MVD
