#pragma once

// A 3-D scatter plot of a multivariate table in a unit cube the user grabs and moves: up to three columns place
// each point (the axis index's x, y and z) and a fourth colours it (its w; -1 leaves an axis without a column).
// Every point is also a fixed interactive object in the object scene's group "MVD", so the hands hover over
// points and select one; the project reacts through three callbacks. The placement and the choice of columns
// are shared with the other users of a room.
//
// The point spheres go once into the project's renderer (drawn with the plot's transform); the grid, axes,
// labels, colour legend and highlighted points go every frame into the core's geometry renderer, in room
// coordinates. Everything runs on the frame thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Tables/MultivariateData/DataTable.h"
#include "Tables/MultivariateData/MVDLoader.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IGeometryRenderer;
class InteractiveObject;
class InteractiveCuboid;
class ManagerServices;

namespace MVD
{

struct TS_API VisualizationPoint
{
    // Plot space: each coordinate 0 to 1 over its column.
    glm::vec3 position{0.0f};
    // RGBA, 0 to 255.
    glm::ivec4 color{0};
    std::shared_ptr<InteractiveObject> object;
    // The text shown while the point is hovered or selected.
    std::string label;
    // The row identifier.
    std::string id;
    bool valid = false;

    bool SameAs(const VisualizationPoint& other) const { return valid == other.valid && id == other.id; }
};

class TS_API Visualization
{
public:
    using PointCallback = std::function<void(const VisualizationPoint&)>;
    // Given the colour column's name and the points; true when it has coloured the points itself.
    using ColorCallback = std::function<bool(const std::string&, std::vector<VisualizationPoint>&)>;

    static constexpr const char* k_group = "MVD";

    Visualization(ManagerServices* core, IGeometryRenderer* renderer, DataTable table);
    ~Visualization();
    Visualization(const Visualization&) = delete;
    Visualization& operator=(const Visualization&) = delete;

    // Copies the table (its columns stay shared) with its modified flag and resets the axis index for its
    // columns; the points are rebuilt by the caller or by the next Update of a modified table.
    void SetData(const DataTable& table);
    const DataTable& GetTable() const { return m_table; }
    // A row into the shown table (its columns are shared): the next Update of the shown plot rebuilds.
    void AddRow(const std::string& row, const std::vector<std::string>& texts) { m_table.AddRow(row, texts); }

    void Rebuild();
    // ResetScene, no points, and every column of the table emptied (for every table sharing them).
    void Clear();
    // Empties the object-scene group "MVD" and the point renderer and forgets the hovered and selected points.
    void ResetScene();
    // The next Update puts the points into the renderer and the scene again.
    void InvalidatePoints();

    glm::ivec4 GetAxisIndex() const { return m_axisIndex; }
    // Ignored for an axis above 3 or a column index not below the column count (-1 is no column); otherwise
    // stored and shared with the room. The caller rebuilds.
    void SetAxisColumn(int column, int axis);
    // Reads "mvdAxisIndex"; an all-zero record changes nothing, and an index outside -1 to the column count
    // falls back to column i (or -1 without one).
    void LoadAxisIndex(const ProjectIO::DBAccessor& db);
    std::array<uint8_t, 2> GetAxisFlags() const { return m_axisFlags; }
    void SetAxisFlags(std::array<uint8_t, 2> flags) { m_axisFlags = flags; }

    bool GetIsVisible() const { return m_visible; }
    void SetVisible(bool visible);
    bool IsPointSelected() const { return m_selected.valid; }
    bool GetDefaultColors() const { return m_defaultColors; }

    glm::mat4 GetTransform() const;
    glm::vec3 TransformPoint(const glm::vec3& point) const;
    std::shared_ptr<InteractiveObject> GetInteractiveObject() const;

    void SetSelectedCallback(PointCallback callback) { m_selectedCallback = std::move(callback); }
    void SetHoveredCallback(PointCallback callback) { m_hoveredCallback = std::move(callback); }
    void SetColorCallback(ColorCallback callback) { m_colorCallback = std::move(callback); }

    // Per frame, for the shown plot only: rebuilds a modified table, follows the shared placement and axes,
    // registers the points and draws the furniture.
    void Update();

    // One line per column: "<name>: <value>", the axis columns marked.
    std::string BuildLabel(const VisualizationPoint& point) const;

    const std::vector<VisualizationPoint>& GetPoints() const { return m_points; }
    const VisualizationPoint& GetSelectedPoint() const { return m_selected; }
    const VisualizationPoint& GetHoveredPoint(bool primary) const { return primary ? m_hoveredFirst : m_hoveredSecond; }
    int GetRebuildCount() const { return m_rebuildCount; }

    // The sphere size and the grab reach of a plot of n points.
    static float PointSize(size_t n);
    static float PointReach(size_t n);
    // The colour ramp: red at the minimum, blue in the middle, green at the maximum.
    static glm::ivec4 RampColor(float value, float min, float max);

private:
    glm::ivec4 InitialAxisIndex() const;
    bool IsValidAxisIndex(const glm::ivec4& index) const;
    void MapColumn(const Column& column, int axis);
    void InstallHandlers(size_t index);
    void RegisterPoints();
    void OnHoverBegin(size_t index, bool primary);
    void OnHoverEnd(bool primary);
    void OnRelease(size_t index);
    void OnFocusLost();
    void Draw(IGeometryRenderer& renderer);
    void DrawLabel(IGeometryRenderer& renderer, const std::string& text, const glm::vec3& position, float size,
                   int style, const glm::vec4& background, float raisePerPixel = 0.0f, float raise = 0.0f);
    void ClearPointObjects();

    ManagerServices* m_core;
    IGeometryRenderer* m_renderer;
    DataTable m_table;
    std::vector<VisualizationPoint> m_points;
    std::shared_ptr<InteractiveCuboid> m_cuboid;
    VisualizationPoint m_hoveredFirst, m_hoveredSecond, m_selected, m_previousSelected;
    PointCallback m_selectedCallback, m_hoveredCallback;
    ColorCallback m_colorCallback;
    bool m_registered = false;
    bool m_visible = true;
    bool m_defaultColors = true;
    std::array<uint8_t, 2> m_axisFlags{0, 0};
    glm::mat4 m_transform{1.0f};
    glm::ivec4 m_axisIndex{-1};
    int m_rebuildCount = 0;
};

} // namespace MVD
