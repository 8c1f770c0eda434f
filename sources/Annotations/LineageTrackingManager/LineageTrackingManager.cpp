// The lineage graph: colours, the stored records and their loading, the lookup tables derived from the graph,
// and the edits that keep tracks as chains.

#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"

#include <algorithm>
#include <exception>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

constexpr const char* k_lineagePointPrefix = "lineageTrackingPoints::";
constexpr const char* k_lineageLinkPrefix = "lineageTrackingLinks::";
constexpr const char* k_lineageTrackPrefix = "lineageTrackingTracks::";
constexpr const char* k_lineageSeriesPrefix = "multiTracking::";

struct LineageColour
{
    const char* name;
    glm::ivec3 value;
};

constexpr LineageColour k_lineageColours[] = {
    {"Red", {240, 0, 15}},   {"Orange", {255, 127, 0}}, {"Yellow", {255, 240, 15}}, {"Green", {0, 240, 15}},
    {"Cyan", {0, 255, 255}}, {"Blue", {0, 0, 255}},     {"Violet", {139, 0, 139}},
};
constexpr int k_unknownLineageColour = 7;

const std::set<int64_t>& NoLineageNeighbours()
{
    static const std::set<int64_t> none;
    return none;
}

std::string LineagePointKey(int64_t id)
{
    return k_lineagePointPrefix + std::to_string(id);
}

std::string LineageLinkKey(const LineageTrackingManager::TrackingLink& link)
{
    return k_lineageLinkPrefix + std::to_string(link.parentId) + "-" + std::to_string(link.childId);
}

std::string LineageTrackKey(int64_t id)
{
    return k_lineageTrackPrefix + std::to_string(id);
}

// Every record under "<experiment>::<prefix>", in key order; a record that cannot be read is logged and skipped.
template<class T, class Add>
void ReadLineageRecords(const ProjectIO::DBAccessor& db, const char* prefix, Add&& add)
{
    std::string full;
    if (!db.MakeExperimentKey(prefix, full))
        return;
    for (ProjectIO::DBAccessor::PrefixIterator it(db, full); it.Valid(); it.Next())
    {
        if (it.IsValueEmpty())
            continue;
        T record{};
        try
        {
            ProjectIO::DBAccessor::Decode(it.GetValueBytes(), record);
        }
        catch (const std::exception& error)
        {
            Print(1, "The lineage record %s cannot be read and is skipped: %s\n", it.GetKey().c_str(), error.what());
            continue;
        }
        add(record);
    }
}

} // namespace

LineageTrackingManager::LineageTrackingManager()
    : m_objectScene(std::make_shared<ObjectScene>()),
      m_self(std::make_shared<LineageTrackingManager*>(this))
{
    m_highlightedLinks.fill(TrackingLink{});
}

LineageTrackingManager::~LineageTrackingManager() = default;

// [SECTION] Colours

std::string LineageTrackingManager::GetLineageColorName(int index)
{
    if (index >= 0 && index < int(std::size(k_lineageColours)))
        return k_lineageColours[index].name;
    return index == k_unknownLineageColour ? "Unknown" : "";
}

glm::ivec3 LineageTrackingManager::GetLineageColorValue(int index)
{
    if (index >= 0 && index < int(std::size(k_lineageColours)))
        return k_lineageColours[index].value;
    return glm::ivec3(0);
}

int LineageTrackingManager::GetLineageColorByName(const std::string& name)
{
    for (int i = 0; i < int(std::size(k_lineageColours)); ++i)
        if (name == k_lineageColours[i].name)
            return i;
    return k_unknownLineageColour;
}

int LineageTrackingManager::GetLineageColorByValue(const glm::ivec3& colour)
{
    for (int i = 0; i < int(std::size(k_lineageColours)); ++i)
        if (colour == k_lineageColours[i].value)
            return i;
    return k_unknownLineageColour;
}

// [SECTION] The store

bool LineageTrackingManager::WritesAllowed() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return !(client && client->IsActiveState());
}

glm::vec3 LineageTrackingManager::GetVoxelSize() const
{
    return AnnotationStore::VoxelSize(m_db);
}

void LineageTrackingManager::SavePoint(TrackingPoint point)
{
    (void)DemoMode::RefusesStoring("lineages");
    if (!WritesAllowed())
        return;
    point.position /= GetVoxelSize();
    m_db.SetValueInExperiment(LineagePointKey(point.id), point);
}

void LineageTrackingManager::SaveLink(const TrackingLink& link)
{
    (void)DemoMode::RefusesStoring("lineages");
    if (WritesAllowed())
        m_db.SetValueInExperiment(LineageLinkKey(link), link);
}

void LineageTrackingManager::SaveTrack(const TrackingTrack& track)
{
    (void)DemoMode::RefusesStoring("lineages");
    if (WritesAllowed())
        m_db.SetValueInExperiment(LineageTrackKey(track.id), track);
}

void LineageTrackingManager::DeletePointRecord(int64_t id)
{
    if (WritesAllowed())
        m_db.Delete(LineagePointKey(id));
}

void LineageTrackingManager::DeleteLinkRecord(const TrackingLink& link)
{
    if (WritesAllowed())
        m_db.Delete(LineageLinkKey(link));
}

void LineageTrackingManager::DeleteTrackRecord(int64_t trackId)
{
    m_graph.tracks.erase(trackId);
    if (WritesAllowed())
        m_db.Delete(LineageTrackKey(trackId));
}

void LineageTrackingManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_hasDb = true;
    try
    {
        LoadFromDB();
    }
    catch (const std::exception& error)
    {
        // The project opens with what was read; the store is not changed.
        Print(2, "The lineages of this project could not be loaded completely: %s\n", error.what());
        RebuildLookupTables();
    }
}

void LineageTrackingManager::LoadFromDB()
{
    m_graph.points.clear();
    m_graph.links.clear();
    m_graph.tracks.clear();
    ClearSceneGroups();
    if (!m_db.IsOpen())
    {
        RebuildLookupTables();
        return;
    }
    const glm::vec3 voxelSize = GetVoxelSize();
    ReadLineageRecords<TrackingPoint>(m_db, k_lineagePointPrefix,
                                      [&](TrackingPoint point)
                                      {
                                          point.position *= voxelSize;
                                          m_graph.points[point.id] = point;
                                      });
    ReadLineageRecords<TrackingLink>(m_db, k_lineageLinkPrefix,
                                     [&](const TrackingLink& link) { m_graph.links.insert(link); });
    ReadLineageRecords<TrackingTrack>(m_db, k_lineageTrackPrefix,
                                      [&](const TrackingTrack& track) { m_graph.tracks[track.id] = track; });

    // Series of the older form become tracks of consecutive points under the keys above.
    ProjectIO::CoordinateFrame stored(voxelSize, glm::vec3(0.0f));
    stored.SetOrigin(ProjectIO::CoordinateFrame::Center);
    stored.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    bool hadSeries = false;
    // The tracks made from the series and the series' removal in one batch: a kill part-way leaves the series,
    // converted again next time, never a track stored twice.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    ReadLineageRecords<OnionPointSeries>(m_db, k_lineageSeriesPrefix,
                                         [&](const OnionPointSeries& series)
                                         {
                                             hadSeries = true;
                                             AddOnionSeries(series.m_framePositions, stored, series.m_color, true);
                                         });
    // The older records go only once their replacements were written: while writes are held back (a room,
    // demo mode) they stay, and load again next time.
    if (hadSeries && WritesAllowed())
        m_db.DeleteAllWithPrefix(k_lineageSeriesPrefix);
    if (!batch.Commit())
        Print(2, "The older lineage series could not be converted; they are read again next time\n");
    RebuildLookupTables();
}

// [SECTION] Lookup tables and queries

void LineageTrackingManager::ClearLookupTables()
{
    m_framePoints.clear();
    m_adjacencyList.clear();
    m_pointTrackMap.clear();
}

void LineageTrackingManager::RebuildLookupTables()
{
    ClearLookupTables();
    for (const auto& [id, point] : m_graph.points)
        m_framePoints[point.timepoint].insert(id);
    for (const TrackingLink& link : m_graph.links)
    {
        m_adjacencyList[link.parentId].second.insert(link.childId);
        m_adjacencyList[link.childId].first.insert(link.parentId);
    }
    for (const auto& [trackId, track] : m_graph.tracks)
    {
        // A chain that closes on itself ends where it started.
        std::set<int64_t> walked;
        for (int64_t p = track.firstPointId; walked.insert(p).second;)
        {
            m_pointTrackMap[p] = trackId;
            const std::set<int64_t>& children = GetChildren(p);
            if (children.size() != 1)
                break;
            const int64_t c = *children.begin();
            if (GetParents(c).size() != 1)
                break;
            p = c;
        }
    }
}

const std::set<int64_t>& LineageTrackingManager::GetParents(int64_t id) const
{
    const auto it = m_adjacencyList.find(id);
    return it == m_adjacencyList.end() ? NoLineageNeighbours() : it->second.first;
}

const std::set<int64_t>& LineageTrackingManager::GetChildren(int64_t id) const
{
    const auto it = m_adjacencyList.find(id);
    return it == m_adjacencyList.end() ? NoLineageNeighbours() : it->second.second;
}

int64_t LineageTrackingManager::GetNextPointID() const
{
    return m_graph.points.empty() ? 0 : m_graph.points.rbegin()->first + 1;
}

int64_t LineageTrackingManager::GetNextTrackID() const
{
    return m_graph.tracks.empty() ? 1 : m_graph.tracks.rbegin()->first + 1;
}

int32_t LineageTrackingManager::GetFrameFromID(int64_t id) const
{
    const auto it = m_graph.points.find(id);
    return it == m_graph.points.end() ? -1 : it->second.timepoint;
}

glm::vec3 LineageTrackingManager::GetPositionFromID(int64_t id) const
{
    const auto it = m_graph.points.find(id);
    return it == m_graph.points.end() ? glm::vec3(0.0f) : it->second.position;
}

int64_t LineageTrackingManager::GetTrackFromPoint(int64_t id) const
{
    const auto it = m_pointTrackMap.find(id);
    return it == m_pointTrackMap.end() ? -1 : it->second;
}

glm::ivec3 LineageTrackingManager::TrackColour(int64_t trackId) const
{
    const auto it = m_graph.tracks.find(trackId);
    return it == m_graph.tracks.end() ? glm::ivec3(0) : it->second.color;
}

glm::ivec3 LineageTrackingManager::GetColorFromID(int64_t id) const
{
    return TrackColour(GetTrackFromPoint(id));
}

int64_t LineageTrackingManager::GetTrackFromEdge(int64_t parentId, int64_t childId) const
{
    if (GetChildren(parentId).size() == 1 && GetTrackFromPoint(parentId) >= 0)
        return GetTrackFromPoint(parentId);
    if (GetParents(childId).size() == 1 && GetTrackFromPoint(childId) >= 0)
        return GetTrackFromPoint(childId);
    return -1;
}

bool LineageTrackingManager::HasChildren(int64_t id) const
{
    return !GetChildren(id).empty();
}

// [SECTION] Editing

int64_t LineageTrackingManager::CreateTrack(int64_t pointId, const glm::ivec3& colour)
{
    const int64_t trackId = GetNextTrackID();
    TrackingTrack track;
    track.id = trackId;
    track.firstPointId = pointId;
    track.color = colour;
    m_graph.tracks[trackId] = track;
    SaveTrack(track);
    m_pointTrackMap[pointId] = trackId;
    return trackId;
}

void LineageTrackingManager::AssignTrack(int64_t pointId, int64_t trackId)
{
    // Down the chain: each point hands its new track to its only child. Iterative, and each point at most once,
    // so a long chain cannot exhaust the stack and a cycle ends.
    std::set<int64_t> assigned;
    int64_t a = pointId;
    int64_t b = trackId;
    while (assigned.insert(a).second)
    {
        const int64_t old = GetTrackFromPoint(a);
        const std::set<int64_t>& parents = GetParents(a);
        if (parents.empty())
        {
            if (b == -1)
                CreateTrack(a, TrackColour(old));
            else
            {
                const auto track = m_graph.tracks.find(b);
                if (track != m_graph.tracks.end())
                {
                    track->second.firstPointId = a;
                    SaveTrack(track->second);
                }
                m_pointTrackMap[a] = b;
            }
        }
        else if (parents.size() == 1)
        {
            if (b < 0)
                CreateTrack(a, TrackColour(old));
            else
                m_pointTrackMap[a] = b;
        }
        else
        {
            for (int64_t parent : parents)
                if (GetTrackFromPoint(parent) == GetTrackFromPoint(a))
                {
                    CreateTrack(a, TrackColour(old));
                    break;
                }
        }

        const int64_t now = GetTrackFromPoint(a);
        if (now == old)
            return;
        const auto oldTrack = m_graph.tracks.find(old);
        if (oldTrack != m_graph.tracks.end() && oldTrack->second.firstPointId == a)
            DeleteTrackRecord(old);
        const std::set<int64_t>& children = GetChildren(a);
        if (children.size() != 1)
            return;
        a = *children.begin();
        b = now;
    }
}

int64_t LineageTrackingManager::InsertPoint(const glm::vec3& position, int32_t frame, const glm::ivec3& colour,
                                            bool addObject)
{
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    const int64_t id = GetNextPointID();
    TrackingPoint point;
    point.id = id;
    point.timepoint = frame;
    point.position = position;
    m_graph.points[id] = point;
    m_framePoints[frame].insert(id);
    m_isDirty = true;
    CreateTrack(id, colour);

    if (addObject)
    {
        auto object = std::make_shared<InteractivePoint>();
        object->SetRadius(0.0f);
        object->SetPositionAndRotation(position, glm::mat4(1.0f));
        const std::weak_ptr<LineageTrackingManager*> self = m_self;
        object->SetHoverBeginCallback(
            [self, id](bool hand)
            {
                if (const auto manager = self.lock())
                    (*manager)->m_highlightedPoints[hand] = id;
            });
        object->SetHoverEndCallback(
            [self](bool hand)
            {
                if (const auto manager = self.lock())
                    (*manager)->m_highlightedPoints[hand] = -1;
            });
        object->SetGrabCallback(
            [self, id]
            {
                if (const auto manager = self.lock())
                    (*manager)->m_pointOfInterest = id;
            });
        m_objectScene->AddObject(object, "points");
    }
    SavePoint(point);
    UpdateWorldState();
    return id;
}

bool LineageTrackingManager::AddOnionSeries(const FramePositions& positions, const ProjectIO::CoordinateFrame& frame,
                                            const glm::ivec3& colour, bool save)
{
    // The whole track in one batch: its points, its links and its record, or none of them.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    int64_t i = GetNextPointID();
    bool first = true;
    for (const auto& [f, position] : positions)
    {
        TrackingPoint point;
        point.id = i;
        point.timepoint = f;
        point.position =
            frame.FromCustomFrame(position, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::PhysicalUnits);
        m_graph.points[i] = point;
        if (save)
            SavePoint(point);
        if (first)
        {
            TrackingTrack track;
            track.id = GetNextTrackID();
            track.firstPointId = i;
            track.color = colour;
            m_graph.tracks[track.id] = track;
            if (save)
                SaveTrack(track);
        }
        else
        {
            const TrackingLink link{i - 1, i};
            m_graph.links.insert(link);
            if (save)
                SaveLink(link);
        }
        ++i;
        first = false;
    }
    m_isDirty = true;
    if (batch.Commit())
        return true;
    Print(2, "The lineage track could not be stored\n");
    return false;
}

void LineageTrackingManager::InsertEdge(int64_t parentId, int64_t childId)
{
    // The link and every track it splits or joins change in one batch.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    m_graph.links.insert(TrackingLink{parentId, childId});
    m_adjacencyList[parentId].second.insert(childId);
    m_adjacencyList[childId].first.insert(parentId);

    TSASSERT_TEXT("m_pointTrackMap.count(parent)", m_pointTrackMap.count(parentId),
                  "Attempting to insert an edge where the parentId has no associated track");
    TSASSERT_TEXT("m_pointTrackMap.count(child)", m_pointTrackMap.count(childId),
                  "Attempting to insert an edge where the childId has no associated track");
    TSASSERT_TEXT("m_adjacencyList[parent].second.size() >= 1", m_adjacencyList[parentId].second.size() >= 1,
                  "Parent point has no child point");
    TSASSERT_TEXT("m_adjacencyList[child].first.size() >= 1", m_adjacencyList[childId].first.size() >= 1,
                  "Child points has no parent points");

    if (GetChildren(parentId).size() == 1 && GetParents(childId).size() == 1)
        AssignTrack(childId, GetTrackFromPoint(parentId));
    else
    {
        const int64_t parentTrack = GetTrackFromPoint(parentId);
        for (int64_t child : GetChildren(parentId))
            if (GetTrackFromPoint(child) == parentTrack)
            {
                AssignTrack(child, -1);
                break;
            }
        // A copy: AssignTrack does not change links, but the loop must not depend on that.
        const std::set<int64_t> parents = GetParents(childId);
        for (int64_t parent : parents)
            if (GetTrackFromPoint(parent) == GetTrackFromPoint(childId))
                AssignTrack(childId, -1);
    }
    m_isDirty = true;
    SaveLink(TrackingLink{parentId, childId});
    UpdateWorldState();
}

void LineageTrackingManager::DeleteEdge(int64_t parentId, int64_t childId)
{
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    m_adjacencyList[childId].first.erase(parentId);
    m_adjacencyList[parentId].second.erase(childId);
    const TrackingLink link{parentId, childId};
    m_graph.links.erase(link);
    m_isDirty = true;
    DeleteLinkRecord(link);

    if (GetTrackFromPoint(childId) == GetTrackFromPoint(parentId))
        AssignTrack(childId, -1);
    else
    {
        if (GetChildren(parentId).size() == 1)
            AssignTrack(*GetChildren(parentId).begin(), GetTrackFromPoint(parentId));
        if (GetParents(childId).size() == 1)
        {
            const int64_t parent = *GetParents(childId).begin();
            AssignTrack(childId, GetTrackFromPoint(parent));
        }
    }
    UpdateWorldState();
}

void LineageTrackingManager::DeletePoint(int64_t id)
{
    const auto found = m_graph.points.find(id);
    if (found == m_graph.points.end())
        return;
    // The point, its links and the tracks it began or split go in one batch: never a link to nothing.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    const auto frame = m_framePoints.find(found->second.timepoint);
    if (frame != m_framePoints.end())
        frame->second.erase(id);
    m_graph.points.erase(found);
    m_isDirty = true;
    DeletePointRecord(id);

    const std::set<int64_t> parents = GetParents(id);
    const std::set<int64_t> children = GetChildren(id);
    const size_t parentCount = parents.size();
    const int64_t track = GetTrackFromPoint(id);
    for (int64_t q : parents)
    {
        m_adjacencyList[q].second.erase(id);
        m_graph.links.erase(TrackingLink{q, id});
        DeleteLinkRecord(TrackingLink{q, id});
        if (GetChildren(q).size() == 1)
            AssignTrack(*GetChildren(q).begin(), GetTrackFromPoint(q));
    }
    for (int64_t c : children)
    {
        m_adjacencyList[c].first.erase(id);
        m_graph.links.erase(TrackingLink{id, c});
        DeleteLinkRecord(TrackingLink{id, c});
        if (GetTrackFromPoint(c) == track)
        {
            if (parentCount == 1)
                AssignTrack(c, -1);
            else
                AssignTrack(c, track);
        }
        else if (GetParents(c).size() == 1)
            AssignTrack(c, GetTrackFromPoint(*GetParents(c).begin()));
    }
    m_adjacencyList.erase(id);
    const auto ownTrack = m_graph.tracks.find(GetTrackFromPoint(id));
    if (ownTrack != m_graph.tracks.end() && ownTrack->second.firstPointId == id)
        DeleteTrackRecord(ownTrack->first);
    m_pointTrackMap.erase(id);
    UpdateWorldState();
}

void LineageTrackingManager::DeleteTrack(int64_t trackId)
{
    const auto track = m_graph.tracks.find(trackId);
    if (trackId < 0 || track == m_graph.tracks.end())
        return;
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    // At most one step per point: a chain that closes on itself is deleted once round.
    int64_t p = track->second.firstPointId;
    for (size_t steps = m_graph.points.size() + 1; p >= 0 && steps > 0; --steps)
    {
        const auto entry = m_adjacencyList.find(p);
        if (entry == m_adjacencyList.end() || entry->second.second.size() != 1)
        {
            DeletePoint(p);
            return;
        }
        const int64_t c = *entry->second.second.begin();
        const auto child = m_adjacencyList.find(c);
        if (child != m_adjacencyList.end() && child->second.first.size() != 1)
        {
            DeletePoint(p);
            return;
        }
        DeletePoint(p);
        p = c;
    }
}

void LineageTrackingManager::DeleteAllTracks()
{
    m_graph.points.clear();
    m_graph.links.clear();
    m_graph.tracks.clear();
    ClearLookupTables();
    if (WritesAllowed() && m_db.IsOpen())
    {
        ProjectIO::DBAccessor::BatchScope batch(m_db);
        m_db.DeleteAllWithPrefix(k_lineagePointPrefix);
        m_db.DeleteAllWithPrefix(k_lineageLinkPrefix);
        m_db.DeleteAllWithPrefix(k_lineageTrackPrefix);
    }
    UpdateWorldState();
    ClearSceneGroups();
    m_isDirty = true;
}

void LineageTrackingManager::DeleteHighlightedObject(bool hand, bool wholeTrack)
{
    const int64_t point = m_highlightedPoints[hand];
    const TrackingLink link = m_highlightedLinks[hand];
    if (point != -1)
    {
        const int64_t track = GetTrackFromPoint(point);
        if (wholeTrack && track >= 0)
            DeleteTrack(track);
        else
            DeletePoint(point);
        m_highlightedPoints[hand] = -1;
    }
    else if (link.parentId >= 0 && link.childId >= 0)
    {
        const int64_t track = GetTrackFromEdge(link.parentId, link.childId);
        if (wholeTrack && track >= 0)
            DeleteTrack(track);
        else
            DeleteEdge(link.parentId, link.childId);
        m_highlightedLinks[hand] = TrackingLink{};
    }
}

void LineageTrackingManager::MovePoint(int64_t id, const glm::vec3& position, bool commit)
{
    const auto point = m_graph.points.find(id);
    if (point == m_graph.points.end())
        return;
    point->second.position = position;
    if (commit)
    {
        SavePoint(point->second);
        m_isDirty = true;
    }
}

void LineageTrackingManager::RecolorHighlightedTrack(bool hand, const glm::ivec3& colour)
{
    const auto recolour = [&](int64_t trackId)
    {
        const auto track = m_graph.tracks.find(trackId);
        if (trackId < 0 || track == m_graph.tracks.end())
            return;
        track->second.color = colour;
        SaveTrack(track->second);
    };
    const TrackingLink link = m_highlightedLinks[hand];
    if (m_highlightedPoints[hand] != -1)
    {
        recolour(GetTrackFromPoint(m_highlightedPoints[hand]));
        m_highlightedPoints[hand] = -1;
    }
    else if (link.parentId >= 0 && link.childId >= 0)
    {
        recolour(GetTrackFromEdge(link.parentId, link.childId));
        m_highlightedLinks[hand] = TrackingLink{};
    }
}

void LineageTrackingManager::ClearSceneGroups()
{
    m_objectScene->ClearGroup("points");
    m_objectScene->ClearGroup("links");
}
