#include "Tables/MultivariateData/MVDLoader.h"

#include <exception>

#include "ProjectFileIO/MetaFiles.h"
#include "Framework/QVAssert.h"

namespace MVD
{

namespace
{
bool IsCsvDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the whole field reads as a number for the column types: an optional sign, digits, a point, digits, an
// exponent letter, a plus and digits, each part optional (so an empty field, a lone sign and 1e5 all do).
// Written out rather than as a regular expression: fields come from outside and the standard engine recurses
// once per character.
bool LooksNumeric(const std::string& field)
{
    size_t i = 0;
    const size_t n = field.size();
    const auto skipDigits = [&] { while (i < n && IsCsvDigit(field[i])) ++i; };
    if (i < n && (field[i] == '-' || field[i] == '+'))
        ++i;
    skipDigits();
    if (i < n && field[i] == '.')
        ++i;
    skipDigits();
    if (i < n && (field[i] == 'e' || field[i] == 'E'))
        ++i;
    if (i < n && field[i] == '+')
        ++i;
    skipDigits();
    return i == n;
}

bool IsCsvSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimCsvField(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsCsvSpace(text[begin]))
        ++begin;
    while (end > begin && IsCsvSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> SplitCsv(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos)
        {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}
} // namespace

bool Loader::ParseCSV(const std::string& bytes, const std::string& name, bool header, DataTable& table, int32_t& rows)
{
    std::vector<std::string> lines = SplitCsv(bytes, '\n');
    std::vector<std::string> names;
    size_t first = 0;
    if (header && !lines.empty())
    {
        for (const std::string& field : SplitCsv(lines[0], ','))
            names.push_back(TrimCsvField(field));
        first = 1;
    }
    std::vector<ColumnPtr> columns;
    int32_t count = 0;
    if (first < lines.size())
    {
        const std::vector<std::string> fields = SplitCsv(lines[first], ',');
        if (fields.size() < 3)
        {
            NotificationMessage("CSV must contain at least 3 columns, delimited by commas.");
            return false;
        }
        for (size_t j = 0; j < fields.size(); ++j)
        {
            ColumnPtr column;
            if (LooksNumeric(TrimCsvField(fields[j])))
                column = std::make_shared<FloatColumn>(std::string());
            else
                column = std::make_shared<StringColumn>(std::string());
            if (j < names.size())
                column->SetName(names[j]);
            columns.push_back(std::move(column));
        }
        for (size_t i = first; i < lines.size(); ++i)
        {
            const std::string line = TrimCsvField(lines[i]);
            // Blank lines (the one a final line break leaves) are no rows, and a row short of fields gives the
            // columns it lacks an empty field: every column then holds every row, so the plot's points, which
            // pair the columns' values by their order, keep each row's values together.
            if (line.empty() && i != first)
                continue;
            std::vector<std::string> values = SplitCsv(line, ',');
            if (values.size() > columns.size())
                continue;
            values.resize(columns.size());
            const std::string row = std::to_string(i - first);
            for (size_t j = 0; j < columns.size(); ++j)
                columns[j]->AddValue(row, TrimCsvField(values[j]));
            ++count;
        }
    }
    table = DataTable(name, std::move(columns));
    rows = count;
    return true;
}

bool Loader::IngestFromCSV(ProjectIO::DBAccessor& db, const boost::filesystem::path& path, bool header)
{
    std::string bytes;
    if (!ProjectIO::MetaFiles::ReadWholeFile(path, QV::Location::WorkingDir, k_maxFileBytes, bytes))
    {
        TS_PRINT_LOCATED(1, "Path provided to MVD::Loader::IngestFromCSV could not be used to open file.");
        return false;
    }
    const std::string stem = path.stem().string();
    DataTable table;
    int32_t rows = 0;
    try
    {
        if (!ParseCSV(bytes, stem, header, table, rows))
            return false;
    }
    catch (const std::exception& e)
    {
        // A number beyond the float range: the file is refused whole.
        Print(2, "%s: %s; nothing was imported\n", path.string().c_str(), e.what());
        return false;
    }
    std::string tableKey, countKey;
    if (!db.MakeExperimentKey("multivariateData::" + stem, tableKey) || !db.MakeExperimentKey("mvdCount", countKey))
        return false;
    const std::string count(reinterpret_cast<const char*>(&rows), 4);
    // The table and its row count in one batch.
    if (db.ApplyBatch({}, {}, {{tableKey, EncodeTable(table)}, {countKey, count}}))
        return true;
    Print(2, "%s could not be stored; nothing was imported\n", path.string().c_str());
    return false;
}

DataTable Loader::LoadTable(const ProjectIO::DBAccessor& db, const std::string& name)
{
    std::string key, bytes;
    DataTable table;
    if (!db.MakeExperimentKey("multivariateData::" + name, key) || !db.Get(key, bytes) || !DecodeTable(bytes, table))
        return DataTable();
    return table;
}

} // namespace MVD
