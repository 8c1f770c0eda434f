/*
 * Resets the view to a default that depends on the device, and sets up movie recordings.
 * ResetCameraTransformation chooses between a fixed start pose and FaceTheCamera, which turns and
 * shifts the world but leaves the camera alone. RecordMP4 only prepares: it builds the receiver
 * with path and size, raises m_shouldStartCapture for the capture manager and rewinds the
 * timeline.
 */
#include "KeyFrames/KeyFrameManager.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "Application/Core.h"
#include "Audio/AudioSampleRate.h"
#include "Capture/CaptureManager.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "ConfigSettings/ConfigManager.h"
#include "GeometryRenderer/IGeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/SafeName.h"
#include "Projects/BaseProject.h"
#include "Projects/DeviceChoiceState.h"
#include "Projects/ITransformation.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "QV/Scene/QVCamera.h"
#include "QV/VRWorldTransform.h"
#include "Room/RoomManager.h"

namespace Constants
{
const glm::vec3 start_look_at_direction(0.0f, 1.0f, 0.0f);
const glm::vec3 start_monitor_mode_position(0.0f, -1.5f, 1.5f);
}

namespace
{
constexpr int k_headsetState = 2;

bool IsConnected(const Core* core)
{
    const MultiplayerClient* client = core->GetMultiplayerClient();
    return client && client->GetState() == MultiplayerClient::Connected;
}

// Turns the room so that the camera looks along +y, and puts the bound project's top half a metre below the
// head (the headset's own height, for the headset that reports it, kept).
void FaceTheCamera(Core* core, QV::VRWorldTransform& world, const QV::Camera& camera)
{
    float top = 0.0f;
    if (BaseProject* project = core->GetProject())
    {
        // The project goes back to its place first, so that the box top is read where the project
        // will stand.
        project->ResetPositionInRoom();
        if (const ITransformation* transformation = project->GetTransformation())
            top = transformation->TransformPositionToWorldSpace(transformation->GetBoundingBox().second).y;
    }
    const float height = DeviceChoice::GetCurrentState(core) == k_headsetState ? world.GetPosition().z : 0.0f;

    glm::vec2 heading(camera.GetDirection().x, camera.GetDirection().y);
    // Looking straight up or down leaves no heading to normalise, so the angle then stays as it
    // is.
    if (glm::length(heading) > 0.0f)
    {
        heading = glm::normalize(heading);
        // acos gives the size of the turn but not its side, so the turn is tried: heading (1, 0)
        // with 90 degrees lands on (0, 1) and the angle is added; (-1, 0) lands on (0, -1) and it
        // is subtracted.
        const float angle = std::acos(std::clamp(heading.y, -1.0f, 1.0f));
        // The sign that turns the heading onto +y.
        const glm::vec2 turned(heading.x * std::cos(angle) - heading.y * std::sin(angle),
                               heading.x * std::sin(angle) + heading.y * std::cos(angle));
        const bool positive = std::abs(turned.x) < 0.0001f && std::abs(turned.y - 1.0f) < 0.0001f;
        world.SetAngle(world.GetAngle() + (positive ? angle : -angle));
    }
    // The stored point is read with the new angle and the world at the origin, so its negative is
    // the shift needed. A point at (1, 2) and a top of 1.5 give (-1, -4).
    world.SetPosition(glm::vec3(0.0f, 0.0f, height));
    const glm::vec3 stored = world.TransformStoredPoint();
    world.SetPosition(glm::vec3(-stored.x, -stored.y - (top + 0.5f), height));
}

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
    // Any other mode name ends here. Multiplying before dividing loses less to integer rounding:
    // 1000 gives 1777, where dividing first would give 1776.
    return {16 * r / 9, r};
}
} // namespace

void KeyFrameManager::ResetCameraTransformation()
{
    m_playIntroSequence = false;
    if (!m_core)
        return;
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    QV::Camera* camera = m_core->GetCamera();
    if (!world || !camera)
        return;
    const int state = DeviceChoice::GetCurrentState(m_core);
    const bool startPose = !DeviceChoice::UsesVirtualDisplay(state) || state == DeviceChoice::k_spatialRealityDisplay;
    if (IsConnected(m_core))
        return;
    if (startPose)
    {
        world->SetAngle(0.0f);
        camera->SetDirection(Constants::start_look_at_direction);
        world->SetPosition(Constants::start_monitor_mode_position);
        return;
    }
    // No studio camera in this engine yet: it is never enabled.
    if (m_isCapturing)
        return;
    FaceTheCamera(m_core, *world, *camera);
}

void KeyFrameManager::RecordMP4()
{
    // Rounds down to a full 100 ms, 1234 to 1200, before m_lastTime takes the value below.
    m_time -= m_time % 100;
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
        return;

    boost::filesystem::path path;
    if (const BaseProject* project = m_core->GetProject())
    {
        const std::string name = ProjectIO::ReduceToSafeName(project->GetProjectName());
        // A name that reduces to nothing adds no folder, and the movie goes straight into the
        // videos root.
        if (!name.empty())
            path /= name;
    }
    path /= QV::FileSystem::GenDateTimeSecStr();
    const std::string moviePath = QV::FileSystem::GetAbsolutePath(path, QV::Location::UserVideos).string();

    const glm::ivec2 size = CaptureSize();
    capture->SetReciever(std::make_shared<KeyFrameCaptureReceiver>(moviePath, glm::tvec2<int>(size),
                                                                   int(s_audioSampleRate.load()), GetEndTime(), m_core));
    // Raised after the receiver is set, because the flag lets the capture manager start, and the
    // receiver has to be in place by then.
    m_shouldStartCapture = true;
    // No key-frame frusta or handles in the movie.
    if (IGeometryRenderer* geometry = m_core->GetGeometryRenderer())
        geometry->Clear(false);
    m_lastTime = m_time;
    SetTime(0, true);
    if (RoomManager* room = m_core->GetRoom())
        room->SetProgressBarCancelAction(1);
}
