// The CSV and JSON files of the counting points: exports with the last proofreading session's figures as a
// comment block, and imports that read and check the whole file before the stored points are replaced.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CountingPointManager/CountingText.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/MetaFiles.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/FileSystem/QVLocation.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

using CountingText::Fixed6;
using CountingText::Int;

// The records of an import file: RFC 4180 fields, "#" lines as comments.
QV::CsvReader CountingCsvReader(const std::string& bytes)
{
    QV::CsvReader::Options options;
    options.comment = '#';
    return QV::CsvReader(bytes, options);
}

// Names are compared exactly, case included, and columns after the fourth are ignored. IngestCSV
// needs this test for a header that is not on the first line, as in an export that opens with the
// statistics block.
bool CountingIsHeader(const QV::CsvRecord& record)
{
    static const char* const k_names[4] = {"color", "x", "y", "z"};
    if (record.fields.size() < 4)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (record.fields[i] != k_names[i])
            return false;
    return true;
}

// Gives the reason text for a row with a wrong number of fields: a count of 1 with "a point has 4"
// reads "1 field where a point has 4".
std::string CountingFieldCount(size_t count, const char* needed)
{
    return std::to_string(count) + (count == 1 ? " field" : " fields") + " where " + needed;
}

// A decimal number at the start of `field` after white space (what follows is ignored), as the C library's
// string-to-float reads it; the standard conversion error texts otherwise. Positions must be finite.
std::optional<float> CountingReadFloat(const std::string& field, std::string& error)
{
    // std::from_chars skips no leading white space, so it is stepped over here. The cast to
    // unsigned char is required because std::isspace is undefined for negative values, which bytes
    // above 0x7f would be where char is signed.
    size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    // std::from_chars also refuses a leading plus sign, so one is skipped: "+1.5" reads as 1.5.
    // The sign stays when a minus follows, so that "+-1.5" is still rejected instead of being read
    // as -1.5.
    if (i < field.size() && field[i] == '+' && i + 1 < field.size() && field[i + 1] != '-')
        ++i;
    float value = 0.0f;
    const auto result = std::from_chars(field.data() + i, field.data() + field.size(), value);
    if (result.ec == std::errc::invalid_argument)
    {
        error = "invalid stof argument";
        return std::nullopt;
    }
    if (result.ec == std::errc::result_out_of_range)
    {
        error = "stof argument out of range";
        return std::nullopt;
    }
    // std::from_chars accepts "inf" and "nan" as valid numbers, so a successful parse does not yet
    // mean a usable coordinate.
    if (!std::isfinite(value))
    {
        error = "not a finite number";
        return std::nullopt;
    }
    return value;
}

// A colour field: an id when it begins with a digit (the digits read, the rest ignored), else one of the
// names "Red" to "Eraser".
std::optional<int32_t> CountingReadColour(const std::string& field, std::string& error)
{
    // "12abc" gives 12, while "99999999999" does not fit 32 bits and is refused. A field such as
    // "-1" does not begin with a digit, so it goes to the name lookup below, and so does an empty
    // field.
    if (!field.empty() && std::isdigit(static_cast<unsigned char>(field[0])))
    {
        int32_t id = 0;
        const auto result = std::from_chars(field.data(), field.data() + field.size(), id);
        if (result.ec != std::errc())
        {
            error = "stoi argument out of range";
            return std::nullopt;
        }
        return id;
    }
    const int32_t id = CountingPointManager::GetColorIDByName(field);
    if (id < 0)
    {
        // The quoted field is cut to 64 characters, so that a huge field in a damaged file cannot
        // flood the log.
        error = "unknown colour \"" + field.substr(0, 64) + "\"";
        return std::nullopt;
    }
    return id;
}

// Text files only: a NUL or another control character (other than tab, CR, LF) marks a file of another kind.
bool CountingLooksLikeText(const std::string& bytes)
{
    // Bytes from 0x80 up pass, so UTF-8 text is accepted. The comparison is done on unsigned char
    // because such bytes would be negative in a signed char and fall under the 0x20 limit.
    for (const char ch : bytes)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
        if (c == 0x7f)
            return false;
    }
    return true;
}

struct CountingImportRow
{
    glm::vec3 position{0.0f}; // stored form: voxels about the centre
    int32_t color = 0;
};

// Builds the block shared by both exports. `prefix` starts each figure line and must keep it
// inside a comment of the target format; `open` and `close` bring their own line breaks, as
// nothing is added after them.
std::string CountingStatisticsBlock(const CountProofreader::SessionSummary& s, const char* open, const char* prefix,
                                    const char* close)
{
    std::string block = open;
    const std::string p = prefix;
    block += p + Int(s.regionsProofed) + " of " + Int(s.regionCount) + " Regions Proofed\n";
    block += p + "Percent of Volume Proofed: " + Fixed6(s.percentProofed) + "\n";
    block += p + "False Positives (Deletions): " + Int(s.deletions) + "\n";
    block += p + "False Negatives (Additions): " + Int(s.additions) + "\n";
    block += p + "Sample Mean: " + Fixed6(s.sampleMean) + "\n";
    block += p + "Sample Standard Deviation: " + Fixed6(s.sampleStandardDeviation) + "\n";
    // This is the full width of the interval per region, while the prediction below scales the
    // half-width to the whole box. With 8 regions and a half-width of 2.5, the sampling error is 5
    // and the prediction carries +/- 20.
    block += p + "Sampling Error: " + Fixed6(2.0f * s.halfWidth) + "\n";
    block += p + "Original Count: " + Int(s.originalCount) + "\n";
    block += p + "Final Count: " + Int(s.finalCount) + "\n";
    block += p + Fixed6(s.predictedTotal) + " +/- " + Fixed6(static_cast<float>(s.regionCount) * s.halfWidth) +
             " points predicted at a 95 percent confidence level\n";
    block += p + "Proofread Time (s): " + Fixed6(s.proofreadSeconds) + "\n";
    block += close;
    return block;
}

} // namespace

namespace CountingFiles
{

// The stored summary of the last session, or the default when absent or unreadable.
CountProofreader::SessionSummary StoredSession(const ProjectIO::DBAccessor* db)
{
    // A null or closed store, or a key that cannot be made, gives the default summary. Its
    // proofreadSeconds of 0 is what makes both exports leave out the statistics block.
    std::string key;
    if (!db || !db->IsOpen() || !db->MakeExperimentKey(CountProofreader::k_sessionKey, key))
        return {};
    try
    {
        // Reading the record can throw. The exception is caught here so that a damaged session
        // costs an export its statistics block but not the points themselves.
        return db->GetRecord(key, CountProofreader::SessionSummary());
    }
    catch (const std::exception& error)
    {
        Print(1, "The stored proofreading session cannot be read and is left out of the export: %s\n",
              error.what());
        return {};
    }
}

} // namespace CountingFiles

// Writes an optional statistics block, the header line and one line per point. The text is built
// completely in memory and handed over in one call, whose result is returned.
bool CountingPointManager::DumpCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const
{
    std::string text;
    // The session comes from the store, not from a running proofreader, so figures of an
    // unfinished session do not appear in the export.
    const CountProofreader::SessionSummary session = CountingFiles::StoredSession(GetInjectedDB());
    if (session.proofreadSeconds > 0.0f)
        text += CountingStatisticsBlock(session, "/###\n# Proofreading Statistics\n", "# ", "###\n");
    text += "color,x,y,z\n";
    for (const ColorPoint& point : m_points)
    {
        // Points are held relative to the volume's centre and are converted to the caller's frame
        // for the file; IngestCSV goes the other way with FromCustomFrame.
        const glm::vec3 p = frame.ToCustomFrame(point.position, ProjectIO::CoordinateFrame::Center,
                                                ProjectIO::CoordinateFrame::PhysicalUnits);
        text += GetColorNameByID(point.color) + "," + Fixed6(p.x) + "," + Fixed6(p.y) + "," + Fixed6(p.z) + "\n";
    }
    return WriteFileAtomically(file, text);
}

bool CountingPointManager::DumpJSON(const boost::filesystem::path& file,
                                    const ProjectIO::CoordinateFrame& frame) const
{
    Json::Value root(Json::objectValue);
    Json::Value list(Json::arrayValue);
    // The counts per colour are for readers of the file: IngestJSON does not look at
    // "countingList", and the counts are rebuilt from the imported points.
    for (const auto& [id, count] : m_countMap)
    {
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(id);
        entry["count"] = count;
        list.append(entry);
    }
    root["countingList"] = list;
    // Without points the member is written as null, not as an empty array. IngestJSON accepts
    // null, an empty array and a missing member alike as a list of no points.
    if (m_points.empty())
        root["countingPoints"] = Json::Value(Json::nullValue);
    else
    {
        Json::Value points(Json::arrayValue);
        for (const ColorPoint& point : m_points)
        {
            const glm::vec3 p = frame.ToCustomFrame(point.position, ProjectIO::CoordinateFrame::Center,
                                                    ProjectIO::CoordinateFrame::PhysicalUnits);
            Json::Value entry(Json::objectValue);
            entry["color"] = GetColorNameByID(point.color);
            // Widening a float to double is exact, so the number written stands for precisely the
            // converted coordinate.
            entry["x"] = static_cast<double>(p.x);
            entry["y"] = static_cast<double>(p.y);
            entry["z"] = static_cast<double>(p.z);
            points.append(entry);
        }
        root["countingPoints"] = points;
    }
    std::string text;
    const CountProofreader::SessionSummary session = CountingFiles::StoredSession(GetInjectedDB());
    // The block goes in front of the root object as a C-style comment. A file with it is therefore
    // not strict JSON, and a reader has to accept comments.
    if (session.proofreadSeconds > 0.0f)
        text += CountingStatisticsBlock(session, "/**\n* Proofreading Statistics\n", "* ", "**/\n");
    // The file's form is this writer's: three-space indents, "key" : [ on one line, 17 significant digits.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    text += writer.write(root);
#pragma GCC diagnostic pop
    return WriteFileAtomically(file, text);
}

// The common last step of the three imports: swaps the stored points for `points`, drops the
// proofreading session and reloads memory. The identifiers in `points` must run from 0 to size -
// 1, as the imports number them, because the next identifier is taken from the size. An empty list
// is valid and leaves no points.
bool CountingPointManager::ReplaceStoredPoints(const std::vector<ColorPoint>& points)
{
    // The three keys are made before anything is changed, so a store that is not open leaves both
    // the stored and the loaded points as they were.
    std::string pointPrefix, idKey, sessionKey;
    if (!MakeKey(k_pointPrefix, pointPrefix) || !MakeKey(k_uniqueIDKey, idKey) ||
        !MakeKey(CountProofreader::k_sessionKey, sessionKey))
    {
        m_lastImportError = "The project's store is not open";
        Print(2, "%s\n", m_lastImportError.c_str());
        return false;
    }
    std::vector<std::pair<std::string, std::string>> puts;
    // One more than the points, for the next-identifier record added below.
    puts.reserve(points.size() + 1);
    for (const ColorPoint& point : points)
        puts.emplace_back(pointPrefix + std::to_string(point.uniqueID), ProjectIO::DBAccessor::Encode(point));
    // The next identifier follows the imported ones, so that the next insert cannot overwrite one of them.
    const int32_t next = static_cast<int32_t>(points.size());
    // The identifier is stored as the four raw bytes of the int32_t in the machine's byte order.
    // After an import of three points, numbered 0 to 2, it holds 3.
    char bytes[4];
    std::memcpy(bytes, &next, 4);
    puts.emplace_back(idKey, std::string(bytes, 4));
    // Removing the old points and the session and writing the new records go in a single batch
    // instead of separate writes. On failure the function returns before memory is touched.
    if (!m_db->ApplyBatch({pointPrefix}, {sessionKey}, puts))
    {
        m_lastImportError = "The imported counting points could not be stored";
        Print(2, "%s\n", m_lastImportError.c_str());
        return false;
    }
    // The session's figures describe the replaced points. The batch removed the stored record, but
    // the proofreader still holds its own copy of the summary, which this call resets. There may
    // be no current proofreader.
    if (CountProofreader* proofreader = CurrentProofreader())
        proofreader->DiscardStoredSession();
    // Memory follows the store: the list, the counts, the total and the next identifier.
    InjectDB(*m_db);
    return true;
}

namespace
{

// Loads the whole file into `bytes`, with k_maxImportBytes as the limit. The imports pass
// m_lastImportError as `error`, so the message written here is also the one the manager keeps.
bool CountingReadImport(const boost::filesystem::path& file, std::string& bytes, std::string& error)
{
    if (!ProjectIO::MetaFiles::ReadWholeFile(file, QV::Location::WorkingDir, CountingPointManager::k_maxImportBytes,
                                             bytes))
    {
        error = "The file " + file.string() + " cannot be read";
        Print(2, "%s\n", error.c_str());
        return false;
    }
    return true;
}

// A rejected row is logged at level 1 and reading goes on; failures that end an import are printed
// at level 2. `unit` names what `line` counts: lines of a CSV file, or elements of the JSON array
// counted from 1.
void CountingLogSkippedRow(const boost::filesystem::path& file, int line, const std::string& reason,
                           const char* unit = "line")
{
    Print(1, "%s, %s %d: %s; the row is skipped\n", file.string().c_str(), unit, line, reason.c_str());
}

} // namespace

// Collects the readable rows first and calls ReplaceStoredPoints only at the end, so each earlier
// return leaves the stored points alone. Unreadable rows are logged and skipped, and do not stop
// the others from being imported.
bool CountingPointManager::IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame)
{
    m_lastImportError.clear();
    std::string bytes;
    if (!CountingReadImport(file, bytes, m_lastImportError))
        return false;
    if (!CountingLooksLikeText(bytes))
    {
        m_lastImportError = file.string() + " is not a CSV text file; nothing was imported";
        Print(2, "%s\n", m_lastImportError.c_str());
        return false;
    }
    QV::CsvReader reader = CountingCsvReader(bytes);
    QV::CsvRecord line;
    std::vector<ColorPoint> rows;
    // Counts the rejected rows, not comments, blank lines or headers. It tells a file with just a
    // header, which is a valid empty list, from a file of another kind.
    int otherLines = 0;
    // Skipping the first line unseen also covers exports with statistics: they open with "/###",
    // which does not begin with "#" and so is no comment to the reader. The real header then comes
    // later and is caught by CountingIsHeader.
    bool first = true;
    while (reader.Next(line))
    {
        // The first line is the header, whatever it holds.
        if (std::exchange(first, false) || line.comment || line.Blank() || CountingIsHeader(line))
            continue;
        if (!line.error.empty())
        {
            CountingLogSkippedRow(file, int(line.line), line.error);
            ++otherLines;
            continue;
        }
        const std::vector<std::string>& fields = line.fields;
        if (fields.size() != 4)
        {
            CountingLogSkippedRow(file, int(line.line), CountingFieldCount(fields.size(), "a point has 4"));
            ++otherLines;
            continue;
        }
        std::string error;
        // The fields are read in order and reading stops at the first failure, so `error` holds
        // the reason of that field and `z` is set only when the colour and the three coordinates
        // were read. The conditions test whether an optional holds a value, so a coordinate of 0
        // passes.
        const std::optional<int32_t> colour = CountingReadColour(fields[0], error);
        std::optional<float> x, y, z;
        if (colour && (x = CountingReadFloat(fields[1], error)) && (y = CountingReadFloat(fields[2], error)))
            z = CountingReadFloat(fields[3], error);
        if (!z)
        {
            CountingLogSkippedRow(file, int(line.line), error);
            ++otherLines;
            continue;
        }
        const glm::vec3 stored = frame.FromCustomFrame(glm::vec3(*x, *y, *z), ProjectIO::CoordinateFrame::Center,
                                                       ProjectIO::CoordinateFrame::Voxels);
        // Finite input can still overflow in the conversion to the stored frame, so the result is
        // checked again.
        if (!CountingText::Finite(stored))
        {
            CountingLogSkippedRow(file, int(line.line), "the position is out of range");
            ++otherLines;
            continue;
        }
        rows.push_back({stored, *colour, static_cast<int32_t>(rows.size())});
    }
    if (rows.empty() && otherLines > 0)
    {
        m_lastImportError = file.string() + " is not a counting-point CSV file (no line holds a colour and three "
                                            "coordinates that can be read); nothing was imported";
        Print(2, "%s\n", m_lastImportError.c_str());
        return false;
    }
    return ReplaceStoredPoints(rows);
}

// Differs from IngestCSV in three ways: the first line is treated like the others, a row may have
// more than four fields, and the coordinates come first. A heading that is not a "#" line fails as
// a number and is skipped with a log entry.
bool CountingPointManager::IngestCSVFromVaa3D(const boost::filesystem::path& file, const glm::vec3& volumeSize)
{
    m_lastImportError.clear();
    std::string bytes;
    if (!CountingReadImport(file, bytes, m_lastImportError))
        return false;
    if (!CountingLooksLikeText(bytes))
    {
        m_lastImportError = file.string() + " is not a CSV text file; nothing was imported";
        Print(2, "%s\n", m_lastImportError.c_str());
        return false;
    }
    std::vector<ColorPoint> rows;
    int otherLines = 0;
    QV::CsvReader reader = CountingCsvReader(bytes);
    QV::CsvRecord line;
    while (reader.Next(line))
    {
        if (line.comment || line.Blank())
            continue;
        if (!line.error.empty())
        {
            CountingLogSkippedRow(file, int(line.line), line.error);
            ++otherLines;
            continue;
        }
        const std::vector<std::string>& fields = line.fields;
        // Four fields are required although just the first three are used; the rest of the row is
        // ignored.
        if (fields.size() < 4)
        {
            CountingLogSkippedRow(file, int(line.line), CountingFieldCount(fields.size(), "a marker has at least 4"));
            ++otherLines;
            continue;
        }
        std::string error;
        std::optional<float> x, y, z;
        if ((x = CountingReadFloat(fields[0], error)) && (y = CountingReadFloat(fields[1], error)))
            z = CountingReadFloat(fields[2], error);
        if (!z)
        {
            CountingLogSkippedRow(file, int(line.line), error);
            ++otherLines;
            continue;
        }
        // Moves the origin from a corner of the volume to its centre and flips the y axis. In a
        // volume of 100 x 80 x 60, the marker (0, 0, 0) becomes (-50, 40, -30) and (50, 40, 30)
        // becomes the centre (0, 0, 0). `volumeSize` must be in voxels, like the markers.
        const glm::vec3 stored(*x - volumeSize.x / 2.0f, volumeSize.y / 2.0f - *y, *z - volumeSize.z / 2.0f);
        if (!CountingText::Finite(stored))
        {
            CountingLogSkippedRow(file, int(line.line), "the position is out of range");
            ++otherLines;
            continue;
        }
        // The colour is not read from a marker file: each point gets colour id 0.
        rows.push_back({stored, 0, static_cast<int32_t>(rows.size())});
    }
    // As in IngestCSV, a file of nothing but comments and blank lines counts as an empty list,
    // while one with rejected rows and no good one is refused.
    if (rows.empty() && otherLines > 0)
    {
        m_lastImportError = file.string() + " is not a marker CSV file (no line holds three coordinates that can be "
                                            "read); nothing was imported";
        Print(2, "%s\n", m_lastImportError.c_str());
        return false;
    }
    return ReplaceStoredPoints(rows);
}

// Reads the "countingPoints" array, with the same rule for single bad elements as the CSV imports:
// log, skip and go on. The stored points are replaced only after the whole array has been walked.
bool CountingPointManager::IngestJSON(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame)
{
    m_lastImportError.clear();
    std::string bytes;
    if (!CountingReadImport(file, bytes, m_lastImportError))
        return false;
    Json::Value root;
    QV::JsonReadOptions options;
    // Limits how deeply the file may nest, far above the object, array and object levels an export
    // uses.
    options.maxDepth = 256;
    std::string errors;
    if (!QV::ParseJson(bytes, root, &errors, file.string(), options))
    {
        m_lastImportError = "Error parsing json file " + errors;
        Print(2, "Error parsing json file\n");
        Print(2, "File:%s\nline:%d\n", "sources/Annotations/CountingPointManager/CountingPointFiles.cpp", __LINE__);
        Print(2, "%s\n", errors.c_str());
        return false;
    }
    static const char* const k_pointsMember = "countingPoints";
    // find() returns null for a missing member and, unlike the non-const operator[], does not add
    // one. It must not be called on an array or a plain value, hence the isObject test first.
    const Json::Value* points = root.isObject() ? root.find(k_pointsMember, k_pointsMember + std::strlen(k_pointsMember)) : nullptr;
    if (!root.isObject() || (points && !points->isNull() && !points->isArray()))
    {
        m_lastImportError = file.string() + " is not a counting-point JSON file; nothing was imported";
        Print(2, "%s\n", m_lastImportError.c_str());
        return false;
    }
    // Stays empty when the member is missing, null or an empty array. The block below is then
    // passed over and the import succeeds with no points, so an export of an empty list can be
    // read back.
    std::vector<ColorPoint> rows;
    if (points && points->isArray() && !points->empty())
    {
        Print(0, "loading: countingPoints\n");
        for (Json::ArrayIndex i = 0; i < points->size(); ++i)
        {
            const Json::Value& element = (*points)[i];
            const int number = static_cast<int>(i) + 1;
            if (!element.isObject())
            {
                CountingLogSkippedRow(file, number, "not an object", "element");
                continue;
            }
            std::string error;
            // The colour read (a plain value and a flag: the compiler cannot follow an optional through the catch).
            int32_t colour = 0;
            bool colourRead = false;
            glm::vec3 position(0.0f);
            try
            {
                // The colour is turned into text so that CountingReadColour applies the same rules
                // as for CSV: "Red" is looked up, the number 3 becomes "3", and a missing colour
                // becomes an empty name. An object or array here makes asString throw, and the
                // element is skipped.
                const Json::Value& field = element["color"];
                std::string text;
                if (field.isString())
                    text = field.asString();
                else if (field.isIntegral())
                    text = field.isUInt64() ? std::to_string(field.asUInt64()) : std::to_string(field.asInt64());
                else if (!field.isNull())
                    text = field.asString();
                if (const std::optional<int32_t> read = CountingReadColour(text, error))
                {
                    colour = *read;
                    colourRead = true;
                }
                const char* names[3] = {"x", "y", "z"};
                for (int a = 0; a < 3; ++a)
                {
                    const Json::Value& value = element[names[a]];
                    // A missing or null coordinate counts as 0, whereas an empty CSV field rejects
                    // its row. A value that is no number, such as a string, throws and is handled
                    // below.
                    position[a] = value.isNull() ? 0.0f : value.asFloat();
                }
            }
            catch (const std::exception& exception)
            {
                // The colour may already have been read when a coordinate throws, so the flag is
                // taken back; otherwise the element would be stored with a half-read position.
                colourRead = false;
                error = exception.what();
            }
            if (!colourRead)
            {
                CountingLogSkippedRow(file, number, error, "element");
                continue;
            }
            const glm::vec3 stored = frame.FromCustomFrame(position, ProjectIO::CoordinateFrame::Center,
                                                           ProjectIO::CoordinateFrame::Voxels);
            // The coordinates had no finite check of their own in this import, so this one covers
            // both the values read and the conversion.
            if (!CountingText::Finite(stored))
            {
                CountingLogSkippedRow(file, number, "the position is out of range", "element");
                continue;
            }
            rows.push_back({stored, colour, static_cast<int32_t>(rows.size())});
        }
        // No count of rejected rows is needed here: the array is known to hold elements, so no
        // rows means that each of them was rejected.
        if (rows.empty())
        {
            m_lastImportError = file.string() + ": no element of \"countingPoints\" can be read; nothing was imported";
            Print(2, "%s\n", m_lastImportError.c_str());
            return false;
        }
    }
    return ReplaceStoredPoints(rows);
}
