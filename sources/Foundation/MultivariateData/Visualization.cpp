/*
 * Keeps the state of a scatter plot and decodes stored tables from a binary record. Loader fetches
 * the bytes from the experiment store and walks them once, front to back, through RecordReader,
 * whose cursor ReadColumn shares, so reads must follow the record's field order. Any failed read
 * yields an empty table rather than a partial one. LoadAxisIndex validates against the table held
 * at that moment, so the table has to be set first.
 */
#include "Foundation/MultivariateData/Visualization.h"

#include <cstring>

#include "InteractiveObject/InteractiveObject.h"

namespace MVD
{

Visualization::Visualization(Core* core, IGeometryRenderer* renderer, DataTable table)
    : m_core(core), m_renderer(renderer), m_table(std::move(table)), m_object(std::make_shared<InteractiveCuboid>())
{
}

void Visualization::Clear()
{
    // Swaps in a new table instead of erasing cells, because columns are shared: copies of the old
    // table keep their data.
    m_table = DataTable();
    ++m_clearCount;
}

void Visualization::LoadAxisIndex(const ProjectIO::DBAccessor& db)
{
    const glm::ivec4 stored = db.GetValueInExperiment<glm::ivec4>("mvdAxisIndex", glm::ivec4(0));
    if (stored == glm::ivec4(0))
        return;
    // The store travels with shared projects: an index is taken only when it names a column or none (-1);
    // otherwise the axis shows column i when there is one.
    const int columns = int(m_table.GetColumns().size());
    // With 3 columns, a stored (2, -1, 7, 9) becomes (2, -1, 2, -1).
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = stored[i] >= -1 && stored[i] < columns ? stored[i] : (columns > i ? i : -1);
}

glm::mat4 Visualization::GetTransform() const
{
    return m_object->GetTransform();
}

// [SECTION] Table record

namespace
{
// Reads the little-endian record with every count checked against the bytes that remain.
class RecordReader
{
public:
    // Keeps a reference, so the byte string must outlive the reader.
    explicit RecordReader(const std::string& bytes) : m_bytes(bytes) {}

    bool Int(int32_t& value) { return Raw(&value, 4); }
    bool Float(float& value) { return Raw(&value, 4); }
    bool String(std::string& value)
    {
        int32_t size = 0;
        if (!Int(size) || size < 0 || static_cast<uint64_t>(size) > Remaining())
            return false;
        value.assign(m_bytes, m_at, static_cast<size_t>(size));
        m_at += static_cast<size_t>(size);
        return true;
    }
    // A count of items each at least `minimumBytes` long.
    bool Count(int32_t& count, uint64_t minimumBytes)
    {
        // The product is taken in 64 bits so that a large count cannot wrap past the check.
        return Int(count) && count >= 0 && static_cast<uint64_t>(count) * minimumBytes <= Remaining();
    }

private:
    // Cannot underflow, since m_at advances only after a size check.
    uint64_t Remaining() const { return m_bytes.size() - m_at; }
    bool Raw(void* out, size_t size)
    {
        if (Remaining() < size)
            return false;
        std::memcpy(out, m_bytes.data() + m_at, size);
        m_at += size;
        return true;
    }

    const std::string& m_bytes;
    size_t m_at = 0;
};

bool ReadColumn(RecordReader& reader, int32_t type, std::shared_ptr<DataColumn>& column)
{
    std::string name;
    int32_t count = 0;
    // Four bytes is the smallest cell: a float, an integer or the length of an empty text.
    if (!reader.String(name) || !reader.Count(count, 4))
        return false;
    column = std::make_shared<DataColumn>(name);
    for (int32_t k = 0; k < count; ++k)
    {
        std::string text;
        if (type == 0)
        {
            float value;
            if (!reader.Float(value))
                return false;
            text = std::to_string(value);
        }
        else if (type == 1)
        {
            int32_t value;
            if (!reader.Int(value))
                return false;
            text = std::to_string(value);
        }
        else if (!reader.String(text))
            return false;
        // Row keys are decimal texts, so the cell map orders "10" before "2".
        column->SetValue(std::to_string(k), text);
    }
    // The range and categories are read to move the cursor to the next column; their values are
    // not kept.
    float max, min;
    int32_t categories = 0;
    if (!reader.Float(max) || !reader.Float(min) || !reader.Count(categories, 8))
        return false;
    for (int32_t e = 0; e < categories; ++e)
    {
        std::string key;
        int32_t n;
        if (!reader.String(key) || !reader.Int(n))
            return false;
    }
    return true;
}
} // namespace

DataTable Loader::LoadTable(const ProjectIO::DBAccessor& db, const std::string& name)
{
    std::string key, bytes;
    if (!db.MakeExperimentKey("multivariateData::" + name, key) || !db.Get(key, bytes))
        return DataTable();
    RecordReader reader(bytes);
    int32_t columnCount = 0, typeCount = 0;
    std::string tableName;
    // Each column block takes at least 24 bytes (name, count, max, min, categories).
    if (!reader.Count(columnCount, 24) || !reader.String(tableName) || !reader.Count(typeCount, 4) ||
        typeCount != columnCount)
        return DataTable();
    // The count was checked against the remaining bytes, which bounds this allocation by the
    // record's size.
    std::vector<int32_t> types(static_cast<size_t>(typeCount));
    for (int32_t& type : types)
        if (!reader.Int(type))
            return DataTable();
    std::vector<std::shared_ptr<DataColumn>> columns;
    for (int32_t type : types)
    {
        std::shared_ptr<DataColumn> column;
        if (!ReadColumn(reader, type, column))
            return DataTable();
        columns.push_back(std::move(column));
    }
    // Cells were set on the columns directly, not through SetRow, so the table starts unmodified.
    return DataTable(tableName, std::move(columns));
}

} // namespace MVD
