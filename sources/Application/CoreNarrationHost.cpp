/*
 * Narration audio plays through an AudioPlayer owned here, and converted audio is encoded by a
 * recorder also owned here; both exist from construction on, so their calls need no null check.
 * The microphone, strokes, camera, HUD and menus belong to Core and are looked up on each call,
 * which does nothing or returns a neutral value when one is absent. ShareInitialState sends a
 * client the starting state, reading the same world transform and camera that PlaceViewer writes.
 */
#include "Application/CoreNarrationHost.h"

#include <glm/gtc/matrix_transform.hpp>

#include "Application/Core.h"
#include "Application/HUD.h"
#include "Audio/AudioPlayer.h"
#include "Audio/AudioRecorder.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/DrawingManager/DrawingManager.h"
#include "KeyFrames/KeyFrameManager.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/BaseProject.h"
#include "Projects/Placement/ITransformation.h"
#include "QV/Scene/QVCamera.h"
#include "QV/VRWorldTransform.h"
#include "StateSync/WorldState.h"

CoreNarrationHost::CoreNarrationHost(Core* core)
    : m_core(core), m_audio(std::make_unique<AudioPlayer>(core)), m_conversionRecorder(std::make_unique<AudioRecorder>())
{
}

// Defined here because deleting the owned pointers needs the complete AudioPlayer and
// AudioRecorder types.
CoreNarrationHost::~CoreNarrationHost() = default;

StateSync::WorldState* CoreNarrationHost::GetWorldState()
{
    return m_core ? m_core->GetWorldState() : nullptr;
}

MultiplayerClient* CoreNarrationHost::GetClient()
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

int32_t CoreNarrationHost::GetBuildNumber() const
{
    return m_core ? m_core->GetBuildNumber() : 0;
}

void CoreNarrationHost::StartMicrophone(const std::string& pathWithoutExtension)
{
    // The microphone uses Core's recorder with a fixed format, apart from the conversion recorder,
    // whose format the caller picks.
    if (AudioRecorder* recorder = m_core ? m_core->GetAudioRecorder() : nullptr)
        recorder->StartRecording(pathWithoutExtension, 1);
}

void CoreNarrationHost::StopMicrophone()
{
    if (AudioRecorder* recorder = m_core ? m_core->GetAudioRecorder() : nullptr)
        recorder->StopRecording();
}

// A conversion runs as start, then EncodeConversionFrame for each block, then stop. Block lengths
// are in bytes, not samples: 480 samples of 16 bits are passed as 960.
void CoreNarrationHost::StartConversionRecorder(const std::string& pathWithoutExtension, int format)
{
    m_conversionRecorder->StartRecording(pathWithoutExtension, format);
}

void CoreNarrationHost::EncodeConversionFrame(const int16_t* samples, int byteCount)
{
    m_conversionRecorder->EncodeAudioFrame(samples, byteCount);
}

void CoreNarrationHost::StopConversionRecorder()
{
    m_conversionRecorder->StopRecording();
}

bool CoreNarrationHost::GetConversionRecorderIsRecording() const
{
    // Compared with 1 and not merely tested for nonzero, so any other value counts as not
    // recording.
    return m_conversionRecorder->GetIsRecording() == 1;
}

bool CoreNarrationHost::OpenAudio(const std::string& path)
{
    return m_audio->Open(path.c_str());
}

void CoreNarrationHost::CloseAudio()
{
    m_audio->Close();
}

bool CoreNarrationHost::GetAudioIsOpen() const
{
    return m_audio->GetIsOpen();
}

bool CoreNarrationHost::GetAudioIsPlaying() const
{
    return m_audio->GetIsPlaying();
}

void CoreNarrationHost::PlayAudio()
{
    m_audio->Play();
}

void CoreNarrationHost::PauseAudio()
{
    m_audio->Pause();
}

void CoreNarrationHost::SeekAudio(double seconds)
{
    m_audio->Seek(seconds);
}

void CoreNarrationHost::SetAudioSpeed(float speed)
{
    m_audio->SetPlaybackSpeed(speed);
}

void CoreNarrationHost::UpdateAudio(double dt)
{
    m_audio->Update(dt);
}

void CoreNarrationHost::ResetAudioSource()
{
    m_audio->ResetAudioSource();
}

NarrationFile::Strokes CoreNarrationHost::GetLocalStrokes()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    DrawingManager* drawing = project ? project->GetDrawingManager() : nullptr;
    // An empty result can mean an empty drawing or no project at all; the caller can't tell them
    // apart from it.
    return drawing ? drawing->GetLocalStrokes() : NarrationFile::Strokes();
}

void CoreNarrationHost::SetLocalStrokes(const NarrationFile::Strokes& strokes)
{
    // Strokes set while no project is open are dropped, not kept for the next one.
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (DrawingManager* drawing = project ? project->GetDrawingManager() : nullptr)
        drawing->SetLocalStrokes(strokes);
}

void CoreNarrationHost::MergeRemoteStrokes()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (DrawingManager* drawing = project ? project->GetDrawingManager() : nullptr)
        drawing->UpdateRemoteStrokes();
}

// The settings and the scene a recording begins with; the records made later carry every change.
void CoreNarrationHost::ShareInitialState(MultiplayerClient& client)
{
    if (!m_core)
        return;
    client.UpdateAvatarEmotion(uint8_t(ConfigManager::GetIntVariable("avatarEmotion")));
    client.UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
    client.UpdateSkyboxID(ConfigManager::GetIntVariable("skyboxID"));
    client.UpdateNarrationMenuState(0);
    client.UpdateRoomBrightnessValue(ConfigManager::GetFloatVariable("roomBrightness"));
    client.UpdateAutoBrightness(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    client.UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                                uint8_t(ConfigManager::GetIntVariable("avatarGlbVersion")), true);
    client.UpdateMeshCutDistance(ConfigManager::GetFloatVariable("surfaceCutOffset"));
    client.UpdateCutMeshes(ConfigManager::GetBoolVariable("cutMesh"));
    client.UpdateCutplaneAngleOffset(ConfigManager::GetFloatVariable("cutplaneAngleOffset"));
    client.UpdateUseHighestTagOpacity(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
    // A name goes out in both cases, a lone line feed standing for no open project. The transform
    // follows only when the project has one.
    if (BaseProject* project = m_core->GetProject())
    {
        client.UpdateOpenedProject(project->GetProjectName());
        if (ITransformation* transformation = project->GetTransformation())
            client.UpdateProjectTransform(transformation->GetTransform());
    }
    else
        client.UpdateOpenedProject("\n");
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    QV::Camera* camera = m_core->GetCamera();
    // Without a world transform the viewer starts at the origin, and without a camera it looks
    // along +Y, the same default GetCameraDirection returns.
    const glm::vec3 head = world ? world->TransformStoredPoint() : glm::vec3(0.0f);
    client.UpdateNarrationViewerPosition(head);
    client.UpdateNarrationViewerLookDirection(camera ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f));
    glm::mat4 headTransform = glm::translate(glm::mat4(1.0f), head);
    // The product applies the world matrix first and the head offset last. With an identity world
    // matrix and the head at (1, 2, 3), the origin maps to (1, 2, 3); without a world the result
    // is plain identity.
    if (world)
        headTransform = headTransform * world->GetMatrix();
    client.UpdateHeadTransform(headTransform);
}

// The raster arrives later through delivered. When there is no capture manager or it already has a
// receiver, the request is dropped and delivered never runs, so a caller must not depend on it.
void CoreNarrationHost::RequestThumbnail(bool seekThumbnail, glm::ivec2 size, std::function<void(Raster)> delivered)
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
        return;
    // Another capture (a video) keeps its receiver: a thumbnail is only a help for seeking.
    if (capture->HasCaptureReceiver())
        return;
    if (seekThumbnail)
        capture->SetIsSeekThumbnailCapture(true);
    else
        capture->SetIsThumbnailCapture(true);
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        glm::tvec2<int>(size.x, size.y), false, [capture, seekThumbnail, delivered](Raster raster)
        {
            // Clears the same flag that was set above, and does so first, so delivered runs with
            // the manager already out of that thumbnail mode.
            if (seekThumbnail)
                capture->SetIsSeekThumbnailCapture(false);
            else
                capture->SetIsThumbnailCapture(false);
            delivered(std::move(raster));
        }));
}

// Without a world transform nothing moves, not even the camera, whose position is derived from the
// world's eye point.
void CoreNarrationHost::PlaceViewer(const glm::vec3& position, const glm::vec3& look)
{
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!world)
        return;
    // Stopped first so that a running animation can't carry the viewer away from the position set
    // next.
    world->StopAnimation();
    world->SetAngle(0.0f);
    world->SetPosition(position);
    if (camera)
    {
        // A zero vector has no direction, so it leaves the current one in place.
        if (look != glm::vec3(0.0f))
            camera->SetDirection(look);
        // The eye point is read after SetPosition because it depends on the world transform just
        // changed. UpdateView comes last to take in both the new direction and the new position.
        camera->SetPosition(world->TransformEyePoint());
        camera->UpdateView();
    }
}

glm::vec3 CoreNarrationHost::GetCameraDirection() const
{
    const QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    return camera ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f);
}

bool CoreNarrationHost::GetIsCapturing() const
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    // Answers for the key frame manager's capture, not for thumbnails requested through
    // CaptureManager.
    return keyFrames && keyFrames->GetIsCapturing();
}

void CoreNarrationHost::ShowMessage(const std::string& text, int durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessage(text, durationMs, false);
}

void CoreNarrationHost::ShowLargeMessage(const std::string& text, int durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowLargeMessage(text, durationMs);
}

void CoreNarrationHost::ShowAvatarMirror(int durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowAvatarMirror(durationMs);
}

void CoreNarrationHost::DrawFade(float opacity)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->DrawFade(opacity);
}

void CoreNarrationHost::CloseMenus()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetIsMenuOpen(false, true);
}

void CoreNarrationHost::UpdateNarrationMenuState(uint16_t state)
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->UpdateNarrationMenuState(state);
}

void CoreNarrationHost::UpdatePlaybackSpeedLabel()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->UpdatePlaybackSpeed();
}

bool CoreNarrationHost::ShowSavePrompt(const std::string& message, const std::string& title,
                                       std::function<void()> cancel, std::function<void()> save)
{
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    // The callbacks follow the order of their labels, cancel before save; swapping one pair alone
    // would make the Save button cancel. False means that there are no menus or that ShowPrompt
    // declined, so neither callback should be counted on.
    return menus && menus->ShowPrompt(message, title, "Cancel", "Save", "", cancel, save, {});
}
