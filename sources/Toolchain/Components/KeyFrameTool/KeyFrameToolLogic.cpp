/*
 * Turns the trigger and the radial menu into key frames and time changes on the shared key-frame
 * manager. A press arms the preview, DrawPreview shows the frustum while the trigger stays down,
 * and OnUnpress captures. Right and Left only set stepping flags, which Update converts into time.
 * The time, the track and the active state live in the manager; this component holds input state
 * and icons. PrepareWorldState has to run before a key frame is added, because the key frame is
 * taken from the world state.
 */
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolLogic.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameDrawing.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

constexpr int32_t k_pressedBit = 2;
constexpr const char* k_controllerCameraKey = "placeFramesWithControllerTransform";
const glm::ivec3 k_frustumGrey(200, 200, 200);

bool TriggerDown(const QV::VR::IControllerPtr& controller)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& words = controller->GetButtons();
    // A controller may report fewer button words than the trigger's index; the trigger then counts
    // as up.
    return size_t(Button::Trigger) < words.size() && (words[size_t(Button::Trigger)] & k_pressedBit) != 0;
}
} // namespace

KeyFrameToolLogic::KeyFrameToolLogic(Tool* owner) : ToolComponent(owner) {}

KeyFrameToolLogic::~KeyFrameToolLogic() = default;

ToolServices* KeyFrameToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

KeyFrameManager* KeyFrameToolLogic::Manager() const
{
    ToolServices* core = GetCore();
    return core ? core->GetKeyFrameManager() : nullptr;
}

bool KeyFrameToolLogic::Refused() const
{
    const KeyFrameManager* manager = Manager();
    // GetCore() can be dereferenced here because a manager that is not null was obtained through
    // it.
    return !manager || manager->GetIsCapturing() || !GetCore()->GetProject();
}

void KeyFrameToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_captureIcon = textures.GetTexture("captureButton.pvr", true);
    // Comes after the icons, since the binding hands these textures to the buttons. If the menu is
    // not there yet, the members keep them for the later attempt in Update.
    BindRadialMenu();
}

void KeyFrameToolLogic::BindRadialMenu()
{
    // The tool's radial menu is built after this component: until it exists, Update tries again.
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    // Set only once a menu was found, which ends the retries in Update.
    m_radialBound = true;
    // The Up button's face is set from the manager here without touching the shown state: Update corrects the
    // button within a frame if the two disagree.
    const KeyFrameManager* manager = Manager();
    const bool active = manager && manager->GetAreKeyFramesActive();
    radial->SetButtonIcon(RadialUp, active ? m_hideIcon : m_showIcon);
    radial->SetButtonLabel(RadialUp, active ? "Turn Off Key Frames" : "Turn On Key Frames");
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { ToggleKeyFrames(); });

    radial->SetButtonIcon(RadialDown, m_captureIcon);
    radial->SetButtonLabel(RadialDown, "Copy Previous Keyframe");
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { CopyPreviousKeyFrame(); });

    // Clears both directions, so one handler serves leaving and activating on either side. After
    // an activation, stepping resumes only when the sector is entered again.
    const auto stopStepping = [this]
    {
        m_stepForward = false;
        m_stepBackward = false;
    };
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    radial->SetButtonLabel(RadialRight, "Increase Place On Timeline");
    radial->SetButtonCallback(RadialRight, RadialEnter, [this]
    {
        m_stepForward = true;
        // Update adds to the timer even when nothing steps. Without this reset, one idle second
        // would come out as 20 steps, a jump of 2000 ms.
        m_stepTimer = 0.0f;
    });
    radial->SetButtonCallback(RadialRight, RadialLeave, stopStepping);
    radial->SetButtonCallback(RadialRight, RadialActivate, stopStepping);

    radial->SetButtonIcon(RadialLeft, m_previousIcon);
    radial->SetButtonLabel(RadialLeft, "Decrease Place On Timeline");
    radial->SetButtonCallback(RadialLeft, RadialEnter, [this]
    {
        m_stepBackward = true;
        m_stepTimer = 0.0f;
    });
    radial->SetButtonCallback(RadialLeft, RadialLeave, stopStepping);
    radial->SetButtonCallback(RadialLeft, RadialActivate, stopStepping);
}

// [SECTION] Input

bool KeyFrameToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Trigger || Refused())
        return false;
    // The press only arms the preview; the key frame is made on release.
    m_triggerHeld = true;
    return true;
}

void KeyFrameToolLogic::PrepareWorldState() const
{
    // Not tested for null: both callers have passed Refused, which needs a core.
    ToolServices* core = GetCore();
    if (VoxelProject* bound = BaseProject::ToVoxelProject(core->GetProject()))
        bound->ShareProjectSettings();
    if (VoxelProject* attached = core->GetAttachedProject())
        attached->ShareProjectSettings();
    if (MultiplayerClient* client = core->GetMultiplayerClient())
    {
        client->UpdateRotationCount(0);
        client->UpdateRotationDirection(glm::vec3(0.0f));
        client->UpdateRotationPoint(glm::vec3(0.0f));
    }
}

glm::mat4 KeyFrameToolLogic::ControllerCamera() const
{
    const QV::VRWorldTransform* world = GetCore()->GetVRWorldTransform();
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    glm::mat4 pose(1.0f);
    // The controller's own transform applies first and its position after it.
    if (controller)
        pose = glm::translate(glm::mat4(1.0f), controller->GetPosition()) * controller->GetTransform();
    glm::mat4 camera = world ? world->GetMatrix() * pose : pose;
    // The world's position is added after the matrix, so the matrix does not turn it. With an
    // identity matrix, a world position of (1, 0, 0) and an untransformed controller at (0, 2, 0),
    // the camera stands at (1, 2, 0).
    if (world)
        camera[3] += glm::vec4(world->GetPosition(), 0.0f);
    return camera;
}

bool KeyFrameToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    // A refused release leaves m_triggerHeld set; DrawPreview drops it in the first frame that
    // reads the trigger as up.
    if (button != Button::Trigger || Refused())
        return false;
    m_triggerHeld = false;
    KeyFrameManager& manager = *Manager();
    // Placing a key frame also switches key frames on; Update then notices the change and corrects
    // the Up button.
    manager.SetAreKeyFramesActive(true);
    PrepareWorldState();
    manager.SetIsCapturingPreview(true);
    ToolServices* core = GetCore();
    // Must happen before AddKeyFrame: the controller's pose takes the place of the viewer's in the
    // live state, and that is what the key frame captures as its camera.
    if (ConfigManager::GetBoolVariable(k_controllerCameraKey))
        if (StateSync::WorldState* live = core->GetWorldState())
            live->Set(StateSync::Global::HeadTransform, 0, ControllerCamera());
    // The track replaces a key frame starting at this time or whose hold covers it.
    if (const std::shared_ptr<ITrack> track = manager.GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack))
        track->AddKeyFrame(manager.GetTime(), 0, true);
    // The flags reach both hands' pages at their next update; RefreshMenu brings this tool's own
    // page up to date at once.
    manager.SetAreMenusDirty(true, true);
    RefreshMenu();
    return true;
}

// [SECTION] Radial actions

void KeyFrameToolLogic::ShowActiveState(bool active)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialUp, active ? m_hideIcon : m_showIcon);
    radial->SetButtonLabel(RadialUp, active ? "Turn Off Key Frames" : "Turn On Key Frames");
}

void KeyFrameToolLogic::ToggleKeyFrames()
{
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    // m_shownKeyFramesActive is left alone; the next Update finds it differing, flips it and sets
    // the same face again.
    const bool active = !manager->GetAreKeyFramesActive();
    manager->SetAreKeyFramesActive(active);
    ShowActiveState(active);
}

void KeyFrameToolLogic::CopyPreviousKeyFrame()
{
    if (Refused())
        return;
    KeyFrameManager& manager = *Manager();
    manager.SetAreKeyFramesActive(true);
    // Unlike the trigger release, no head transform is written here, because the camera comes from
    // the earlier key frame.
    PrepareWorldState();
    // The track takes the camera of the key frame before the time and clears the flag; on an empty track it
    // adds nothing.
    manager.SetUsePrevCamera(true);
    manager.SetIsCapturingPreview(true);
    if (const std::shared_ptr<ITrack> track = manager.GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack))
        track->AddKeyFrame(manager.GetTime(), 0, true);
    manager.SetAreMenusDirty(true, true);
}

// [SECTION] Frame

void KeyFrameToolLogic::MoveTimeTo(int32_t time)
{
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    // The manager refuses negative times and moves into a neighbour, so stepping back stops at 0.
    if (m_moveKeyFrame)
        manager->SetTimeAndMoveKeyFrame(KeyFrameManager::k_worldStateTrack, time);
    else
        manager->SetTime(time, false);
}

void KeyFrameToolLogic::RefreshMenu()
{
    if (KeyFrameToolMenuHandler* menu = GetOwner() ? GetOwner()->GetComponent<KeyFrameToolMenuHandler>() : nullptr)
        menu->Refresh();
}

void KeyFrameToolLogic::Update(float dt)
{
    if (!m_radialBound)
        BindRadialMenu();
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    // Polled, since the state can also change outside this tool's Up button, for example through a
    // trigger release.
    if (m_shownKeyFramesActive != manager->GetAreKeyFramesActive())
    {
        m_shownKeyFramesActive = !m_shownKeyFramesActive;
        ShowActiveState(m_shownKeyFramesActive);
    }

    m_stepTimer += dt;
    int32_t step = 0;
    if ((m_stepForward || m_stepBackward) && m_stepTimer > k_stepSeconds)
    {
        // The factor 20 is the inverse of k_stepSeconds, so the two must change together. At 0.12
        // s n is 2: the time moves by 200 ms and 0.02 s stays in the timer, so slow frames lose no
        // steps.
        const int32_t n = int32_t(m_stepTimer * 20.0f);
        step = (m_stepForward ? k_stepMs : -k_stepMs) * n;
        m_stepTimer -= float(n) * k_stepSeconds;
    }
    // Runs with a step of 0 too, so the time is set every frame. KeyFrameToolMenuHandler::Refresh
    // allows for this by comparing the time with its own m_itemsTime as well.
    MoveTimeTo(manager->GetTime() + step);
    if (step != 0)
        RefreshMenu();

    DrawPreview();
}

void KeyFrameToolLogic::DrawPreview()
{
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!TriggerDown(controller))
    {
        // The release went elsewhere: the preview ends without a key frame.
        m_triggerHeld = false;
        return;
    }
    // The trigger is down, but its press was refused or never reached this component, so there is
    // nothing to preview.
    if (!m_triggerHeld)
        return;
    ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    glm::vec3 position(0.0f);
    // The real part comes first, so this is the identity. Without a world and without the
    // controller setting the frustum stands unturned at the origin.
    glm::quat orientation(1.0f, 0.0f, 0.0f, 0.0f);
    if (ConfigManager::GetBoolVariable(k_controllerCameraKey))
    {
        // The same matrix OnUnpress stores as the head transform, so the frustum shows where the
        // key frame's camera will be.
        glm::mat4 camera = ControllerCamera();
        position = glm::vec3(camera[3]);
        camera[3] = glm::vec4(0.0f, 0.0f, 0.0f, camera[3][3]);
        orientation = glm::quat_cast(camera);
    }
    else if (world)
    {
        position = world->TransformStoredPoint();
        orientation = glm::quat_cast(world->GetMatrix());
    }
    KeyFrames::DrawCameraFrustum(core->AsSceneServices(), position, orientation, k_frustumGrey, "");
}
