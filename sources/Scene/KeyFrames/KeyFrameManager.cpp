/*
 * Keeps the current time in milliseconds and brings the scene to it: one of two tracks is applied,
 * then the volume frame for that time is loaded. Update advances the time while a sequence plays,
 * and the time-line calls (SetTime, jumps, moves, deletions) set it directly. The camera track
 * drives the scene only during the introduction; otherwise the world-state track does. The same
 * object runs the pivot handle, the preview picture and the start of a movie, and flags shared
 * between these keep a preview from displacing a movie's receiver and keep the handle out of
 * captures.
 */
#include "Scene/KeyFrames/KeyFrameManager.h"

#include <algorithm>
#include <map>
#include <vector>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Scene/Projects/SceneServices.h"
#include "Media/SampleRate/AudioSampleRate.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "SceneObjects/InteractiveObject/RasterTexture.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/SafeName.h"
#include "Scene/Projects/BaseProject.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Texture/QVTexture.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Scene/Room/RoomManager.h"
#include "Framework/TaskManager/TaskManager.h"

namespace Constants
{
// The direction goes to the camera and the position to the room's transform, not both to the
// camera.
const glm::vec3 start_look_at_direction(0.0f, 1.0f, 0.0f);
const glm::vec3 start_monitor_mode_position(0.0f, -1.5f, 1.5f);
}

namespace
{
constexpr int k_headsetState = 2;

// The core must not be null here; a missing client counts as not connected.
bool IsSessionConnected(const SceneServices* core)
{
    const MultiplayerClient* client = core->GetMultiplayerClient();
    return client && client->GetState() == MultiplayerClient::Connected;
}

// Turns the room so that the camera looks along +y, and puts the bound project's top half a metre below the
// head (the headset's own height, for the headset that reports it, kept).
void FaceTheCamera(SceneServices* core, QV::VRWorldTransform& world, const QV::Camera& camera)
{
    // Must follow ResetPositionInRoom, because the top is measured in world space and would
    // otherwise belong to the old placement. Without a project or transformation it stays 0.
    float top = 0.0f;
    if (BaseProject* project = core->GetProject())
    {
        project->ResetPositionInRoom();
        if (const ITransformation* transformation = project->GetTransformation())
            top = transformation->TransformPositionToWorldSpace(transformation->GetBoundingBox().second).y;
    }
    const float height =
        DeviceChoice::StateOf(core) == k_headsetState ? world.GetPosition().z : 0.0f;

    // Only the horizontal part of the direction counts. A camera looking straight up or down has
    // none, and the room's angle is then left alone.
    glm::vec2 heading(camera.GetDirection().x, camera.GetDirection().y);
    if (glm::length(heading) > 0.0f)
    {
        heading = glm::normalize(heading);
        // The clamp keeps a rounding error just above 1 from making acos return NaN. The angle
        // lies between 0 and pi, so its sign has to be found separately.
        const float angle = std::acos(std::clamp(heading.y, -1.0f, 1.0f));
        // The sign that turns the heading onto +y.
        const glm::vec2 turned(heading.x * std::cos(angle) - heading.y * std::sin(angle),
                               heading.x * std::sin(angle) + heading.y * std::cos(angle));
        // Tries the positive turn and takes the negative one if it misses +y. Heading (1, 0) has
        // an angle of 90 degrees and turns to (0, 1), so the angle is added; heading (-1, 0) turns
        // to (0, -1), so it is subtracted.
        const bool positive = std::abs(turned.x) < 0.0001f && std::abs(turned.y - 1.0f) < 0.0001f;
        world.SetAngle(world.GetAngle() + (positive ? angle : -angle));
    }
    // The horizontal position is zeroed before the stored point is transformed, so the old offset
    // does not enter the new one. The angle must be set by then too. With a top of 0.4, y becomes
    // -stored.y - 0.9.
    world.SetPosition(glm::vec3(0.0f, 0.0f, height));
    const glm::vec3 stored = world.TransformStoredPoint();
    world.SetPosition(glm::vec3(-stored.x, -stored.y - (top + 0.5f), height));
}

// For a resolution of 2160 the sizes are 2160 x 2160, 4320 x 2160, 1080 x 2160 and, for every
// other mode, 3840 x 2160. The last multiplies before dividing, so 1080 gives exactly 1920.
glm::ivec2 CaptureSize()
{
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    const int r = ConfigManager::GetIntVariable("videoCaptureResolution");
    if (mode == "Stereo 360")
        return {r, r};
    if (mode == "Mono 360")
        return {2 * r, r};
    if (mode == "Stereo 180")
        return {r / 2, r};
    return {16 * r / 9, r};
}
} // namespace

// [SECTION] Construction and tracks

KeyFrameManager::KeyFrameManager(SceneServices* core)
    : m_core(core)
    , m_cameraTrack(std::make_shared<CameraValueTrack>(core))
    , m_worldStateTrack(std::make_shared<WorldStateTrack>(core))
    , m_rotationHandle(std::make_shared<InteractivePoint>())
    , m_self(std::make_shared<KeyFrameManager*>(this))
{
    m_rotationHandle->m_enabled = false;
    if (ObjectScene* scene = core ? core->GetObjectScene() : nullptr)
        scene->AddObject(m_rotationHandle, "Default");
}

// The object scene goes before the manager when Core ends: the handle is left to it.
KeyFrameManager::~KeyFrameManager()
{
    *m_self = nullptr;
}

void KeyFrameManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_worldStateTrack->InjectDB(db);
}

// Any other index gives null, which the callers that take an index from outside must test for.
std::shared_ptr<ITrack> KeyFrameManager::GetKeyFrameTrack(int index) const
{
    if (index == k_cameraTrack)
        return m_cameraTrack;
    if (index == k_worldStateTrack)
        return m_worldStateTrack;
    return nullptr;
}

// The cast gives both branches of the conditional a common type, as the two tracks are unrelated
// classes apart from their base.
ITrack* KeyFrameManager::PlayingTrack() const
{
    return m_playIntroSequence ? static_cast<ITrack*>(m_cameraTrack.get()) : m_worldStateTrack.get();
}

// [SECTION] Time

int32_t KeyFrameManager::GetEndTime() const
{
    // The camera path counts only while the introduction plays, so a movie of the user's key
    // frames is not stretched to the length of the path.
    int32_t end = std::max(0, m_worldStateTrack->GetEndTime());
    if (m_playIntroSequence)
        end = std::max(end, m_cameraTrack->GetEndTime());
    return end;
}

// The margin is 5 % of the total before the call, so the result depends on the previous one. From
// a total of 60000 the margin is 3000, and a time of 59000 with key frames ending at 20000 gives
// 62000, unless the minimum is larger.
void KeyFrameManager::RecomputeTotalTime()
{
    const int32_t margin = int32_t(float(m_totalTime) * 0.05f);
    m_totalTime = std::max({k_minimumTotalTime, m_time + margin, m_worldStateTrack->GetEndTime() + margin});
}

void KeyFrameManager::LoadVolumeFrame()
{
    VoxelProject* bound = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
    if (!bound)
        return;
    // The time is whole milliseconds, often cut down from a project's own frame time (frame / rate): a millisecond
    // more keeps such a time on the frame it came from instead of the one before.
    const double seconds = (double(m_time) + 1.0) * 0.001;
    VoxelProject* attached = m_core->GetAttachedProject();
    // Both projects wrap at the longer of the two series, which keeps them on a common cycle.
    const int32_t count = attached ? std::max(bound->GetFrameCount(), attached->GetFrameCount()) : bound->GetFrameCount();
    if (count <= 0)
        return;
    for (VoxelProject* project : {bound, attached})
    {
        if (!project)
            continue;
        // At 30 frames a second, frame 1 starts at 33.33 ms, stored as 33: (33 + 1) * 0.001 * 30
        // is 1.02, frame 1, where 33 alone would give 0.99, frame 0. With 10 and 4 frames, frame 6
        // is loaded in the longer project and skipped in the shorter.
        const int32_t frame = int32_t(double(project->GetFrameHzValue()) * seconds);
        // A project ignores a time point beyond its own.
        if (frame >= 0 && frame % count < project->GetFrameCount())
            project->LoadFrame(frame % count, true);
    }
}

// A negative time is ignored as a whole. Without apply the time and the volume frame change, but
// no track value reaches the scene.
void KeyFrameManager::SetTime(int32_t time, bool apply)
{
    if (time < 0)
        return;
    m_lastTime = m_time;
    m_time = time;
    RecomputeTotalTime();
    if (apply)
        PlayingTrack()->Apply(m_time);
    LoadVolumeFrame();
}

std::pair<int32_t, int32_t> KeyFrameManager::GetKeyFrameTime(int index) const
{
    const std::shared_ptr<ITrack> track = GetKeyFrameTrack(index);
    return track ? track->GetKeyFrameAt(m_time) : std::pair<int32_t, int32_t>(-1, -1);
}

void KeyFrameManager::DeleteCurrentKeyFrame(int index)
{
    if (const std::shared_ptr<ITrack> track = GetKeyFrameTrack(index))
        track->DeleteKeyFrame(m_time);
}

// Clears the user's track and the regions of interest, then goes to time 0 and applies it. The
// camera path is kept.
void KeyFrameManager::DeleteAllKeyFrames()
{
    m_worldStateTrack->DeleteAllKeyFrames();
    if (BaseProject* project = m_core ? m_core->GetProject() : nullptr)
        if (ROIManager* roi = project->GetROIManager())
            roi->ResetROI();
    m_lastTime = m_time;
    m_time = 0;
    RecomputeTotalTime();
    PlayingTrack()->Apply(0);
    LoadVolumeFrame();
}

// Jumps wrap round at both ends. With key frames at 0, 1000 and 2500 and the time at 1000, forward
// gives 2500 and back gives 0; forward from 2500 gives 0, and back from 0 gives 2500.
void KeyFrameManager::JumpTimeToKeyFrame(int index, bool forward)
{
    const std::shared_ptr<ITrack> track = GetKeyFrameTrack(index);
    if (!track)
        return;
    const std::map<int32_t, int32_t> frames = track->GetKeyFrames();
    if (frames.empty())
        return;
    int32_t target = forward ? frames.begin()->first : frames.rbegin()->first;
    if (forward)
    {
        // Strictly later here and strictly earlier below, so a key frame at the current time is
        // passed over and repeated jumps do not stick on it.
        if (const auto next = frames.upper_bound(m_time); next != frames.end())
            target = next->first;
    }
    else if (const auto at = frames.lower_bound(m_time); at != frames.begin())
        target = std::prev(at)->first;
    SetTime(target, true);
}

void KeyFrameManager::SetTimeAndMoveKeyFrame(int index, int32_t newTime)
{
    const std::shared_ptr<ITrack> track = GetKeyFrameTrack(index);
    if (!track)
        return;
    const auto [time, duration] = track->GetKeyFrameAt(m_time);
    // The shift is measured from the current time, not from the key frame's start. At time 1200
    // inside a key frame at 1000, a new time of 1700 shifts by 500 and puts the key frame at 1500.
    const int32_t delta = newTime - m_time;
    // The key frame and every later one move in one write of the track.
    const ITrack::SaveHold hold(*track);
    if (!track->MoveKeyFrame(time, time + delta, duration))
        return;
    if (newTime >= 0)
    {
        m_lastTime = m_time;
        m_time = newTime;
        RecomputeTotalTime();
        LoadVolumeFrame();
    }
    if (delta == 0)
        return;
    // The key frames after the moved one keep their spacing: the farthest moves first when they move later.
    std::vector<std::pair<int32_t, int32_t>> later;
    // Collected into a separate list before any of them moves, since the moves below change the
    // track's times.
    for (const auto& [at, span] : track->GetKeyFrames())
        if (at > time + delta)
            later.emplace_back(at, span);
    // MoveKeyFrame refuses to pass a neighbour. Shifting 3000 and 4000 by 1500, 3000 would have to
    // jump over 4000, so 4000 goes to 5500 first and 3000 then reaches 4500. For an earlier shift
    // the ascending order already clears the way.
    if (delta > 0)
        std::reverse(later.begin(), later.end());
    for (const auto& [at, span] : later)
        track->MoveKeyFrame(at, at + delta, span);
}

// Takes the live world state again into the key frame under the current time, keeping its start
// and duration. Outside every key frame, or with key frames inactive, nothing is written.
void KeyFrameManager::RefreshWorldStateKeyFrame()
{
    const auto [time, duration] = m_worldStateTrack->GetKeyFrameAt(m_time);
    if (m_areKeyFramesActive && time != -1)
        m_worldStateTrack->AddKeyFrame(time, duration, false);
}

// Unlike DeleteAllKeyFrames this applies nothing to the scene and loads no volume frame; it also
// stops the user's sequence and sets the total back to its minimum. The preview texture object is
// kept for reuse and only marked as not ready.
void KeyFrameManager::ResetUserKeyFrames()
{
    m_worldStateTrack->DeleteAllKeyFrames();
    m_totalTime = k_minimumTotalTime;
    m_playKeyFrameSequence = false;
    m_time = 0;
    m_menusDirty = {true, true};
    m_previewReady = false;
}

// Starting leaves the current time as it is. Stopping returns to time 0 and also makes key frames
// inactive, which halts all of Update.
void KeyFrameManager::SetPlayIntroSequence(bool play)
{
    m_playIntroSequence = play;
    if (play)
        m_areKeyFramesActive = true;
    else
    {
        m_time = 0;
        m_areKeyFramesActive = false;
    }
}

// Stopping rounds the time down to a tenth of a second, 1234 to 1200, and leaves key frames active
// so that they are still drawn.
void KeyFrameManager::SetPlayKeyFrameSequence(bool play)
{
    m_playKeyFrameSequence = play;
    if (play)
        m_areKeyFramesActive = true;
    else
        m_time -= m_time % 100;
}

// Marking either menu dirty also refreshes the total time; clearing both flags leaves it alone.
void KeyFrameManager::SetAreMenusDirty(bool first, bool second)
{
    m_menusDirty = {first, second};
    if (first || second)
        RecomputeTotalTime();
}

std::shared_ptr<QV::Texture> KeyFrameManager::GetPreviewTexture() const
{
    return m_previewReady ? m_previewTexture : nullptr;
}

// A null texture is accepted and withdraws the preview.
void KeyFrameManager::SetPreviewTexture(std::shared_ptr<QV::Texture> texture)
{
    m_previewTexture = std::move(texture);
    m_previewReady = m_previewTexture != nullptr;
}

void KeyFrameManager::RequestPreviewFrame()
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    // A movie requested or running keeps its receiver: replacing it would end the video.
    if (!capture || m_isCapturing || m_shouldStartCapture)
        return;
    // The callbacks may run after the manager is gone, so they hold a weak reference to a small
    // cell with its address instead of the address itself. The destructor sets the cell to null,
    // and the completion tests both the lock and the content before calling in.
    std::weak_ptr<KeyFrameManager*> self = m_self;
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::tvec2<int>(k_previewWidth, k_previewHeight), false, [self](Raster)
        {
            // The picture is the capture manager's last one; the worker's task only hands the upload back to
            // the frame thread.
            TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
                [self](std::function<void()>& completion)
                {
                    completion = [self]
                    {
                        if (const std::shared_ptr<KeyFrameManager*> alive = self.lock(); alive && *alive)
                            (*alive)->UploadPreviewTexture();
                    };
                }));
        }));
}

void KeyFrameManager::UploadPreviewTexture()
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    const Raster picture = capture ? capture->GetLastRaster() : Raster();
    // A missing picture or one in another format leaves the previous preview in place and its
    // ready flag unchanged.
    if (!picture.Valid() || picture.GetDataType() != Raster::RGB8)
        return;
    if (!m_previewTexture)
        m_previewTexture = QV::Texture::Create();
    if (!FillSRGBTexture(*m_previewTexture, picture, true))
        return;
    const glm::ivec3 size = picture.GetSize();
    m_previewTexture->Bind(0);
    // Rows of 3-byte pixels need not be a multiple of four bytes long, which the default alignment
    // of 4 would assume. That value is put back below for later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The frame: four bands along the edges of the preview's size, clipped to the picture (another receiver's
    // picture may have come last).
    std::vector<uint8_t> band(size_t(std::max(k_previewWidth, k_previewHeight)) * k_previewBorder * 3);
    for (size_t i = 0; i < band.size(); i += 3)
    {
        band[i] = 49;
        band[i + 1] = 100;
        band[i + 2] = 121;
    }
    const glm::ivec4 bands[] = {{0, 0, k_previewWidth, k_previewBorder},
                                {0, 0, k_previewBorder, k_previewHeight},
                                {0, k_previewHeight - k_previewBorder, k_previewWidth, k_previewBorder},
                                {k_previewWidth - k_previewBorder, 0, k_previewBorder, k_previewHeight}};
    for (const glm::ivec4& b : bands)
    {
        // A picture smaller than the band's offset gives a negative size here, and the test below
        // drops that band.
        const int w = std::min(b.z, size.x - b.x);
        const int h = std::min(b.w, size.y - b.y);
        if (w > 0 && h > 0)
            glTexSubImage2D(GL_TEXTURE_2D, 0, b.x, b.y, w, h, GL_RGB, GL_UNSIGNED_BYTE, band.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    m_previewTexture->Unbind();
    m_previewReady = true;
}

// [SECTION] The frame

void KeyFrameManager::Update(float seconds)
{
    // Inactive key frames stop everything below, the pivot handle included.
    if (!m_areKeyFramesActive)
        return;
    // Asked again in each frame while the preview is on; RequestPreviewFrame itself gives way to a
    // movie.
    if (m_isCapturingPreview)
        RequestPreviewFrame();
    const bool playing = m_playIntroSequence || m_playKeyFrameSequence;
    if (playing)
    {
        // Applied before the time advances, so the value at time 0 is shown at the start and after
        // each wrap.
        PlayingTrack()->Apply(m_time);
        const float step = seconds * 1000.0f + m_msFraction;
        m_time += int32_t(step);
        // Carries the part of a millisecond that the whole-number time cannot hold. Two frames of
        // 16.6 ms advance by 16 with 0.6 left, then by 17 (from 17.2) with 0.2 left; without the
        // carry playback would run slow.
        m_msFraction = step - float(int32_t(step));
        // During playback the user's key frames are drawn only for states with a virtual display,
        // and not during the introduction.
        if (!m_playIntroSequence &&
            DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(m_core)))
            m_worldStateTrack->Draw(m_time);
        // Past the end the sequence starts again.
        if (m_time > PlayingTrack()->GetEndTime())
            m_time = 0;
        // Runs after the wrap, so no volume frame is loaded for a time past the end.
        LoadVolumeFrame();
    }
    else if (!m_isCapturing && !m_isCapturingPreview && !m_shouldStartCapture)
        m_worldStateTrack->Draw(m_time);
    UpdateRotationHandle();
}

void KeyFrameManager::SetShowRotationHandle(bool show)
{
    m_showRotationHandle = show;
    m_rotationHandle->m_enabled = show;
}

// The handle's z axis in the project's object space, as a unit vector. The zero vector stands for
// no direction: no project, no placement, or a transform whose inverse gives nothing finite.
glm::vec3 KeyFrameManager::GetRotationDirection() const
{
    const BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement)
        return glm::vec3(0.0f);
    // The fourth component of 0 keeps the placement's translation out of the direction.
    const glm::vec4 axis(glm::vec3(m_rotationHandle->GetTransform()[2]), 0.0f);
    const glm::vec3 direction(glm::inverse(placement->GetTransform()) * axis);
    const float length = glm::length(direction);
    return length > 0.0f && std::isfinite(length) ? direction / length : glm::vec3(0.0f);
}

// Draws the handle, then settles who owns its pose. While held, the hand does; in the first frame
// after release the pose is published and recorded; in all other frames it is taken from the
// shared world state.
void KeyFrameManager::UpdateRotationHandle()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement)
        return;
    const glm::mat4 handle = m_rotationHandle->GetTransform();
    const glm::vec3 p(handle[3]);
    glm::vec3 axis(handle[2]);
    axis = glm::length(axis) > 0.0f ? glm::normalize(axis) : axis;
    // A handle matrix with NaN in it would spoil every vertex below, so the axis falls back to -z.
    if (std::isnan(axis.x))
        axis = glm::vec3(0.0f, 0.0f, -1.0f);
    const bool held = m_rotationHandle->m_held;
    IGeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (renderer && m_showRotationHandle && !m_isCapturing && !m_isCapturingPreview)
    {
        const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("Accent");
        const glm::ivec4 c(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f),
                           int(accent.a * 255.0f));
        // A larger orange point under the accent-coloured one marks a held handle.
        if (held)
            renderer->AddVertex(p, 0.007f, 255, 175, 0, 255);
        renderer->AddVertex(p, 0.005f, c.r, c.g, c.b, c.a);
        renderer->EndPoints();
        renderer->AddVertex(p, 0.002f, c.r, c.g, c.b, c.a);
        renderer->AddVertex(p + 0.05f * axis, 0.002f, c.r, c.g, c.b, c.a);
        renderer->EndLines();
        // The arrow head: it narrows from 0.007 to 0.0001 and reaches 0.005 past the end of the
        // 0.05 shaft.
        renderer->AddVertex(p + 0.04f * axis, 0.007f, c.r, c.g, c.b, c.a);
        renderer->AddVertex(p + 0.055f * axis, 0.0001f, c.r, c.g, c.b, c.a);
        renderer->EndCylinders();
        if (!m_handleLabel)
        {
            // Made at the first drawing: the manager is built before there are fonts or a GL context.
            TextEngine* text = TextEngine::GetInstance();
            LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
            if (text && labels)
            {
                const int style = text->GetStyleIndex("Large");
                {
                    const ScopedTextDPI labelDPI(*text, glm::ivec2(72)); // the label texture's
                    m_handleLabelSize = text->MeasureText("Pivot Point", style);
                }
                m_handleLabel = labels->GetLabelTexture("Pivot Point", glm::vec4(255.0f),
                                                        glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, &m_handleLabelSize,
                                                        false);
            }
        }
        // Still null if the text engine or label factory was not there; the next drawing then
        // tries again.
        if (m_handleLabel)
        {
            renderer->SetLabelTexture(m_handleLabel, m_handleLabelSize.x, m_handleLabelSize.y,
                                      m_handleLabelSize.x / 2, m_handleLabelSize.y / 2);
            renderer->AddVertex(p - 0.025f * axis, 0.00025f, 255, 255, 255, 255);
            renderer->EndBillboards();
        }
    }
    if (held)
    {
        // Returning here keeps the shared state from pulling the handle out of the user's hand.
        m_handleWasHeld = true;
        return;
    }
    StateSync::WorldState* world = m_core->GetWorldState();
    if (m_handleWasHeld)
    {
        m_handleWasHeld = false;
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        {
            // Sent in object space, so the pivot stays at the same place in the volume wherever
            // the room places it.
            client->UpdateRotationPoint(placement->TransformPositionToObjectSpace(p));
            client->UpdateRotationDirection(GetRotationDirection());
        }
        // Records the new pivot as a key frame of duration 0 at the current time. The return
        // leaves the handle where it was let go for this frame instead of reading the shared state
        // back at once.
        m_worldStateTrack->AddKeyFrame(m_time, 0, false);
        return;
    }
    if (!world)
        return;
    // The handle follows the shared spin point and direction.
    const glm::vec3 point = placement->TransformPositionToWorldSpace(world->Get(StateSync::Global::RotationPoint));
    glm::vec3 direction(placement->GetTransform() * glm::vec4(world->Get(StateSync::Global::RotationDirection), 0.0f));
    const float length = glm::length(direction);
    // The placement may scale, so the direction is normalised again; a zero or non-finite one
    // becomes +z, which keeps the matrix below valid.
    direction = length > 0.0f && std::isfinite(length) ? direction / length : glm::vec3(0.0f, 0.0f, 1.0f);
    // Turned first and moved second, so the handle rotates about its own point and not about the
    // room's origin.
    m_rotationHandle->SetTransform(glm::translate(glm::mat4(1.0f), point) *
                                   KeyFrames::RotationBetween(direction, glm::vec3(0.0f, 0.0f, 1.0f)));
}

// [SECTION] Capture quality

void KeyFrameManager::SaveStrideAndFoveation(VoxelProject* project)
{
    // Records the quality and foveation of one project and drops the quality to its minimum. Bound
    // and attached projects have separate slots, 0 and 1, so both can be saved at once. Pair each
    // call with RecoverStrideAndFoveation before the next for the same role: a second save would
    // record the lowered quality.
    if (!project)
        return;
    const size_t role = project->GetIsAttached() ? 1 : 0;
    RenderSchemes* schemes = project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (RenderSchemes::Render::FloatParameter* quality = render ? render->FindFloatParameter("Quality") : nullptr)
    {
        m_savedQuality[role] = quality->value;
        quality->value = quality->min;
    }
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock())
        m_savedFoveated[role] = renderer->GetFoveated();
}

void KeyFrameManager::RecoverStrideAndFoveation(VoxelProject* project)
{
    if (!project)
        return;
    const size_t role = project->GetIsAttached() ? 1 : 0;
    // -1 marks a slot with no saved quality. It is set again after the restore, so a repeated
    // recover does not overwrite a quality chosen since.
    if (m_savedQuality[role] != -1.0f)
    {
        RenderSchemes* schemes = project->GetRenderSchemes();
        RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
        if (RenderSchemes::Render::FloatParameter* quality = render ? render->FindFloatParameter("Quality") : nullptr)
            quality->value = m_savedQuality[role];
        m_savedQuality[role] = -1.0f;
    }
    if (const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock())
        renderer->SetFoveated(m_savedFoveated[role]);
}

// [SECTION] Camera and capture

void KeyFrameManager::ResetCameraTransformation()
{
    // The introduction ends even when one of the returns below leaves the camera and room
    // untouched.
    m_playIntroSequence = false;
    if (!m_core)
        return;
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    QV::Camera* camera = m_core->GetCamera();
    if (!world || !camera)
        return;
    const int state = DeviceChoice::StateOf(m_core);
    const bool startPose = !DeviceChoice::UsesVirtualDisplay(state) || state == DeviceChoice::k_spatialRealityDisplay;
    // In a connected session neither the room nor the camera is reset.
    if (IsSessionConnected(m_core))
        return;
    if (startPose)
    {
        world->SetAngle(0.0f);
        camera->SetDirection(Constants::start_look_at_direction);
        world->SetPosition(Constants::start_monitor_mode_position);
        return;
    }
    // Turning the room now would make the view jump in the movie or the studio camera's picture.
    if (m_isCapturing || m_core->GetStudioCameraOn())
        return;
    FaceTheCamera(m_core, *world, *camera);
}

// Sets up the movie but does not record it: the receiver is installed, the start is flagged and
// the time goes back to 0. Without a capture manager only the rounding of the time takes place.
void KeyFrameManager::RecordMP4()
{
    m_time -= m_time % 100;
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
        return;

    boost::filesystem::path path;
    if (const BaseProject* project = m_core->GetProject())
    {
        // The project's name becomes a folder, so it is reduced to a safe one first; if nothing is
        // left, the movie goes straight into the videos folder under its date and time.
        const std::string name = ProjectIO::ReduceToSafeName(project->GetProjectName());
        if (!name.empty())
            path /= name;
    }
    path /= QV::FileSystem::GenDateTimeSecStr();
    const std::string moviePath = QV::FileSystem::GetAbsolutePath(path, QV::Location::UserVideos).string();

    const glm::ivec2 size = CaptureSize();
    // The end time is fixed here, so later changes to the key frames do not alter the length
    // handed to the receiver.
    capture->SetReciever(std::make_shared<KeyFrameCaptureReceiver>(moviePath, glm::tvec2<int>(size),
                                                                   int(s_audioSampleRate.load()), GetEndTime(),
                                                                   capture->GetScene()));
    // From here RequestPreviewFrame leaves the receiver alone, even before the capture has begun.
    m_shouldStartCapture = true;
    // No key-frame frusta or handles in the movie.
    if (IGeometryRenderer* geometry = m_core->GetGeometryRenderer())
        geometry->Clear(false);
    m_lastTime = m_time;
    // Applies the first key-frame values and loads the matching volume frame before recording
    // starts.
    SetTime(0, true);
    if (RoomManager* room = m_core->GetRoom())
        room->SetProgressBarCancelAction(1);
}
