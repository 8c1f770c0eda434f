/*
 * Holds table cells in typed columns keyed by row identifier and converts whole tables to and from
 * a binary record. AddRow hands one text to each column's AddValue, which parses and stores it and
 * keeps the column's range current; the getters then look cells up by row. EncodeTable and
 * DecodeTable must agree on field order, since the record carries no field tags. Row identifiers
 * are not written, only the values in row order, so a decoded table has its rows renumbered from
 * "0".
 */
#include "Tables/MultivariateData/DataTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace MVD
{

namespace
{
// A plain range test, so the result does not depend on the locale and a negative char is simply no
// digit, where std::isdigit would need a cast first.
bool IsValueDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The float and integer patterns (an optional sign; digits with at most one point and a digit after it; digits)
// written out: values come from outside files and the standard regular-expression engine recurses per character.
bool IsDecimal(const std::string& text)
{
    // The scan starts after an optional sign. An empty text or a lone sign leaves both counters at
    // zero and is refused at the end.
    size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    bool point = false;
    size_t digitsAfterPoint = 0, digits = 0;
    for (; i < text.size(); ++i)
    {
        if (IsValueDigit(text[i]))
        {
            ++digits;
            digitsAfterPoint += point;
        }
        else if (text[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    // ".5" and "-1.25" pass, "5." does not because a point needs a digit after it, and a second
    // point as in "1.2.3" already ended the loop. Exponents, spaces and words such as "nan" are
    // refused too.
    return point ? digitsAfterPoint > 0 : digits > 0;
}

bool IsInteger(const std::string& text)
{
    size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    // Covers both the empty text and a lone sign, which the digit loop below would otherwise
    // accept without looking at anything.
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!IsValueDigit(text[i]))
            return false;
    return true;
}

// std::stoi's rules with an int32 range on every platform (long is 64 bits here).
int ParseInt(const std::string& text)
{
    // Leading white space and trailing text are tolerated, so "12abc" gives 12. Callers that need
    // the whole text to be a number must test it first, as IntColumn::AddValue does with
    // IsInteger.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // No digits were consumed, as with "" or "abc"; strtoll reports this only through the end
    // pointer.
    if (end == begin)
        throw std::invalid_argument("invalid stoi argument");
    // strtoll sets errno only when the value leaves the long long range, so a text like
    // "3000000000" is caught by the comparisons instead.
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("stoi argument out of range");
    return int(value);
}

// Callers dereference their iterator right after this call, so it must leave by throwing and never
// return.
[[noreturn]] void ValueNotFound()
{
    throw std::out_of_range("Value not found");
}

// Uses the stream's default precision of six significant digits: 0.1234567 becomes "0.123457" and
// 1234567 becomes "1.23457e+06". The text of a float is therefore for display and need not read
// back to the same value.
template<class T> std::string StreamText(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace

// [SECTION] Columns

int FloatColumn::GetValue(const std::string& row) const
{
    const auto found = m_values.find(row);
    if (found == m_values.end())
        ValueNotFound();
    // The missing-value marker and any value beyond int's range saturate rather than overflow.
    const float v = found->second;
    // The comparison is negated so that NaN, for which every ordering test is false, also lands
    // here instead of reaching the cast.
    if (!(v > float(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    // The largest int, 2147483647, rounds up to 2147483648 as a float. The test must be >= because
    // that value itself no longer fits and casting it would be undefined.
    if (v >= float(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(v);
}

// Text that is no decimal number is kept as the missing marker and leaves the range alone, so the
// marker cannot stretch m_min or m_max.
void FloatColumn::AddValue(const std::string& row, const std::string& text)
{
    if (!IsDecimal(text))
    {
        m_values[row] = k_missingFloat;
        return;
    }
    // strtof sets errno on a range error but does not clear it on success, so an earlier failure
    // elsewhere would otherwise look like one here. The check comes before the store, so a value
    // that is out of range leaves the row as it was.
    errno = 0;
    const float value = std::strtof(text.c_str(), nullptr);
    if (errno == ERANGE)
        throw std::out_of_range("stof argument out of range");
    m_values[row] = value;
    m_max = std::max(m_max, value);
    m_min = std::min(m_min, value);
}

std::vector<std::pair<std::string, float>> FloatColumn::GetNumbers() const
{
    return {m_values.begin(), m_values.end()};
}

// An empty result means the row is unknown. A row whose text could not be parsed does exist and
// returns the missing marker as its number.
std::optional<float> FloatColumn::GetNumber(const std::string& row) const
{
    const auto found = m_values.find(row);
    return found == m_values.end() ? std::nullopt : std::optional<float>(found->second);
}

std::optional<std::string> FloatColumn::GetText(const std::string& row) const
{
    const auto found = m_values.find(row);
    return found == m_values.end() ? std::nullopt : std::optional<std::string>(StreamText(found->second));
}

int IntColumn::GetValue(const std::string& row) const
{
    const auto found = m_values.find(row);
    if (found == m_values.end())
        ValueNotFound();
    return found->second;
}

void IntColumn::AddValue(const std::string& row, const std::string& text)
{
    // "1.5" is missing here although a FloatColumn takes it. Whole numbers beyond int32 are not
    // treated as missing: ParseInt throws before anything is stored.
    if (!IsInteger(text))
    {
        m_values[row] = k_missingInt;
        return;
    }
    const int value = ParseInt(text);
    m_values[row] = value;
    m_max = std::max(m_max, float(value));
    m_min = std::min(m_min, float(value));
}

std::vector<std::pair<std::string, float>> IntColumn::GetNumbers() const
{
    std::vector<std::pair<std::string, float>> numbers;
    numbers.reserve(m_values.size());
    // Integers above 16777216 in magnitude may be rounded by the conversion, for example 16777217
    // to 16777216; GetValue returns the exact one.
    for (const auto& [row, value] : m_values)
        numbers.emplace_back(row, float(value));
    return numbers;
}

std::optional<float> IntColumn::GetNumber(const std::string& row) const
{
    const auto found = m_values.find(row);
    return found == m_values.end() ? std::nullopt : std::optional<float>(float(found->second));
}

std::optional<std::string> IntColumn::GetText(const std::string& row) const
{
    const auto found = m_values.find(row);
    return found == m_values.end() ? std::nullopt : std::optional<std::string>(StreamText(found->second));
}

int StringColumn::GetValue(const std::string& row) const
{
    const auto found = m_values.find(row);
    if (found == m_values.end())
        ValueNotFound();
    // Parsed anew at each call, so a text without a leading number throws std::invalid_argument,
    // while an unknown row throws std::out_of_range.
    return ParseInt(found->second);
}

void StringColumn::AddValue(const std::string& row, const std::string& text)
{
    m_values[row] = text;
    // The stored count is the number of repeats after the first occurrence: adding "b", "a", "b"
    // leaves "a" at 0 and "b" at 1. The range then covers category positions, here 0 to 1, and not
    // anything measured from the texts.
    const auto [entry, inserted] = m_categories.emplace(text, 0);
    if (!inserted)
        ++entry->second;
    m_max = float(m_categories.size()) - 1.0f;
    m_min = 0.0f;
}

int StringColumn::CategoryPosition(const std::string& text) const
{
    const auto found = m_categories.find(text);
    // The position is found by walking the categories from the start, so its cost grows with their
    // number, and GetNumbers pays it once per row. It is worked out from the present categories
    // and not stored with the row.
    return found == m_categories.end() ? -1 : int(std::distance(m_categories.begin(), found));
}

std::vector<std::pair<std::string, float>> StringColumn::GetNumbers() const
{
    std::vector<std::pair<std::string, float>> numbers;
    numbers.reserve(m_values.size());
    for (const auto& [row, text] : m_values)
        numbers.emplace_back(row, float(std::max(0, CategoryPosition(text))));
    return numbers;
}

std::optional<float> StringColumn::GetNumber(const std::string& row) const
{
    const auto found = m_values.find(row);
    if (found == m_values.end())
        return std::nullopt;
    // A text without a category gives -1 from CategoryPosition and is reported as 0, so the result
    // stays a usable position.
    return float(std::max(0, CategoryPosition(found->second)));
}

std::optional<std::string> StringColumn::GetText(const std::string& row) const
{
    const auto found = m_values.find(row);
    return found == m_values.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// [SECTION] Table

DataTable::DataTable(std::string name, std::vector<ColumnPtr> columns)
    : m_name(std::move(name)), m_columns(std::move(columns))
{
    // m_types runs parallel to m_columns, index for index. The column pointers must not be null,
    // as each is asked for its type here.
    m_types.reserve(m_columns.size());
    for (const ColumnPtr& column : m_columns)
        m_types.push_back(column->GetType());
}

void DataTable::AddRow(const std::string& row, const std::vector<std::string>& texts)
{
    // The shorter list decides: surplus texts are ignored, and columns beyond the last text get no
    // entry for this row, which differs from an entry marked missing.
    for (size_t i = 0; i < texts.size() && i < m_columns.size(); ++i)
        m_columns[i]->AddValue(row, texts[i]);
    m_modified = true;
}

// [SECTION] Stored form

namespace
{
void PutRecordInt(std::string& out, int32_t value)
{
    // Copies the four bytes in the machine's own order, which TableRecordReader::Raw reads back
    // the same way.
    out.append(reinterpret_cast<const char*>(&value), 4);
}

void PutRecordFloat(std::string& out, float value)
{
    out.append(reinterpret_cast<const char*>(&value), 4);
}

void PutRecordString(std::string& out, const std::string& text)
{
    // The length goes first and no terminator is written, so texts may contain any byte, including
    // NUL.
    PutRecordInt(out, int32_t(text.size()));
    out += text;
}

// Rows in ascending numeric order of their identifiers (the file's line numbers, the masks' ids), so that "10"
// follows "9"; identifiers that are no number follow in byte order.
template<class T> std::vector<const T*> InRowOrder(const std::map<std::string, T>& values)
{
    // Collects pointers to avoid copying the values. The returned pointers refer into the map and
    // hold only while its entries stay in place.
    std::vector<std::pair<const std::string*, const T*>> rows;
    rows.reserve(values.size());
    for (const auto& [row, value] : values)
        rows.emplace_back(&row, &value);
    const auto number = [](const std::string& row) -> std::optional<long long>
    {
        // Eighteen digits always fit a long long, so std::stoll cannot throw. A signed identifier
        // such as "-1" counts as no number.
        if (row.empty() || row.size() > 18 || !std::all_of(row.begin(), row.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoll(row);
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b)
                     {
                         // Numbers come before other identifiers. "7" and "007" compare equal, and
                         // the stable sort then keeps them in map order.
                         const std::optional<long long> x = number(*a.first), y = number(*b.first);
                         if (x && y)
                             return *x < *y;
                         if (x || y)
                             return bool(x);
                         return *a.first < *b.first;
                     });
    std::vector<const T*> ordered;
    ordered.reserve(rows.size());
    for (const auto& entry : rows)
        ordered.push_back(entry.second);
    return ordered;
}

template<class T, int Code>
void PutCommon(std::string& out, const TypedColumn<T, Code>& column, void (*put)(std::string&, const T&))
{
    // This field order is what ReadTableColumn expects. A text column "c" with "a" added twice
    // takes 40 bytes: name 5, count 4, values 10, range 8, category count 4, then "a" 5 and its
    // repeat count 4.
    PutRecordString(out, column.GetName());
    const std::vector<const T*> values = InRowOrder(column.GetValues());
    PutRecordInt(out, int32_t(values.size()));
    for (const T* value : values)
        put(out, *value);
    PutRecordFloat(out, column.StoredMax());
    PutRecordFloat(out, column.StoredMin());
    PutRecordInt(out, int32_t(column.GetCategories().size()));
    for (const auto& [text, count] : column.GetCategories())
    {
        PutRecordString(out, text);
        PutRecordInt(out, count);
    }
}

// Reads the record with every count checked against the bytes that remain.
class TableRecordReader
{
public:
    // Keeps a reference to the bytes, so the string must outlive the reader. After a failed read
    // the position may already be past a length field, so callers give up instead of trying again.
    explicit TableRecordReader(const std::string& bytes) : m_bytes(bytes) {}

    bool Int(int32_t& value) { return Raw(&value, 4); }
    bool Float(float& value) { return Raw(&value, 4); }
    bool String(std::string& value)
    {
        int32_t size = 0;
        // The sign is tested before the cast, since a negative length would turn into a huge
        // unsigned one.
        if (!Int(size) || size < 0 || static_cast<uint64_t>(size) > Remaining())
            return false;
        value.assign(m_bytes, m_at, static_cast<size_t>(size));
        m_at += static_cast<size_t>(size);
        return true;
    }
    // A count of items each at least `minimumBytes` long.
    bool Count(int32_t& count, uint64_t minimumBytes)
    {
        // Bounding a count by the bytes left keeps a damaged record from causing a huge allocation
        // or a long loop. The product is formed in 64 bits, where an int32 count times these small
        // sizes cannot overflow.
        return Int(count) && count >= 0 && static_cast<uint64_t>(count) * minimumBytes <= Remaining();
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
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

template<class ColumnClass, class T>
ColumnPtr ReadTableColumn(TableRecordReader& reader, bool (*read)(TableRecordReader&, T&))
{
    std::string name;
    int32_t count = 0;
    // Four bytes is the least a value can take: a float, an integer, or the length field of an
    // empty text.
    if (!reader.String(name) || !reader.Count(count, 4))
        return nullptr;
    std::map<std::string, T> values;
    for (int32_t k = 0; k < count; ++k)
    {
        T value{};
        if (!read(reader, value))
            return nullptr;
        // The new row identifiers are the positions in the record: rows "5", "9" and "12" come
        // back as "0", "1" and "2". The hint affects only speed, so it does no harm that "10"
        // sorts before "2".
        values.emplace_hint(values.end(), std::to_string(k), std::move(value));
    }
    float max = 0.0f, min = 0.0f;
    int32_t entries = 0;
    // The range is taken from the record and not recomputed from the values. A category needs at
    // least eight bytes, an empty text's length and its repeat count.
    if (!reader.Float(max) || !reader.Float(min) || !reader.Count(entries, 8))
        return nullptr;
    std::map<std::string, int32_t> categories;
    for (int32_t e = 0; e < entries; ++e)
    {
        std::string key;
        int32_t repeats = 0;
        if (!reader.String(key) || !reader.Int(repeats))
            return nullptr;
        categories[key] = repeats;
    }
    auto column = std::make_shared<ColumnClass>(name);
    column->Restore(std::move(values), max, min, std::move(categories));
    return column;
}
} // namespace

std::string EncodeTable(const DataTable& table)
{
    std::string out;
    const std::vector<ColumnPtr>& columns = table.GetColumns();
    // The column count is written twice, before the table name and again as the length of the type
    // list; DecodeTable requires both to match. A table "T" without columns is 13 bytes: 4 + 5 +
    // 4.
    PutRecordInt(out, int32_t(columns.size()));
    PutRecordString(out, table.GetName());
    PutRecordInt(out, int32_t(columns.size()));
    for (const ColumnPtr& column : columns)
        PutRecordInt(out, column->GetType());
    for (const ColumnPtr& column : columns)
    {
        // The template arguments are spelled out because a lambda converts to the put function
        // pointer only when nothing is left to deduce from that parameter.
        if (const auto* f = dynamic_cast<const FloatColumn*>(column.get()))
            PutCommon<float, FloatType>(out, *f, [](std::string& o, const float& v) { PutRecordFloat(o, v); });
        else if (const auto* i = dynamic_cast<const IntColumn*>(column.get()))
            PutCommon<int32_t, IntType>(out, *i, [](std::string& o, const int32_t& v) { PutRecordInt(o, v); });
        else if (const auto* s = dynamic_cast<const StringColumn*>(column.get()))
            PutCommon<std::string, StringType>(out, *s, [](std::string& o, const std::string& v) { PutRecordString(o, v); });
    }
    return out;
}

bool DecodeTable(const std::string& bytes, DataTable& table)
{
    // The 24 bytes per column checked below are five four-byte fields of an otherwise empty block
    // plus the column's four-byte code in the type list.
    TableRecordReader reader(bytes);
    int32_t columnCount = 0, typeCount = 0;
    std::string name;
    // Each column block takes at least 24 bytes (name, count, max, min, categories).
    if (!reader.Count(columnCount, 24) || !reader.String(name) || !reader.Count(typeCount, 4) ||
        typeCount != columnCount)
        return false;
    std::vector<int32_t> types(static_cast<size_t>(typeCount));
    for (int32_t& type : types)
        if (!reader.Int(type))
            return false;
    std::vector<ColumnPtr> columns;
    columns.reserve(types.size());
    // Blocks follow in the order of the type list, and the type alone decides how a block is read.
    // Codes other than FloatType and IntType are read as text columns.
    for (int32_t type : types)
    {
        ColumnPtr column;
        if (type == FloatType)
            column = ReadTableColumn<FloatColumn, float>(reader, [](TableRecordReader& r, float& v) { return r.Float(v); });
        else if (type == IntType)
            column = ReadTableColumn<IntColumn, int32_t>(reader, [](TableRecordReader& r, int32_t& v) { return r.Int(v); });
        else
            column = ReadTableColumn<StringColumn, std::string>(reader,
                                                           [](TableRecordReader& r, std::string& v) { return r.String(v); });
        if (!column)
            return false;
        columns.push_back(std::move(column));
    }
    // Bytes left over mean the record was not understood as written, so it is refused.
    if (!reader.AtEnd())
        return false;
    // The caller's table is replaced only here, after the whole record has been read, so a false
    // result leaves it unchanged.
    table = DataTable(std::move(name), std::move(columns));
    return true;
}

} // namespace MVD
