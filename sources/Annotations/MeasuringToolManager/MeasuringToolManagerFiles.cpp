// Measurement CSV and JSON files.
//
// CSV: the header "x1,y1,z1,...,xn,yn,zn\n", then one line per distance measurement with each anchor's x, y
// and z ("%f") joined by ",". Angles are not written.
// JSON (styled, members sorted): {"angles": [{"angle", "position", "ref1", "ref2"}], "measurements":
// [{"anchors": [{"x", "y", "z"}], "length"}]}; an empty list is null.
//
// Imports read and check the whole file first and only then replace the stored records, so a file that
// cannot be read leaves the store as it was.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <exception>
#include <utility>

#include <json/json.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/FileSystem/QVTextFiles.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

// The largest measurement file an import reads.
constexpr size_t k_maxMeasurementFileBytes = size_t(64) << 20;

void LogMeasurementFileError(const char* format, const std::string& path, int line)
{
    Print(2, format, path.c_str());
    Print(2, "File:%s\nline:%d\n", __FILE__, line);
}

// The leading number of a field: white space around it allowed; false (value 0) when there is none or other
// text follows it.
bool ParseFloat(const std::string& token, float& value)
{
    size_t start = 0;
    while (start < token.size() && std::isspace(static_cast<unsigned char>(token[start])))
        ++start;
    if (start < token.size() && token[start] == '+')
        ++start;
    double parsed = 0.0;
    const auto result = std::from_chars(token.data() + start, token.data() + token.size(), parsed);
    value = result.ec == std::errc() ? float(parsed) : 0.0f;
    if (result.ec != std::errc())
        return false;
    for (const char* p = result.ptr; p < token.data() + token.size(); ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Anchors of one poly-line with their segment lengths and running totals recomputed.
void MeasureAnchors(std::vector<MeasuringToolManager::Anchor>& anchors)
{
    for (size_t k = 0; k < anchors.size(); ++k)
    {
        anchors[k].length = k == 0 ? 0.0f : glm::distance(anchors[k - 1].position, anchors[k].position);
        anchors[k].totalLength = k == 0 ? 0.0f : anchors[k - 1].totalLength + anchors[k].length;
    }
}

Json::Value JsonPoint(const glm::vec3& p)
{
    Json::Value point(Json::objectValue);
    point["x"] = double(p.x);
    point["y"] = double(p.y);
    point["z"] = double(p.z);
    return point;
}

// A member that must be a number; absent or null reads as 0, as JsonCpp converts null.
bool JsonFloat(const Json::Value& value, float& out)
{
    if (value.isNull())
    {
        out = 0.0f;
        return true;
    }
    if (!value.isNumeric())
        return false;
    out = value.asFloat();
    return true;
}

bool JsonVec3(const Json::Value& value, glm::vec3& out)
{
    if (value.isNull())
    {
        out = glm::vec3(0.0f);
        return true;
    }
    return value.isObject() && JsonFloat(value["x"], out.x) && JsonFloat(value["y"], out.y) &&
           JsonFloat(value["z"], out.z);
}

// A list member: an array, or null / absent for none.
bool JsonList(const Json::Value& value)
{
    return value.isNull() || value.isArray();
}

} // namespace

// [SECTION] Exports

bool MeasuringToolManager::DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text = "x1,y1,z1,...,xn,yn,zn\n";
    for (const PolyLine& line : m_lengthMeasurements)
    {
        bool first = true;
        for (const Anchor& anchor : line)
        {
            const glm::vec3 p =
                frame.ToCustomFrame(anchor.position, ProjectIO::CoordinateFrame::Center,
                                    ProjectIO::CoordinateFrame::PhysicalUnits);
            for (float value : {p.x, p.y, p.z})
            {
                if (!first)
                    text += ',';
                first = false;
                QV::AppendFixed6(text, value);
            }
        }
        text += '\n';
    }
    if (!WriteFileAtomically(path, text))
    {
        LogMeasurementFileError("Error cannot open file: %s\n", path.string(), __LINE__);
        return false;
    }
    return true;
}

bool MeasuringToolManager::DumpJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    Json::Value root(Json::objectValue);
    root["measurements"] = Json::Value();
    root["angles"] = Json::Value();
    const auto toFrame = [&frame](const glm::vec3& p) {
        return frame.ToCustomFrame(p, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::PhysicalUnits);
    };
    for (const PolyLine& line : m_lengthMeasurements)
    {
        PolyLine mapped = line;
        for (Anchor& anchor : mapped)
            anchor.position = toFrame(anchor.position);
        MeasureAnchors(mapped);
        Json::Value measurement(Json::objectValue);
        measurement["anchors"] = Json::Value();
        for (const Anchor& anchor : mapped)
            measurement["anchors"].append(JsonPoint(anchor.position));
        measurement["length"] = double(mapped.empty() ? 0.0f : mapped.back().totalLength);
        root["measurements"].append(measurement);
    }
    for (const AngleAnchor& angle : m_angleMeasurements)
    {
        const glm::vec3 position = toFrame(angle.position);
        const glm::vec3 ref1 = toFrame(angle.ref1);
        const glm::vec3 ref2 = toFrame(angle.ref2);
        Json::Value record(Json::objectValue);
        record["position"] = JsonPoint(position);
        record["ref1"] = JsonPoint(ref1);
        record["ref2"] = JsonPoint(ref2);
        record["angle"] = double(ComputeAngle(ref1, position, ref2));
        root["angles"].append(record);
    }
    if (!WriteFileAtomically(path, Json::StyledWriter().write(root)))
    {
        LogMeasurementFileError("Error cannot open file: %s\n", path.string(), __LINE__);
        return false;
    }
    return true;
}

// [SECTION] Imports

bool MeasuringToolManager::IngestCSV(const boost::filesystem::path& path)
{
    std::string text;
    if (!QV::ReadWholeTextFile(path, text, k_maxMeasurementFileBytes))
    {
        Print(1, "Path provided to MeasuringToolManager::IngestCSV could not be used to open file.");
        Print(1, "File:%s\nline:%d\n", __FILE__, __LINE__);
        return false;
    }
    // RFC 4180 records (QV::CsvReader); the first is the header, empty lines vanish, but a final line end
    // leaves one empty last measurement. A field that is not a number reads 0 and is reported with its line.
    std::vector<PolyLine> imported;
    QV::CsvReader reader(text);
    QV::CsvRecord record;
    bool header = true;
    while (reader.Next(record))
    {
        if (std::exchange(header, false))
            continue;
        const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
        // An empty line vanishes; a line of blanks is a measurement without anchors.
        if (record.fields.size() == 1 && !record.quoted[0] && record.fields[0].empty())
            continue;
        if (!record.error.empty())
            Print(1, "%s, line %zu: %s\n", path.string().c_str(), record.line, record.error.c_str());
        std::vector<float> values;
        for (size_t f = 0; f < record.fields.size(); ++f)
        {
            const std::string& field = record.fields[f];
            if (record.fields.size() == 1 && std::all_of(field.begin(), field.end(), isSpace))
                break;
            float value = 0.0f;
            if (!ParseFloat(field, value))
                Print(1, "%s, line %zu: field %zu (\"%s\") is not a number and reads 0\n", path.string().c_str(),
                      record.line, f + 1, field.substr(0, 32).c_str());
            values.push_back(value);
        }
        // Whole triples only: the values of an incomplete last group are left out.
        PolyLine anchors;
        for (size_t v = 0; v + 2 < values.size(); v += 3)
            anchors.push_back(Anchor{glm::vec3(values[v], values[v + 1], values[v + 2]), 0.0f, 0.0f});
        MeasureAnchors(anchors);
        imported.push_back(std::move(anchors));
    }
    if (!text.empty() && text.back() == '\n')
        imported.emplace_back();

    // Written whatever the demo or multiplayer state: an import is asked for explicitly. The old measurements go
    // and the new ones come in one batch: a kill or a full disk leaves the one or the other.
    const glm::vec3 voxelSize = GetVoxelSize();
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    m_db.DeleteAllWithPrefix("distanceMeasurements::");
    m_db.DeleteAllWithPrefix("measurementsLabelPos::");
    for (size_t m = 0; m < imported.size(); ++m)
        for (size_t k = 0; k < imported[m].size(); ++k)
        {
            Anchor stored = imported[m][k];
            stored.position /= voxelSize;
            m_db.SetValueInExperiment("distanceMeasurements::" + std::to_string(m + 1) + "::" + std::to_string(k + 1),
                                      stored);
        }
    m_db.SetInt("numberOfMeasurements", int(imported.size()));
    if (!batch.Commit())
    {
        Print(2, "The imported measurements could not be stored; the stored ones are kept\n");
        return false;
    }
    ClearSelections();
    m_lengthMeasurements = std::move(imported);
    return true;
}

bool MeasuringToolManager::IngestJSON(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text;
    if (!QV::ReadWholeTextFile(path, text, k_maxMeasurementFileBytes))
    {
        LogMeasurementFileError("Error cannot open file: %s\n", path.string(), __LINE__);
        return false;
    }
    Json::Value root;
    std::string error;
    const bool parsed = QV::ParseJson(text, root, &error, path.string());
    if (!parsed || !(root.isObject() || root.isNull()))
    {
        Print(2, "Error parsing json file\n");
        Print(2, "File:%s\nline:%d\n", __FILE__, __LINE__);
        if (!parsed)
            Print(2, "%s\n", error.c_str());
        return false;
    }
    const auto fromFrame = [&frame](const glm::vec3& p) {
        return frame.FromCustomFrame(p, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
    };
    // Everything is read and checked before the store changes.
    std::vector<PolyLine> distances;
    std::vector<AngleAnchor> angles;
    bool valid = JsonList(root["measurements"]) && JsonList(root["angles"]);
    for (const Json::Value& element : valid ? root["measurements"] : Json::Value())
    {
        const Json::Value& anchors = element.isObject() ? element["anchors"] : Json::Value(Json::intValue);
        valid = valid && JsonList(anchors);
        PolyLine line;
        for (const Json::Value& anchor : valid ? anchors : Json::Value())
        {
            glm::vec3 p(0.0f);
            valid = valid && JsonVec3(anchor, p);
            line.push_back(Anchor{fromFrame(p), 0.0f, 0.0f});
        }
        MeasureAnchors(line);
        distances.push_back(std::move(line));
    }
    for (const Json::Value& element : valid ? root["angles"] : Json::Value())
    {
        AngleAnchor angle;
        valid = valid && element.isObject() && JsonVec3(element["position"], angle.position) &&
                JsonVec3(element["ref1"], angle.ref1) && JsonVec3(element["ref2"], angle.ref2);
        angle.position = fromFrame(angle.position);
        angle.ref1 = fromFrame(angle.ref1);
        angle.ref2 = fromFrame(angle.ref2);
        angle.angle = ComputeAngle(angle.ref1, angle.position, angle.ref2);
        angles.push_back(angle);
    }
    if (!valid)
    {
        Print(2, "Error parsing json file\n");
        Print(2, "File:%s\nline:%d\n", __FILE__, __LINE__);
        return false;
    }

    ProjectIO::DBAccessor::BatchScope batch(m_db);
    m_db.DeleteAllWithPrefix("distanceMeasurements::");
    m_db.DeleteAllWithPrefix("measurementsLabelPos::");
    for (size_t m = 0; m < distances.size(); ++m)
        for (size_t k = 0; k < distances[m].size(); ++k)
            m_db.SetValueInExperiment(
                "distanceMeasurements::" + std::to_string(m + 1) + "::" + std::to_string(k + 1), distances[m][k]);
    m_db.SetInt("numberOfMeasurements", int(distances.size()));
    m_db.DeleteAllWithPrefix("angleMeasurements::");
    m_db.DeleteAllWithPrefix("angleMeasurementsLabelPos::");
    for (size_t a = 0; a < angles.size(); ++a)
        m_db.SetValueInExperiment("angleMeasurements::" + std::to_string(a + 1), angles[a]);
    m_db.SetInt("numberOfAngles", int(angles.size()));
    if (!batch.Commit())
    {
        Print(2, "The imported measurements could not be stored; the stored ones are kept\n");
        return false;
    }
    return true;
}
