/*
 * Turns touchpad and trigger events into the opening, confirming and closing of a radial menu and
 * runs the callbacks stored by event kind and direction. OnPress opens the menu and clears the
 * highlight, ApplyHighlight turns a changed m_highlighted into Leave and Enter, and OnUnpress
 * confirms the choice through Activate before it hides the view. The open state is the visibility
 * of a view in the virtual display, not a member, so without a display IsOpen is false and a
 * release confirms nothing. The GUI tree stays owned here while the menu state machine receives a
 * plain pointer to it.
 */
#include "Toolchain/Components/RadialMenuBase.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Materials/QVMaterial.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
// One direction in its different forms. The plane vector is the touchpad vector laid flat, (x, y)
// becoming (x, 0, -y), so both must change together. Diagonals are not unit length: (0.55, 1) is
// about 1.14 long.
struct RadialDirectionRow
{
    const char* name;
    glm::vec2 touchpad;
    glm::vec3 plane;
    const char* suffix;
};

// Indexed by direction 0 to 8; row 9 stands for every other value.
constexpr RadialDirectionRow k_radialDirectionRows[10] = {
    {"Up", {0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, "_up"},
    {"Down", {0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, "_down"},
    {"Left", {-1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, "_left"},
    {"Right", {1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, "_right"},
    {"UpLeft", {-0.55f, 1.0f}, {-0.55f, 0.0f, -1.0f}, "_upLeft"},
    {"UpRight", {0.55f, 1.0f}, {0.55f, 0.0f, -1.0f}, "_upRight"},
    {"DownLeft", {-0.55f, -1.0f}, {-0.55f, 0.0f, 1.0f}, "_downLeft"},
    {"DownRight", {0.55f, -1.0f}, {0.55f, 0.0f, 1.0f}, "_downRight"},
    {"Center", {0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, "_center"},
    {"None", {0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, ""},
};

// Out-of-range values such as -1 or 42 share the last row, so the lookups below accept any
// integer.
const RadialDirectionRow& RadialRowOf(int32_t direction)
{
    return (direction >= 0 && direction <= RadialCenter) ? k_radialDirectionRows[direction] : k_radialDirectionRows[9];
}

// The direct child of `root` named `name`, or null.
QV::GUIElement* RadialSectionOf(QV::GUIElement* root, const char* name)
{
    if (!root)
        return nullptr;
    for (QV::GUIElement* child : root->GetChildren())
        if (child && child->GetName() == name)
            return child;
    return nullptr;
}

// The shared definition the icons are drawn with; made on first use (it needs the GL context). The shader
// manager frees its programs when it is released (a lost or new context), so the definition follows the program
// the manager hands out now instead of keeping a freed one.
QV::MaterialDefinitionPtr RadialIconMaterialDefinition()
{
    static QV::MaterialDefinitionPtr s_definition;
    QV::Shader* shader =
        QV::ShaderManager::GetInstance().GetShader("SpriteTexturedUndoGamma.fs", "SpriteTexturedUndoGamma.vs");
    if (!s_definition || s_definition->GetShader() != shader)
        s_definition = QV::MaterialManager::GetInstance().CreateMaterialDefinition("Radial Icon Material", shader);
    return s_definition;
}
} // namespace

const char* RadialDirectionName(int32_t direction) { return RadialRowOf(direction).name; }
glm::vec2 RadialDirectionVector(int32_t direction) { return RadialRowOf(direction).touchpad; }
glm::vec3 RadialDirectionPlaneVector(int32_t direction) { return RadialRowOf(direction).plane; }

RadialDirection RadialDirectionFromSuffix(const std::string& suffix)
{
    for (int32_t direction = 0; direction <= RadialCenter; ++direction)
        if (suffix == k_radialDirectionRows[direction].suffix)
            return RadialDirection(direction);
    return RadialNone;
}

RadialMenuBase::RadialMenuBase(Tool* owner) : ToolComponent(owner) {}

// The GUI tree goes with the component. The menus may still name it as a radial root: the tool chain, and with it
// every component, is destroyed after Core and its menus at shut-down, so nothing of Core is touched here.
RadialMenuBase::~RadialMenuBase() = default;

ToolServices* RadialMenuBase::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

QV::VR::IControllerPtr RadialMenuBase::ToolController() const
{
    return GetOwner() ? GetOwner()->GetController() : nullptr;
}

// The controller's own flag decides before the tool's. Without a controller the tool's IsPrimary
// counts, and without an owner the answer is primary.
bool RadialMenuBase::ToolHand() const
{
    const QV::VR::IControllerPtr controller = ToolController();
    if (controller)
        return !controller->m_secondary;
    return GetOwner() ? GetOwner()->IsPrimary() : true;
}

bool RadialMenuBase::IsTouchpadMode(bool primary) const
{
    return ConfigManager::GetBoolVariable(primary ? "primaryRadialMenuTouchpadMode" : "secondaryRadialMenuTouchpadMode");
}

bool RadialMenuBase::IsOpen(bool primary) const
{
    const ToolServices* core = GetCore();
    const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    return display && display->IsViewVisible(ViewOf(primary));
}

void RadialMenuBase::SetOpen(bool primary, bool open)
{
    const ToolServices* core = GetCore();
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetViewVisible(ViewOf(primary), open);
}

// An entry in the map means a callable callback, because SetButtonCallback erases empty ones.
bool RadialMenuBase::HasCallback(int32_t direction, int32_t kind) const
{
    if (kind < 0 || kind > RadialHold)
        return false;
    return m_callbacks[size_t(kind)].count(direction) != 0;
}

// The range check protects the array of four maps. A direction without an entry is a normal case,
// so callers pass m_highlighted even while it is RadialNone.
void RadialMenuBase::Fire(int32_t kind, int32_t direction)
{
    if (kind < 0 || kind > RadialHold)
        return;
    const auto& map = m_callbacks[size_t(kind)];
    const auto found = map.find(direction);
    if (found == map.end())
        return;
    // A copy: the callback may replace itself (tool logics refill their buttons from callbacks).
    const Callback callback = found->second;
    callback();
}

void RadialMenuBase::ResetSwipeTarget() const
{
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
        swipe->ResetTarget();
}

// [SECTION] Buttons

void RadialMenuBase::SetButtonCallback(int32_t direction, int32_t kind, Callback callback)
{
    if (kind < 0 || kind > RadialHold)
        return;
    auto& map = m_callbacks[size_t(kind)];
    // Empty functions are erased instead of stored: Fire calls what it finds without testing it,
    // and calling an empty std::function throws. A stored one would also make UpdateActiveSections
    // count the direction.
    if (callback)
        map[direction] = std::move(callback);
    else
        map.erase(direction);
}

// The active section mask keeps the direction's bit until UpdateActiveSections runs again, which
// happens at the next press that finds the menu closed.
void RadialMenuBase::ClearButton(int32_t direction)
{
    SetButtonIcon(direction, nullptr);
    for (auto& map : m_callbacks)
        map.erase(direction);
    m_labels[direction] = std::string();
}

void RadialMenuBase::SetButtonIcon(int32_t direction, const QV::TexturePtr& texture)
{
    // The blank icon is itself empty when LoadParameters has not run or had no GL context. The
    // button then keeps its present material, and only the map entry changes.
    const QV::TexturePtr icon = texture ? texture : m_blankIcon;
    m_icons[direction] = icon;
    QV::GUIElement* section = RadialSectionOf(m_guiRoot.get(), RadialDirectionName(direction));
    // Materials and textures live in the GL context; without one (a run without graphics) only the tree is kept.
    if (section && icon && glfwGetCurrentContext())
    {
        if (const QV::MaterialDefinitionPtr definition = RadialIconMaterialDefinition())
        {
            // One new material instance is shared by all children of the section; the other
            // sections are not affected.
            QV::MaterialPtr material = definition->CreateInstance("Radial Icon Material");
            material->m_textures.push_back(icon);
            for (QV::GUIElement* child : section->GetChildren())
                if (child)
                    child->GetRenderProxy().SetMaterial(material);
        }
    }
    PublishRadialMenu(ToolHand());
}

void RadialMenuBase::SetButtonLabel(int32_t direction, const std::string& label) { m_labels[direction] = label; }

std::string RadialMenuBase::GetButtonLabel(int32_t direction) const
{
    const auto found = m_labels.find(direction);
    return found == m_labels.end() ? std::string() : found->second;
}

// The menus get a raw pointer, so the tree must outlive their use of it. Before LoadParameters the
// pointer is null.
void RadialMenuBase::PublishRadialMenu(bool primary)
{
    const ToolServices* core = GetCore();
    if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        menus->SetRadialMenuRoot(m_guiRoot.get(), primary);
}

void RadialMenuBase::SetSelectedRadial(int32_t direction, bool primary)
{
    const ToolServices* core = GetCore();
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetSelectedRadial(direction, primary);
    // The display has already been told, but the colours change only when the tree has a section
    // for the direction. For a direction without one, the earlier accent stays.
    if (!m_guiRoot || !RadialSectionOf(m_guiRoot.get(), RadialDirectionName(direction)))
        return;
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    const glm::vec4 grey(k_unselectedGrey, k_unselectedGrey, k_unselectedGrey, 1.0f);
    const std::string name = RadialDirectionName(direction);
    for (QV::GUIElement* child : m_guiRoot->GetChildren())
        if (child)
            child->SetColor(child->GetName() == name ? accent : grey);
}

// Merges the four callback kinds into one bit per direction, so a direction with only a Hold
// callback counts too. Callbacks on Up (0) and Right (3) give 1 + 8 = 9. A menu with nothing but a
// centre callback gives 0, and OnPress then does not open it.
bool RadialMenuBase::UpdateActiveSections()
{
    uint32_t mask = 0;
    for (const auto& map : m_callbacks)
        for (const auto& entry : map)
            if (entry.first >= 0 && entry.first < RadialCenter)
                mask |= 1u << uint32_t(entry.first);
    m_activeSections = mask;
    const ToolServices* core = GetCore();
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetActiveRadialSections(ToolHand(), int(mask));
    return mask != 0;
}

// [SECTION] Component operations

void RadialMenuBase::LoadParameters(const pugi::xml_node&)
{
    // The former tree is destroyed here, so pointers from an earlier GetGUIRoot end with a reload,
    // and the new tree reaches the menus at the next PublishRadialMenu.
    m_guiRoot.reset(QV::GUILoader::GetInstance()->LoadDOC(GetGUIFileName()));
    if (glfwGetCurrentContext())
        m_blankIcon = QV::TextureManager::GetInstance().GetTexture("blank.pvr");
}

void RadialMenuBase::PlaceAtPointer(const QV::VR::IControllerPtr& controller, bool primary)
{
    // Saved before the new placement overwrites them, so the previous pair always describes the
    // placement before this one.
    m_previousPlacementRotation = m_placementRotation;
    m_previousPlacementPosition = m_placementPosition;
    m_placementPosition = GetPointerTip(controller);
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const glm::vec3 viewer = world ? world->TransformStoredPoint() : glm::vec3(0.0f);
    // Only the horizontal offset is used, so the menu stands upright whatever the viewer's height.
    glm::vec2 toViewer(viewer.x - m_placementPosition.x, viewer.y - m_placementPosition.y);
    const float length = glm::length(toViewer);
    // A viewer straight above or below the tip has no horizontal direction: face along +y.
    toViewer = (length > 0.0f && std::isfinite(length)) ? toViewer / length : glm::vec2(0.0f, 1.0f);
    // The columns are the menu's right, up and towards-viewer axes in a space where z is up. With
    // the tip at (0, 0, 1) and the viewer at (3, 4, 1.7), toViewer is (0.6, 0.8), so right is
    // (-0.8, 0.6, 0), up is (0, 0, 1) and the menu faces along (0.6, 0.8, 0).
    m_placementRotation = glm::mat4(glm::vec4(-toViewer.y, toViewer.x, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
                                    glm::vec4(toViewer.x, toViewer.y, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    glm::mat4 transform = m_placementRotation;
    // The position goes only into this copy. m_placementRotation keeps a zero translation, which
    // TargetPosition relies on when it adds the fourth column.
    transform[3] = glm::vec4(m_placementPosition, 1.0f);
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetRadialTransform(transform, primary);
}

// The touchpad branch returns false even when it opens the menu; only a trigger press on an open
// menu returns true. The hand is that of the pressing controller, while the section mask and the
// teleport setting go by ToolHand.
bool RadialMenuBase::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (!controller || ConfigManager::GetBoolVariable("demoMode"))
        return false;
    const bool primary = !controller->m_secondary;
    if (button == k_touchpadButton)
    {
        PublishRadialMenu(primary);
        if (IsOpen(primary))
        {
            // A second press on an open menu is remembered, so that its release confirms and
            // closes even with the centre highlighted.
            m_touchpadPressedWhileOpen = true;
            return false;
        }
        if (!UpdateActiveSections())
            return false;
        const QV::VR::IControllerPtr toolController = ToolController();
        if (toolController)
        {
            const std::vector<int32_t>& buttons = toolController->GetButtons();
            // Bit 2 marks a held button here, so the states 2 and 3 both count.
            const bool triggerHeld = buttons.size() > size_t(k_triggerButton) && (buttons[k_triggerButton] & 2) != 0;
            const bool teleport = ConfigManager::GetBoolVariable(ToolHand() ? "primaryTeleport" : "secondaryTeleport");
            const SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr;
            // With the trigger held, teleport enabled for the hand and an active swipe target, the
            // menu stays closed, so the press does not cut into that aiming.
            if (triggerHeld && teleport && swipe && swipe->IsTargetActive())
                return false;
        }
        if (!IsTouchpadMode(primary))
            PlaceAtPointer(controller, primary);
        SetOpen(primary, true);
        const ToolServices* core = GetCore();
        if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
            display->StartScaleTimer(primary);
        // A highlight left from before gets its Leave first. Setting both values to none then
        // makes the first direction chosen count as a change in ApplyHighlight, so it receives its
        // Enter.
        Fire(RadialLeave, m_highlighted);
        m_highlighted = RadialNone;
        m_lastHighlighted = RadialNone;
        ResetSwipeTarget();
        return false;
    }
    if (button == k_triggerButton && IsOpen(primary))
    {
        // Recorded so that a trigger already held when the menu opened does not confirm anything
        // on its release.
        m_triggerPressedWhileOpen = true;
        return true;
    }
    return false;
}

// The callback runs while the view is still visible and m_highlighted still names the confirmed
// direction; both callers hide the view afterwards. m_lastHighlighted is not reset here but at the
// next opening, so an ApplyHighlight in between would fire Leave for the confirmed direction.
void RadialMenuBase::Activate(bool primary)
{
    Fire(RadialActivate, m_highlighted);
    SetSelectedRadial(RadialCenter, primary);
    m_highlighted = RadialNone;
}

bool RadialMenuBase::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                               QV::VR::IController::Button button)
{
    if (!controller)
        return false;
    const bool primary = !controller->m_secondary;
    if (button == k_triggerButton)
    {
        // In pointing mode the placement follows every trigger release, even with the menu closed.
        // It moves before Activate, so an activation callback reads the tip's position at the
        // release.
        if (!IsTouchpadMode(primary))
            PlaceAtPointer(controller, primary);
        if (IsOpen(primary) && m_triggerPressedWhileOpen)
        {
            controller->SetAxisPulse(k_hapticStrength, 0);
            Activate(primary);
            SetOpen(primary, false);
            m_triggerPressedWhileOpen = false;
            return true;
        }
        return false;
    }
    if (button == k_touchpadButton)
    {
        PublishRadialMenu(primary);
        // A release with the centre highlighted leaves the menu open unless the press came while
        // it was open. For example, press and release on the centre keeps it open, and a second
        // press and release closes it. RadialNone is not the centre, so a release before anything
        // is highlighted closes the menu, normally without a callback.
        if (IsOpen(primary) && (m_touchpadPressedWhileOpen || m_highlighted != RadialCenter))
        {
            controller->SetAxisPulse(k_hapticStrength, 0);
            Activate(primary);
            m_triggerPressedWhileOpen = false;
            SetOpen(primary, false);
            m_touchpadPressedWhileOpen = false;
        }
        return true;
    }
    return false;
}

bool RadialMenuBase::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                               QV::VR::IController::Button button)
{
    // Only the callback fires; m_highlighted stays, so a touchpad or trigger release that follows
    // can still activate the direction.
    if (controller && button == k_touchpadButton && IsOpen(!controller->m_secondary))
        Fire(RadialLeave, m_highlighted);
    return false;
}

// On a change from Up to Right this pulses, fires Leave for Up, recolours, publishes and fires
// Enter for Right, then Hold for Right in the same frame. Later frames without a change fire Hold
// alone.
void RadialMenuBase::ApplyHighlight(const QV::VR::IControllerPtr& controller, bool primary)
{
    if (m_highlighted != m_lastHighlighted)
    {
        if (controller)
            controller->SetAxisPulse(k_hapticStrength, 0);
        Fire(RadialLeave, m_lastHighlighted);
        SetSelectedRadial(m_highlighted, primary);
        // Updated before Enter fires, so a callback that asks for the last highlighted direction
        // already gets the new one.
        m_lastHighlighted = m_highlighted;
        PublishRadialMenu(primary);
        Fire(RadialEnter, m_highlighted);
    }
    Fire(RadialHold, m_highlighted);
}

void RadialMenuBase::Update(float)
{
    const bool primary = ToolHand();
    const bool open = IsOpen(primary);
    const ToolServices* core = GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
    // The narration player's recording state.
    constexpr int32_t k_narrationRecording = 1;
    // The state is shared in an active session and also while a narration is being recorded, but
    // both need the client. The primary hand is reported as the right one.
    if (client && (client->IsActiveState() || (narration && narration->GetState() == k_narrationRecording)))
    {
        if (primary)
        {
            client->UpdateAreRightRadialMenusOpen(open);
            client->UpdateRightRadialSelection(uint8_t(m_highlighted));
        }
        else
        {
            client->UpdateAreLeftRadialMenusOpen(open);
            client->UpdateLeftRadialSelection(uint8_t(m_highlighted));
        }
    }
    // Repeated every frame, because a target picked up after the opening would otherwise let a
    // swipe act behind the menu.
    if (open)
        ResetSwipeTarget();
}

void RadialMenuBase::PlaceOnController(const QV::VR::IControllerPtr& controller, bool primary)
{
    if (!controller)
        return;
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const glm::vec3 position = world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    glm::mat4 m = MultiplyMat4(world ? world->GetMatrix() : glm::mat4(1.0f), controller->GetTransform());
    // Halves the three axes but not the translation column, so the menu shrinks in place.
    for (int column = 0; column < 3; ++column)
        m[column] *= 0.5f;
    constexpr float k_tilt = -1.0471976f;
    m = glm::rotate(m, k_tilt, glm::vec3(1.0f, 0.0f, 0.0f));
    // The offsets use the axes after halving and tilting, so for unit axes they are 0.1 and 0.07
    // long. With identity matrices they add up to about (0, 0.11, -0.05). Moving this before the
    // scale or the rotation would shift the menu.
    const glm::vec3 translation = glm::vec3(m[3]) + 0.2f * glm::vec3(m[1]) + 0.14f * glm::vec3(m[2]) + position;
    m[3] = glm::vec4(translation, 1.0f);
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetRadialTransform(m, primary);
}

// Targets lie in the menu's upright plane, 0.1 from the placement for the four main directions.
// With right as (-0.8, 0.6, 0), RadialRight lies at (-0.08, 0.06, 0) from the tip, or (-0.024,
// 0.018, 0) with the spread of 0.3. The centre and none give the placement itself.
glm::vec3 RadialMenuBase::TargetPosition(int32_t direction) const
{
    const float spread = DeviceChoice::StateOf(GetCore()) == DeviceChoice::k_spatialRealityDisplay ? 0.3f : 1.0f;
    const glm::vec2 v = RadialDirectionVector(direction);
    const glm::mat4& r = m_placementRotation;
    return m_placementPosition +
           spread * (0.1f * v.x * glm::vec3(r[0]) + 0.1f * v.y * glm::vec3(r[1]) + glm::vec3(r[3]));
}

glm::vec2 RadialMenuBase::ThumbPosition(const QV::VR::IControllerPtr& controller)
{
    if (!controller)
        return glm::vec2(0.0f);
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    return axes.empty() ? glm::vec2(0.0f) : axes[0];
}
