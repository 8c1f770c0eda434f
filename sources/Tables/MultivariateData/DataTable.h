#pragma once

// The multivariate data model: a named table of typed columns (float, integer, text), each holding one value
// per row identifier with its range and, for text, its categories. A table is a value whose copies share the
// column objects, so a plot's copy sees the rows the project adds.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Type codes, as stored.
enum ColumnType : int32_t
{
    FloatType = 0,
    IntType = 1,
    StringType = 2,
};

inline constexpr float k_missingFloat = std::numeric_limits<float>::lowest();
inline constexpr int32_t k_missingInt = std::numeric_limits<int32_t>::min();

class TS_API Column
{
public:
    virtual ~Column() = default;

    virtual std::string GetName() const = 0;
    virtual void SetName(std::string name) = 0;
    virtual int GetType() const = 0;
    // The row's value as an int; throws std::out_of_range ("Value not found") for a row the column lacks, and a
    // text column's value that is no number throws as std::stoi would.
    virtual int GetValue(const std::string& row) const = 0;
    // Parses the text and stores it under the row, replacing what was there. A number out of the float or int
    // range throws std::out_of_range.
    virtual void AddValue(const std::string& row, const std::string& text) = 0;
    // 0 while the column holds no value.
    virtual float GetMax() const = 0;
    virtual float GetMin() const = 0;
    // Text to the number of its repeats (0 for a text seen once); empty for numeric columns.
    virtual const std::map<std::string, int32_t>& GetCategories() const = 0;
    virtual void Clear() = 0;

    virtual size_t GetCount() const = 0;
    // Every value in row-identifier order as the plot places it: the number itself, or for text the position of
    // the text among the categories.
    virtual std::vector<std::pair<std::string, float>> GetNumbers() const = 0;
    // The row's number (see GetNumbers); none for a row the column lacks.
    virtual std::optional<float> GetNumber(const std::string& row) const = 0;
    // The row's value as a stream writes it; none for a row the column lacks.
    virtual std::optional<std::string> GetText(const std::string& row) const = 0;
};

using ColumnPtr = std::shared_ptr<Column>;

template<class T, int Code>
class TypedColumn : public Column
{
public:
    explicit TypedColumn(std::string name) : m_name(std::move(name)) {}

    std::string GetName() const override { return m_name; }
    void SetName(std::string name) override { m_name = std::move(name); }
    int GetType() const override { return Code; }
    float GetMax() const override { return m_values.empty() ? 0.0f : m_max; }
    float GetMin() const override { return m_values.empty() ? 0.0f : m_min; }
    const std::map<std::string, int32_t>& GetCategories() const override { return m_categories; }
    void Clear() override
    {
        m_values.clear();
        m_categories.clear();
        m_max = std::numeric_limits<float>::lowest();
        m_min = std::numeric_limits<float>::max();
    }
    size_t GetCount() const override { return m_values.size(); }

    const std::map<std::string, T>& GetValues() const { return m_values; }
    // For stored tables: the values, range and categories exactly as recorded.
    void Restore(std::map<std::string, T> values, float max, float min, std::map<std::string, int32_t> categories)
    {
        m_values = std::move(values);
        m_max = max;
        m_min = min;
        m_categories = std::move(categories);
    }
    float StoredMax() const { return m_max; }
    float StoredMin() const { return m_min; }

protected:
    std::string m_name;
    std::map<std::string, T> m_values;
    float m_max = std::numeric_limits<float>::lowest();
    float m_min = std::numeric_limits<float>::max();
    std::map<std::string, int32_t> m_categories;
};

class TS_API FloatColumn final : public TypedColumn<float, FloatType>
{
public:
    using TypedColumn::TypedColumn;
    int GetValue(const std::string& row) const override;
    void AddValue(const std::string& row, const std::string& text) override;
    std::vector<std::pair<std::string, float>> GetNumbers() const override;
    std::optional<float> GetNumber(const std::string& row) const override;
    std::optional<std::string> GetText(const std::string& row) const override;
};

class TS_API IntColumn final : public TypedColumn<int32_t, IntType>
{
public:
    using TypedColumn::TypedColumn;
    int GetValue(const std::string& row) const override;
    void AddValue(const std::string& row, const std::string& text) override;
    std::vector<std::pair<std::string, float>> GetNumbers() const override;
    std::optional<float> GetNumber(const std::string& row) const override;
    std::optional<std::string> GetText(const std::string& row) const override;
};

class TS_API StringColumn final : public TypedColumn<std::string, StringType>
{
public:
    using TypedColumn::TypedColumn;
    int GetValue(const std::string& row) const override;
    void AddValue(const std::string& row, const std::string& text) override;
    std::vector<std::pair<std::string, float>> GetNumbers() const override;
    std::optional<float> GetNumber(const std::string& row) const override;
    std::optional<std::string> GetText(const std::string& row) const override;
    // The position of the text among the categories, -1 when it is none.
    int CategoryPosition(const std::string& text) const;
};

class TS_API DataTable
{
public:
    DataTable() = default;
    DataTable(std::string name, std::vector<ColumnPtr> columns);

    const std::string& GetName() const { return m_name; }
    const std::vector<ColumnPtr>& GetColumns() const { return m_columns; }
    const std::vector<int>& GetColumnTypes() const { return m_types; }
    // Text i goes to column i; texts past the last column are dropped. Marks the table changed.
    void AddRow(const std::string& row, const std::vector<std::string>& texts);
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

private:
    std::string m_name;
    std::vector<ColumnPtr> m_columns;
    std::vector<int> m_types;
    bool m_modified = false;
};

// The stored form of a table (little-endian; a string is an int32 byte count and its bytes): the column count,
// the name, the type codes, then per column its name, its values in ascending row order, max, min and its
// categories. Reading numbers the rows 0, 1, 2, ...
TS_API std::string EncodeTable(const DataTable& table);
// False for a record that is cut short, has counts beyond its bytes, a type list that does not match its
// columns or bytes left over; `table` is then unchanged.
TS_API bool DecodeTable(const std::string& bytes, DataTable& table);

} // namespace MVD
