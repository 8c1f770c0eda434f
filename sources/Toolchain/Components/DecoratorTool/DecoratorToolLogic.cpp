/*
 * Runs a state machine that turns trigger clicks, the grip and frame time into arrows and boxes in
 * the current project's decoration store. A press records what its release will mean, Update times
 * the hold of the second click, and the release stores the decoration if the state is still a
 * started one. Mode and delete switches rewrite the same m_state, so they may land between two
 * clicks. The scene shows previews and supplies size and colour; each use of it here is guarded
 * against null.
 */
#include "Toolchain/Components/DecoratorTool/DecoratorToolLogic.h"

#include <vector>

#include "Toolchain/ToolServices.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolMenuHandler.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

constexpr int32_t k_decoratorPressedBit = 2;

// A null controller or a button beyond the reported words gives 0, which Update reads as not
// pressed.
int32_t DecoratorButtonWord(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return 0;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() ? words[size_t(button)] : 0;
}

// OnUnpress divides by this result, so a missing transformation and a scale that is not above zero
// both fall back to 1.
float DecoratorProjectScale(const VoxelProject& project)
{
    const ITransformation* transformation = project.GetTransformation();
    const float scale = transformation ? transformation->GetScale() : 1.0f;
    return scale > 0.0f ? scale : 1.0f;
}

bool InDeleteMode(int state)
{
    return state == DecoratorToolLogic::DeleteFromArrows || state == DecoratorToolLogic::DeleteFromBoxes;
}
} // namespace

DecoratorToolLogic::DecoratorToolLogic(Tool* owner) : ToolComponent(owner) {}

DecoratorToolLogic::~DecoratorToolLogic() = default;

ToolServices* DecoratorToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

DecoratorToolScene* DecoratorToolLogic::GetDecoratorScene() const
{
    return GetOwner() ? GetOwner()->GetComponent<DecoratorToolScene>() : nullptr;
}

bool DecoratorToolLogic::IsCapturing() const
{
    const ToolServices* core = GetCore();
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    return keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
}

void DecoratorToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_arrowIcon = textures.GetTexture("Decorator_Arrow.pvr", true);
    m_boxIcon = textures.GetTexture("Decorator_Box.pvr", true);
    // Held as a member because the radial button is given it twice, here and in ApplyRadialLayout,
    // and SetBoxMode calls it directly. It captures this, so it must not be called once the
    // component is gone.
    m_modeToggle = [this] { ToggleMode(); };
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        radial->SetButtonIcon(RadialLeft, m_boxIcon);
        radial->SetButtonCallback(RadialLeft, RadialActivate, m_modeToggle);
        radial->SetButtonLabel(RadialLeft, "Box Mode");
    }
}

// [SECTION] Input

bool DecoratorToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    VoxelProject* project = CurrentVoxelProject(GetCore());
    if (!project)
        return false;
    DecoratorToolScene* scene = GetDecoratorScene();
    switch (button)
    {
    case Button::Trigger:
        switch (m_state)
        {
        case ArrowIdle:
        case BoxIdle:
            // The first point is kept in project space, so it stays with the project if that moves
            // before the second click.
            m_startPoint = glm::vec4(GetPointerTipInProject(controller), 1.0f);
            if (scene)
            {
                if (m_state == ArrowIdle)
                    scene->StartArrowPreview();
                else
                    scene->StartBoxPreview();
                scene->SetPreviewScale(DecoratorProjectScale(*project));
            }
            m_state = m_state == ArrowIdle ? ArrowStarted : BoxStarted;
            // The first click's own release must not finish the decoration. OnUnpress sees this
            // flag, clears it and stops there.
            m_ignoreRelease = true;
            break;
        case DeleteFromArrows:
        case DeleteFromBoxes:
            if (DecoratorToolManager* decorations = project->GetDecoratorToolManager())
            {
                // Both kinds are deleted in either delete state, because Update selects both under
                // the pointer.
                decorations->DeleteSelectedArrows();
                decorations->DeleteSelectedBoxes();
            }
            break;
        default: // the second click begins
            // Only ArrowStarted and BoxStarted get here. Zeroing the time makes Update measure
            // this second click alone.
            m_finishPending = true;
            m_holdTime = 0.0f;
            break;
        }
        return true;
    case Button::Touchpad:
        // Laid out on each touchpad press, so the buttons match the decorations' visibility at
        // that moment.
        ApplyRadialLayout();
        return false;
    case Button::Grip:
        ToggleDeleteMode();
        return true;
    default:
        return false;
    }
}

bool DecoratorToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    VoxelProject* project = CurrentVoxelProject(GetCore());
    if (!project)
        return false;
    if (button == Button::Grip)
    {
        ToggleDeleteMode();
        return true;
    }
    if (button != Button::Trigger)
        return false;
    if (m_ignoreRelease)
    {
        m_ignoreRelease = false;
        return false;
    }
    // A second click released after 0.4 s passes and is stored. One that Update has cancelled
    // fails on the state, which is idle again by then, even if the time stands at exactly 0.75.
    if (m_holdTime <= k_holdCancelSeconds && (m_state == ArrowStarted || m_state == BoxStarted))
    {
        const glm::vec4 end(GetPointerTipInProject(controller), 1.0f);
        DecoratorToolScene* scene = GetDecoratorScene();
        if (scene)
            scene->ClearPreview();
        // Dividing by the scale brings the size into project units, which the two points already
        // use: size 0.02 at scale 4 gives radius 0.005. Without a scene the radius is 0 and the
        // fallback colour applies.
        const float radius = (scene ? scene->GetSize() : 0.0f) / DecoratorProjectScale(*project);
        const glm::ivec4 colour = scene ? scene->GetColor() : glm::ivec4(240, 0, 15, 255);
        if (DecoratorToolManager* decorations = project->GetDecoratorToolManager())
        {
            if (m_state == ArrowStarted)
                decorations->PushArrow(m_startPoint, end, radius, colour);
            else
                decorations->PushBox(m_startPoint, end, radius, colour);
        }
        m_state = m_state == ArrowStarted ? ArrowIdle : BoxIdle;
    }
    m_holdTime = 0.0f;
    m_finishPending = false;
    return false;
}

void DecoratorToolLogic::ApplyRadialLayout()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    ToolServices* core = GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    DecoratorToolManager* decorations = project ? project->GetDecoratorToolManager() : nullptr;
    if (!radial || !decorations)
        return;
    const bool shown = decorations->GetIsShowingDecorations();
    radial->SetButtonIcon(RadialUp, shown ? m_hideIcon : m_showIcon);
    // `show` is fixed here as the opposite of the current visibility, so the callback sets a
    // definite state instead of toggling, and two projects that differed end up alike. The
    // captured project pointer is compared with the bound ones before it is used.
    radial->SetButtonCallback(RadialUp, RadialActivate,
                              [core, project, show = !shown]
                              {
                                  if (!core)
                                      return;
                                  // With a second project bound both show or hide together.
                                  VoxelProject* attached = core->GetAttachedProject();
                                  if (core->HasBoundProject() && attached)
                                      attached->GetDecoratorToolManager()->SetIsShowingDecorations(show);
                                  // The project current at the change may have closed since.
                                  if (project == BaseProject::ToVoxelProject(core->GetProject()) ||
                                      project == attached)
                                      project->GetDecoratorToolManager()->SetIsShowingDecorations(show);
                              });
    radial->SetButtonLabel(RadialUp, shown ? "Hide Decorations" : "Show Decorations");
    // The button shows the mode a click would lead to, not the current one: in box mode it offers
    // the arrow.
    radial->SetButtonIcon(RadialLeft, m_boxMode ? m_arrowIcon : m_boxIcon);
    // Again here: the radial menu may have loaded after this component and emptied its buttons.
    radial->SetButtonCallback(RadialLeft, RadialActivate, m_modeToggle);
    radial->SetButtonLabel(RadialLeft, m_boxMode ? "Arrow Mode" : "Box Mode");
}

// [SECTION] Modes

void DecoratorToolLogic::ToggleDeleteMode()
{
    // While key frames are being captured or previewed the state is left alone, so a grip press
    // cannot enter delete mode then.
    bool deleting = false;
    if (!IsCapturing())
    {
        switch (m_state)
        {
        // Entering delete mode drops a started decoration: ArrowStarted goes to DeleteFromArrows,
        // and leaving that gives ArrowIdle. The two delete states exist to remember which mode to
        // return to.
        case ArrowIdle:
        case ArrowStarted:
            m_state = DeleteFromArrows;
            deleting = true;
            break;
        case BoxIdle:
        case BoxStarted:
            m_state = DeleteFromBoxes;
            deleting = true;
            break;
        case DeleteFromArrows:
            m_state = ArrowIdle;
            break;
        default:
            m_state = BoxIdle;
            break;
        }
    }
    if (DecoratorToolScene* scene = GetDecoratorScene())
    {
        if (deleting)
            scene->ClearPreview();
        scene->SetDeleteMode(deleting);
    }
    // Stops Update from timing a click that was pending when the grip changed.
    m_finishPending = false;
    m_ignoreRelease = false;
    // Read from m_state and not from `deleting`, so a refused switch still reports the state
    // actually held.
    if (GetOwner())
        GetOwner()->SetBusy(InDeleteMode(m_state));
}

void DecoratorToolLogic::ToggleMode()
{
    // Delete mode refuses the switch because its states encode the mode to return to. A non-null
    // core also implies an owner, which is why GetOwner() goes unchecked below.
    const ToolServices* core = GetCore();
    if (!core || !core->GetProject() || InDeleteMode(m_state))
        return;
    DecoratorToolScene* scene = GetDecoratorScene();
    switch (m_state)
    {
    case ArrowIdle:
        m_state = BoxIdle;
        m_boxMode = true;
        break;
    case ArrowStarted:
        // Only the state and the preview change. m_startPoint is untouched, so the second click
        // makes a box from the point where the arrow began.
        m_state = BoxStarted;
        m_boxMode = true;
        if (scene)
            scene->StartBoxPreview();
        break;
    case BoxIdle:
        m_state = ArrowIdle;
        m_boxMode = false;
        break;
    // Only BoxStarted is left here, as the delete states returned above.
    default:
        m_state = ArrowStarted;
        m_boxMode = false;
        if (scene)
            scene->StartArrowPreview();
        break;
    }
    // Keeps the menu page in step when the switch came from the radial button.
    if (DecoratorToolMenuHandler* page = GetOwner()->GetComponent<DecoratorToolMenuHandler>())
        page->UpdateModeRadio(m_state);
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenu())
    {
        radial->SetButtonIcon(RadialLeft, m_boxMode ? m_arrowIcon : m_boxIcon);
        radial->SetButtonLabel(RadialLeft, m_boxMode ? "Arrow Mode" : "Box Mode");
    }
}

void DecoratorToolLogic::SetBoxMode(bool box)
{
    if (box == m_boxMode)
        return;
    // Before LoadParameters has run m_modeToggle is empty, and only this flag changes. Afterwards
    // SetBoxMode(true) in ArrowIdle goes on through the toggle to BoxIdle.
    m_boxMode = box;
    // The toggle sets the mode from the state; a refused toggle (no project, delete mode) keeps the choice.
    if (m_modeToggle)
        m_modeToggle();
}

void DecoratorToolLogic::Reset()
{
    m_boxMode = false;
    m_finishPending = false;
    m_ignoreRelease = false;
    m_holdTime = 0.0f;
    // Either delete state becomes DeleteFromArrows, so leaving delete mode later lands in
    // ArrowIdle and agrees with the cleared m_boxMode. The preview is not touched here; the caller
    // clears it.
    m_state = InDeleteMode(m_state) ? DeleteFromArrows : ArrowIdle;
}

// [SECTION] Per frame

void DecoratorToolLogic::Update(float dt)
{
    // The grip is checked before the selection further down, so outside a capture a frame that
    // finds it up, or finds no controller, leaves delete mode and selects nothing.
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    // A grip release that never arrived leaves delete mode.
    if (!(DecoratorButtonWord(controller, Button::Grip) & k_decoratorPressedBit) && InDeleteMode(m_state))
        ToggleDeleteMode();

    DecoratorToolScene* scene = GetDecoratorScene();
    VoxelProject* project = CurrentVoxelProject(GetCore());
    if (!project)
    {
        // The first point belonged to a project that is no longer current, so an unfinished
        // decoration cannot go on. The states chosen are those of Reset.
        m_state = InDeleteMode(m_state) ? DeleteFromArrows : ArrowIdle;
        m_boxMode = m_finishPending = m_ignoreRelease = false;
        m_holdTime = 0.0f;
        if (scene)
            scene->ClearPreview();
        return;
    }
    if (m_finishPending)
    {
        // Time adds up only between the second press and its release. Frames of 0.25 s reach 0.75
        // on the third and cancel there; clearing m_finishPending then keeps the pulse to one per
        // hold.
        m_holdTime += dt;
        if (m_holdTime >= k_holdCancelSeconds)
        {
            // Holding the second click cancels the decoration.
            m_finishPending = false;
            if (scene)
                scene->ClearPreview();
            if (controller)
                controller->SetAxisPulse(k_cancelPulseMs, 0);
            // Back to idle, so the release still to come stores nothing.
            if (m_state == ArrowStarted)
                m_state = ArrowIdle;
            else if (m_state == BoxStarted)
                m_state = BoxIdle;
        }
    }
    // Selection follows the pointer each frame, and a trigger press deletes whatever was selected
    // last.
    if (InDeleteMode(m_state))
        if (DecoratorToolManager* decorations = project->GetDecoratorToolManager())
        {
            const glm::vec4 tip(GetPointerTipInProject(controller), 1.0f);
            decorations->SelectArrow(tip);
            decorations->SelectBox(tip);
        }
    if (scene)
        scene->SetIdleCursor(!IsCapturing() && (m_state == ArrowIdle || m_state == BoxIdle));
}
