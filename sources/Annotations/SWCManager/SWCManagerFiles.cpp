// The skeleton's files: SWC per component, SWC imports, the graph import, HOC import and export, the CSV
// tables, the "swcTypes" CSV, traced-neuron JSON and voltage series. Every file written replaces its target
// atomically (written whole beside it, then renamed over it): a failed export leaves an older file as it was.

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/tokenizer.hpp>
#include <json/value.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/HOC/HOCReader.h"
#include "Annotations/HOC/HOCWriter.h"
#include "Annotations/SWCManager/SWCFileText.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/SafeName.h"
#include "ProjectFileIO/Records/SkeletonRecords.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"

namespace fs = boost::filesystem;
namespace SkeletonKeys = ProjectIO::SkeletonRecords;
using ProjectIO::CoordinateFrame;

namespace
{
std::string SwcExportTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The reentrant form fills the caller's own structure instead of a shared static one, and UTC
    // is what the trailing Z of the format promises.
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return text;
}

// The path's text without its last four characters (all of it when shorter).
std::string SwcPathStem(const fs::path& file)
{
    const std::string text = file.string();
    return text.size() > 4 ? text.substr(0, text.size() - 4) : std::string();
}

// Adjacent separators are not merged: "a;;b" gives three pieces, the middle one empty, and an
// empty text gives one empty piece. Callers therefore check the number of parts before they index
// them.
std::vector<std::string> SwcSplitKeepingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    boost::split(pieces, text, [separator](char c) { return c == separator; });
    return pieces;
}

std::string SwcFormat(const char* format, auto... values)
{
    char line[512];
    const int length = std::snprintf(line, sizeof(line), format, values...);
    // snprintf returns the length the full text would have had, or a negative number on failure.
    // The clamp turns a failure into an empty string and cuts an overlong line to the 511
    // characters the buffer really holds.
    return std::string(line, size_t(std::clamp(length, 0, int(sizeof(line)) - 1)));
}

// One line per vertex in SWC column order (number, type, x, y, z, radius, parent number), positions and radii in
// physical units, the columns joined by `separator`: the SWC and CSV exports differ only in it.
void SwcAppendRows(std::string& text, const std::vector<SWCP::Vertex>& vertices,
                   const std::vector<int64_t>& parentNumbers, const CoordinateFrame& frame, char separator)
{
    // A vertex's number is its place in the list plus one, so the order of `vertices` is the
    // numbering the parent numbers refer to. `parentNumbers` must run parallel to it, with at
    // least as many entries.
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        const SWCP::Vertex& vertex = vertices[i];
        const glm::vec3 position = frame.ToCustomFrame(glm::vec3(float(vertex.x), float(vertex.y), float(vertex.z)),
                                                       CoordinateFrame::Center, CoordinateFrame::PhysicalUnits);
        const float radius = frame.ToCustomFrame(vertex.radius, CoordinateFrame::PhysicalUnits);
        const char c = separator;
        // The parent number is cast to long long to match %lld, because int64_t is a different
        // type on some platforms and the variadic call converts nothing.
        text += SwcFormat("%d%c%d%c%.15g%c%.15g%c%.15g%c%.7g%c%lld\n", int(i + 1), c, vertex.type, c,
                          double(position.x), c, double(position.y), c, double(position.z), c, double(radius), c,
                          (long long)parentNumbers[i]);
    }
}

// Each line of a file that is not a record, with its number; after the first hundred only their count, so that a
// file of another kind does not flood the log.
void SwcLogUnreadLines(const fs::path& file, const std::vector<SWCFileText::UnreadLine>& unread)
{
    constexpr size_t k_listed = 100;
    for (size_t i = 0; i < unread.size() && i < k_listed; ++i)
        Print(1, "%s, line %zu: %s; the line is skipped\n", file.string().c_str(), unread[i].line,
              unread[i].reason.c_str());
    // With 250 unread lines, the first 100 are listed and this line reports the other 150.
    if (unread.size() > k_listed)
        Print(1, "%s: %zu more lines are not records and are skipped\n", file.string().c_str(),
              unread.size() - k_listed);
}

// Opened in binary mode so that the parser gets the bytes unchanged. An empty file succeeds with
// an empty text; false means that the file could not be opened or that reading it broke off.
bool SwcReadWholeFile(const fs::path& file, std::string& text)
{
    std::ifstream stream(file.string(), std::ios::binary);
    if (!stream)
        return false;
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    text = buffer.str();
    return !stream.bad();
}
} // namespace

// [SECTION] Export numbering

std::vector<SWCManager::ExportUnit> SWCManager::BuildExportUnits() const
{
    // Gives each component its own numbering from 1, shared by the SWC, CSV and HOC exports so
    // that they agree on a vertex's number. A component without members, or whose first member is
    // not in m_vertexIndex, yields no unit, so the units' positions need not match the component
    // numbers.
    std::vector<ExportUnit> units;
    for (const auto& [component, members] : m_componentMembers)
    {
        if (members.empty())
            continue;
        // The first member serves as the root of the exported tree, whatever the directions of the
        // stored edges.
        const auto root = m_vertexIndex.find(members.front());
        if (root == m_vertexIndex.end())
            continue;
        const SWCP::Vertex& rootVertex = m_graph.vertices[size_t(root->second)];
        // The root is entered by hand before the walk: marked visited, given the parent number -1
        // and put first in the list, which makes it number 1. DfsCollect continues from that
        // state.
        std::map<int64_t, bool> visited{{rootVertex.id, true}};
        std::map<int64_t, int64_t> parentNumbers{{rootVertex.id, -1}};
        ExportUnit unit;
        unit.vertices.push_back(rootVertex);
        DfsCollect(rootVertex, visited, rootVertex.id, unit.vertices, 1, parentNumbers);
        unit.parentNumbers.reserve(unit.vertices.size());
        // The walk records parent numbers by vertex id; here they are put in the order of the
        // rows, as SwcAppendRows expects.
        for (const SWCP::Vertex& vertex : unit.vertices)
            unit.parentNumbers.push_back(parentNumbers[vertex.id]);
        units.push_back(std::move(unit));
    }
    return units;
}

// [SECTION] SWC

bool SWCManager::DumpSWC(const fs::path& file, const CoordinateFrame& frame, const std::string& projectName)
{
    const std::vector<ExportUnit> units = BuildExportUnits();
    std::string typeMapping;
    // The setting is a list such as "1:soma;2:axon", which becomes the header lines "1 = soma" and
    // "2 = axon". A trailing semicolon leaves an empty piece, which has only one part and is
    // passed over.
    for (const std::string& piece : SwcSplitKeepingEmpty(ConfigManager::GetStringVariable("swcTypes"), ';'))
    {
        const std::vector<std::string> parts = SwcSplitKeepingEmpty(piece, ':');
        if (parts.size() >= 2)
            typeMapping += "#|    " + parts[0] + " = " + parts[1] + "\n";
    }
    // Taken once before the loop, so all files of one export carry the same time.
    const std::string timestamp = SwcExportTimestamp();

    for (size_t k = 0; k < units.size(); ++k)
    {
        // The index is put before the extension, padded to five digits: "cell.swc" gives
        // "cell00000.swc", "cell00001.swc" and so on. The name is cut by length, so the given path
        // has to end in a three-letter extension.
        const std::string name = SwcPathStem(file) + SwcFormat("%05d", int(k)) + ".swc";
        std::string text;
        // The imported header lines are kept without their leading mark, which is put back here so
        // that readers still take them for comments.
        for (const std::string& line : m_graph.meta)
            text += "#" + line + "\n";
        text += "#|\n#|  Exported from Tessaly:\n#|\n";
        text += "#|    Project = " + projectName + "\n";
        text += "#|    Export Timestamp = " + timestamp + "\n";
        text += "#|\n#|  Type mapping:\n#| \n";
        text += typeMapping + "#|\n\n";
        const ExportUnit& unit = units[k];
        SwcAppendRows(text, unit.vertices, unit.parentNumbers, frame, ' ');
        // The first failure ends the export. Files already written for earlier components stay on
        // disk.
        if (!WriteFileAtomically(name, text))
        {
            TS_PRINT_LOCATED(2, "Error cannot open file: %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

// Must be called inside an open BatchScope, as all importers here do: the deletions then take
// effect together with the new records, or not at all.
void SWCManager::ReplaceStoredSkeleton()
{
    m_db.DeleteAllWithPrefix(SkeletonKeys::k_edgePrefix);
    m_db.DeleteAllWithPrefix(SkeletonKeys::k_vertexPrefix);
}

// The last step on the database for each importer that opens a batch. Callers must return on false
// before they touch files or the skeleton in memory, so that these still match the stored skeleton
// that was kept.
bool SWCManager::CommitImportedSkeleton(ProjectIO::DBAccessor::BatchScope& batch)
{
    if (batch.Commit())
        return true;
    Print(2, "The imported skeleton could not be stored; the stored skeleton is kept\n");
    return false;
}

void SWCManager::DeleteProofreadingFile(const std::string& projectName)
{
    // The project name comes from the project: it may name one file in the application's folder, never a path
    // out of it, and never a folder to empty.
    // The visits stored beside the skeleton name vertices of the skeleton being replaced.
    if (m_db.IsOpen())
        m_db.Delete(k_proofreadingRecord);
    const std::string name = projectName + "_proofread.json";
    if (!ProjectIO::IsSafeName(name))
        return;
    // An empty result means that no path could be formed, and is tested before anything is
    // removed.
    const fs::path path = QV::FileSystem::GetAbsolutePath(name, QV::Location::LocalAppData);
    boost::system::error_code error;
    // symlink_status describes a link itself and not its target, so a link or a folder of this
    // name is left alone. The calls that take an error code do not throw, and a file that cannot
    // be removed does not fail the import.
    if (!path.empty() && fs::is_regular_file(fs::symlink_status(path, error)))
        fs::remove(path, error);
}

// Works in two passes: all files are read and parsed first, and the store is touched only once at
// least one record is known to exist. Only the database changes here; m_graph and its maps are
// left as they are.
bool SWCManager::IngestSWCs(const std::vector<fs::path>& files, const std::string& projectName,
                            const CoordinateFrame& frame)
{
    std::vector<SWCFileText::Contents> contents;
    contents.reserve(files.size());
    size_t recordCount = 0;
    for (const fs::path& file : files)
    {
        std::string text;
        if (!SwcReadWholeFile(file, text))
        {
            Print(2, "The SWC file %s cannot be read; it is skipped\n", file.string().c_str());
            // An unreadable file leaves an empty entry, which adds no records and does not move
            // the id offset, so the other files are still imported.
            contents.emplace_back();
            continue;
        }
        contents.push_back(SWCFileText::ParsePlain(text));
        SwcLogUnreadLines(file, contents.back().unread);
        recordCount += contents.back().records.size();
    }
    if (recordCount == 0)
    {
        // Replacing the skeleton by nothing would only lose it.
        Print(2, "No SWC record could be read from the %zu file(s) given; the stored skeleton is kept\n",
              files.size());
        return false;
    }

    // The old skeleton, its visits and the new records change in one batch: a kill leaves one or the other.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    ReplaceStoredSkeleton();
    m_db.Delete(k_proofreadingRecord);
    // Shifts the ids of each file past those of the files before it. After a first file of 3
    // records, id 1 of the second is stored as 4. This keeps files apart when each one's ids run
    // from 1 to its record count.
    int64_t idOffset = 0;
    for (const SWCFileText::Contents& content : contents)
    {
        for (const SWCFileText::Record& record : content.records)
        {
            const int64_t id = record.id + idOffset;
            // The file's own offset is added while the position is still in the file's units, and
            // the sum is then converted to voxels.
            const glm::vec3 position = frame.FromCustomFrame(
                content.offset + glm::vec3(record.x, record.y, record.z), CoordinateFrame::Center,
                CoordinateFrame::Voxels);
            float radius = frame.FromCustomFrame(record.radius, CoordinateFrame::Voxels);
            // A radius of zero or one that is not a number becomes one voxel, since a vertex
            // without a size could not be seen when drawn.
            if (radius == 0.0f || std::isnan(radius))
                radius = 1.0f;
            // A parent of -1 marks a root, which has no edge. Parent and child both get the
            // offset, so an edge stays within its file.
            if (record.parent != -1)
                SkeletonKeys::PutEdge(m_db, record.parent + idOffset, id);
            SWCManagerRecords::Vertex stored;
            stored.id = id;
            stored.x = position.x;
            stored.y = position.y;
            stored.z = position.z;
            stored.radius = radius;
            stored.type = record.type;
            SkeletonKeys::PutVertex(m_db, stored);
        }
        idOffset += int64_t(content.records.size());
    }
    if (!CommitImportedSkeleton(batch))
        return false;
    // Done only after the commit: if storing fails, the old skeleton keeps its proofreading file.
    DeleteProofreadingFile(projectName);
    return true;
}

// Takes a single file whose coordinates are physical and counted from a corner of the volume,
// while the stored ones are voxels from its centre. There are no other files to collide with, so
// the ids are stored as read.
bool SWCManager::IngestSWCFromVaa3D(const fs::path& file, glm::vec3 volumeSize, const std::string& projectName)
{
    std::string text;
    if (!SwcReadWholeFile(file, text))
    {
        Print(2, "The SWC file %s cannot be read; the stored skeleton is kept\n", file.string().c_str());
        return false;
    }
    const SWCFileText::Contents content = SWCFileText::ParsePhysical(text);
    SwcLogUnreadLines(file, content.unread);
    if (content.records.empty())
    {
        Print(2, "No SWC record could be read from %s; the stored skeleton is kept\n", file.string().c_str());
        return false;
    }
    const glm::vec3 v = SkeletonKeys::ReadVoxelSize(m_db);
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    ReplaceStoredSkeleton();
    m_db.Delete(k_proofreadingRecord);
    for (const SWCFileText::Record& record : content.records)
    {
        SWCManagerRecords::Vertex stored;
        stored.id = record.id;
        // Dividing by the voxel size gives voxels from the corner, and half the volume moves the
        // origin to the centre. The y axis is also reversed. With a size of 100 and voxels of 0.5,
        // an x of 10 becomes 20 - 50 = -30 and a y of 10 becomes 50 - 20 = 30.
        stored.x = record.x / v.x - volumeSize.x * 0.5f;
        stored.y = volumeSize.y * 0.5f - record.y / v.y;
        stored.z = record.z / v.z - volumeSize.z * 0.5f;
        // A radius has no direction, so it is divided by the mean of the three voxel sizes: with
        // voxels of 1, 1 and 4 the mean is 2, and a radius of 6 becomes 3.
        stored.radius = record.radius / ((v.x + v.y + v.z) * 0.33333334f);
        stored.type = record.type;
        if (record.parent != -1)
            SkeletonKeys::PutEdge(m_db, record.parent, record.id);
        SkeletonKeys::PutVertex(m_db, stored);
    }
    if (!CommitImportedSkeleton(batch))
        return false;
    DeleteProofreadingFile(projectName);
    return true;
}

// Leaves the conversion and the writing to PutGraph and only reports a failure; no batch is opened
// here.
bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const CoordinateFrame& frame)
{
    if (SkeletonKeys::PutGraph(m_db, graph, frame))
        return true;
    Print(2, "The skeleton graph could not be stored; the stored skeleton is kept\n");
    return false;
}

// [SECTION] HOC

bool SWCManager::IngestHOCs(const std::vector<std::string>& files, const std::string&, const CoordinateFrame& frame)
{
    // The reader fills this local graph through the pointer it is given, so a file that cannot be
    // read leaves both the store and the skeleton in memory untouched. The graph has to outlive
    // the reader.
    SWCP::Graph read;
    HOCReader reader(&read);
    std::vector<fs::path> paths(files.begin(), files.end());
    if (!reader.Read(paths))
    {
        Print(2, "%s\n", reader.GetErrorMessage().c_str());
        return false;
    }
    const std::map<int64_t, int32_t> sections = reader.GetSectionMapping();

    ProjectIO::DBAccessor::BatchScope batch(m_db);
    ReplaceStoredSkeleton();
    for (const SWCP::Vertex& vertex : read.vertices)
    {
        const glm::vec3 position =
            frame.FromCustomFrame(glm::vec3(float(vertex.x), float(vertex.y), float(vertex.z)),
                                  CoordinateFrame::Center, CoordinateFrame::Voxels);
        SWCManagerRecords::Vertex stored;
        stored.id = vertex.id;
        stored.x = position.x;
        stored.y = position.y;
        stored.z = position.z;
        stored.radius = frame.FromCustomFrame(vertex.radius, CoordinateFrame::Voxels);
        stored.visited = vertex.visited;
        stored.type = vertex.type;
        SkeletonKeys::PutVertex(m_db, stored);
    }
    for (const SWCP::Edge& edge : read.edges)
        SkeletonKeys::PutEdge(m_db, edge.idParent, edge.idChild);
    for (const auto& [id, section] : sections)
        SkeletonKeys::PutSectionMapping(m_db, id, section);
    // The skeleton in memory is replaced only after the commit, so a failed import changes neither
    // side.
    if (!CommitImportedSkeleton(batch))
        return false;

    // The drawing and the walks read the lists with their maps: both change together, under the lock.
    {
        std::lock_guard lock(m_mutex);
        m_graph.vertices = read.vertices;
        m_graph.edges = read.edges;
        for (const auto& [id, section] : sections)
            m_sectionMapping[id] = section;
        RebuildMaps();
    }
    // Called once the maps are rebuilt, because the components follow from the new edges, and
    // after the lock's scope has ended.
    ComputeComponents();
    return true;
}

bool SWCManager::DumpHOC(const fs::path& file, const CoordinateFrame& frame, const std::string& projectName)
{
    // Maps each vertex id to its row number in the SWC export, counted from 1 within its own
    // component, so that both exports of a skeleton can be compared.
    std::map<int64_t, int64_t> numbers;
    for (const ExportUnit& unit : BuildExportUnits())
        for (size_t i = 0; i < unit.vertices.size(); ++i)
            numbers[unit.vertices[i].id] = int64_t(i + 1);
    // The conversion to physical units works on a copy, because m_graph has to stay in the
    // coordinates that drawing and editing use.
    SWCP::Graph converted = m_graph;
    for (SWCP::Vertex& vertex : converted.vertices)
    {
        const glm::vec3 position =
            frame.ToCustomFrame(glm::vec3(float(vertex.x), float(vertex.y), float(vertex.z)), CoordinateFrame::Center,
                                CoordinateFrame::PhysicalUnits);
        vertex.x = position.x;
        vertex.y = position.y;
        vertex.z = position.z;
        vertex.radius = frame.ToCustomFrame(vertex.radius, CoordinateFrame::PhysicalUnits);
    }
    HOCWriter writer(converted);
    return writer.Write(file, projectName, numbers);
}

// [SECTION] CSV tables

bool SWCManager::DumpCSV(const fs::path& file, const CoordinateFrame& frame)
{
    const std::vector<ExportUnit> units = BuildExportUnits();
    for (size_t k = 0; k < units.size(); ++k)
    {
        // The first component gets the name the user chose and the later ones a counter:
        // "cells.csv", "cells (1).csv", "cells (2).csv".
        const std::string name = k == 0 ? file.string() : SwcPathStem(file) + " (" + std::to_string(k) + ").csv";
        std::string text = "id,type,x,y,z,radius,parent_id\n";
        const ExportUnit& unit = units[k];
        SwcAppendRows(text, unit.vertices, unit.parentNumbers, frame, ',');
        if (!WriteFileAtomically(name, text))
        {
            TS_PRINT_LOCATED(2, "Error cannot open file: %s\n", file.string().c_str());
            return false;
        }
    }
    return true;
}

// One table for the whole skeleton in the order of m_graph.vertices, without any parent column;
// the links between vertices are in the table of DumpAdjListCSV.
bool SWCManager::DumpPositionsCSV(const fs::path& file, const CoordinateFrame& frame)
{
    std::string text = "ID, X, Y, Z, Radius, Type\n";
    for (const SWCP::Vertex& vertex : m_graph.vertices)
    {
        const glm::vec3 position =
            frame.ToCustomFrame(glm::vec3(float(vertex.x), float(vertex.y), float(vertex.z)), CoordinateFrame::Center,
                                CoordinateFrame::PhysicalUnits);
        const float radius = frame.ToCustomFrame(vertex.radius, CoordinateFrame::PhysicalUnits);
        // The id written is the vertex's own id plus one, so id 0 appears as 1. It is not the row
        // number that DumpCSV writes, and the two tables cannot be joined on it.
        text += SwcFormat("%lld, %.4f, %.4f, %.4f, %.4f, %d\n", (long long)vertex.id + 1, double(position.x),
                          double(position.y), double(position.z), double(radius), vertex.type);
    }
    return WriteFileAtomically(file, text);
}

bool SWCManager::DumpAdjListCSV(const fs::path& file)
{
    std::string text = "Node ID, Adjacent Node IDs\n";
    // Ids are raised by one just as in DumpPositionsCSV, so the two tables match. A vertex whose
    // list of neighbours is empty still gets a line, holding only its own id.
    for (const auto& [id, neighbours] : m_adjacency)
    {
        text += std::to_string(id + 1);
        for (int64_t n : neighbours)
            text += ", " + std::to_string(n + 1);
        text += "\n";
    }
    return WriteFileAtomically(file, text);
}

// [SECTION] "swcTypes" CSV

bool SWCManager::ExportSWCTypesCSV(const fs::path& file)
{
    std::string text = "ID,SWC Type\n";
    for (const std::string& piece : SwcSplitKeepingEmpty(ConfigManager::GetStringVariable("swcTypes"), ';'))
    {
        const std::vector<std::string> parts = SwcSplitKeepingEmpty(piece, ':');
        // Only pieces of exactly two parts are written. The name is put in quotes so that a comma
        // in it does not split the field when the table is read back.
        if (parts.size() == 2)
            text += parts[0] + ",\"" + parts[1] + "\"\n";
    }
    return WriteFileAtomically(file, text);
}

// Turns rows back into the setting's form: the rows 1,"soma" and 2,"axon" become "1:soma;2:axon".
// A bad row is logged and skipped, and the others are still taken.
bool SWCManager::ImportSWCTypesCSV(const fs::path& file)
{
    QV::FileHandle handle = QV::FileSystem::OpenFile(file, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!handle.Valid())
        return false;
    const std::string text = handle.ReadAll();
    // RFC 4180 records (QV::CsvReader), with the backslash escapes of the older form of this file.
    QV::CsvReader::Options options;
    options.backslashEscapes = true;
    QV::CsvReader reader(text, options);
    QV::CsvRecord record;
    std::string table;
    while (reader.Next(record))
    {
        // Skips blank lines and the header, which is recognised by a first field that starts with
        // "ID".
        if (record.Blank() || (!record.fields.empty() && record.fields[0].starts_with("ID")))
            continue;
        if (!record.error.empty() || record.fields.size() != 2)
        {
            Print(1, "%s, line %zu: %s; the line names no type\n", file.string().c_str(), record.line,
                  record.error.empty() ? "a type line has two fields" : record.error.c_str());
            continue;
        }
        table += record.fields[0] + ":" + record.fields[1] + ";";
    }
    // Each row added a semicolon, and the last one would read as an extra empty piece when the
    // setting is split again.
    while (!table.empty() && table.back() == ';')
        table.pop_back();
    // Set once, after all rows are read, so nobody sees a half-filled table.
    ConfigManager::SetStringVariable("swcTypes", table);
    return true;
}

// [SECTION] Traced-neuron JSON

bool SWCManager::ImportDragAndDroppedMouseLightJSON(const std::string& path)
{
    QV::FileHandle handle = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!handle.Valid())
        return false;
    const std::string text = handle.ReadAll();
    Json::Value root;
    std::string errors;
    if (!QV::ParseJson(text, root, &errors, path))
    {
        Print(2, "The traced-neuron file is not read: %s\n", errors.c_str());
        return false;
    }

    // Everything is read before the skeleton changes: a sample the conversions refuse leaves it as it was.
    std::vector<SWCP::Vertex> vertices;
    std::vector<SWCP::Edge> edges;
    // The as... conversions throw a Json::Exception when a value has the wrong kind, such as a
    // text for a coordinate. The lists being filled are local, so leaving through the catch drops
    // them. A member that is absent reads as null, which converts to 0.
    try
    {
        if (!root.isObject())
            return false;
        // The offset and the count are 32-bit numbers; the offset grows by the running count after each
        // sample list, so a file of many neurons can outgrow it: checked before every step.
        int64_t idOffset = 0;
        // Counts all vertices read so far, over all neurons and not just the current list. It is
        // this total that idOffset grows by.
        int64_t runningCount = 0;
        auto fits = [&path](int64_t value) {
            if (value <= INT32_MAX)
                return true;
            Print(2, "The traced-neuron file %s holds more neurons and samples than their numbers can hold; "
                     "nothing was imported\n", path.c_str());
            return false;
        };
        for (const Json::Value& neuron : root["neurons"])
        {
            if (!neuron.isObject())
                return false;
            // The names come sorted and not in file order, so within a neuron the axon is numbered
            // first, then the dendrite, then the soma.
            for (const std::string& member : neuron.getMemberNames())
            {
                const Json::Value& value = neuron[member];
                if (member == "axon" || member == "dendrite")
                {
                    const float radius = member == "axon" ? 10.0f : 14.0f;
                    for (const Json::Value& sample : value)
                    {
                        // Sample numbers start again in each list, and the offset separates them.
                        // With 3 axon samples, 2 dendrite samples and a soma, the axon gets ids 1
                        // to 3 and the offset becomes 3. The dendrite gets 4 and 5, the count is 5
                        // and the offset becomes 8. The soma then gets id 8. Ids can therefore
                        // have gaps.
                        const int64_t id = idOffset + sample["sampleNumber"].asInt();
                        // The same three shifts are applied to the soma below; they must stay
                        // equal, or the soma would move away from its branches.
                        SWCP::Vertex vertex(id, sample["structureIdentifier"].asInt(),
                                            sample["x"].asFloat() - 5900.0f, sample["y"].asFloat() - 4000.0f,
                                            sample["z"].asFloat() - 6800.0f, radius);
                        // Refers to a sample of the same list, hence the same offset; -1 marks the
                        // start of a tree and gives no edge.
                        const int parent = sample["parentNumber"].asInt();
                        if (parent != -1)
                            edges.emplace_back(idOffset + parent, id);
                        vertices.push_back(vertex);
                        if (!fits(++runningCount))
                            return false;
                    }
                    if (!fits(idOffset + runningCount))
                        return false;
                    idOffset += runningCount;
                }
                else if (member == "soma")
                {
                    // The soma is a single vertex of type 1 with no edge to the axon or dendrite,
                    // so it stands apart from them as a component of its own.
                    vertices.emplace_back(idOffset, 1, value["x"].asFloat() - 5900.0f, value["y"].asFloat() - 4000.0f,
                                          value["z"].asFloat() - 6800.0f, 22.0f);
                    if (!fits(idOffset + 1) || !fits(runningCount + 1))
                        return false;
                    ++idOffset;
                    ++runningCount;
                }
            }
        }
    }
    catch (const Json::Exception&)
    {
        return false;
    }

    {
        // The lists and the maps built from them change under one lock, so Update never meets
        // indices that belong to the previous vertices. Nothing is written to the database here.
        std::lock_guard lock(m_mutex);
        m_graph.vertices = std::move(vertices);
        m_graph.edges = std::move(edges);
        RebuildMaps();
    }
    ComputeComponents();
    return true;
}

// [SECTION] Voltage series

void SWCManager::ImportVoltageData()
{
    // The range starts inverted so that the first value read sets both ends. If no value is read,
    // the minimum stays above the maximum.
    m_minVoltage = std::numeric_limits<float>::max();
    m_maxVoltage = std::numeric_limits<float>::lowest();
    // A folder of the user's own: a machine-wide drop folder would let anyone feed the skeleton.
    const fs::path folder = QV::FileSystem::GetAbsolutePath("voltages", QV::Location::LocalAppData);
    boost::system::error_code error;
    // A folder that is absent or cannot be opened sets the error code, and the loop does not run;
    // an error while advancing ends it as well.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    {
        int32_t series = 0;
        const std::string stem = entry->path().stem().string();
        // The file name without its extension has to be a whole number, which becomes the series:
        // "12.txt" feeds series 12. Files with other names and entries that are not regular files
        // are passed over.
        if (!SWCFileText::ReadInt32(stem, series) || !fs::is_regular_file(entry->status()))
            continue;
        std::ifstream stream(entry->path().string());
        std::string line;
        // The index counts all lines, including those that hold no number, so a bad line leaves a
        // gap for its series and does not shift the later values to earlier steps.
        for (size_t i = 0; std::getline(stream, line); ++i)
        {
            float voltage = 0.0f;
            if (!SWCFileText::ReadFloat(line, voltage))
                continue;
            m_maxVoltage = std::max(m_maxVoltage, voltage);
            m_minVoltage = std::min(m_minVoltage, voltage);
            // The table only grows, up to the longest file. A shorter series simply has no entry
            // in the later steps.
            if (m_voltages.size() < i + 1)
                m_voltages.resize(i + 1);
            m_voltages[i][series] = voltage;
        }
    }
    m_hasVoltageData = true;
}
