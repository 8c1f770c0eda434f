#pragma once

// Stand-in for a scatter plot of a multivariate table, until the multivariate overlays bring it (issue
// "Multivariate data and molecular overlays"): it keeps its table, its grabbable object with its transform,
// its axis index and its three callbacks, and counts its rebuilds and updates; it draws nothing. The scatter
// plot draws one point per row on its geometry renderer, placed by four chosen columns (the axis index), and
// calls back when a point is selected, hovered or needs its colour.

#include <functional>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Foundation/MultivariateData/DataTable.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class Core;
class IGeometryRenderer;
class InteractiveObject;

namespace MVD
{

struct VisualizationPoint
{
    std::string label;
    glm::vec4 colour{1.0f};
};

class TS_API Visualization
{
public:
    using PointCallback = std::function<void(const VisualizationPoint&)>;
    using ColourCallback = std::function<glm::vec4(const VisualizationPoint&)>;

    Visualization(Core* core, IGeometryRenderer* renderer, DataTable table);

    void SetTable(DataTable table) { m_table = std::move(table); }
    const DataTable& GetTable() const { return m_table; }

    // Rebuilds points, axes and labels from the table.
    void Rebuild() { ++m_rebuildCount; }
    void Update() { ++m_updateCount; }
    // Empties the table and the geometry and clears the object-scene group "MVD".
    void Clear();
    // Reads the four axis columns from the store ("mvdAxisIndex"); an all-zero record changes nothing, and an
    // index outside -1 to the column count falls back to column i (or -1 without one).
    void LoadAxisIndex(const ProjectIO::DBAccessor& db);
    glm::ivec4 GetAxisIndex() const { return m_axisIndex; }

    uint8_t GetIsVisible() const { return m_isVisible; }
    uint8_t IsDrawSuppressed() const { return m_isDrawSuppressed; }
    glm::mat4 GetTransform() const;
    std::shared_ptr<InteractiveObject> GetInteractiveObject() const { return m_object; }

    void SetPointSelectedCallback(PointCallback callback) { m_pointSelected = std::move(callback); }
    void SetPointHoveredCallback(PointCallback callback) { m_pointHovered = std::move(callback); }
    void SetPointColoursCallback(ColourCallback callback) { m_pointColours = std::move(callback); }
    bool HasCallbacks() const { return m_pointSelected && m_pointHovered && m_pointColours; }

    int GetRebuildCount() const { return m_rebuildCount; }
    int GetUpdateCount() const { return m_updateCount; }
    int GetClearCount() const { return m_clearCount; }

private:
    Core* m_core;
    IGeometryRenderer* m_renderer;
    DataTable m_table;
    std::shared_ptr<InteractiveObject> m_object;
    glm::ivec4 m_axisIndex{0, 1, 2, 3};
    uint8_t m_isVisible = 1;
    uint8_t m_isDrawSuppressed = 0;
    PointCallback m_pointSelected;
    PointCallback m_pointHovered;
    ColourCallback m_pointColours;
    int m_rebuildCount = 0;
    int m_updateCount = 0;
    int m_clearCount = 0;
};

class TS_API Loader
{
public:
    // The table stored under "multivariateData::" followed by the name in the store's current experiment; an
    // empty table (empty name, no columns) when there is none or the record does not parse. Cells are kept as
    // texts, keyed by their position counted from 0.
    static DataTable LoadTable(const ProjectIO::DBAccessor& db, const std::string& name);
};

} // namespace MVD
