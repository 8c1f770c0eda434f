// Lineage CSV files: the header "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n", then one line per point: its track,
// id, colour name, frame, position ("%f") in the caller's frame and its parents joined by ";" (-1 for none).
//
// Reading takes RFC 4180 records (QV::CsvReader: quoted fields, a byte-order mark), drops the empty unquoted
// fields between two others (so "1,,0,..." reads as if the empty field were absent), skips header and blank
// lines, and checks the whole file before anything is replaced: the stored lineage is then replaced in one write
// batch, so a file that cannot be read, or a crash, leaves the old one. A tree that carries one track number
// throughout is cut into one track per unbranched piece, each with the tree's colour, as editing would cut it.

#include <exception>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "Framework/FileSystem/AtomicFile.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/FileSystem/QVTextFiles.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

// The largest lineage file an import reads.
constexpr size_t k_maxLineageFileBytes = size_t(256) << 20;

// Pieces of `text` between runs of the separator characters; a leading or trailing run leaves an empty piece.
std::vector<std::string> SplitLineageRuns(const std::string& text, const char* separators)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true)
    {
        const size_t end = text.find_first_of(separators, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = text.find_first_not_of(separators, end);
        if (start == std::string::npos)
        {
            pieces.emplace_back();
            break;
        }
    }
    return pieces;
}

// A track is one unbranched piece: from its first point down while a point has one child and that child one
// parent (the walk of the lookup tables). Files that give a whole tree one track number leave the pieces after
// a division without a track; each such piece gets a track of its own, numbered after the file's, in the colour
// of the file's track of its first point.
using TrackingPoint = LineageTrackingManager::TrackingPoint;
using TrackingLink = LineageTrackingManager::TrackingLink;
using TrackingTrack = LineageTrackingManager::TrackingTrack;

void SplitTracksAtDivisions(const std::map<int64_t, TrackingPoint>& points, const std::set<TrackingLink>& links,
                            const std::map<int64_t, int64_t>& trackOfPoint, std::map<int64_t, TrackingTrack>& tracks)
{
    std::map<int64_t, std::vector<int64_t>> children, parents;
    for (const TrackingLink& link : links)
    {
        children[link.parentId].push_back(link.childId);
        parents[link.childId].push_back(link.parentId);
    }
    auto count = [](const std::map<int64_t, std::vector<int64_t>>& table, int64_t id) {
        const auto found = table.find(id);
        return found == table.end() ? size_t(0) : found->second.size();
    };
    std::set<int64_t> covered;
    auto walk = [&](int64_t p) {
        while (covered.insert(p).second && count(children, p) == 1)
        {
            const int64_t c = children[p].front();
            if (count(parents, c) != 1)
                break;
            p = c;
        }
    };
    for (const auto& [id, track] : tracks)
        walk(track.firstPointId);

    int64_t nextTrack = tracks.empty() ? 1 : tracks.rbegin()->first + 1;
    for (const auto& [id, point] : points)
    {
        if (covered.count(id))
            continue;
        // Up to the head of the piece (a point with other than one parent, or whose parent divides).
        int64_t head = id;
        std::set<int64_t> climbed{head};
        while (count(parents, head) == 1)
        {
            const int64_t parent = parents[head].front();
            if (!trackOfPoint.count(parent) || count(children, parent) != 1 || covered.count(parent) ||
                !climbed.insert(parent).second)
                break;
            head = parent;
        }
        const auto fileTrack = tracks.find(trackOfPoint.at(head));
        TrackingTrack record;
        record.id = nextTrack++;
        record.firstPointId = head;
        record.color = fileTrack == tracks.end() ? glm::ivec3(0) : fileTrack->second.color;
        tracks[record.id] = record;
        walk(head);
    }
}

} // namespace

bool LineageTrackingManager::DumpCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const
{
    std::string text = "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n";
    for (const auto& [id, point] : m_graph.points)
    {
        const int64_t track = GetTrackFromPoint(id);
        const auto trackRecord = m_graph.tracks.find(track);
        const int colour = trackRecord == m_graph.tracks.end() ? 7 : GetLineageColorByValue(trackRecord->second.color);
        const glm::vec3 p =
            frame.ToCustomFrame(point.position, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::PhysicalUnits);
        text += std::to_string(track < 0 ? 0 : track) + "," + std::to_string(id) + "," + GetLineageColorName(colour) +
                "," + std::to_string(point.timepoint) + ",";
        QV::AppendFixed6(text, p.x);
        text += ",";
        QV::AppendFixed6(text, p.y);
        text += ",";
        QV::AppendFixed6(text, p.z);
        text += ",";
        const std::set<int64_t>& parents = GetParents(id);
        if (parents.empty())
            text += "-1";
        for (auto it = parents.begin(); it != parents.end(); ++it)
            text += (it == parents.begin() ? "" : ";") + std::to_string(*it);
        text += "\n";
    }
    if (!WriteFileAtomically(file, text))
    {
        Print(2, "Error cannot open file: %s\n", file.string().c_str());
        return false;
    }
    return true;
}

bool LineageTrackingManager::IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame)
{
    std::string text;
    if (!QV::ReadWholeTextFile(file, text, k_maxLineageFileBytes))
    {
        Print(2, "Error cannot open file: %s\n", file.string().c_str());
        return false;
    }
    if (!m_db.IsOpen())
        return false;
    if (!WritesAllowed())
    {
        // The records could not be replaced: importing now would mix the old and the new lineage.
        Print(2, "Lineages cannot be imported while in a shared room or in demo mode.\n");
        return false;
    }

    std::map<int64_t, TrackingPoint> points;
    std::set<TrackingLink> links;
    std::map<int64_t, TrackingTrack> tracks;
    std::map<int64_t, int64_t> trackOfPoint;
    QV::CsvReader reader(text);
    QV::CsvRecord row;
    while (reader.Next(row))
    {
        const int lineNumber = int(row.line);
        if (row.Blank())
            continue;
        if (!row.error.empty())
        {
            Print(2, "Line %d of the imported lineage tracking CSV cannot be read: %s.\n", lineNumber,
                  row.error.c_str());
            return false;
        }
        if (row.fields[0].compare(0, 5, "TRACK") == 0)
            continue;
        std::vector<std::string> fields;
        for (size_t i = 0; i < row.fields.size(); ++i)
            if (!row.fields[i].empty() || row.quoted[i] || i == 0 || i + 1 == row.fields.size())
                fields.push_back(row.fields[i]);
        if (fields.size() != 8)
        {
            Print(2, "Invalid number of fields in line %d of imported lineage tracking CSV.\n", lineNumber);
            return false;
        }
        int64_t trackId = 0, id = 0;
        int32_t pointFrame = 0;
        float x = 0.0f, y = 0.0f;
        double z = 0.0;
        if (!QV::LeadingNumber(fields[0], trackId) || !QV::LeadingNumber(fields[1], id) ||
            !QV::LeadingNumber(fields[3], pointFrame) || !QV::LeadingNumber(fields[4], x) ||
            !QV::LeadingNumber(fields[5], y) || !QV::LeadingNumber(fields[6], z))
        {
            Print(2, "Line %d of the imported lineage tracking CSV holds a field that is not a number.\n", lineNumber);
            return false;
        }
        const glm::ivec3 colour = GetLineageColorValue(GetLineageColorByName(fields[2]));

        const auto track = tracks.find(trackId);
        if (track == tracks.end())
        {
            TrackingTrack record;
            record.id = trackId;
            record.firstPointId = id;
            record.color = colour;
            tracks[trackId] = record;
        }
        else
        {
            const auto first = points.find(track->second.firstPointId);
            if (first != points.end() && pointFrame < first->second.timepoint)
                track->second.firstPointId = id;
        }

        TrackingPoint point;
        point.id = id;
        point.timepoint = pointFrame;
        point.position = frame.FromCustomFrame(glm::vec3(x, y, float(z)), ProjectIO::CoordinateFrame::Center,
                                               ProjectIO::CoordinateFrame::Voxels);
        points[id] = point;
        trackOfPoint[id] = trackId;

        for (const std::string& piece : SplitLineageRuns(fields[7], ";"))
        {
            if (piece.find_first_not_of(" \t") == std::string::npos)
                continue;
            int64_t parent = 0;
            if (!QV::LeadingNumber(piece, parent))
            {
                Print(2, "Line %d of the imported lineage tracking CSV holds a parent id that is not a number.\n",
                      lineNumber);
                return false;
            }
            if (parent >= 0)
                links.insert(TrackingLink{parent, id});
        }
    }

    SplitTracksAtDivisions(points, links, trackOfPoint, tracks);

    // The whole file is good: replace the stored lineage in one batch.
    std::vector<std::string> prefixes(3);
    if (!m_db.MakeExperimentKey("lineageTrackingPoints::", prefixes[0]) ||
        !m_db.MakeExperimentKey("lineageTrackingLinks::", prefixes[1]) ||
        !m_db.MakeExperimentKey("lineageTrackingTracks::", prefixes[2]))
        return false;
    std::vector<std::pair<std::string, std::string>> puts;
    puts.reserve(points.size() + links.size() + tracks.size());
    for (const auto& [id, point] : points)
        puts.emplace_back(prefixes[0] + std::to_string(id), ProjectIO::DBAccessor::Encode(point));
    for (const TrackingLink& link : links)
        puts.emplace_back(prefixes[1] + std::to_string(link.parentId) + "-" + std::to_string(link.childId),
                          ProjectIO::DBAccessor::Encode(link));
    for (const auto& [id, track] : tracks)
        puts.emplace_back(prefixes[2] + std::to_string(id), ProjectIO::DBAccessor::Encode(track));
    if (!m_db.ApplyBatch(prefixes, {}, puts))
    {
        Print(2, "The imported lineage could not be stored; the previous one is kept.\n");
        return false;
    }
    m_graph.points.clear();
    m_graph.links.clear();
    m_graph.tracks.clear();
    ClearLookupTables();
    ClearSceneGroups();
    UpdateWorldState();
    m_isDirty = true;
    return true;
}
