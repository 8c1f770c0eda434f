/*
 * Keeps a map from time to whole world-state snapshots, samples it at a given time and makes the
 * sample the live world state. An edit changes the map in memory first and then goes to the
 * project's store. Draw is where playback happens: when the time differs from the last drawn one
 * it refreshes the cached camera poses and, after drawing them, calls Apply. The value -1 in
 * m_lastDrawnTime forces that refresh. Apply, the drawn poses and the inherited cameras all sample
 * through GetValueAt, so they agree on what the track holds at a time.
 */
#include "Scene/KeyFrames/WorldStateTrack.h"

#include <cmath>
#include <exception>

#include "Scene/Projects/SceneServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameDrawing.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"

namespace
{
const char* const k_worldStateTrackKey = "worldStateTrack";
constexpr float k_quarterTurn = 1.5707964f;

glm::mat4 HeadOf(const StateSync::WorldState& state) { return state.Get(StateSync::Global::HeadTransform, 0); }
} // namespace

// The order of the writes is the format: Parse reads the same fields in the same order, so a
// change here needs the same change there and makes stored tracks unreadable.
std::string WorldStateTrack::Serialise(const KeyFrames::SpanMap<KeyFrames::WorldStateKeyFrame>& frames)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Stream s(file, QVSerialisation::Stream::Direction::Writing);
    QVSerialisation::WriteInt(s, int32_t(frames.size()));
    for (const auto& [time, frame] : frames)
    {
        QVSerialisation::WriteInt(s, time);
        frame.state.Write(s);
        QVSerialisation::WriteInt(s, frame.duration);
    }
    // The length is passed explicitly because the bytes are binary: a zero byte would otherwise
    // end the string early.
    return std::string(file.GetPointerConst(), file.GetSize());
}

KeyFrames::SpanMap<KeyFrames::WorldStateKeyFrame> WorldStateTrack::Parse(const std::string& bytes)
{
    QV::FileHandle file(new QV::MemoryFile(bytes.data(), bytes.size()), {});
    QVSerialisation::Stream s(file, QVSerialisation::Stream::Direction::Reading);
    int32_t count = 0;
    QVSerialisation::ReadInt(s, count);
    KeyFrames::SpanMap<KeyFrames::WorldStateKeyFrame> frames;
    // A count of zero or less skips the loop and gives an empty track.
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t time = 0;
        KeyFrames::WorldStateKeyFrame frame;
        QVSerialisation::ReadInt(s, time);
        frame.state.Read(s);
        QVSerialisation::ReadInt(s, frame.duration);
        // Should a time occur twice in the bytes, the later entry replaces the earlier one.
        frames.insert_or_assign(time, std::move(frame));
    }
    return frames;
}

void WorldStateTrack::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    std::string key, bytes;
    if (!m_db.MakeExperimentKey(k_worldStateTrackKey, key) || !m_db.Get(key, bytes))
        return;
    try
    {
        // Parse fills a map of its own, so an exception leaves m_frames untouched; the assignment
        // happens only once everything has been read.
        m_frames = Parse(bytes);
        // Differs from any time from 0 up, so the next Draw rebuilds the poses and applies a
        // sample even if the time has not moved.
        m_lastDrawnTime = -1;
    }
    catch (const std::exception& error)
    {
        // The stored key frames stay in the store as they are: a later save of this track would replace them.
        Print(2, "The stored key frames cannot be read (%s); the key-frame track is left as it was.", error.what());
    }
}

void WorldStateTrack::Save()
{
    if (SaveHeld())
        return;
    std::string key;
    if (!m_db.MakeExperimentKey(k_worldStateTrackKey, key) || !m_db.Put(key, Serialise(m_frames)))
        Print(2, "The key frames could not be stored.");
}

glm::mat4 WorldStateTrack::InheritedHead(int32_t time, bool strictly) const
{
    // Also protects the lookup below, which dereferences an iterator and needs at least one key
    // frame.
    if (m_frames.empty())
        return HeadOf(StateSync::WorldState());
    // With key frames at 0, 1000 and 2000 and time 1000, lower_bound finds 1000 and the step back
    // gives 0, while upper_bound finds 2000 and the step back gives 1000.
    auto it = strictly ? m_frames.lower_bound(time) : m_frames.upper_bound(time);
    // Before the first key frame the first one's camera is taken.
    const int32_t at = it == m_frames.begin() ? it->first : std::prev(it)->first;
    return HeadOf(GetValueAt(at));
}

void WorldStateTrack::AddKeyFrame(int32_t time, int32_t duration, bool useCurrentHead)
{
    const StateSync::WorldState* live = m_core ? m_core->GetWorldState() : nullptr;
    KeyFrameManager* manager = m_core ? m_core->GetKeyFrameManager() : nullptr;
    StateSync::WorldState state = live ? live->Clone() : StateSync::WorldState();
    if (!useCurrentHead)
        state.Set(StateSync::Global::HeadTransform, 0, InheritedHead(time, false));
    else
        m_lastDrawnTime = -1;
    // A request for the previous camera overrides useCurrentHead and counts once: both paths below
    // clear it.
    if (manager && manager->GetUsePrevCamera())
    {
        // There is no earlier camera to take, so the request and the preview capture are cancelled
        // and no key frame is added or saved.
        if (m_frames.empty())
        {
            manager->SetUsePrevCamera(false);
            manager->SetIsCapturingPreview(false);
            return;
        }
        // The strict lookup skips a key frame already at this time: retaking the one at 1000 with
        // another at 0 takes the camera from 0, not from the one being retaken.
        state.Set(StateSync::Global::HeadTransform, 0, InheritedHead(time, true));
        manager->SetUsePrevCamera(false);
    }
    // Read before the state is moved into the map on the next line, after which it must not be
    // used.
    const glm::mat4 head = HeadOf(state);
    KeyFrames::PlaceValue(m_frames, time, duration, KeyFrames::WorldStateKeyFrame{std::move(state), duration});
    if (manager)
        manager->SetLastAddedCameraTransform(head);
    Save();
}

bool WorldStateTrack::MoveKeyFrame(int32_t from, int32_t to, int32_t duration)
{
    const bool moved = KeyFrames::MoveSpan(m_frames, from, to, duration);
    Save();
    return moved;
}

void WorldStateTrack::DeleteAllKeyFrames()
{
    m_frames.clear();
    m_lastDrawnTime = -1;
    if (m_db.IsOpen())
        m_db.Delete(k_worldStateTrackKey);
}

void WorldStateTrack::DeleteKeyFrame(int32_t time)
{
    const auto it = KeyFrames::FindSpan(m_frames, time);
    // A time without a match removes nothing, but the save and the redraw still follow.
    if (it != m_frames.end())
        m_frames.erase(it);
    Save();
    m_lastDrawnTime = -1;
}

StateSync::WorldState WorldStateTrack::GetValueAt(int32_t t) const
{
    if (m_frames.empty())
        return StateSync::WorldState();
    const auto n = KeyFrames::NeighboursAt(m_frames, t);
    if (!n.hasEnd)
        return n.start->second.state.Clone();
    if (!n.hasStart)
        return n.end->second.state.Clone();
    // The blend starts when the earlier key frame's duration ends, not at its time: with a start
    // at 1000 lasting 500 and an end at 3000 it runs from 1500 to 3000, so 2250 is halfway in
    // time. The outer neighbours shape the curve.
    if (KeyFrames::SplinesBetween(n.start->first, n.start->second.duration, n.end->first, t))
        return KeyFrames::InterpolateWorldState(n.start->first + n.start->second.duration, n.start->second.state,
                                                n.end->first, n.end->second.state, t, n.before->second.state,
                                                n.after->second.state);
    return n.start->second.state.Clone();
}

bool WorldStateTrack::HasSpinAt(int32_t t) const
{
    // The key frame GetValueAt takes the turn from, read in place: a sample copies a whole world state, and the
    // key-frame page asks this for every key frame whenever its time line is rebuilt.
    if (m_frames.empty())
        return false;
    // The choice below has to stay in step with GetValueAt. In a blended stretch the earlier key
    // frame counts only at its first moment: with a start at 1000 lasting 500, time 1500 reads the
    // start and 1501 already reads the end.
    const auto n = KeyFrames::NeighboursAt(m_frames, t);
    const StateSync::WorldState* source = nullptr;
    if (!n.hasEnd)
        source = &n.start->second.state;
    else if (!n.hasStart)
        source = &n.end->second.state;
    else if (KeyFrames::SplinesBetween(n.start->first, n.start->second.duration, n.end->first, t))
        source = t == n.start->first + n.start->second.duration ? &n.start->second.state : &n.end->second.state;
    else
        source = &n.start->second.state;
    return source->Get(StateSync::Global::RotationCount) > 0;
}

void WorldStateTrack::Apply(int32_t time)
{
    StateSync::WorldState* live = m_core ? m_core->GetWorldState() : nullptr;
    if (m_frames.empty() || !live)
        return;
    // Key frames belong to the open project: a sample never changes which projects are open (a key frame placed
    // while the project had no room name, opened by path, would otherwise close it).
    const std::string opened = live->GetOpenedProject();
    // Both names are copied out before the assignment below overwrites the whole live state.
    const std::string attached = live->GetAttachedProject();
    *live = GetValueAt(time);
    live->SetOpenedProject(opened);
    live->SetAttachedProject(attached);
    live->SetChanged(true);
    // The sample holds both projects' render settings, channels switched on the wrist among them: the projects
    // take them over on their next update.
    live->SetProjectSettingsReceived(true);
    // Taken after the assignment, so this is the sampled head and not the one the live state had
    // before.
    const KeyFrames::CameraValue head = KeyFrames::DecomposeTransform(HeadOf(*live));
    const KeyFrameManager* manager = m_core->GetKeyFrameManager();
    if (manager && (manager->GetIsCapturing() || manager->GetShouldStartCapture()))
        if (QV::Camera* camera = m_core->GetCamera())
        {
            // The head looks along its own negative z axis; the rotation turns that into a world
            // direction. Outside a capture the camera is left alone.
            camera->SetDirection(head.rotation * glm::vec3(0.0f, 0.0f, -1.0f));
            camera->SetPosition(head.position);
            const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
            const glm::vec3 d = camera->GetDirection();
            // For these panoramic modes the room's angle follows the heading in the x-y plane,
            // with +y as zero: direction (0, 1, 0) gives a quarter turn minus a quarter turn, so
            // 0, and (1, 0, 0) gives minus a quarter turn.
            QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
            // Straight up or down has no heading: the room keeps its turn.
            if (world && (mode == "Stereo 360" || mode == "Stereo 180" || mode == "Mono 360") &&
                (d.x != 0.0f || d.y != 0.0f))
                world->SetAngle(std::atan2(d.y, d.x) - k_quarterTurn);
        }
    if (VoxelProject* project = CurrentVoxelProject(m_core))
    {
        // Done with or without a capture, so the octree works from the sampled head position even
        // while the camera stays where it is.
        if (OctreeDriver* octree = project->GetOctree())
            octree->SetFakeHeadPosition(head.position);
        if (CutPlaneManager* cuts = project->GetCutPlaneManager())
            cuts->SetAreMenusDirty({true, true});
    }
}

void WorldStateTrack::Draw(int32_t time)
{
    // Each pose costs a sampled copy of a whole world state, so the poses are kept between draws
    // while the time stands still.
    if (time != m_lastDrawnTime)
    {
        m_poses.clear();
        for (const auto& [at, frame] : m_frames)
        {
            const KeyFrames::CameraValue pose = KeyFrames::DecomposeTransform(HeadOf(GetValueAt(at)));
            m_poses.emplace_back(pose.position, pose.rotation);
        }
        if (!m_frames.empty())
        {
            const KeyFrames::CameraValue current = KeyFrames::DecomposeTransform(HeadOf(GetValueAt(time)));
            m_currentPosition = current.position;
            m_currentRotation = current.rotation;
        }
    }
    // The labels count from 1 in time order.
    int n = 0;
    for (const auto& [position, rotation] : m_poses)
        KeyFrames::DrawCameraFrustum(m_core, position, rotation, {255, 255, 255}, std::to_string(++n));
    const KeyFrameManager* manager = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!m_poses.empty() && manager)
        if (const std::shared_ptr<QV::Texture> preview = manager->GetPreviewTexture())
            KeyFrames::DrawPreviewThumbnail(m_core, manager->GetLastAddedCameraTransform(), preview);
    if (!m_frames.empty())
        KeyFrames::DrawCameraFrustum(m_core, m_currentPosition, m_currentRotation, {230, 0, 0}, "");
    // Applied only when the time has changed; doing it on each draw would overwrite whatever the
    // user changes in the live state while the time stands still.
    if (time != m_lastDrawnTime && !m_frames.empty())
        Apply(time);
    // Set last, because both comparisons above need the time of the previous draw.
    m_lastDrawnTime = time;
}
