/*
 * Runs a camera that hovers in the scene, looks at a focus point and shows its picture on a mirror
 * panel. Switching it on hands a receiver to the capture manager; Update then works out focus,
 * pose, the presenter's head and the panel once a frame, and UploadPicture moves the last captured
 * raster into the panel's texture. Movie capture, narration and the multiplayer connection decide
 * which head is used and whether the pose may move. The recorded position and focus follow the
 * live ones until a recording starts and then hold still. Many services are looked up through the
 * core at each use and may be null, in which case their step is skipped.
 */
#include "Studio/DroneCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <epoxy/gl.h>

#include "Studio/StudioServices.h"
#include "Audio/AudioScene.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/Raster.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
bool DroneIsNaN(const glm::vec3& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// The carrying basis: columns right' = (F.y, -F.x, 0), forward, up; the identity when forward is vertical.
glm::mat4 DroneCarryBasis(const glm::vec3& position, const glm::vec3& focus)
{
    const glm::vec3 f = glm::normalize(focus - position);
    // A vertical f leaves (0, 0, 0) to normalize, which yields NaN, as does a focus equal to the
    // position; the test below catches both.
    const glm::vec3 r = glm::normalize(glm::vec3(f.y, -f.x, 0.0f));
    if (DroneIsNaN(r) || DroneIsNaN(f))
        return glm::mat4(1.0f);
    // For f = (0, 1, 0), r is (1, 0, 0) and u is (0, 0, -1). The direction of u cancels out when
    // CarriedAlong multiplies one such basis by the inverse of another.
    const glm::vec3 u = glm::normalize(glm::cross(f, r));
    return glm::mat4(glm::vec4(r, 0.0f), glm::vec4(f, 0.0f), glm::vec4(u, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}
} // namespace

DroneCamera::DroneCamera(StudioServices* core) : m_core(core)
{
    m_position = ConfigManager::GetVec3Variable("lastDronePosition");
    // Starts equal to the live position, so a recording that already runs at the first update
    // holds the camera here and not at an unset point.
    m_recordedPosition = m_position;
    if (m_core && m_core->HasGraphics())
    {
        QV::ModelLoader loader;
        loader.SetMaterialFactory(m_core->GetMaterialFactory());
        m_model.reset(loader.Load("models/DroneCamera/CameraModel.bdae", false));
        if (m_model)
        {
            m_model->BuildMeshes(true);
            // Hidden until an Update finds the camera enabled and the viewer not near.
            m_model->m_visible = false;
        }
    }
    if (ImageRender* panels = m_core ? m_core->GetImageRender() : nullptr)
    {
        auto panel = std::make_shared<ImagePanel>();
        // Kind 2 is the only link to this panel: no pointer is kept, and GetMirrorPanel finds it
        // again by that number.
        panel->SetKind(2);
        panel->SetTexture(std::make_shared<QV::Texture>(), glm::vec2(0.0f));
        panel->SetInteractive(false);
        panels->AddPanel(panel);
    }
}

DroneCamera::~DroneCamera()
{
    // Written under the key that the constructor reads, so the next camera starts where this one
    // ended.
    ConfigManager::SetVec3Variable("lastDronePosition", m_position);
    ConfigManager::SaveConfig();
    m_picture.Release();
    m_receiver.reset();
}

// Asks the panel list afresh at each call, so a panel that has been removed gives null instead of
// a stale object. With several of the kind, the first counts.
std::shared_ptr<ImagePanel> DroneCamera::GetMirrorPanel() const
{
    ImageRender* panels = m_core ? m_core->GetImageRender() : nullptr;
    if (!panels)
        return nullptr;
    const std::vector<ImageRender::Entry> mirrors = panels->GetPanelsOfKind(2);
    return mirrors.empty() ? nullptr : mirrors.front().second;
}

bool DroneCamera::MovieCaptureRuns() const
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing();
}

// Without a player the state reads as Idle, so callers need no separate null case.
int DroneCamera::NarrationState() const
{
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    return narration ? int(narration->GetState()) : int(NarrationPlayer::Idle);
}

bool DroneCamera::ClientConnected() const
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->GetState() == MultiplayerClient::Connected;
}

bool DroneCamera::HeadsetInUse() const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector && selector->ShouldUseVirtualDisplay();
}

void DroneCamera::SetDroneEnabled(bool on)
{
    if (on == m_enabled)
        return;
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (on)
    {
        // Refused while a movie is captured: the movie's receiver stays in place and m_enabled
        // stays false.
        if (MovieCaptureRuns())
            return;
        // Before any window size is known the picture has the fallback size, not none.
        glm::tvec2<int> size(m_captureSize.m_windowWidth, m_captureSize.m_windowHeight);
        if (size.x <= 0 || size.y <= 0)
            size = {k_fallbackWidth, k_fallbackHeight};
        m_receiver = std::make_shared<DroneCameraCaptureReceiver>(size);
        if (capture)
            capture->SetReciever(m_receiver);
        m_enabled = true;
        return;
    }
    m_enabled = false;
    // During a movie capture the receiver is left alone, since clearing it would cut off the
    // capture.
    if (capture && !MovieCaptureRuns())
        capture->SetReciever(nullptr);
}

// Sets the focus at once, so GetTransform is right even before the next Update. In mode 1 without
// a project or its transformation the old focus stays; every other mode takes the viewer's eye
// point.
void DroneCamera::SetFocusMode(int mode)
{
    m_focusMode = mode;
    if (mode == 1)
    {
        const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
        if (project && project->GetTransformation())
            m_focus = project->GetTransformation()->TransformPositionToWorldSpace(glm::vec3(0.0f));
        return;
    }
    if (const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr)
        m_focus = world->TransformEyePoint();
}

// Turns the point's offset from the camera by the rotation between the two looks at the focus,
// keeping its distance. With the focus at the origin, a move from (0, -2, 0) to (2, 0, 0) is a
// quarter turn about z: the point (1, -2, 0) has the offset (1, 0, 0), which becomes (0, 1, 0), so
// the result is (2, 1, 0).
glm::vec3 DroneCamera::CarriedAlong(const glm::vec3& from, const glm::vec3& to, const glm::vec3& focus,
                                     const glm::vec3& point)
{
    const glm::vec3 offset = point - from;
    const float distance = glm::length(offset);
    if (distance == 0.0f)
        return to;
    const glm::mat4 turn = DroneCarryBasis(to, focus) * glm::inverse(DroneCarryBasis(from, focus));
    const glm::vec3 direction(turn * glm::vec4(offset, 0.0f));
    const float length = glm::length(direction);
    // Written as a negated comparison so that a NaN length also lands here; the point then moves
    // along without turning.
    if (!(length > 0.0f) || DroneIsNaN(direction))
        return to + offset;
    return to + direction / length * distance;
}

void DroneCamera::SetDronePosition(const glm::vec3& position)
{
    if (m_carried)
    {
        // Must run before m_position is overwritten, because the turn is measured from the old
        // position to the new one.
        const glm::vec3 point = m_carried->get();
        m_carried->set(CarriedAlong(m_position, position, m_focus, point));
    }
    m_position = position;
}

// Builds a right-handed frame with z as the world's up. From the origin towards (0, 2, 0) the
// columns are (-1, 0, 0), (0, 0, 1) and (0, 1, 0), with the position as the translation.
glm::mat4 DroneCamera::LookFrame(const glm::vec3& position, const glm::vec3& focus)
{
    const glm::vec3 f = glm::normalize(focus - position);
    const glm::vec3 r = glm::normalize(glm::vec3(-f.y, f.x, 0.0f));
    const glm::vec3 u = glm::normalize(glm::cross(f, r));
    return glm::mat4(glm::vec4(r, 0.0f), glm::vec4(u, 0.0f), glm::vec4(f, 0.0f), glm::vec4(position, 1.0f));
}

glm::mat4 DroneCamera::GetTransform() const { return LookFrame(m_position, m_focus); }

// Only stores the size. The receiver gets it in the next Update that runs while the camera is
// enabled; until then the flag stays set.
void DroneCamera::SetCaptureSize(const QV::ScreenBufferSizes& size)
{
    m_captureSize = size;
    m_captureSizeChanged = true;
}

void DroneCamera::Update()
{
    // Read once, so that the whole update works with one answer.
    const bool capturing = MovieCaptureRuns();
    const std::shared_ptr<ImagePanel> panel = GetMirrorPanel();
    // 1. What shows before anything else is known: the model and the mirror follow the switch.
    m_modelVisible = m_enabled && !m_viewerNear;
    if (m_model)
        m_model->m_visible = m_modelVisible;
    if (panel)
        panel->SetVisible(m_enabled && !capturing);
    m_drawAvatarMesh = false;

    // 2. A requested switch-on takes the whole frame.
    if (m_enableRequested)
    {
        SetDroneEnabled(true);
        // Cleared even when SetDroneEnabled refuses, so a request made during a movie capture is
        // dropped, not retried. After a successful one the model and mirror appear from the next
        // update on, as their visibility was set above.
        m_enableRequested = false;
        return;
    }
    if (!m_enabled)
        return;

    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (project && project->GetOctree())
        project->GetOctree()->SetFakeHeadPosition(m_position);

    if (m_captureSizeChanged)
    {
        // Either side being 0 replaces both, so the picture never gets a mix of a real width and a
        // fallback height.
        if (m_captureSize.m_windowHeight == 0 || m_captureSize.m_windowWidth == 0)
        {
            m_captureSize.m_windowWidth = m_captureSize.m_framebufferWidth = k_fallbackWidth;
            m_captureSize.m_windowHeight = m_captureSize.m_framebufferHeight = k_fallbackHeight;
        }
        if (auto* receiver = dynamic_cast<DroneCameraCaptureReceiver*>(m_receiver.get()))
            receiver->SetSize({m_captureSize.m_windowWidth, m_captureSize.m_windowHeight});
        m_captureSizeChanged = false;
    }

    // The focus point: the project's origin, or the head being filmed.
    const int narration = NarrationState();
    const bool plays = narration == NarrationPlayer::Playing;
    const bool recording = narration == NarrationPlayer::Recording;
    const bool connected = ClientConnected();
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
    // In an offline playback the head comes from slot 0 of the shared state, whose fourth column
    // is its position. When connected, the viewer's own head is used even while a narration plays.
    const bool recordedHead = plays && !connected && state;
    const glm::vec3 viewerHead = world ? world->TransformStoredPoint() : glm::vec3(0.0f);
    const glm::vec3 head =
        recordedHead ? glm::vec3(state->Get(StateSync::Global::HeadTransform, 0)[3]) : viewerHead;
    if (m_focusMode == 1)
    {
        if (project && project->GetTransformation())
            m_focus = project->GetTransformation()->TransformPositionToWorldSpace(glm::vec3(0.0f));
    }
    else
        m_focus = head;

    // While a narration is recorded the camera stays where recording found it.
    if (recording)
        m_position = m_recordedPosition;
    else
    {
        m_recordedFocus = m_focus;
        m_recordedPosition = m_position;
    }

    const glm::mat4 frame = GetTransform();
    const glm::vec3 right(frame[0]), up(frame[1]), forward(frame[2]);
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    // Offline playback moves the camera and the model even under movie capture; otherwise both a
    // capture and a recording leave the model's matrix as it was.
    if ((plays && !connected) || (!capturing && !recording))
    {
        if (HeadsetInUse() && camera)
        {
            camera->SetPosition(m_position);
            camera->SetDirection(glm::normalize(m_focus - m_position));
        }
        if (m_model)
        {
            m_model->SetLocalMatrix(frame);
            m_model->MarkDirty();
        }
    }
    else if (HeadsetInUse() && camera)
    {
        // During a recording this is the held pose, although m_focus may go on following the head.
        // In a capture without a recording the pair was refreshed above, so the camera still gets
        // the current pose.
        camera->SetPosition(m_recordedPosition);
        camera->SetDirection(glm::normalize(m_recordedFocus - m_recordedPosition));
    }

    // Decides the mirror in this update and the model in the next. In offline playback it measures
    // from the recorded head, not the viewer's.
    m_viewerNear = glm::distance(head, m_position) < k_nearDistance;

    // The presenter's head as the camera films it.
    glm::mat4 headTransform(1.0f);
    if (HeadsetInUse() && world)
        headTransform = world->GetMatrix();
    else if (camera)
        headTransform = *camera->GetViewMatrix();
    // Whichever source gave the rotation, the translation is replaced by the viewer's head
    // position.
    headTransform[3] = glm::vec4(viewerHead, 1.0f);
    // A playback that is being captured shows the recorded presenter, so slot 0 replaces the
    // rotation and the position just set.
    if (plays && capturing && state)
        headTransform = state->Get(StateSync::Global::HeadTransform, 0);

    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    // Scales 0..1 to 0..255 and truncates: 0.5 becomes 127.
    glm::ivec3 colour(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f));
    if (connected || (plays && capturing) || recording)
    {
        // The packed value is 0xAARRGGBB and its alpha is dropped: 0xFF3366CC gives (51, 102,
        // 204).
        const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
        colour = glm::ivec3(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF));
    }

    float mouth = 0.0f;
    if (const AudioScene* audio = m_core ? m_core->GetAudioScene() : nullptr)
    {
        // A playback that is not captured leaves the mouth at 0. An amplitude of 4096 gives 0.5;
        // the result is not clamped, so 16384 gives 2.
        if (!plays || capturing)
            mouth = float(audio->GetUserAmplitude(0)) / 8192.0f;
        const MultiplayerClient* client = m_core->GetMultiplayerClient();
        // With a connected or paused client the capture amplitude overrides the value above,
        // whatever the narration does.
        if (client && (client->GetState() == MultiplayerClient::Connected ||
                       client->GetState() == MultiplayerClient::Paused))
            mouth = float(audio->GetCaptureAmplitude()) / 8192.0f;
    }
    const int emotion = ConfigManager::GetIntVariable("avatarEmotion");
    m_mouthOpen = mouth;
    // Once the presenter's own avatar model has loaded, the frame's drawing shows it in the camera's pictures;
    // until then the built-in head stands for the presenter.
    const AvatarManager* avatars = m_core ? m_core->GetAvatarManager() : nullptr;
    if (avatars && avatars->HasUserAvatar(-1))
        m_drawAvatarMesh = true;
    else if (IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
        geometry->DrawFace(colour, headTransform, mouth, true, emotion);

    if (panel)
    {
        // The mirror shows unless the viewer stands at the camera or a narration plays back.
        panel->SetVisible(!m_viewerNear && !plays);
        // Comes before the placement, because it sets the panel's texture size and scale, which
        // the lift below depends on.
        UploadPicture(panel);
        // While recording, the panel keeps its last pose, as the camera does, but its picture goes
        // on being refreshed.
        if (!recording)
        {
            panel->SetRotation(glm::mat4(glm::vec4(right, 0.0f), glm::vec4(forward, 0.0f), glm::vec4(up, 0.0f),
                                         glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
            // The panel's lower edge sits 0.01 above the camera's centre, along the camera's up axis.
            const glm::vec2 size = panel->GetSize();
            const float larger = std::max(size.x, size.y);
            // The panel's longer side counts as 0.2 times its scale, so this is minus half its
            // height. A 1920 x 1080 picture at scale 1 with up.z = 1 gives -0.05625 and a lift of
            // 0.06625. A size of 0 would divide by zero, so it takes 0 and a lift of 0.01.
            const double edge =
                larger > 0.0f ? -0.1 * double(panel->GetScale()) * double(size.y) / double(larger) * double(up.z)
                              : 0.0;
            const double lift = 0.01 - edge;
            // Minus forward puts the panel behind the camera's centre, on the side away from the
            // focus.
            panel->SetPosition(m_position - 0.075f * forward + float(lift) * up);
        }
    }
}

// Every early return leaves the panel with the texture it had, so a frame without a usable raster
// keeps the last picture.
void DroneCamera::UploadPicture(const std::shared_ptr<ImagePanel>& panel)
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
        return;
    Raster raster = capture->GetLastRaster();
    if (!raster.Valid() || raster.GetSize().x <= 0 || raster.GetSize().y <= 0)
        return;
    // One grey channel is repeated three times, so that it goes on as RGB.
    if (raster.GetDataType() == Raster::R8)
        raster = Raster::Combine(raster, raster, raster);
    const bool alpha = raster.GetDataType() == Raster::RGBA8;
    if (!alpha && raster.GetDataType() != Raster::RGB8)
        return;
    const int width = raster.GetSize().x;
    const int height = raster.GetSize().y;
    // The texture is set up again only when its size or its alpha changes, or when there is none.
    // The remembered values are stored after Init succeeds, so a failed change is tried again at
    // the next call.
    if (width != m_pictureWidth || height != m_pictureHeight || alpha != m_pictureAlpha || !m_picture.GetTexture())
    {
        if (m_picture.Init(width, height, false, true, alpha, true) != 0)
            return;
        m_pictureWidth = width;
        m_pictureHeight = height;
        m_pictureAlpha = alpha;
    }
    const QV::TexturePtr texture = m_picture.GetTexture();
    if (!texture)
        return;
    // Rows are copied tight, bottom row first as the capture delivers them.
    const size_t rowBytes = size_t(width) * (alpha ? 4 : 3);
    std::vector<uint8_t> pixels(rowBytes * size_t(height));
    // Copied row by row through GetScanLinePtr, so the code does not rely on the raster's rows
    // lying next to each other.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + rowBytes * size_t(y), raster.GetScanLinePtr(y, 0), rowBytes);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    // Tight rows need an alignment of 1: an RGB row of 3 pixels has 9 bytes, but with OpenGL's
    // default of 4 it would be read as 12 and the picture would shear. The default is put back
    // after the upload for other code.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The sRGB internal format makes the texture unit convert the stored colours to linear when a
    // shader samples them.
    glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_SRGB8_ALPHA8 : GL_SRGB8, width, height, 0, alpha ? GL_RGBA : GL_RGB,
                 GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    panel->SetTexture(texture, glm::vec2(float(width), float(height)));
    panel->SetScale(ConfigManager::GetFloatVariable("mirrorSize"));
}
