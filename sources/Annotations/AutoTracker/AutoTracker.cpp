/*
 * Keeps numbered, axis-aligned boxes, each tied to one frame, lets either hand reshape them by
 * corner and edge handles, stores them as small binary records and runs a tracking job over them.
 * Boxes come from the store through InjectDB or from AddBox; both end in CreateHandles, whose
 * hover callbacks note which handle each hand is on, and MoveCorner and MoveEdge act on that note.
 * The two moves change memory alone; SaveBox writes the record. PlaceHandles derives the handle
 * positions from a box's min and max, and the moves read those positions back, so any change to a
 * box must be followed by it.
 */
#include "Annotations/AutoTracker/AutoTracker.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "Annotations/AutoTracker/CuboidEdges.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Platform/ToolConsole.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"

namespace
{

// Index into the per-hand arrays: the right hand is 0, the left hand 1.
int HandIndex(bool rightHand)
{
    return rightHand ? 0 : 1;
}

// Bit 0 of the corner number picks max over min on x, bit 1 on y and bit 2 on z, so corner 5 is
// (max.x, min.y, max.z). MoveCorner builds corner numbers from the same bits, so both must change
// together.
glm::vec3 CornerOf(const glm::vec3& min, const glm::vec3& max, int corner)
{
    return glm::vec3((corner & 1) ? max.x : min.x, (corner & 2) ? max.y : min.y, (corner & 4) ? max.z : min.z);
}

// The box number at the end of a record key; false for a key whose last part is not a whole int.
bool BoxNumberOf(const std::string& key, int& number)
{
    // Only the text after the last colon counts; a key without a colon is read as a number from
    // its start.
    const std::string::size_type colon = key.rfind(':');
    const std::string text = colon == std::string::npos ? key : key.substr(colon + 1);
    // Eleven characters hold the largest int, ten digits, plus a sign.
    if (text.empty() || text.size() > 11)
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // A partly read text such as "12a" leaves end short of the last character. Where long has 64
    // bits, 99999999999 raises no ERANGE and is caught by the int limit instead; number stays
    // untouched on each failure.
    if (end != text.c_str() + text.size() || errno == ERANGE || value < 0 ||
        value > std::numeric_limits<int>::max())
        return false;
    number = static_cast<int>(value);
    return true;
}

// Six floats, min then max, take 24 bytes and the frame the last 4, in the machine's own byte
// order. InjectDB copies them out at the same offsets, so a change of layout here makes stored
// boxes unreadable there.
std::string EncodeRecord(const glm::vec3& min, const glm::vec3& max, int32_t frame)
{
    const float values[6] = {min.x, min.y, min.z, max.x, max.y, max.z};
    std::string bytes(AutoTracker::k_recordSize, '\0');
    std::memcpy(bytes.data(), values, sizeof values);
    std::memcpy(bytes.data() + sizeof values, &frame, sizeof frame);
    return bytes;
}

} // namespace

AutoTracker::AutoTracker(ManagerServices* core, bool attached)
    : m_core(core), m_attached(attached), m_handleScene(std::make_shared<ObjectScene>())
{
}

AutoTracker::~AutoTracker() = default;

// Looks the project up anew on each call, so callers take the pointer once per task and must
// handle null.
IAnnotatedProject* AutoTracker::Project() const
{
    if (!m_core)
        return nullptr;
    return m_attached ? AnnotatedAttached(m_core) : AnnotatedVoxels(AnnotatedBound(m_core));
}

// True in demo mode or during an active multiplayer session. Boxes can still be edited then, but
// the changes stay in memory.
bool AutoTracker::StoreLocked() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return true;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->IsActiveState();
}

// Used both to multiply on load and to divide on save, so a stored box comes back at the same
// place. Each axis falls back to 1 by itself, and a NaN size does so too because it fails the
// comparison.
glm::vec3 AutoTracker::VoxelSize() const
{
    const glm::vec3 size = AnnotationStore::VoxelSize(m_db);
    // A size that cannot divide gives whole voxels rather than infinities in the store.
    return glm::vec3(size.x > 0.0f ? size.x : 1.0f, size.y > 0.0f ? size.y : 1.0f, size.z > 0.0f ? size.z : 1.0f);
}

// Without a project or transformation there are no bounds and the point comes back unchanged. The
// two bounding corners are sorted per axis first, since glm::clamp needs its lower limit below the
// upper one.
glm::vec3 AutoTracker::Clamp(const glm::vec3& p) const
{
    const IAnnotatedProject* project = Project();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return p;
    const auto [a, b] = transformation->GetBoundingBox();
    return glm::clamp(p, glm::min(a, b), glm::max(a, b));
}

// Adds the stored boxes to those in memory: a box with the same number is overwritten, any other
// stays. All records are collected before the first box is built.
void AutoTracker::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    const glm::vec3 voxelSize = VoxelSize();
    // Records are the raw 28 bytes, not serialised strings: read them as they lie, in key order.
    std::map<std::string, std::string> records;
    for (ProjectIO::DBAccessor::PrefixIterator it(m_db, m_db.GetCurrentExperiment() + "::" + k_recordPrefix);
         it.Valid(); it.Next())
        records.emplace(it.GetKey(), it.GetValueBytes());
    for (const auto& [key, bytes] : records)
    {
        int number = 0;
        // Longer records are accepted and their extra bytes ignored; a shorter one would make the
        // copies below read past its end.
        if (!BoxNumberOf(key, number) || bytes.size() < k_recordSize)
        {
            Print(2, "Skipping the unreadable tracking box %s\n", key.c_str());
            continue;
        }
        float values[6];
        int32_t frame = 0;
        std::memcpy(values, bytes.data(), sizeof values);
        std::memcpy(&frame, bytes.data() + sizeof values, sizeof frame);
        BoundingBox& box = m_boundingBoxes[number];
        // Stored values are voxels: 20 at a voxel size of 0.5 becomes 10. Sorting the two corners
        // restores min <= max, on which the corner numbering depends.
        const glm::vec3 a = glm::vec3(values[0], values[1], values[2]) * voxelSize;
        const glm::vec3 b = glm::vec3(values[3], values[4], values[5]) * voxelSize;
        box.min = glm::min(a, b);
        box.max = glm::max(a, b);
        box.frame = frame;
        // Handles left from an earlier box of this number must go first, or the group would hold
        // two sets.
        m_handleScene->ClearGroup(std::to_string(number));
        CreateHandles(number);
    }
}

// The box must already be in the map, as at() throws otherwise. The callbacks hold a plain pointer
// to this tracker, so the points must not be hovered after it is gone. They store the box number
// rather than a reference to the box, and the move methods look it up again.
void AutoTracker::CreateHandles(int number)
{
    BoundingBox& box = m_boundingBoxes.at(number);
    const std::string group = std::to_string(number);
    for (int i = 0; i < 8; ++i)
    {
        auto point = std::make_shared<InteractivePoint>();
        point->SetHoverBeginCallback([this, number, i](bool rightHand) {
            m_hoveredCorner[HandIndex(rightHand)] = {number, i};
            // A hand holds either a corner or an edge; entering one kind clears the other, so a
            // late end callback of the old handle is not needed for that.
            m_hoveredEdge[HandIndex(rightHand)] = {-1, -1};
        });
        point->SetHoverEndCallback([this](bool rightHand) { m_hoveredCorner[HandIndex(rightHand)] = {-1, -1}; });
        box.corners[size_t(i)] = point;
        m_handleScene->AddObject(point, group);
    }
    for (int e = 0; e < 12; ++e)
    {
        auto point = std::make_shared<InteractivePoint>();
        point->SetHoverBeginCallback([this, number, e](bool rightHand) {
            m_hoveredEdge[HandIndex(rightHand)] = {number, e};
            m_hoveredCorner[HandIndex(rightHand)] = {-1, -1};
        });
        point->SetHoverEndCallback([this](bool rightHand) { m_hoveredEdge[HandIndex(rightHand)] = {-1, -1}; });
        box.edges[size_t(e)] = point;
        m_handleScene->AddObject(point, group);
    }
    PlaceHandles(box);
    const IAnnotatedProject* project = Project();
    // Handles can be grabbed only on the box's own frame; Update switches the groups when the
    // frame changes.
    m_handleScene->SetGroupEnabled(group, project && box.frame == project->GetCurrentFrameId());
}

// Corners go first because each edge handle is put halfway between the positions of its two corner
// handles.
void AutoTracker::PlaceHandles(BoundingBox& box)
{
    for (int i = 0; i < 8; ++i)
        if (box.corners[size_t(i)])
            box.corners[size_t(i)]->SetPositionAndRotation(CornerOf(box.min, box.max, i), glm::mat4(1.0f));
    for (const auto& [edge, ends] : k_cuboidEdges)
        if (box.edges[size_t(edge)] && box.corners[size_t(ends.first)] && box.corners[size_t(ends.second)])
            box.edges[size_t(edge)]->SetPositionAndRotation(
                0.5f * (box.corners[size_t(ends.first)]->m_position + box.corners[size_t(ends.second)]->m_position),
                glm::mat4(1.0f));
}

// Takes two opposite corners in any order and returns the new box's number, whether or not the
// record could be written.
int AutoTracker::AddBox(const glm::vec3& a, const glm::vec3& b)
{
    // The lowest free number is taken, so with boxes 0, 1 and 3 the new one is 2. Numbers of
    // removed boxes are therefore used again.
    int number = 0;
    while (m_boundingBoxes.count(number))
        ++number;
    const IAnnotatedProject* project = Project();
    BoundingBox& box = m_boundingBoxes[number];
    box.frame = project ? project->GetCurrentFrameId() : 0;

    glm::vec3 lo = Clamp(glm::min(a, b));
    glm::vec3 hi = Clamp(glm::max(a, b));
    // Boxes need some extent to be grabbed; it is enforced only where a face of the volume would cut it.
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (project && transformation)
    {
        const glm::vec3 stack = project->GetStackSize();
        // The square root of 0.0025 is 0.05, so the smallest extent is 5% of the stack's diagonal.
        const float m = std::sqrt(0.0025f * glm::dot(stack, stack));
        const auto [b0, b1] = transformation->GetBoundingBox();
        const glm::vec3 boxMin = glm::min(b0, b1);
        const glm::vec3 boxMax = glm::max(b0, b1);
        for (int axis = 0; axis < 3; ++axis)
        {
            if (!(hi[axis] - lo[axis] < m) && !std::isnan(hi[axis] - lo[axis]))
                continue;
            // With m = 5 and a volume from 0 to 100, a box from 98 to 100 gets lo = 95, and one
            // from 0 to 2 gets hi = 5. A small box from 50 to 51 meets neither case and keeps its
            // size.
            if (lo[axis] + m > boxMax[axis])
                lo[axis] = boxMax[axis] - m;
            else if (hi[axis] - m < boxMin[axis])
                hi[axis] = boxMin[axis] + m;
        }
    }
    // Where the volume itself is thinner than m, the step above pushes a side outside: on an axis
    // from 0 to 2 with m = 5, lo becomes -3 and is brought back to 0 here.
    box.min = Clamp(lo);
    box.max = Clamp(hi);
    CreateHandles(number);
    SaveBox(number);
    return number;
}

void AutoTracker::RemoveBox(int number)
{
    if (!m_boundingBoxes.erase(number))
        return;
    m_handleScene->ClearGroup(std::to_string(number));
    for (int hand = 0; hand < 2; ++hand)
    {
        // A hover note left behind would point to the next box that AddBox gives this number, and
        // a drag would then move that box.
        if (m_hoveredCorner[size_t(hand)].first == number)
            m_hoveredCorner[size_t(hand)] = {-1, -1};
        if (m_hoveredEdge[size_t(hand)].first == number)
            m_hoveredEdge[size_t(hand)] = {-1, -1};
    }
    if (!StoreLocked() && m_db.IsOpen())
        m_db.Delete(k_recordPrefix + std::to_string(number));
}

void AutoTracker::RemoveAllBoxes()
{
    // RemoveBox erases from the map, which would invalidate the iterator of a loop running over
    // it, so the numbers are copied first.
    std::vector<int> numbers;
    for (const auto& entry : m_boundingBoxes)
        numbers.push_back(entry.first);
    // Every box's record in one batch: a kill never leaves some of them.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    for (int number : numbers)
        RemoveBox(number);
    m_boundingBoxes.clear();
}

// Moves the corner this hand hovers to the target, which is also clamped for the caller. The three
// faces that meet at the corner follow, and the opposite corner stays. Does nothing when the hand
// is on no corner or the box is gone.
void AutoTracker::MoveCorner(glm::vec3& target, bool rightHand)
{
    target = Clamp(target);
    const int hand = HandIndex(rightHand);
    const auto [number, corner] = m_hoveredCorner[size_t(hand)];
    const auto found = m_boundingBoxes.find(number);
    if (number < 0 || corner < 0 || corner > 7 || found == m_boundingBoxes.end())
        return;
    BoundingBox& box = found->second;
    const glm::vec3 p = box.corners[size_t(corner)]->m_position;
    // Collects the number of the corner that lies at the target after the move, with a bit set on
    // each axis where it is the upper side.
    int now = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
        // An exact comparison, which holds as long as the handle stands where PlaceHandles put it.
        // Example: corner 0 of a box from 0 to 10 on x is dragged to 12; min.x becomes 12, above
        // max.x, so bit 0 is set and the hand moves on to corner 1. The swap below then gives 10
        // to 12.
        if (p[axis] == box.min[axis])
        {
            box.min[axis] = target[axis];
            if (target[axis] > box.max[axis])
                now |= 1 << axis;
        }
        else
        {
            box.max[axis] = target[axis];
            if (target[axis] > box.min[axis])
                now |= 1 << axis;
        }
    }
    if (now != corner)
    {
        // The drag crossed the opposite face: the hand now holds the corner on the other side, and the hover
        // state the object mover keeps must follow it.
        InteractivePoint& left = *box.corners[size_t(corner)];
        bool& leftMark = rightHand ? left.m_hoveredFirst : left.m_hoveredSecond;
        if (leftMark)
        {
            if (left.m_hoverEndCallback)
                left.m_hoverEndCallback(rightHand);
            leftMark = false;
        }
        // Must follow the end callback, which resets this hand's note to -1. It is set here
        // directly because the begin callback is skipped when the new corner is already marked.
        m_hoveredCorner[size_t(hand)] = {number, now};
        InteractivePoint& entered = *box.corners[size_t(now)];
        bool& enteredMark = rightHand ? entered.m_hoveredFirst : entered.m_hoveredSecond;
        if (!enteredMark)
        {
            if (entered.m_hoverBeginCallback)
                entered.m_hoverBeginCallback(rightHand);
            enteredMark = true;
        }
        // Kept aside because max is computed from both old values before min may be overwritten.
        const glm::vec3 lo = glm::min(box.min, box.max);
        box.max = glm::max(box.min, box.max);
        box.min = lo;
    }
    PlaceHandles(box);
}

// Shifts the whole box with the edge handle this hand hovers and keeps its size. The target is
// limited so that the box, not just the handle, stays inside the volume, and the caller sees the
// limited value.
void AutoTracker::MoveEdge(glm::vec3& target, bool rightHand)
{
    const auto [number, edge] = m_hoveredEdge[size_t(HandIndex(rightHand))];
    const auto found = m_boundingBoxes.find(number);
    if (number < 0 || edge < 0 || edge > 11 || found == m_boundingBoxes.end())
        return;
    BoundingBox& box = found->second;
    const std::pair<int, int>& ends = k_cuboidEdges.at(edge);
    const glm::vec3 c1 = box.corners[size_t(ends.first)]->m_position;
    const glm::vec3 c2 = box.corners[size_t(ends.second)]->m_position;
    const glm::vec3 size = box.max - box.min;
    const IAnnotatedProject* project = Project();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    for (int axis = 0; axis < 3; ++axis)
    {
        // down and up are the distances from the handle to the box's lower and upper faces on this
        // axis. For an edge along x, at min y and max z of a 10 x 4 x 2 box, they are -5 and 5 on
        // x, 0 and 4 on y, and -2 and 0 on z.
        const float lo = std::min(box.min[axis], box.max[axis]);
        float down = 0.0f;
        float up = 0.0f;
        const bool firstLow = c1[axis] == lo;
        const bool secondLow = c2[axis] == lo;
        if (firstLow && secondLow)
            up = size[axis];
        else if (!firstLow && !secondLow)
            down = -size[axis];
        else
        {
            down = -std::fabs(c1[axis] - c2[axis]) / 2.0f;
            up = std::fabs(c1[axis] - c2[axis]) / 2.0f;
        }
        if (!transformation)
            continue;
        const auto [b0, b1] = transformation->GetBoundingBox();
        const float low = std::min(b0[axis], b1[axis]);
        const float high = std::max(b0[axis], b1[axis]);
        // With up = 4 and a volume ending at 100, a target of 98 is pulled back to 96. The lower
        // limit is applied last, so it wins for a box larger than the volume.
        if (target[axis] + up > high)
            target[axis] = high - up;
        if (target[axis] + down < low)
            target[axis] = low - down;
    }
    // Measured from the handle's old position, so it must be taken before PlaceHandles moves the
    // handle.
    const glm::vec3 shift = target - box.edges[size_t(edge)]->m_position;
    box.min += shift;
    box.max += shift;
    PlaceHandles(box);
}

// False for an unknown number or a failed write. While the store is locked it returns true without
// writing, so true does not prove that a record exists.
bool AutoTracker::SaveBox(int number)
{
    const auto found = m_boundingBoxes.find(number);
    if (found == m_boundingBoxes.end())
        return false;
    if (StoreLocked())
        return true;
    const glm::vec3 voxelSize = VoxelSize();
    const BoundingBox& box = found->second;
    // The same experiment and prefix that InjectDB searches for, with the number last, where
    // BoxNumberOf looks for it.
    const std::string key = m_db.GetCurrentExperiment() + "::" + k_recordPrefix + std::to_string(number);
    if (m_db.Put(key, EncodeRecord(box.min / voxelSize, box.max / voxelSize, box.frame)))
        return true;
    Print(2, "The tracking box %d could not be stored\n", number);
    return false;
}

void AutoTracker::Update(IGeometryRenderer* renderer)
{
    // A pending save is done before the project check, so it goes through even when no project is
    // available; -1 means nothing is pending.
    if (m_boxToSave >= 0)
    {
        SaveBox(m_boxToSave);
        m_boxToSave = -1;
    }
    const IAnnotatedProject* project = Project();
    if (!project)
        return;
    const int frame = project->GetCurrentFrameId();
    if (frame != m_lastFrame)
    {
        for (const auto& [number, box] : m_boundingBoxes)
        {
            // The two frames differ here, so a box matches at most one of the tests; boxes on
            // other frames need no change.
            if (box.frame == m_lastFrame)
                m_handleScene->SetGroupEnabled(std::to_string(number), false);
            if (box.frame == frame)
                m_handleScene->SetGroupEnabled(std::to_string(number), true);
        }
        m_lastFrame = frame;
    }
    if (m_drawRequested && renderer)
    {
        const auto hovered = [this](int hand, int number, bool corner, int index) {
            const HandlePair pair = corner ? m_hoveredCorner[size_t(hand)] : m_hoveredEdge[size_t(hand)];
            return pair.first == number && pair.second == index;
        };
        // Hand 0 is tested first, so its removal mark decides the colour when both hands are on
        // one handle. Hovered handles are drawn larger, red when marked for removal and green
        // otherwise.
        const auto addHandle = [&](const InteractivePoint& point, int number, bool corner, int index) {
            for (int hand = 0; hand < 2; ++hand)
                if (hovered(hand, number, corner, index))
                {
                    if (m_removalMark[size_t(hand)])
                        renderer->AddVertex(point.m_position, 0.0075f, 160, 10, 10, 255);
                    else
                        renderer->AddVertex(point.m_position, 0.0075f, 25, 235, 15, 255);
                    return;
                }
            renderer->AddVertex(point.m_position, 0.005f, 158, 43, 17, 255);
        };
        for (const auto& [number, box] : m_boundingBoxes)
        {
            // Boxes of other frames appear as a faint outline without handles, matching their
            // disabled groups.
            if (box.frame != frame)
            {
                renderer->DrawWireBox(box.min, box.max, glm::mat4(1.0f), -1.0f, 0.002f, glm::ivec4(10, 160, 10, 50));
                continue;
            }
            renderer->DrawWireBox(box.min, box.max, glm::mat4(1.0f), -1.0f, 0.002f, glm::ivec4(10, 160, 10, 255));
            for (int i = 0; i < 8; ++i)
                if (box.corners[size_t(i)])
                    addHandle(*box.corners[size_t(i)], number, true, i);
            for (int e = 0; e < 12; ++e)
                if (box.edges[size_t(e)])
                    addHandle(*box.edges[size_t(e)], number, false, e);
            renderer->EndSpheres();
        }
    }
    // A request lasts for one update and must be made again for the next drawing; the early return
    // without a project leaves it standing.
    m_drawRequested = false;
}

// Goes through the boxes in number order, with every handle disabled for the duration, and finally
// enables those of the current frame again. One failed box does not stop the rest.
void AutoTracker::RunTracking(int inferenceChannel)
{
    for (const auto& entry : m_boundingBoxes)
        m_handleScene->SetGroupEnabled(std::to_string(entry.first), false);
    if (m_hooks.stopPlayback)
        m_hooks.stopPlayback();
    // The application's windows make way for the job's progress until the last box is done.
    Platform::ToolConsole::Show();
    PrintFuncConsole("The Auto Tracker is now working to track the bounding boxes. The GUI window is hidden, but "
                     "Tessaly is still running!\n");
    PrintFuncConsole("When the prediction has finished, the GUI window will reopen. Please do not close this "
                     "console window.\n");
    const float lambda = ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA");
    const std::string helper = Platform::GetPythonToolScriptPath(k_helperFolder, k_helperScript);
    std::error_code missing;
    // The error_code overload does not throw; a path that cannot be examined counts as not
    // installed.
    const bool installed = !helper.empty() && std::filesystem::is_regular_file(helper, missing);
    if (!installed && !m_boundingBoxes.empty())
    {
        PrintFuncConsole("\nNo tracking model is installed (%s).", helper.c_str());
        NotificationMessage("No tracking model is installed.");
    }
    // One deadline covers all boxes, so time spent on the first is missing for the later ones. The
    // steady clock keeps it unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + m_helperLimits.deadline;
    const int count = int(m_boundingBoxes.size());
    int failures = 0;
    for (const auto& [number, box] : m_boundingBoxes)
    {
        const glm::vec3 size = box.max - box.min;
        // A box that is flat on any axis is skipped and not counted as a failure.
        if (size.x <= 1.1920929e-7f || size.y <= 1.1920929e-7f || size.z <= 1.1920929e-7f)
        {
            PrintFuncConsole("\nSkipping tracking of box %d/%d because one or more if its dimensions are zero.",
                             number + 1, count);
            continue;
        }
        PrintFuncConsole("\nStarting tracking of box %d/%d", number + 1, count);
        if (installed && !TrackBox(number, box, inferenceChannel, lambda, deadline))
            ++failures;
        // Called after each box that was not skipped, even when its tracking failed or no model is
        // installed.
        if (m_hooks.reloadTracks)
            m_hooks.reloadTracks();
    }
    Platform::ToolConsole::Hide();
    if (failures > 0)
        NotificationMessage("Tracking failed for %d of the boxes; their tracks were not stored.", failures);
    const IAnnotatedProject* project = Project();
    // The frame is asked for again after the job rather than remembered from before it; without a
    // project, the last one Update saw is used.
    const int frame = project ? project->GetCurrentFrameId() : m_lastFrame;
    for (const auto& [number, box] : m_boundingBoxes)
        if (box.frame == frame)
            m_handleScene->SetGroupEnabled(std::to_string(number), true);
    m_menuRefresh = {true, true};
}
