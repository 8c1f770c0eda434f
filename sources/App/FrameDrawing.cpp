#include <algorithm>
#include <array>
#include <cmath>

#include <epoxy/gl.h>

#include "App/Core.h"
#include "Studio/DroneCamera.h"
#include "Studio/Teleprompter.h"
#include "App/HUD.h"
#include "App/PrimativeMeshRenderer.h"
#include "Audio/MP4Decoder.h"
#include "App/tsApplication.h"
#include "Audio/AudioScene.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Interface/GLFWCallbacks/MonitorLaser.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Presentations/Podium.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/ProfilerOverlay.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVGLUtils.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShader.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Scene/Room/SharedRoomState.h"
#include "Scene/Room/TableSeating.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Studio/ConfettiManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/FlipMenu.h"
#include "Interface/VirtualDisplay/Tablet.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/Wristwatch.h"

namespace
{
constexpr float k_pixelsPerRadianPerPixel = 0.95492965f; // 3 / pi

glm::vec3 PositionOf(BaseProject* project)
{
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    return transformation ? transformation->GetTranslation() : glm::vec3(0.0f);
}
} // namespace

// Farther first, so that the nearer volume composites over it; the bound project goes first on a tie.
// The other users' heads: their avatar models where loaded, else the built-in face in their colour; in
// mirror mode seated at the table. Faces go into the geometry renderer, which draws them with the rest of its
// frame, so this runs before it does.
static void DrawRemoteUsers(Core& core, QV::Camera& camera, const glm::vec3& viewer)
{
    const MultiplayerClient* client = core.GetMultiplayerClient();
    const NarrationPlayer* narration = core.GetNarrationPlayer();
    const StateSync::WorldState* world = core.GetWorldState();
    const QV::VRWorldTransform* worldTransform = core.GetVRWorldTransform();
    IGeometryRenderer* geometry = core.GetGeometryRenderer();
    AvatarManager* avatars = core.GetAvatarManager();
    const int state = client ? int(client->GetState()) : int(MultiplayerClient::Offline);
    const bool playback = narration && (narration->GetState() == NarrationPlayer::Playing ||
                                        narration->GetState() == NarrationPlayer::Paused);
    if (!world || !worldTransform || !geometry ||
        !(state == MultiplayerClient::Connected || state == MultiplayerClient::Paused || playback) ||
        world->GetGlobalState().isPassthroughModeEnabled == 1)
        return;
    const bool seated = world->IsMirrorModeEnabled();
    const int self = client ? client->GetUserId() : -1;
    const uint32_t occupied = client ? client->GetClientSlots() : 0u;
    const AudioScene* audio = core.GetAudioScene();
    for (int slot = 0; slot < StateSync::k_userSlots; ++slot)
    {
        const bool drawn = (playback && slot == 0) || (slot != self && ((occupied >> uint32_t(slot)) & 1u) != 0);
        if (!drawn)
            continue;
        if (seated && slot > 10)
            break;
        glm::mat4 head = world->Get(StateSync::Global::HeadTransform, size_t(slot));
        if (seated)
            GetTableSeatedHeadTransform(head, slot, self, core.GetRoom());
        else if (glm::distance(glm::vec3(head[3]), viewer) < 0.5f)
            continue;
        // Heads travel in room space, the space the camera draws in (the studio camera draws the presenter's head
        // there too); only a controller, which holds a tracked pose, needs the pose taken back into data space.
        const glm::mat4& placement = head;
        const float mouth = audio ? float(audio->GetUserAmplitude(slot)) / 8192.0f : 0.0f;
        const int emotion = world->Get(StateSync::Global::InactiveUsers, size_t(slot))
                                ? int(Avatar::Inactive)
                                : int(world->Get(StateSync::Global::UserEmotions, size_t(slot)));
        const uint32_t argb = uint32_t(world->Get(StateSync::Global::UserColors, size_t(slot)));
        const glm::ivec3 colour(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF));
        if (avatars && avatars->HasUserAvatar(slot))
        {
            avatars->Draw(&camera, slot, placement, mouth, Avatar::Emotion(emotion));
            if (emotion == Avatar::Party)
                geometry->DrawPartyHat(colour, placement);
        }
        else
            geometry->DrawFace(colour, placement, mouth, true, emotion);
    }
}

// The presenter's own avatar model in the studio camera's pictures, in frames in which the camera chose it over
// the built-in head (DroneCamera::GetShouldDrawAvatarMesh). Only pictures rendered off the screen are the
// camera's: the presenter's own eyes would look out from inside the model. During a narration's capture the
// recorded presenter is the room's slot 0, drawn with the other users.
static void DrawStudioPresenter(Core& core, QV::Camera& camera, bool narrationCapture)
{
    const DroneCamera* studio = core.GetDroneCamera();
    AvatarManager* avatars = core.GetAvatarManager();
    const QV::VRWorldTransform* worldTransform = core.GetVRWorldTransform();
    if (!studio || !avatars || !worldTransform || narrationCapture || !studio->GetIsDroneEnabled() ||
        !studio->GetShouldDrawAvatarMesh())
        return;
    glm::mat4 head = worldTransform->GetMatrix();
    head[3] = glm::vec4(worldTransform->TransformStoredPoint(), 1.0f);
    const int emotion = ConfigManager::GetIntVariable("avatarEmotion");
    avatars->Draw(&camera, -1, head, studio->GetAvatarMouthOpen(), Avatar::Emotion(emotion));
    if (emotion == Avatar::Party)
        if (IGeometryRenderer* geometry = core.GetGeometryRenderer())
        {
            const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
            geometry->DrawPartyHat(glm::ivec3(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF)),
                                   head);
        }
}

std::vector<BaseProject*> ProjectDrawOrder(BaseProject* bound, BaseProject* attached, const glm::vec3& eye)
{
    std::vector<BaseProject*> order;
    if (bound)
        order.push_back(bound);
    if (attached)
    {
        if (bound && glm::distance(eye, PositionOf(attached)) > glm::distance(eye, PositionOf(bound)))
            order.insert(order.begin(), attached);
        else
            order.push_back(attached);
    }
    return order;
}

// The thumbnail camera looks across the thinnest side of the stack; ties go to x, then y.
glm::vec3 ThumbnailCameraPosition(const glm::vec3& stackSize)
{
    if (stackSize.x <= stackSize.y && stackSize.x <= stackSize.z)
        return glm::vec3(-1.0f, 0.0f, 1.4f);
    if (stackSize.y <= stackSize.z)
        return glm::vec3(0.0f, -1.0f, 1.4f);
    return glm::vec3(0.0f, -0.001f, 2.4f);
}

void tsApplication::DrawAll()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(m_monitorOrigin.x, m_monitorOrigin.y, m_screenViewport.m_framebufferWidth / m_monitorDivisors.x,
               m_screenViewport.m_framebufferHeight / m_monitorDivisors.y);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    m_monitorOrigin = glm::tvec2<int>(0, 0);
    m_monitorDivisors = glm::tvec2<int>(1, 1);
    PreDrawGUI();
    if (!m_core)
        return;
    // The frame a capture asks for is rendered off screen before the eyes.
    if (CaptureManagerFrame* capture = m_core->GetCaptureFrame())
        capture->DoOffScreenRender(this);
    if (m_iconified)
        return;

    // The orthogonal patches of the bound project, then of the attached one, are rendered before the eyes.
    if (VoxelProject* bound = BaseProject::ToVoxelProject(m_core->GetProject()); bound && bound->GetOctree())
    {
        bound->GetOctree()->RenderOrthogonalPatches();
        if (VoxelProject* attached = m_core->GetAttachedProject(); attached && attached->GetOctree())
            attached->GetOctree()->RenderOrthogonalPatches();
    }

    // The HUD renders its panels when something changed, and adds its planes for every view to draw.
    if (HUD* hud = m_core->GetHUD())
    {
        hud->PreDrawGUI();
        hud->Draw();
    }

    std::shared_ptr<QV::VR> device = GetDisplayDevice();
    QV::Camera* camera = m_core->GetCamera();
    if (device && camera)
    {
        device->SetScreenBufferSizes(m_screenViewport);
        // The spatial display gives signed tangents and draws its eyes side by side into one target.
        const bool sideBySide = device->GetDeviceType() == QV::k_deviceSpatialReality;
        camera->SetSignedFrustum(sideBySide);
        // A tracked device's eye is where the head view's camera stands: its pose goes into the world transform
        // for the eye being drawn, and the desktop camera's rotation and eye point come back after the eyes.
        QV::VRWorldTransform* eyeWorld = m_core->GetVRWorldTransform();
        const bool trackedEyes =
            eyeWorld && device->GetEyeCount() == 2 && device->GetDeviceType() != QV::k_deviceDesktop;
        const glm::mat4 desktopRotation = eyeWorld ? eyeWorld->GetRotation() : glm::mat4(1.0f);
        const glm::vec3 desktopEyePoint = eyeWorld ? eyeWorld->GetEyePoint() : glm::vec3(0.0f);
        for (int eye = 0; eye < device->GetEyeCount(); ++eye)
        {
            QV::VREyeDescription info;
            device->GetEyeDescription(eye, info);
            SetVRViewportSize(QV::ScreenBufferSizes{info.width, info.height, info.width, info.height});
            SetFOV(info.tanLeft, info.tanRight, info.tanUp, info.tanDown);
            const bool msaa = ConfigManager::GetBoolVariable("MSAA");
            device->ApplyMSAASetting();
            glm::mat4 pose = info.orientation;
            if (device->GetEyeCount() == 1)
                pose = SingleEyePose(camera->GetDirection());
            if (trackedEyes)
            {
                eyeWorld->SetRotation(pose);
                eyeWorld->SetEyePoint(info.position);
            }
            // A desktop window lays the in-room screen out for its size; a headset's eyes do not.
            if (VirtualDisplay* display = m_core->GetVirtualDisplay())
                display->SetDesktopWindow(device->GetDeviceType() == QV::k_deviceDesktop
                                              ? glm::ivec2(info.width, info.height)
                                              : glm::ivec2(0));
            const unsigned int depth = device->GetEyeDepthTexture(eye);
            device->BindEyeFramebuffer();
            // The eye's frame buffer is the one the device left bound for drawing.
            const uint32_t framebuffer = QV::VR::BoundDrawFramebuffer();
            if (sideBySide)
            {
                m_monitorOrigin = glm::tvec2<int>(eye * info.width, 0);
                glEnable(GL_SCISSOR_TEST);
                glScissor(m_monitorOrigin.x, 0, info.width, info.height);
            }
            NonGUIDraw(int(framebuffer), device->IsMultisampled(), true, false, false, 60.0f, depth);
            if (sideBySide)
            {
                glDisable(GL_SCISSOR_TEST);
                m_monitorOrigin = glm::tvec2<int>(0, 0);
            }
            if (msaa)
                device->BlitEyeToWindowMultisample(eye, 16);
            else
                device->BlitEyeToWindow(eye);
            // The mouse laser maps the mirror back through this eye's camera.
            if (MonitorLaser* laser = m_core->GetMonitorLaser())
            {
                const glm::vec3 position = camera->GetPosition();
                const glm::mat4 projection = *camera->GetProjectionMatrix();
                const glm::mat4 view = *camera->GetViewProjectionMatrix();
                if (eye % 2 == 0)
                {
                    laser->SetEyePosition0(position);
                    laser->SetEyeProjection0(projection);
                    laser->SetEyeView0(view);
                }
                else
                {
                    laser->SetEyePosition1(position);
                    laser->SetEyeProjection1(projection);
                    laser->SetEyeView1(view);
                }
            }
        }
        // The head as the room sees it: the world transform, turned by the last eye's pose in a headset, with the
        // tracked point as its translation. Taken before the desktop camera's rotation comes back, so that the
        // head carries where the viewer looks (peers' avatars, key frames placed from the viewer's view).
        QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
        if (MultiplayerClient* client = m_core->GetMultiplayerClient(); client && world)
        {
            glm::mat4 head = world->GetMatrix();
            head[3] = glm::vec4(RoomViewerPoint(), 1.0f);
            client->UpdateHeadTransform(head);
        }
        if (trackedEyes)
        {
            eyeWorld->SetRotation(desktopRotation);
            eyeWorld->SetEyePoint(desktopEyePoint);
        }
        // While the studio camera films (and no movie is captured) the window shows its view, copied there by the
        // off-screen render: the device mirrors nothing over it.
        const DroneCamera* studio = m_core->GetDroneCamera();
        const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
        const bool studioView = studio && studio->GetIsDroneEnabled() && !(keyFrames && keyFrames->GetIsCapturing());
        device->Submit(studioView ? QV::ScreenBufferSizes{0, 0, 0, 0} : m_screenViewport);
    }
    // A capture of the on-screen frame takes it once the device has presented.
    if (CaptureManagerFrame* capture = m_core->GetCaptureFrame())
        capture->OnScreenRenderDone(this);

    // The per-frame lists are emptied: everything queued since the last frame has been drawn in every view.
    EmptyFrameLists();
    DrawMonitorOnly();
    if (m_profilerOverlay && m_profilerOverlay->IsOpen())
        m_profilerOverlay->Draw(m_frameTimeStep);
    glEnable(GL_FRAMEBUFFER_SRGB);
    CheckGLError(false);
    QV::Shader::ResetCurrentProgram();
}

void tsApplication::EmptyFrameLists()
{
    if (IGeometryRenderer* geometry = m_core->GetGeometryRenderer())
        geometry->Clear(false);
    if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer())
        spheres->Clear();
    if (RoomManager* room = m_core->GetRoom())
        room->SetHighlightedChair(false, glm::mat4(1.0f));
    for (BaseProject* project : {static_cast<BaseProject*>(m_core->GetProject()),
                                 static_cast<BaseProject*>(m_core->GetAttachedProject())})
        if (DrawingManager* drawings = project ? project->GetDrawingManager() : nullptr)
            drawings->ClearDrawLists();
    if (BaseProject* project = m_core->GetProject())
    {
        if (VoxelProject* voxel = project->ToVoxelProject())
            voxel->ResetDataSliceRenderer();
        if (VoxelProject* attached = m_core->GetAttachedProject())
            attached->ResetDataSliceRenderer();
    }
}

void tsApplication::SkipFrame()
{
    if (m_core)
        EmptyFrameLists();
}

// A headset's viewer is its tracked head; a desktop window has no head but its camera, which the keys and the
// mouse move (the eye point), so there the room sees the camera: its avatar walks as the window's view does.
glm::vec3 tsApplication::RoomViewerPoint()
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!world)
        return glm::vec3(0.0f);
    const std::shared_ptr<QV::VR> device = GetDisplayDevice();
    return device && device->GetDeviceType() == QV::k_deviceDesktop ? world->TransformEyePoint()
                                                                     : world->TransformStoredPoint();
}

bool tsApplication::WantsFrame()
{
    if (!m_core)
        return false;
    // Under way: drawn every frame while it lasts.
    bool busy = false;
    for (VoxelProject* project : {BaseProject::ToVoxelProject(m_core->GetProject()), m_core->GetAttachedProject()})
    {
        if (const OctreeDriver* octree = project ? project->GetOctree() : nullptr)
            busy = busy || octree->GetCountOfMissingBlock() > 0 || octree->GetUploadsThisFrame() > 0;
        busy = busy || (project && project->IsPlaying());
    }
    if (const HUD* hud = m_core->GetHUD())
        busy = busy || hud->HasSomethingToShow();
    if (const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        busy = busy || keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview();
    if (const CaptureManager* capture = m_core->GetCaptureManager())
    {
        // A capture asked for (a screenshot, a script's picture) is rendered by the next drawn frame.
        const std::shared_ptr<CaptureReciever> receiver = capture->GetCaptureReceiver();
        const CaptureManagerFrame* steps = m_core->GetCaptureFrame();
        busy = busy || capture->GetIsThumbnailCapture() || capture->GetIsSeekThumbnailCapture() ||
               (steps && steps->IsThumbnailPictureSettling()) || (receiver && !receiver->IsDone());
    }
    if (const NarrationPlayer* narration = m_core->GetNarrationPlayer())
        busy = busy || narration->GetState() == NarrationPlayer::Recording ||
               narration->GetState() == NarrationPlayer::Playing;
    busy = busy || (m_profilerOverlay && m_profilerOverlay->IsOpen());
    // The other users' heads and tools move without anything of this user's changing.
    if (const MultiplayerClient* client = m_core->GetMultiplayerClient())
        busy = busy || client->GetState() != MultiplayerClient::Offline;
    // A headset or the spatial display shows a tracked head, which the runtime moves: a frame for every refresh.
    if (m_vrSelector)
    {
        const int32_t device = m_vrSelector->GetCurrentState();
        busy = busy || device == VRSelector::Oculus || device == VRSelector::OpenVR ||
               device == VRSelector::SpatialReality;
    }
    // Played key frames may change the render settings or the world state with the camera at rest; a played
    // movie's pictures come on the room's screen; the screen saver flies and opens projects; confetti falls.
    if (const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        busy = busy || keyFrames->GetPlayIntroSequence() || keyFrames->GetPlayKeyFrameSequence();
    if (const MP4Decoder* movie = m_core->GetMP4Decoder())
        busy = busy || movie->GetIsPlaying();
    if (const ScreenSaver* saver = m_core->GetScreenSaver())
        busy = busy || saver->GetIsScreenSaverOn();
    if (const ConfettiManager* confetti = m_core->GetConfettiManager())
        busy = busy || !confetti->GetBursts().empty();

    // What the picture is made from, compared with the last update: the view, the projects' places and time
    // frames, the menus.
    std::vector<float> state;
    const auto add = [&state](const auto& value)
    {
        const float* first = reinterpret_cast<const float*>(&value);
        state.insert(state.end(), first, first + sizeof(value) / sizeof(float));
    };
    if (const QV::Camera* camera = m_core->GetCamera())
    {
        add(camera->GetPosition());
        add(camera->GetDirection());
        add(*camera->GetViewMatrix());
    }
    if (const QV::VRWorldTransform* world = m_core->GetVRWorldTransform())
    {
        add(world->GetMatrix());
        add(world->GetEyePoint());
    }
    for (BaseProject* project : {m_core->GetProject(), static_cast<BaseProject*>(m_core->GetAttachedProject())})
    {
        if (const ITransformation* transformation = project ? project->GetTransformation() : nullptr)
            add(transformation->GetTransform());
        if (const VoxelProject* voxel = BaseProject::ToVoxelProject(project))
            state.push_back(float(voxel->GetCurrentFrameId()));
    }
    if (const MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        state.push_back(menus->IsMenuOpen() ? 1.0f : 0.0f);
        state.push_back(float(menus->GetStackSize()));
    }
    if (const RoomManager* room = m_core->GetRoom())
        state.push_back(room->GetRoomVisibilityState() ? 1.0f : 0.0f);
    // The selection window over the picture: its device, its message and the title's fade.
    std::string selectorMessage;
    if (m_vrSelector)
    {
        state.push_back(float(m_vrSelector->GetCurrentState()));
        const glm::ivec4& colour = m_vrSelector->GetMessageColor();
        state.insert(state.end(), {float(colour.r), float(colour.g), float(colour.b), float(colour.a)});
        state.push_back(float(VRSelector::TitleAlpha(m_vrSelector->GetTitleTime())));
        selectorMessage = m_vrSelector->GetMessage();
    }
    const bool changed = state != m_lastFrameState || selectorMessage != m_lastSelectorMessage;
    m_lastFrameState = std::move(state);
    m_lastSelectorMessage = std::move(selectorMessage);
    return busy || changed;
}

void tsApplication::PreDrawGUI()
{
    // The menus draw their views into the virtual display's frame buffers; the viewport comes back after.
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
    {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        menus->OnUIPreRender();
        menus->OnNarratorUIPreRender();
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    // The tablet's screen, before the interface draws.
    if (Tablet* tablet = m_core ? m_core->GetTablet() : nullptr)
    {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        tablet->RenderScreen();
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    // The teleprompter's text, in the interface's blending.
    if (Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr)
    {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        teleprompter->PreDrawGUI();
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    CheckGLError(false);
}

void tsApplication::DrawMonitorOnly()
{
    const int width = m_screenViewport.m_framebufferWidth / m_monitorDivisors.x;
    const int height = m_screenViewport.m_framebufferHeight / m_monitorDivisors.y;
    glViewport(m_monitorOrigin.x, m_monitorOrigin.y, width, height);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    TextEngine::GetInstance()->SetScreenSize(glm::ivec2(width, height));
    TextEngine::GetInstance()->SetDPI(VRSelector::k_windowTextDPI, VRSelector::k_windowTextDPI);
    if (m_vrSelector)
        m_vrSelector->Draw();
    CheckGLError(false);
}

void tsApplication::NonGUIDraw(int framebuffer, bool multisampled, bool, bool offScreen, bool captureView,
                               float fieldOfView, unsigned int depthTexture)
{
    if (multisampled)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);

    // The scissor the frame set: on the side-by-side display it holds this eye to its half of the shared target.
    const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
    std::array<GLint, 4> scissorBox{};
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox.data());

    glEnable(GL_STENCIL_TEST);
    glViewport(m_monitorOrigin.x, m_monitorOrigin.y, m_vrViewport.m_framebufferWidth,
               m_vrViewport.m_framebufferHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glStencilOp(GL_KEEP, GL_REPLACE, GL_REPLACE);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glStencilMask(0);

    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera)
        return;

    // The view's flags, read once.
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    const bool previewing = keyFrames && keyFrames->GetIsCapturingPreview();
    const bool thumbnail = m_core->GetCaptureManager() && m_core->GetCaptureManager()->GetIsThumbnailCapture();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const int clientState = client ? int(client->GetState()) : int(MultiplayerClient::Offline);
    StateSync::WorldState* world = m_core->GetWorldState();
    const bool passthrough = clientState == MultiplayerClient::Connected && world &&
                             world->GetGlobalState().isPassthroughModeEnabled == 1;
    std::shared_ptr<QV::VR> device = GetDisplayDevice();
    const bool virtualDisplay = m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay();
    const ScreenSaver* saver = m_core->GetScreenSaver();
    const bool saverOn = saver && saver->GetIsScreenSaverOn();
    // The running screen saver's camera path shows in a headset too.
    const bool headView =
        device && (virtualDisplay || device->GetEyeCount() == 2) && !captureView && !offScreen && !saverOn;
    // While an automatic count's points climb, the desktop faces the room's screen, the room shown for it.
    const VoxelProject* current = m_core->GetCurrentProject();
    const bool counting = !virtualDisplay && current && !current->AreClimbersDone();
    RoomManager* room = m_core->GetRoom();

    if (captureView && room)
        room->DisplaySlideRaster();

    if (headView && m_cameraController)
    {
        m_cameraController->ApplyHeadToCamera();
        camera->Update();
    }
    else if (counting)
    {
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetPosition(glm::vec3(0.0f, 1.5f, 2.0f));
        camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        camera->Update();
    }
    else
    {
        if (!offScreen || captureView)
        {
            if (previewing)
            {
                // The camera of the key frame added last: column 3 the position, 1 up, minus 2 the direction.
                const glm::mat4 m = keyFrames->GetLastAddedCameraTransform();
                camera->SetPosition(glm::vec3(m[3]));
                camera->SetUp(glm::vec3(m[1]));
                camera->SetDirection(-glm::vec3(m[2]));
                camera->UpdateView();
            }
            else
            {
                camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
            }
        }
        m_viewOffset = glm::vec3(0.0f);
        m_viewMatrix = glm::mat4(1.0f);
        const float height = float(std::max(1, m_vrViewport.m_framebufferHeight));
        camera->SetPerspective(fieldOfView, float(m_vrViewport.m_framebufferWidth) / height);
        camera->SetPixelsPerRadian(float(m_vrViewport.m_framebufferHeight) * k_pixelsPerRadianPerPixel);
        camera->Update();
    }

    // The skybox: the room's choice while connected, else the configuration's. A change of id hides or shows
    // the room's windows and refreshes the data menu, once per change (never while recording).
    const int skyboxId = FollowSharedRoomState(m_core);
    if (clientState != MultiplayerClient::Recording && skyboxId != m_lastSkyboxId)
    {
        if (room)
            room->HideWindows(skyboxId < 0);
        if (QV::EventManager* events = m_core->GetEventManager())
        {
            QV::BasicEvents::GUIAction refresh;
            refresh.action = "button_octreeTab";
            refresh.argument = "refresh";
            events->Dispatch(refresh, 1);
        }
    }
    m_lastSkyboxId = skyboxId;
    if (m_skybox && !thumbnail)
        m_skybox->DrawSkybox(*camera, passthrough ? -2 : skyboxId);

    // The room: shown during a capture or a count whatever its own visibility, outside the capture's own view.
    if (room)
    {
        const bool forceVisible = (capturing || counting) && !captureView && !room->GetRoomVisibilityState();
        if (forceVisible)
            room->SetRoomVisibleState(true);
        QV::SceneNode* node = room->GetNode();
        if (forceVisible)
            room->SetRoomVisibleState(false);
        if (node && m_skybox && !thumbnail)
        {
            m_skybox->AddNode(node);
            m_skybox->Draw(*camera);
        }
    }

    // The presenter's podium, in a headset and outside captures.
    if (Podium* podium = m_core->GetPodium(); podium && m_core->GetVRSelector() &&
        m_core->GetVRSelector()->ShouldUseVirtualDisplay() && !capturing && podium->GetIsVisible())
        podium->Draw(m_skybox);

    // The studio camera's model, for the presenter's eyes only: the desktop looks through the camera and the
    // camera films from inside it.
    if (DroneCamera* studio = m_core->GetDroneCamera();
        studio && headView && m_skybox && studio->GetNode() && studio->GetIsModelVisible())
    {
        m_skybox->AddNode(studio->GetNode());
        m_skybox->Draw(*camera);
    }

    // The tools of both hands, in a headset or on the spatial display; of the captured views, the studio
    // camera's and a played narration's show them.
    const bool narrationPlays =
        m_core->GetNarrationPlayer() && m_core->GetNarrationPlayer()->GetState() == NarrationPlayer::Playing;
    const DroneCamera* studioCamera = m_core->GetDroneCamera();
    const bool studioOn = studioCamera && studioCamera->GetIsDroneEnabled();
    if (m_toolchain && virtualDisplay && (!captureView || studioOn || (capturing && narrationPlays)) &&
        !passthrough && (!offScreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot")))
    {
        m_toolchain->DrawTools(camera);
        m_toolchain->DrawPeerTools(camera);
        // The watch only in a headset (a wrist controller and not the spatial display); then the flip menu and
        // the tablet.
        if (!(capturing && narrationPlays))
        {
            if (Wristwatch* watch = m_core->GetWristwatch();
                watch && m_toolchain->GetOtherController() && m_vrSelector->GetCurrentState() != VRSelector::SpatialReality)
                watch->Draw();
            if (FlipMenu* flipMenu = m_core->GetFlipMenu())
                flipMenu->Draw(m_skybox);
            if (Tablet* tablet = m_core->GetTablet())
                tablet->Draw();
        }
    }

    // The scale bar is part of captures and off-screen pictures, not of panoramas.
    if (HUD* hud = m_core->GetHUD(); hud && (captureView || offScreen) && ConfigManager::GetBoolVariable("renderScaleBar"))
    {
        const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
        const bool panorama = capturing && (mode == "Stereo 360" || mode == "Stereo 180" || mode == "Mono 360");
        if (!panorama)
            hud->DrawScaleBar();
    }
    if (!thumbnail)
    {
        DrawRemoteUsers(*m_core, *camera, RoomViewerPoint());
        const NarrationPlayer* narration = m_core->GetNarrationPlayer();
        const bool narrationCapture =
            captureView && capturing && narration && narration->GetState() == NarrationPlayer::Playing;
        if (offScreen)
            DrawStudioPresenter(*m_core, *camera, narrationCapture);
    }
    if (IGeometryRenderer* geometry = m_core->GetGeometryRenderer(); geometry && !(capturing && thumbnail))
        geometry->Draw(camera, glm::mat4(1.0f));
    // Each project's scatter plot (its point spheres; the plot's furniture is in the core's geometry) and its
    // free-hand strokes, already in world space.
    for (BaseProject* project : {static_cast<BaseProject*>(m_core->GetProject()),
                                 static_cast<BaseProject*>(m_core->GetAttachedProject())})
    {
        if (VoxelProject* voxel = BaseProject::ToVoxelProject(project); voxel && !(capturing && thumbnail))
            voxel->DrawMVD(camera);
        if (DrawingManager* drawings = project ? project->GetDrawingManager() : nullptr)
            drawings->Draw(camera);
    }
    // Table seating: the visible tables, then the chairs.
    if (room && room->GetTableMode() != 0 && !passthrough && m_skybox)
    {
        for (QV::SceneNode* table : {room->GetTable(), room->GetRoundTable()})
            if (table && table->m_visible)
            {
                m_skybox->AddNode(table);
                m_skybox->Draw(*camera);
            }
        if (room->GetChair() && room->GetChair()->m_visible)
            room->RenderNodes(m_skybox);
    }
    // The instanced spheres lie over the scene.
    if (PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer();
        spheres && m_skybox && spheres->GetInstanceCount() > 0)
    {
        glDisable(GL_DEPTH_TEST);
        spheres->Draw(*m_skybox);
        glEnable(GL_DEPTH_TEST);
    }
    // The passes below draw under the frame's scissor too, whatever the passes above left.
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    if (scissored)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);

    // The outlines of selected meshes, before any project draws: the bound project's set, then the attached one's.
    for (BaseProject* project : {m_core->GetProject(), static_cast<BaseProject*>(m_core->GetAttachedProject())})
        if (VoxelProject* voxels = BaseProject::ToVoxelProject(project))
            if (const std::shared_ptr<MeshSet> meshes = voxels->GetMeshSetPtr())
                meshes->RenderHighlights(camera);

    // The volume projects, farther first from the eye.
    QV::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    const glm::vec3 eye = worldTransform ? worldTransform->TransformEyePoint() : camera->GetPosition();
    if (!capturing || captureView)
        for (BaseProject* project : ProjectDrawOrder(m_core->GetProject(), m_core->GetAttachedProject(), eye))
            if (project->ToVoxelProject())
                project->OnNonUIRender(static_cast<unsigned int>(framebuffer), multisampled, camera, depthTexture);
    // The interface panels (all of them while the menu is open, else only the handle's panels), then the scene
    // drawing of the uppermost state that has one.
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        // In the first frames of a narration's recording the interfaces keep out of its first pictures.
        const NarrationPlayer* narration = m_core->GetNarrationPlayer();
        const bool hideInterfaces = narration && narration->InterfacesShouldHide();
        // The presenter's panels and the other users' radial menus, before this user's own.
        if (!thumbnail && !hideInterfaces && (!offScreen || ConfigManager::GetBoolVariable("RenderToolsForScreenshot")))
            menus->OnNarratorUIRender(camera);
        if (m_core->GetVirtualDisplay() && !thumbnail && !hideInterfaces)
            menus->OnUIRender(camera);
        if (!hideInterfaces)
            menus->OnNonUIRender(camera);
    }
    // The head-up display's planes and the fade lie over the whole view, the panels included.
    if (IGeometryRenderer* geometry = m_core->GetGeometryRenderer(); geometry && !(capturing && thumbnail))
        geometry->DrawOverlays(camera);
    CheckGLError(false);
    glStencilMask(0xFF);
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
}

Raster tsApplication::OffScreenRender(glm::tvec2<int> size, bool alpha, float fieldOfView, bool anaglyph)
{
    GLint limit = 0;
    if (m_hasGlfw)
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    if (!m_core || !m_hasGlfw || size.x <= 0 || size.y <= 0 || size.x > limit || size.y > limit)
    {
        Print(2, "Off-screen render of %d x %d refused (texture limit %d)", size.x, size.y, int(limit));
        return Raster();
    }
    // Foveated rendering is off for the capture and back on after the read-back, only where it was on.
    VoxelProject* bound = BaseProject::ToVoxelProject(m_core->GetProject());
    VoxelProject* attached = m_core->GetAttachedProject();
    const bool boundFoveated = bound && bound->GetIsFoveatedEnabled();
    const bool attachedFoveated = attached && attached->GetIsFoveatedEnabled();
    if (boundFoveated)
        bound->SetFoveated(false);
    if (attachedFoveated)
        attached->SetFoveated(false);
    // The studio camera films from outside the presenter's head: the volume around that head stays in its picture.
    const DroneCamera* studio = m_core->GetDroneCamera();
    const bool studioOn = studio && studio->GetIsDroneEnabled();
    const auto setHeadClipping = [&](bool use)
    {
        if (!m_core->GetProject())
            return;
        for (VoxelProject* project : {bound, attached})
            if (OctreeDriver* octree = project ? project->GetOctree() : nullptr)
                octree->SetUseHeadClipping(use);
    };
    if (studioOn)
        setHeadClipping(false);
    const bool useMSAA = ConfigManager::GetBoolVariable("useMSAA");
    if (HUD* hud = m_core->GetHUD())
        hud->UpdateScaleBar();
    m_fbo2.Resize(size.x, size.y);
    m_fbo2.Bind();
    if (!studioOn && !anaglyph && useMSAA)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        m_fbo1.Resize(size.x, size.y);
        m_fbo1.Bind();
    }
    if (QV::Camera* camera = m_core->GetCamera())
    {
        camera->SetPerspective(fieldOfView, float(size.x) / float(size.y));
        camera->SetPixelsPerRadian(float(size.y) * k_pixelsPerRadianPerPixel);
    }
    SetVRViewportSize(QV::ScreenBufferSizes{size.x, size.y, size.x, size.y});
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const bool movieCapture = keyFrames && keyFrames->GetIsCapturing();
    const bool captureView = movieCapture || studioOn || (keyFrames && keyFrames->GetIsCapturingPreview());
    const QV::TexturePtr depth2 = m_fbo2.GetDepthTexture();
    const unsigned int depthName2 = depth2 ? depth2->GetName() : 0;
    if (studioOn)
    {
        NonGUIDraw(int(m_fbo2.GetFramebuffer()), false, true, true, true, fieldOfView, depthName2);
        // The desktop window shows what the studio camera films (the frame's device mirrors nothing over it).
        // The copy is byte for byte: the picture is already encoded for the screen.
        const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_FRAMEBUFFER_SRGB);
        m_fbo2.BindForRead();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        const int width = std::min(size.x, m_screenViewport.m_framebufferWidth);
        const int height = std::min(size.y, m_screenViewport.m_framebufferHeight);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (srgb)
            glEnable(GL_FRAMEBUFFER_SRGB);
        setHeadClipping(true);
    }
    else if (anaglyph)
    {
        std::shared_ptr<QV::VR> device = GetDisplayDevice();
        for (int eye = 0; eye < 2; ++eye)
        {
            if (device)
                device->SetCurrentEye(eye);
            if (eye == 0)
                glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
            else
                glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
            NonGUIDraw(int(m_fbo2.GetFramebuffer()), false, true, true, captureView, fieldOfView, depthName2);
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    else if (useMSAA)
    {
        const QV::TexturePtr depth1 = m_fbo1.GetDepthTexture();
        NonGUIDraw(int(m_fbo1.GetFramebuffer()), true, true, true, captureView, fieldOfView,
                   depth1 ? depth1->GetName() : 0);
        m_fbo1.BindForRead();
        m_fbo2.BindForDraw();
        // The render's own rectangle: the window's size has nothing to do with it (and is 0 without a window).
        glBlitFramebuffer(0, 0, size.x, size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
        NonGUIDraw(int(m_fbo2.GetFramebuffer()), false, true, true, captureView, fieldOfView, depthName2);
    QV::FBO::BindDefault();
    m_fbo2.BindColorTexture(0);
    if (attachedFoveated)
        attached->SetFoveated(true);
    Raster result = GrabScreen(size, alpha);
    if (boundFoveated)
        bound->SetFoveated(true);
    return result;
}

Raster tsApplication::GrabScreen(glm::tvec2<int> size, bool alpha)
{
    if (!m_hasGlfw || size.x <= 0 || size.y <= 0)
    {
        Print(2, "Screen grab of %d x %d refused", size.x, size.y);
        return Raster();
    }
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    GLint width = 0, height = 0;
    if (texture != 0)
    {
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    }
    if (texture == 0 || width < size.x || height < size.y)
    {
        Print(2, "Screen grab of %d x %d refused: the bound texture is %d x %d", size.x, size.y, int(width),
              int(height));
        return Raster();
    }
    Raster raster = Raster::ConstructEmpty(alpha ? Raster::RGBA8 : Raster::RGB8, glm::ivec3(size.x, size.y, 1));
    const GLenum format = alpha ? GL_RGBA : GL_RGB;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (width == size.x && height == size.y)
    {
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, raster.GetScanLinePtr(0, 0));
        return raster;
    }
    // glGetTexImage writes the whole level: a larger texture is read whole and its lower-left part kept.
    Raster whole = Raster::ConstructEmpty(raster.GetDataType(), glm::ivec3(width, height, 1));
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, whole.GetScanLinePtr(0, 0));
    for (int y = 0; y < size.y; ++y)
        std::copy_n(whole.GetScanLinePtr(y, 0), raster.GetScanLineSize(), raster.GetScanLinePtr(y, 0));
    return raster;
}
