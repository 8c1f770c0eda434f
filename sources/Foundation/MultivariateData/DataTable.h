#pragma once

// Stand-ins for the multivariate data model, until the multivariate overlays bring it (issue "Multivariate
// data and molecular overlays"): a named table of named columns whose cells are kept as texts by row key. The
// real columns are typed (float, integer, text) and carry their ranges and categories; a table is a value whose
// copies share the column objects.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

namespace MVD
{

// The scatter-plot sources of a voxel project; the project uses 0 to 3.
enum DataSource : int32_t
{
    None = 0,
    Imported = 1,
    MaskStatistics = 2,
    AnnotatedMasks = 3,
};

class TS_API DataColumn
{
public:
    explicit DataColumn(std::string name) : m_name(std::move(name)) {}

    const std::string& GetName() const { return m_name; }
    // The range bounds start at the lowest and at the highest finite float, so that the first value sets both.
    float GetMax() const { return m_max; }
    float GetMin() const { return m_min; }
    void SetValue(const std::string& rowKey, const std::string& text) { m_cells[rowKey] = text; }
    const std::map<std::string, std::string>& GetCells() const { return m_cells; }

private:
    std::string m_name;
    float m_max = std::numeric_limits<float>::lowest();
    float m_min = std::numeric_limits<float>::max();
    std::map<std::string, std::string> m_cells;
};

class TS_API DataTable
{
public:
    DataTable() = default;
    DataTable(std::string name, std::vector<std::shared_ptr<DataColumn>> columns)
        : m_name(std::move(name)), m_columns(std::move(columns))
    {
    }

    const std::string& GetName() const { return m_name; }
    const std::vector<std::shared_ptr<DataColumn>>& GetColumns() const { return m_columns; }
    void AddColumn(std::shared_ptr<DataColumn> column) { m_columns.push_back(std::move(column)); }
    // Text i goes to column i; extra texts are dropped. Marks the table changed.
    void SetRow(const std::string& rowKey, const std::vector<std::string>& texts)
    {
        for (size_t i = 0; i < texts.size() && i < m_columns.size(); ++i)
            m_columns[i]->SetValue(rowKey, texts[i]);
        m_modified = true;
    }
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

private:
    std::string m_name;
    std::vector<std::shared_ptr<DataColumn>> m_columns;
    bool m_modified = false;
};

} // namespace MVD
