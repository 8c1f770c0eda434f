/*
 * Keeps coloured counting points in memory, in the project store and in step with a multiplayer
 * room, and draws them with the temporary points that automatic counting and proofreading produce.
 * InjectDB fills the list from the store; later edits change list, per-colour counts and total
 * together, then write the store if storing is allowed. Temporary points live in a separate list
 * behind a mutex until ClearTempPoints turns them into counted points or keeps them as the last
 * result. Proofreading runs from SetupProofreading through start or resume to StopProofreading,
 * which commits that list. Update takes over room state before it draws.
 */
#include "Annotations/CountingPointManager/CountingPointManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <exception>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingText.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"

namespace
{

struct CountingColourEntry
{
    const char* name;
    int r, g, b;
};

// The index in this table is the colour ID used by points, counts and visibility, so the order
// must not change: a stored point with colour 3 would otherwise stop being Green. The last entry,
// 7, has a name and a colour but no slot in the count and visibility defaults, which cover 0 to 6.
const CountingColourEntry k_countingColours[8] = {
    {"Red", 240, 0, 15},  {"Orange", 255, 127, 0}, {"Yellow", 255, 240, 15}, {"Green", 0, 240, 15},
    {"Cyan", 0, 255, 255}, {"Blue", 0, 0, 255},     {"Violet", 139, 0, 139},  {"Eraser", 0, 0, 0},
};

// Both faces of the box count as inside. The test is written as a negated "within range", so a NaN
// coordinate, for which every comparison is false, makes the point outside; testing p < min or p >
// max instead would let it through as inside.
bool CountingOutsideBox(const glm::vec3& p, const std::pair<glm::vec3, glm::vec3>& box)
{
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= box.first[a] && p[a] <= box.second[a]))
            return true;
    return false;
}

// A point is cut away as soon as it lies on the negative side of one plane, so only the part in
// front of all planes remains. With plane (1, 0, 0, -5), x = 4 gives -1 and is cut, while x = 5
// gives 0 and stays. An empty list cuts nothing.
bool CountingCutAway(const glm::vec3& p, const std::vector<glm::vec4>& planes)
{
    for (const glm::vec4& plane : planes)
        if (plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w < 0.0f)
            return true;
    return false;
}

} // namespace

CountingPointManager::CountingPointManager()
{
    ResetCountMap();
    for (int32_t id = 0; id <= 6; ++id)
        m_colorVisible[id] = true;
    ConfigManager::SetIntVariable("autoCountChn", 0);
}

// [SECTION] Store

bool CountingPointManager::StoringAllowed() const { return AnnotationStore::StoringAllowed(m_core); }

// StorePoint and the migration in InjectDB divide by this value, and loading multiplies by it.
// Without a store a null pointer is handed on, so the choice of a size for that case is left to
// AnnotationStore.
glm::vec3 CountingPointManager::VoxelSize() const { return AnnotationStore::DividingVoxelSize(m_db ? &*m_db : nullptr); }

// A true result also tells the caller that m_db is set and open, and several callers dereference
// m_db relying on just that. The order of the three tests matters, since each one needs the one
// before it.
bool CountingPointManager::MakeKey(const std::string& name, std::string& key) const
{
    return m_db && m_db->IsOpen() && m_db->MakeExperimentKey(name, key);
}

// Stored positions are in voxel units while m_points holds them multiplied by the voxel size. With
// a voxel size of 0.5, a coordinate of 10 is stored as 20 and InjectDB turns it back into 10. The
// division is done on a copy so that the point in memory keeps its units.
void CountingPointManager::StorePoint(const ColorPoint& point, const glm::vec3& voxelSize)
{
    std::string key;
    if (!MakeKey(k_pointPrefix + std::to_string(point.uniqueID), key))
        return;
    ColorPoint stored = point;
    stored.position = point.position / voxelSize;
    m_db->PutSerialised(key, stored);
}

// The counter is written as the four raw bytes of the int32_t, in the machine's own byte order.
// InjectDB reads it back the same way and ignores a value of any other length, so a wider type
// here would need a matching change there.
void CountingPointManager::StoreUniqueID()
{
    std::string key;
    if (!MakeKey(k_uniqueIDKey, key))
        return;
    char bytes[4];
    std::memcpy(bytes, &m_nextUniqueID, 4);
    m_db->Put(key, std::string(bytes, 4));
}

void CountingPointManager::DeleteStoredPoint(int32_t uniqueID)
{
    if (m_db && m_db->IsOpen())
        m_db->Delete(k_pointPrefix + std::to_string(uniqueID));
}

// Replaces all point state with what the given store holds. Older records are converted first,
// then the current ones are read, then the next identifier is worked out from the loaded points,
// so these steps can't be reordered. Without an open store the lists stay empty.
void CountingPointManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    // The counts describe the loaded points only: entries of other colours left from an earlier load would
    // count their points twice.
    m_countMap.clear();
    ResetCountMap();
    m_points.clear();
    m_totalCount = 0;
    m_lastTempPoints.clear();

    std::string olderPrefix, pointPrefix;
    if (MakeKey(k_olderPointPrefix, olderPrefix) && MakeKey(k_pointPrefix, pointPrefix))
    {
        const glm::vec3 voxelSize = VoxelSize();
        // Older records move to the current form in one write; a record that cannot be read stays where it is.
        const std::vector<std::pair<std::string, std::string>> older = m_db->GetValueBytesWithPrefix(olderPrefix);
        std::vector<std::pair<std::string, std::string>> migrated;
        std::vector<std::string> done;
        for (const auto& [key, bytes] : older)
        {
            if (bytes.empty())
                continue;
            ColorPoint point;
            try
            {
                ProjectIO::DBAccessor::Decode(bytes, point);
            }
            catch (const std::exception& error)
            {
                Print(1, "Counting point %s cannot be read and is left in place: %s\n", key.c_str(), error.what());
                continue;
            }
            // Older records hold the position without the division by voxel size, so it is applied
            // once here before the record is written under the current prefix.
            point.position /= voxelSize;
            migrated.emplace_back(pointPrefix + std::to_string(point.uniqueID), ProjectIO::DBAccessor::Encode(point));
            done.push_back(key);
        }
        if (!done.empty())
            m_db->ApplyBatch({}, done, migrated);

        // This read comes after the batch above, so records converted a moment ago are loaded in
        // the same pass as those that already had the current form.
        const std::vector<std::pair<std::string, std::string>> records = m_db->GetValueBytesWithPrefix(pointPrefix);
        for (const auto& [key, bytes] : records)
        {
            if (bytes.empty())
                continue;
            ColorPoint point;
            try
            {
                ProjectIO::DBAccessor::Decode(bytes, point);
            }
            catch (const std::exception& error)
            {
                Print(1, "Counting point %s cannot be read and is skipped: %s\n", key.c_str(), error.what());
                continue;
            }
            point.position *= voxelSize;
            m_points.push_back(point);
            ++m_countMap[point.color];
        }
    }
    m_totalCount = static_cast<int32_t>(m_points.size());

    // The next identifier: the stored one, but never one that a loaded point already has (a store written by
    // an older import kept a stale counter, and the next insert would overwrite a point).
    int32_t derived = -1;
    // Ends with one more than the highest loaded identifier. For identifiers 3, 7, 5 the value
    // goes from 4 to 8 and stays there; a stored counter of 6 then loses to 8, while a stored 12
    // would win. INT32_MAX is left out because adding one to it would overflow.
    for (const ColorPoint& point : m_points)
        if (point.uniqueID >= derived && point.uniqueID < INT32_MAX)
            derived = point.uniqueID + 1;
    m_nextUniqueID = derived;
    std::string key, bytes;
    if (MakeKey(k_uniqueIDKey, key) && m_db->Get(key, bytes))
    {
        int32_t stored = -1;
        if (bytes.size() == 4)
            std::memcpy(&stored, bytes.data(), 4);
        else
            Print(1, "The stored next counting-point identifier has %zu bytes instead of 4 and is ignored\n",
                  bytes.size());
        // -1 stands for "no usable counter", both for a record of the wrong length and for a
        // stored -1, and leaves the derived value in force.
        if (stored != -1)
            m_nextUniqueID = std::max(stored, derived);
    }

    if (MakeKey(k_lastTempPointsKey, key))
    {
        try
        {
            m_lastTempPoints = m_db->GetVectorOrDefault(key, std::vector<glm::vec3>());
        }
        catch (const std::exception& error)
        {
            Print(1, "The last temporary counting points cannot be read and are ignored: %s\n", error.what());
            m_lastTempPoints.clear();
        }
    }
    MarkChanged();
}

// [SECTION] Shared steps

void CountingPointManager::ReportToMultiplayer()
{
    // Without a core or a client there is no room to tell, and the call does nothing. Points and
    // colour counts are sent together so that a peer does not receive a list whose counts belong
    // to an earlier state.
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    client->UpdateCountingPoints(m_points);
    client->UpdateCountingPointColorMap(m_countMap);
}

void CountingPointManager::SyncCountingPoints()
{
    ReportToMultiplayer();
}

// Besides marking both menus for a refresh, this switches the display back on, so adding a point
// shows the points again even if they had been hidden. The erase methods set only the menu flags
// and leave the display as it is.
void CountingPointManager::MarkChanged()
{
    m_showCount = true;
    m_areMenusDirty = {true, true};
}

// Looks up the proofreader through AnnotatedCurrent, whereas MainProofreader goes through
// AnnotatedBound. The two may name different projects, so they are not interchangeable: ordinary
// edits discard the session of the current one, while temporary-point edits are recorded with the
// bound one.
CountProofreader* CountingPointManager::CurrentProofreader() const
{
    IAnnotatedProject* project = AnnotatedCurrent(m_core);
    return project ? project->GetCountProofreader() : nullptr;
}

CountProofreader* CountingPointManager::MainProofreader() const
{
    IAnnotatedProject* project = m_core ? AnnotatedBound(m_core) : nullptr;
    return project ? project->GetCountProofreader() : nullptr;
}

void CountingPointManager::DiscardCurrentSession()
{
    if (CountProofreader* proofreader = CurrentProofreader())
        proofreader->DiscardStoredSession();
}

// [SECTION] Editing

void CountingPointManager::InsertPoint(const glm::vec3& position, int32_t color)
{
    // The point takes the counter's present value and the counter then moves on. At INT32_MAX it
    // stays put, because incrementing further would be signed overflow.
    const ColorPoint point{position, color, m_nextUniqueID};
    if (m_nextUniqueID < INT32_MAX)
        ++m_nextUniqueID;
    m_points.push_back(point);
    ++m_countMap[color];
    ++m_totalCount;
    (void)DemoMode::RefusesStoring("counting points");
    if (StoringAllowed() && m_db)
    {
        // The batch puts the point and the advanced counter into the store together. A point
        // stored without its counter would leave the store with an identifier that looks free but
        // is taken.
        ProjectIO::DBAccessor::BatchScope batch(*m_db);
        StorePoint(point, VoxelSize());
        StoreUniqueID();
    }
    ReportToMultiplayer();
    DiscardCurrentSession();
    MarkChanged();
}

// Finds the point by identifier alone, not by position. The colour is checked first: the cast
// turns negative colours into huge values, so they are refused, as is the colour 9 that
// GetNearestPoint returns when there is no point. The result of that search can therefore be
// passed straight in.
void CountingPointManager::ErasePoint(const ColorPoint& point)
{
    if (static_cast<uint32_t>(point.color) > 8u)
        return;
    const auto found = std::find_if(m_points.begin(), m_points.end(),
                                    [&](const ColorPoint& p) { return p.uniqueID == point.uniqueID; });
    if (found != m_points.end())
    {
        // The stored point's own colour: the caller's may be stale, and the count table would drift.
        const int32_t color = found->color;
        m_points.erase(found);
        --m_totalCount;
        --m_countMap[color];
        if (StoringAllowed())
            DeleteStoredPoint(point.uniqueID);
    }
    ReportToMultiplayer();
    DiscardCurrentSession();
    m_areMenusDirty = {true, true};
}

void CountingPointManager::EraseAllPoints()
{
    if (StoringAllowed() && m_db && m_db->IsOpen())
        m_db->DeletePrefix(k_pointPrefix);
    ResetCountMap();
    m_points.clear();
    m_totalCount = 0;
    m_nextUniqueID = 0;
    ReportToMultiplayer();
    DiscardCurrentSession();
    m_areMenusDirty = {true, true};
}

// Adds to the temporary list only; the point gets an identifier, a colour and a place in the
// counts when ClearTempPoints commits it. The addition is recorded with the proofreader before the
// lock is taken, which keeps the mutex held just for the list.
void CountingPointManager::AddTempPoint(const glm::vec3& position)
{
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->RecordAddition(true);
    {
        std::lock_guard<std::mutex> lock(m_tempPointsMutex);
        m_tempPoints.push_back(position);
    }
    MarkChanged();
}

void CountingPointManager::InsertTempPoints(const std::vector<glm::vec3>& points,
                                            const std::pair<glm::vec3, glm::vec3>& box)
{
    // Each coordinate is pulled to the nearest face of the box, so no point is dropped: with a
    // range of 0 to 10, -2 becomes 0 and 12 becomes 10. The lower corner has to come first in the
    // pair. Clamping works on a copy before the lock is taken.
    std::vector<glm::vec3> clamped(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        for (int a = 0; a < 3; ++a)
            clamped[i][a] = std::min(std::max(points[i][a], box.first[a]), box.second[a]);
    {
        std::lock_guard<std::mutex> lock(m_tempPointsMutex);
        m_tempPoints.insert(m_tempPoints.end(), clamped.begin(), clamped.end());
    }
    MarkChanged();
}

// Empties the temporary list in either case. With commit the points become ordinary ones in the
// automatic-count colour; without it they are kept, in memory and in the store, as the last result
// that ChooseTempPointsList can bring back.
void CountingPointManager::ClearTempPoints(bool commit)
{
    // Swapping under the lock takes the whole list in one step, so a point added by another thread
    // afterwards belongs to the next round. The slow work on the store then runs without holding
    // the mutex.
    std::vector<glm::vec3> temps;
    {
        std::lock_guard<std::mutex> lock(m_tempPointsMutex);
        temps.swap(m_tempPoints);
    }
    if (commit)
    {
        const glm::vec3 voxelSize = VoxelSize();
        const bool storing = StoringAllowed() && m_db;
        // The points of one automatic count are stored together, or (a kill, a full disk) not at all.
        std::optional<ProjectIO::DBAccessor::BatchScope> batch;
        // The scope is opened only when storing, and it has to outlive the loop so that each
        // StorePoint and the final StoreUniqueID fall into the same batch. The explicit Commit
        // below is what makes a failure visible; the points stay in memory even then.
        if (storing)
            batch.emplace(*m_db);
        for (const glm::vec3& position : temps)
        {
            const ColorPoint point{position, m_autoCountColor, m_nextUniqueID};
            if (m_nextUniqueID < INT32_MAX)
                ++m_nextUniqueID;
            m_points.push_back(point);
            ++m_countMap[m_autoCountColor];
            ++m_totalCount;
            if (storing)
                StorePoint(point, voxelSize);
        }
        if (storing)
        {
            StoreUniqueID();
            if (!batch->Commit())
                Print(2, "The points of the automatic count could not be stored\n");
        }
        // The full list is sent on every report, so from k_reportLimit points on it is not sent
        // from here.
        if (m_points.size() < k_reportLimit)
            ReportToMultiplayer();
    }
    else
    {
        std::string key;
        if (MakeKey(k_lastTempPointsKey, key))
            m_db->SetVector(key, temps);
        m_lastTempPoints = temps;
    }
    std::lock_guard<std::mutex> lock(m_tempPointsMutex);
    m_drawTempPoints = false;
}

// Ends the choice between two results: the current temporary points stay, or the last ones replace
// them. Either way the last result is then forgotten in memory and in the store, so the copy has
// to happen before the clear.
void CountingPointManager::ChooseTempPointsList(bool keepCurrent)
{
    if (!keepCurrent)
    {
        std::lock_guard<std::mutex> lock(m_tempPointsMutex);
        m_tempPoints = m_lastTempPoints;
    }
    if (m_db && m_db->IsOpen())
        m_db->Delete(k_lastTempPointsKey);
    m_lastTempPoints.clear();
    m_drawLastTempPoints = false;
}

// Temporary points are tried first and matched by exact float equality, so the position must be
// the very value held in the list, as GetNearestProofPoint returns it. Only if none matches is the
// identifier used to remove a counted point.
void CountingPointManager::EraseProofPoint(const glm::vec3& position, int32_t uniqueID)
{
    bool wasTemp = false;
    {
        std::lock_guard<std::mutex> lock(m_tempPointsMutex);
        const auto temp = std::find(m_tempPoints.begin(), m_tempPoints.end(), position);
        if (temp != m_tempPoints.end())
        {
            m_tempPoints.erase(temp);
            wasTemp = true;
        }
    }
    if (wasTemp)
    {
        // Removing a temporary point takes back an addition instead of counting as a deletion,
        // since that point was never part of the stored count.
        if (CountProofreader* proofreader = MainProofreader())
            proofreader->RecordAddition(false);
        return;
    }
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->RecordDeletion(true);
    const auto found =
        std::find_if(m_points.begin(), m_points.end(), [&](const ColorPoint& p) { return p.uniqueID == uniqueID; });
    if (found == m_points.end())
        return;
    const int32_t color = found->color;
    m_points.erase(found);
    --m_totalCount;
    --m_countMap[color];
    if (StoringAllowed())
        DeleteStoredPoint(uniqueID);
}

// Removal and insertion happen under one lock, so a reader sees the point at its old or its new
// place but not missing. If no temporary point sits exactly at the old position, the new one is
// still added, which is how a position not yet in the list can enter it.
void CountingPointManager::MoveProofPoint(const glm::vec3& from, const glm::vec3& to)
{
    std::lock_guard<std::mutex> lock(m_tempPointsMutex);
    const auto temp = std::find(m_tempPoints.begin(), m_tempPoints.end(), from);
    if (temp != m_tempPoints.end())
        m_tempPoints.erase(temp);
    m_tempPoints.push_back(to);
}

// Returns a copy made under the lock, so callers can iterate without holding it. The mutex is not
// recursive: calling this or GetTempPointCount from code that already holds it would deadlock.
std::vector<glm::vec3> CountingPointManager::GetTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_tempPointsMutex);
    return m_tempPoints;
}

int32_t CountingPointManager::GetTempPointCount() const
{
    std::lock_guard<std::mutex> lock(m_tempPointsMutex);
    return static_cast<int32_t>(m_tempPoints.size());
}

CountingPointManager::ColorPoint CountingPointManager::GetNearestPoint(const glm::vec3& position) const
{
    float best = 1e12f;
    // Colour 9 and identifier -1 mark "nothing found", which happens with an empty list or when
    // all points are 1e12 or farther away. Callers should test these rather than the position,
    // because the origin is also a valid place.
    ColorPoint result{glm::vec3(0.0f), 9, -1};
    for (const ColorPoint& point : m_points)
    {
        const float distance = glm::length(point.position - position);
        if (distance < best)
        {
            best = distance;
            result = point;
        }
    }
    return result;
}

// Searches temporary and counted points together. Identifier -2 means a temporary point, which has
// no identifier of its own. Temporary points are visited first and the comparison is strict, so at
// equal distance the temporary one wins. With no points at all the result is -2 at the origin.
std::pair<int32_t, glm::vec3> CountingPointManager::GetNearestProofPoint(const glm::vec3& position) const
{
    float best = 1e12f;
    std::pair<int32_t, glm::vec3> result{-2, glm::vec3(0.0f)};
    for (const glm::vec3& temp : GetTempPoints())
    {
        const float distance = glm::length(temp - position);
        if (distance < best)
        {
            best = distance;
            result = {-2, temp};
        }
    }
    for (const ColorPoint& point : m_points)
    {
        const float distance = glm::length(point.position - position);
        if (distance < best)
        {
            best = distance;
            result = {point.uniqueID, point.position};
        }
    }
    return result;
}

// Sets only colours 0 to 6 to zero; entries for other colours survive, which is why InjectDB
// clears the map before calling this.
void CountingPointManager::ResetCountMap()
{
    for (int32_t id = 0; id <= 6; ++id)
        m_countMap[id] = 0;
}

// [SECTION] Flags and colours

void CountingPointManager::SetShowCount(bool show, std::pair<bool, bool> menusDirty)
{
    m_showCount = show;
    m_areMenusDirty = menusDirty;
}

void CountingPointManager::SetShowOutsideROI(bool show, std::pair<bool, bool> menusDirty)
{
    m_showOutsideROI = show;
    m_areMenusDirty = menusDirty;
}

void CountingPointManager::SetShowOutsideCutplanes(bool show, std::pair<bool, bool> menusDirty)
{
    m_showOutsideCutplanes = show;
    m_areMenusDirty = menusDirty;
}

void CountingPointManager::SetDrawLastTempPoints(bool draw)
{
    // The request is granted only when there is a last result to show and the setting allows it,
    // so the flag may stay false after a call with true.
    m_drawLastTempPoints = draw && !m_lastTempPoints.empty() && ConfigManager::GetBoolVariable("showLastCountResult");
}

bool CountingPointManager::GetDrawTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_tempPointsMutex);
    return m_drawTempPoints;
}

void CountingPointManager::SetDrawTempPoints(bool draw)
{
    std::lock_guard<std::mutex> lock(m_tempPointsMutex);
    m_drawTempPoints = draw;
}

bool CountingPointManager::GetColorVisible(int32_t color)
{
    return m_colorVisible[color];
}

glm::tvec3<int> CountingPointManager::GetColorByID(int32_t id)
{
    if (id < 0 || id > 7)
        return {0, 0, 0};
    const CountingColourEntry& entry = k_countingColours[id];
    return {entry.r, entry.g, entry.b};
}

std::string CountingPointManager::GetColorNameByID(int32_t id)
{
    if (id < 0 || id > 7)
        return "Error";
    return k_countingColours[id].name;
}

// Names are compared exactly, including case, and -1 means unknown. GetColorByID and
// GetColorNameByID accept that -1 and answer with black and "Error".
int32_t CountingPointManager::GetColorIDByName(const std::string& name)
{
    for (int32_t id = 0; id < 8; ++id)
        if (name == k_countingColours[id].name)
            return id;
    return -1;
}

// [SECTION] Proofreading sessions

void CountingPointManager::SetupProofreading()
{
    IAnnotatedProject* project = AnnotatedCurrent(m_core);
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (!proofreader)
        return;
    // Old regions are cleared before the box and the new regions are set, and the box goes in
    // before BuildRegions is called. Only points of visible colours inside the box are handed
    // over, so hiding a colour beforehand leaves it out of the regions.
    proofreader->ClearProofreading();
    // The drawn region of interest, else the project's own box.
    std::pair<glm::vec3, glm::vec3> box{glm::vec3(0.0f), glm::vec3(0.0f)};
    const ROIManager* roi = project->GetROIManager();
    if (roi && roi->GetIsRoiDrawn())
        box = {roi->GetMin(), roi->GetMax()};
    else if (ITransformation* transformation = project->GetTransformation())
    {
        const auto [a, b] = transformation->GetBoundingBox();
        // The two corners are sorted per axis because CountingOutsideBox needs the smaller value
        // first; with a swapped axis it would report every point as outside.
        box = {glm::min(a, b), glm::max(a, b)};
    }
    proofreader->SetBoundingBox(box.first, box.second);
    std::vector<glm::vec3> positions;
    for (const ColorPoint& point : m_points)
        if (GetColorVisible(point.color) && !CountingOutsideBox(point.position, box))
            positions.push_back(point.position);
    proofreader->BuildRegions(positions);
}

// Differs from ResumeProofreading only in opening a new session where the other restores the
// earlier one. Both make the temporary points visible, since these are what the user edits during
// the session.
void CountingPointManager::StartProofreading()
{
    m_state = 1;
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->StartSession();
    SetDrawTempPoints(true);
}

void CountingPointManager::ResumeProofreading()
{
    m_state = 1;
    if (CountProofreader* proofreader = MainProofreader())
        proofreader->RestoreSession();
    SetDrawTempPoints(true);
}

void CountingPointManager::StopProofreading()
{
    // Points placed during the session become counted ones before the session is finished and its
    // summary is stored. This also hides the temporary points.
    ClearTempPoints(true);
    m_state = 0;
    IAnnotatedProject* project = AnnotatedCurrent(m_core);
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
    {
        proofreader->FinishSession();
        const CountProofreader::SessionSummary summary = proofreader->GetLastSession();
        std::string key;
        if (StoringAllowed() && MakeKey(CountProofreader::k_sessionKey, key))
            m_db->PutSerialised(key, summary);
    }
    m_areMenusDirty = {true, true};
    // Brings the view back from the proofreading region: a drawn region of interest is shown
    // again, otherwise the octree gets the full bounding box, the ROI option is switched off and
    // the dense renderer's mask is set to the range 0 to 1. Each renderer is optional and skipped
    // if absent.
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (roi && roi->GetIsRoiDrawn())
        roi->SetShowRoi(true);
    else if (project)
    {
        std::pair<glm::vec3, glm::vec3> box{glm::vec3(0.0f), glm::vec3(0.0f)};
        if (ITransformation* transformation = project->GetTransformation())
        {
            const auto [a, b] = transformation->GetBoundingBox();
            box = {glm::min(a, b), glm::max(a, b)};
        }
        if (OctreeDriver* octree = project->GetOctree())
            octree->SetRoi(box.first, box.second);
        if (RenderSchemes* schemes = project->GetRenderSchemes())
            if (RenderSchemes::Render* render = schemes->GetCurrentRender())
                render->EnableOption("ROI", false, false);
        if (std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
            dvr->SetMaskedVolumeBox(glm::vec3(0.0f), glm::vec3(1.0f), true);
    }
    // Restarts the period in which Update prints the results of the session just ended.
    m_proofOutputTimer = 0.0f;
}

// [SECTION] Frame update

void CountingPointManager::TakeOverRoomState()
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world || !world->GetChanged())
        return;
    const StateSync::StateSlotTable& slots = world->GetSlots();
    // The slot is read into a copy, so m_points changes only once the list has been read and
    // filtered.
    std::vector<ColorPoint> points = m_points;
    if (slots.GetSlot(StateSync::Slot::CountingPoints, points))
    {
        // A peer's list replaces ours, but only with positions that can be drawn and stored.
        const size_t before = points.size();
        points.erase(std::remove_if(points.begin(), points.end(),
                                    [](const ColorPoint& p) { return !CountingText::Finite(p.position); }),
                     points.end());
        if (points.size() != before)
            Print(1, "%zu counting points from the room with positions that are not finite were dropped\n",
                  before - points.size());
        m_points = std::move(points);
    }
    std::map<int32_t, int32_t> colours;
    if (slots.GetSlot(StateSync::Slot::CountingPointColorMap, colours))
        for (const auto& [id, count] : colours)
            m_countMap[id] = count;
    m_totalCount = static_cast<int32_t>(m_points.size());

    // The identifier counter only ever moves up here, so that two participants don't hand out the
    // same one. With 10 here and 15 in the room, 15 is taken over; with 20 here, the room is told
    // 20. The upper limit keeps a huge value from using up the identifier range.
    const int32_t shared = world->Get(StateSync::Global::CountingPointUniqueID);
    if (shared > m_nextUniqueID)
    {
        if (shared < k_maxSharedUniqueID)
            m_nextUniqueID = shared;
        else
            Print(1, "The room's next counting-point identifier %d is refused (too large)\n", shared);
    }
    else if (shared < m_nextUniqueID)
    {
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
            client->UpdateCountingPointUniqueID(m_nextUniqueID);
    }
}

void CountingPointManager::Update(float seconds, IGeometryRenderer* renderer, IRoomText* room,
                                  IAnnotatedProject* project)
{
    if (m_proofOutputTimer < k_proofOutputSeconds)
        m_proofOutputTimer += seconds;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    // Results are printed outside a session only, for k_proofOutputSeconds after the timer was
    // reset or for as long as m_showLastProofOutput is set. This comes before the m_showCount
    // test, so hiding the points does not hide the results.
    if (m_state != 1 && (m_proofOutputTimer < k_proofOutputSeconds || m_showLastProofOutput) && proofreader)
        proofreader->PrintLastSessionResults(room);
    if (!m_showCount)
        return;
    TakeOverRoomState();
    if (!renderer)
        return;

    std::vector<glm::vec4> planes;
    if (IAnnotatedProject* voxelProject = AnnotatedVoxels(project))
        if (OctreeDriver* octree = voxelProject->GetOctree())
        {
            std::vector<glm::vec4> list = octree->GetCutPlaneList();
            // The list may be longer than the number of planes in use, so it is cut to that
            // number: six entries with a count of 2 leave the first two. A negative count is
            // raised to 0 before the cast, which would otherwise turn it into a huge size.
            const size_t count = static_cast<size_t>(std::max(0, octree->GetCutPlaneCount()));
            list.resize(std::min(list.size(), count));
            planes = std::move(list);
        }
    const float radius = ConfigManager::GetFloatVariable("radiusMultiplier") * m_defaultPointRadius;
    const bool proofreading = m_state == 1;
    std::pair<glm::vec3, glm::vec3> region{glm::vec3(0.0f), glm::vec3(0.0f)};
    if (proofreading && proofreader)
        region = proofreader->GetCurrentRegionBox();
    const bool showAllProofPoints = proofreading && ConfigManager::GetBoolVariable("showAllProofPoints");
    const bool cutPlanesFilter = !m_showOutsideCutplanes && !planes.empty();
    // A shown region of interest hides the points outside it unless they are asked for.
    const ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const bool roiFilter = roi && roi->GetShowRoi() && !m_showOutsideROI;
    const std::pair<glm::vec3, glm::vec3> roiBox =
        roi ? std::make_pair(glm::min(roi->GetMin(), roi->GetMax()), glm::max(roi->GetMin(), roi->GetMax()))
            : std::make_pair(glm::vec3(0.0f), glm::vec3(0.0f));

    if (!m_points.empty())
    {
        for (const ColorPoint& point : m_points)
        {
            // During proofreading, points beyond the current region are skipped, or drawn faintly
            // with alpha 25 if showAllProofPoints is set. Outside a session this is false for
            // every point and all are drawn opaque.
            const bool outside = proofreading && CountingOutsideBox(point.position, region);
            const int alpha = outside ? 25 : 255;
            if (roiFilter && CountingOutsideBox(point.position, roiBox))
                continue;
            if (cutPlanesFilter && CountingCutAway(point.position, planes))
                continue;
            if (!GetColorVisible(point.color))
                continue;
            if (outside && !showAllProofPoints)
                continue;
            const glm::tvec3<int> c = GetColorByID(point.color);
            renderer->AddVertex(point.position, radius, c.r, c.g, c.b, alpha);
        }
        renderer->EndPoints();
    }

    // The list is copied under the lock and drawn from the copy, so other threads can add points
    // while vertices are being submitted. An unset draw flag leaves the copy empty and skips the
    // block below.
    std::vector<glm::vec3> temps;
    {
        std::lock_guard<std::mutex> lock(m_tempPointsMutex);
        if (m_drawTempPoints)
            temps = m_tempPoints;
    }
    if (!temps.empty())
    {
        const glm::tvec3<int> c = GetColorByID(m_autoCountColor);
        for (const glm::vec3& position : temps)
        {
            if (cutPlanesFilter && CountingCutAway(position, planes))
                continue;
            if (roiFilter && CountingOutsideBox(position, roiBox))
                continue;
            // In a session temporary points have the colour they will get when committed;
            // otherwise they are magenta, to stand apart from counted points.
            if (proofreading)
            {
                const bool outside = CountingOutsideBox(position, region);
                if (outside && !showAllProofPoints)
                    continue;
                renderer->AddVertex(position, radius, c.r, c.g, c.b, outside ? 25 : 255);
            }
            else
                renderer->AddVertex(position, radius, 255, 0, 255, 255);
        }
        renderer->EndPoints();
    }

    // The last result is drawn in cyan and in full: cut planes, region of interest and
    // proofreading region are not applied to it.
    if (m_drawLastTempPoints)
    {
        for (const glm::vec3& position : m_lastTempPoints)
            renderer->AddVertex(position, radius, 0, 255, 255, 255);
        renderer->EndPoints();
    }
}
