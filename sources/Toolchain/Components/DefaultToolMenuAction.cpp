/*
 * Lets a tool's controller work the tablet and the virtual display with a ray. Trigger presses,
 * trigger releases and the per-frame Update each compute a fresh hit, pick the nearer surface and
 * send cursor events to it; the menu button reaches the menus on release. The surfaces are reached
 * through IMenuPointerTargets, either an installed object shared by all instances or a short-lived
 * adapter over the core. Update also draws the ray and the tutorial labels and turns touchpad
 * movement into scroll events.
 */
#include "Toolchain/Components/DefaultToolMenuAction.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUILoader.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Framework/VRWorldTransform.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "SceneObjects/Tutorial/Tutorial.h"
#include "Interface/VirtualDisplay/Tablet.h"

namespace
{
constexpr int32_t k_menuActionPromptView = 7;
// While this view is visible, a trigger press or release is claimed and passed to the display even
// when the ray misses.
constexpr int32_t k_menuActionToolListView = 8;
constexpr float k_menuActionRayWidth = 0.001f;
constexpr float k_menuActionThinRayWidth = 0.0002f;
// The tablet's GUI listens under its own bit.
constexpr int32_t k_menuActionTabletMask = 64;

// Shared by all instances and not owned. The object must stay alive until SetPointerTargets
// replaces it or is given null, which brings back the core's own surfaces.
IMenuPointerTargets* s_menuActionTargets = nullptr;

struct MenuActionTutorialLabel
{
    const char* setting;
    const char* text;
    // Given in the controller's own space; DrawButtonLabel turns it into a world point.
    glm::vec3 offset;
};
const MenuActionTutorialLabel k_menuActionTutorialLabels[] = {
    {"TriggerButton", "Trigger button", {0.0f, -0.045f, 0.05f}},
    {"MenuButton", "Menu button", {0.0f, 0.01f, 0.015f}},
    {"GripButton", "Grip button", {0.025f, -0.02f, 0.09f}},
};
constexpr glm::ivec2 k_menuActionLabelPixels{350, 70};
constexpr glm::ivec4 k_menuActionLabelColour{80, 80, 80, 255};

// The core's own surfaces: the tablet's screen, the virtual display and the menus.
class CoreMenuPointerTargets final : public IMenuPointerTargets
{
public:
    // Each of the three may be null. The methods then answer as if nothing were hit or open, and
    // cursor events are dropped.
    explicit CoreMenuPointerTargets(ToolServices* core)
        : m_display(core ? core->GetVirtualDisplay() : nullptr),
          m_tablet(core ? core->GetTablet() : nullptr),
          m_menus(core ? core->GetMenuStateMachine() : nullptr)
    {
    }

    bool IsTabletOpen() const override { return m_tablet && m_tablet->IsOpen(); }
    // A hit carries the screen's normalised position in x and y and the tablet's pointer index as the cursor.
    TabletHit GetTabletIntersection(const QV::VR::IControllerPtr& controller) override
    {
        TabletHit hit;
        if (!m_tablet)
            return hit;
        const MenuViewIntersection screen = m_tablet->GetIntersection(controller);
        if (!(screen.distance > 0.0f))
            return hit;
        hit.distance = screen.distance;
        hit.position = glm::vec3(screen.normalizedPosition, 0.0f);
        hit.cursor = screen.id;
        return hit;
    }
    void TabletCursorDown(const TabletHit& hit) override
    {
        if (m_tablet)
            m_tablet->OnPointerPress(OnScreen(hit));
    }
    void TabletCursorUp(const TabletHit& hit) override
    {
        if (m_tablet)
            m_tablet->OnPointerRelease(OnScreen(hit));
    }
    void TabletCursorMove(const TabletHit& hit) override
    {
        if (m_tablet)
            m_tablet->OnPointerMove(OnScreen(hit));
    }

    MenuViewIntersection GetDisplayIntersection(const QV::VR::IControllerPtr& controller, bool menusOpen) override
    {
        return m_display ? m_display->GetIntersection(controller, menusOpen) : MenuViewIntersection();
    }
    bool IsViewVisible(int32_t view) const override { return m_display && m_display->IsViewVisible(view); }
    void DisplayCursorDown(const MenuViewIntersection& hit) override
    {
        if (m_display)
            m_display->CursorDown(hit);
    }
    void DisplayCursorUp(const MenuViewIntersection& hit) override
    {
        if (m_display)
            m_display->CursorUp(hit);
    }
    void DisplayCursorMove(const MenuViewIntersection& hit) override
    {
        if (m_display)
            m_display->CursorMove(hit);
    }
    void HideCursor(int32_t id) override
    {
        if (m_display)
            m_display->HideCursor(id);
    }
    void ReleaseCursor(int32_t id) override
    {
        if (m_display)
            m_display->ReleaseCursor(id);
    }
    int32_t GetPrevIntersection(int32_t id) const override { return m_display ? m_display->GetPrevIntersection(id) : -1; }

    bool IsMenuOpen() const override { return m_menus && m_menus->IsMenuOpen(); }
    void OnMenuButton() override
    {
        if (m_menus)
            m_menus->OnMenuButton();
    }

private:
    // Reverses the conversion in GetTabletIntersection: position goes back to normalizedPosition
    // and cursor to id. The view has to be filled in here because that conversion does not carry
    // it over.
    static MenuViewIntersection OnScreen(const TabletHit& hit)
    {
        MenuViewIntersection screen;
        screen.distance = hit.distance;
        screen.normalizedPosition = glm::vec2(hit.position);
        screen.view = Tablet::k_view;
        screen.id = hit.cursor;
        return screen;
    }

    VirtualDisplay* m_display;
    Tablet* m_tablet;
    MenuStateMachine* m_menus;
};

glm::ivec3 MenuActionColour(const char* name)
{
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    // White is used when there is no loader. The channels are cut rather than rounded, so 0.5
    // becomes 127, and alpha is dropped.
    const glm::vec4 colour = loader ? loader->GetColorVariable(name) : glm::vec4(1.0f);
    return glm::ivec3(int(colour.r * 255.0f), int(colour.g * 255.0f), int(colour.b * 255.0f));
}

ToolServices* MenuActionCore(const ToolComponent& component)
{
    return component.GetOwner() ? component.GetOwner()->GetCore() : nullptr;
}

// Runs `operation` with the installed targets, or with the core's own ones.
template <typename Operation>
auto WithMenuActionTargets(ToolServices* core, Operation operation)
{
    if (s_menuActionTargets)
        return operation(*s_menuActionTargets);
    // The adapter lives only for this call, so the operation must not keep a reference to it. It
    // fetches the surfaces from the core each time, so no surface pointer is held between calls.
    CoreMenuPointerTargets targets(core);
    return operation(static_cast<IMenuPointerTargets&>(targets));
}
} // namespace

DefaultToolMenuAction::~DefaultToolMenuAction() = default;

void DefaultToolMenuAction::SetPointerTargets(IMenuPointerTargets* targets) { s_menuActionTargets = targets; }

// The display is asked whenever there is a controller, the tablet only while it is also open.
// Without a controller both hits keep their default values.
DefaultToolMenuAction::PointerHit DefaultToolMenuAction::ComputeHit()
{
    const Tool* tool = GetOwner();
    const QV::VR::IControllerPtr controller = tool ? tool->GetController() : nullptr;
    return WithMenuActionTargets(MenuActionCore(*this),
                                 [&](IMenuPointerTargets& targets)
                                 {
                                     PointerHit hit;
                                     if (controller && targets.IsTabletOpen())
                                         hit.tablet = targets.GetTabletIntersection(controller);
                                     if (controller)
                                         hit.display = targets.GetDisplayIntersection(controller, targets.IsMenuOpen());
                                     const float t = hit.tablet.distance;
                                     const float d = hit.display.distance;
                                     // A distance of zero or less counts as a miss. With the
                                     // tablet at 0.8 and the display at 1.2, or at 0, the tablet
                                     // wins. At equal distances above zero neither flag is set.
                                     hit.tabletWins = t > 0.0f && (d <= 0.0f || d > t);
                                     hit.displayWins = d > 0.0f && (t <= 0.0f || t > d);
                                     return hit;
                                 });
}

bool DefaultToolMenuAction::AimsAtPrompt()
{
    const PointerHit hit = ComputeHit();
    // The prompt must be the nearest surface hit as well as visible, so a tablet in front of it
    // makes this false.
    return hit.displayWins && hit.display.view == k_menuActionPromptView &&
           WithMenuActionTargets(MenuActionCore(*this), [](IMenuPointerTargets& targets)
                                 { return targets.IsViewVisible(k_menuActionPromptView); });
}

bool DefaultToolMenuAction::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Menu)
        return true; // the menus open or close on release
    if (button != QV::VR::IController::Trigger)
        return false;
    const PointerHit hit = ComputeHit();
    return WithMenuActionTargets(MenuActionCore(*this),
                                 [&](IMenuPointerTargets& targets)
                                 {
                                     if (hit.tabletWins)
                                     {
                                         // The display's cursor with the same index is hidden, so
                                         // one pointer does not show on both surfaces.
                                         targets.HideCursor(hit.tablet.cursor);
                                         targets.TabletCursorDown(hit.tablet);
                                         return true;
                                     }
                                     // This tests the distance and not displayWins, so at a tie
                                     // with the tablet the press goes to the display. With the
                                     // tool list visible a miss is passed on too, and the trigger
                                     // still counts as handled.
                                     if (hit.display.distance > 0.0f || targets.IsViewVisible(k_menuActionToolListView))
                                     {
                                         targets.DisplayCursorDown(hit.display);
                                         return true;
                                     }
                                     return false;
                                 });
}

bool DefaultToolMenuAction::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                      QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Menu)
    {
        WithMenuActionTargets(MenuActionCore(*this), [](IMenuPointerTargets& targets) { targets.OnMenuButton(); });
        return true;
    }
    if (button != QV::VR::IController::Trigger)
        return false;
    // The hit is computed again, so the release goes to what the ray meets now, which can be a
    // different surface from the one pressed.
    const PointerHit hit = ComputeHit();
    return WithMenuActionTargets(MenuActionCore(*this),
                                 [&](IMenuPointerTargets& targets)
                                 {
                                     if (hit.tabletWins)
                                     {
                                         if (controller)
                                             controller->SetAxisPulse(k_clickPulse, 0);
                                         targets.HideCursor(hit.tablet.cursor);
                                         targets.TabletCursorUp(hit.tablet);
                                         return true;
                                     }
                                     if (hit.display.distance > 0.0f || targets.IsViewVisible(k_menuActionToolListView))
                                     {
                                         if (controller)
                                             controller->SetAxisPulse(k_clickPulse, 0);
                                         targets.DisplayCursorUp(hit.display);
                                         return true;
                                     }
                                     return false;
                                 });
}

void DefaultToolMenuAction::Update(float)
{
    Tool* tool = GetOwner();
    const QV::VR::IControllerPtr controller = tool ? tool->GetController() : nullptr;
    if (!controller)
        return;
    ToolServices* core = tool->GetCore();
    // One hit serves the whole frame, so the cursor, the ray and the scrolling agree on the
    // surface. When neither surface wins, rayLength stays 0, which also turns off scrolling below.
    const PointerHit hit = ComputeHit();
    DrawTutorialLabels(controller, [](const std::string& name) { return Tutorial::GetInstance().GetStepSetting(name); });

    // The cursor.
    float rayLength = 0.0f;
    bool thinRay = false;
    WithMenuActionTargets(core,
                          [&](IMenuPointerTargets& targets)
                          {
                              if (hit.tabletWins)
                              {
                                  rayLength = hit.tablet.distance;
                                  targets.HideCursor(hit.tablet.cursor);
                                  // The display lets go of the pointer before the tablet gets the
                                  // move, so a hover from an earlier frame does not stay behind
                                  // when the ray passes onto the tablet.
                                  targets.ReleaseCursor(hit.tablet.cursor);
                                  targets.TabletCursorMove(hit.tablet);
                              }
                              else if (hit.displayWins)
                              {
                                  rayLength = hit.display.distance;
                                  targets.DisplayCursorMove(hit.display);
                              }
                              else if (targets.GetPrevIntersection(hit.display.id) != -1)
                              {
                                  // The ray has left the display. The check above limits the
                                  // release to a pointer that still has a previous intersection.
                                  targets.ReleaseCursor(hit.display.id);
                              }
                              thinRay = targets.IsViewVisible(k_menuActionPromptView) ||
                                        targets.IsViewVisible(k_menuActionToolListView);
                          });

    // The ray, except in a movie being captured.
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    const LinePointerComponent* pointer = GetLinePointer();
    if (pointer && !(keyFrames && keyFrames->GetIsCapturing()))
    {
        // A hit gives an accent-coloured ray that ends at the surface. On a miss the thin red ray
        // appears only while the prompt or the tool list is visible, and a length of 0 is passed
        // because there is no end point.
        if (rayLength > 0.0f)
            pointer->DrawRay(controller, rayLength, k_menuActionRayWidth, MenuActionColour("Accent"), false);
        else if (thinRay)
            pointer->DrawRay(controller, 0.0f, k_menuActionThinRayWidth, MenuActionColour("RedSolid"), false);
    }

    // Touchpad scrolling over what the ray points at, for tools that carry the swipe control.
    if (!tool->GetSwipeControl())
        return;
    const std::vector<int32_t>& states = controller->GetButtons();
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const int32_t pad = states.size() > size_t(QV::VR::IController::Touchpad) ? states[QV::VR::IController::Touchpad] : 0;
    const glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
    // Vertical scrolling repeats every frame while the pad state is 1 and the thumb is past the
    // edge, by more the farther out the thumb is. The step is not scaled by frame time.
    if (rayLength > 0.0f && pad == 1 && std::fabs(thumb.y) > k_scrollEdge)
        Scroll(thumb.y * k_scrollStep, hit);
    // Horizontal scrolling sends one event per push: it disarms itself, and only a thumb back
    // within k_scrollRearm of the centre arms it again. This runs without a hit too, so leaving
    // the surface does not block the next push.
    if (glm::length(thumb) < k_scrollRearm)
        m_scrollArmed = true;
    if (rayLength > 0.0f && m_scrollArmed && pad == 1 && std::fabs(thumb.x) > k_scrollEdge)
    {
        Scroll(thumb.x, hit);
        m_scrollArmed = false;
    }
}

void DefaultToolMenuAction::Scroll(float amount, const PointerHit& hit)
{
    ToolServices* core = MenuActionCore(*this);
    QV::EventManager* events = core ? core->GetEventManager() : nullptr;
    if (!events)
        return;
    QV::BasicEvents::OnScrollEvent event;
    event.amount = amount;
    event.fromWheel = true;
    // The cursor index and the mask must name the same surface: the tablet listens under bit 64,
    // the display under the mask of the view that was hit. Update scrolls only with a ray length
    // above zero, so if the tablet did not win, the display did.
    event.cursorIndex = hit.tabletWins ? hit.tablet.cursor : hit.display.id;
    events->Dispatch(event, int64_t(hit.tabletWins ? k_menuActionTabletMask : VirtualDisplay::GetMask(hit.display.view)));
}

void DefaultToolMenuAction::DrawButtonLabel(const QV::VR::IControllerPtr& controller, const glm::vec3& offset,
                                            const glm::ivec2& textureSize, const std::string& text,
                                            const glm::ivec4& colour)
{
    ToolServices* core = MenuActionCore(*this);
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!controller || !renderer || !world)
        return;
    const glm::vec3 position = world->TransformPoint(controller->GetPosition());
    const glm::mat4 pose =
        glm::translate(glm::mat4(1.0f), position) * world->GetMatrix() * controller->GetTransform();
    // The anchor is fixed to the controller and turns with it, while the label's end below is
    // built from world directions and so leans towards the viewer however the controller is held.
    const glm::vec3 anchor = glm::vec3(pose * glm::vec4(offset, 1.0f));
    // Out towards the stored point (the viewer) and sideways in the floor plane; a viewer straight above or
    // at the controller gives no direction to lean in.
    const glm::vec3 toViewer = world->TransformStoredPoint() - position;
    const float distance = glm::length(toViewer);
    const float flat = glm::length(glm::vec2(toViewer));
    const glm::vec3 out = distance > 0.0f ? toViewer / distance : glm::vec3(0.0f);
    // This is the flat direction to the viewer turned by 90 degrees. For toViewer (0, -2, 0), side
    // is (1, 0) and out is (0, -1, 0), so the end lies at the anchor plus (0.07, -0.05, 0.05).
    // With the viewer straight above, side is zero and the end lies 0.1 above the anchor.
    const glm::vec2 side = flat > 0.0f ? glm::vec2(-toViewer.y, toViewer.x) / flat : glm::vec2(0.0f);
    const glm::vec3 end = anchor + 0.07f * glm::vec3(side, 0.0f) + 0.05f * out + glm::vec3(0.0f, 0.0f, 0.05f);

    renderer->AddVertex(anchor, 0.003f, colour.r, colour.g, colour.b, colour.a);
    renderer->AddVertex(end, 0.003f, colour.r, colour.g, colour.b, colour.a);
    renderer->EndLinesWithPoints();

    // The line to the label is already finished here, so it shows even when there is no factory to
    // make the text.
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (!labels)
        return;
    // The factory gets a pointer to this copy and may change it, so the billboard reads the size
    // from here and not from the parameter. If 350 by 70 is left as it is, the halves are 175 and
    // 35.
    glm::ivec2 size = textureSize;
    const std::shared_ptr<QV::Texture> texture =
        labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(colour) / 255.0f, 0, &size, false);
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    renderer->AddVertex(end, 0.0005f, 255, 255, 255, 255);
    renderer->EndBillboards();
}

void DefaultToolMenuAction::DrawTutorialLabels(const QV::VR::IControllerPtr& controller,
                                               const std::function<bool(const std::string&)>& stepSetting)
{
    // Calling an empty std::function would throw, so without a lookup no label is drawn.
    if (!stepSetting)
        return;
    for (const MenuActionTutorialLabel& label : k_menuActionTutorialLabels)
        if (stepSetting(label.setting))
            DrawButtonLabel(controller, label.offset, k_menuActionLabelPixels, label.text, k_menuActionLabelColour);
}
