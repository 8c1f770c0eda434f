/*
 * Turns trigger presses into edits of the current project's counting points and leads the user
 * through the review of an automatic count. OnPress and OnUnpress handle single events, while
 * Update follows held buttons each frame, draws the cursor and then opens or closes the review
 * prompts. CountingToolScene holds the active series, which the grip swaps for k_eraser and back.
 * The point manager's state 1 is proofreading, where a press works on temporary and counting
 * points together; otherwise a press edits counting points only. Distances to points are compared
 * in object space.
 */
#include "Toolchain/Components/CountingTool/CountingToolLogic.h"

#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "SceneObjects/GeometryRenderer/ConfettiShooter.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Toolchain/Components/CountingTool/CountingToolMenuHandler.h"
#include "Toolchain/Components/CountingTool/CountingToolScene.h"
#include "Toolchain/Components/CrossMarker.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"

namespace
{
using Button = QV::VR::IController::Button;

// The bit that is set while a button is held down. A word of 1 gives 1 & 2 = 0, so it is not a
// press, yet PressTrigger still sees it as a touch, because it tests for any non-zero word.
constexpr int32_t k_pressedBit = 2;
const glm::ivec4 k_eraserRed(255, 0, 0, 255);
constexpr float k_eraserCrossHalfLength = 0.01f;
constexpr float k_eraserCrossWidth = 0.001f;

// A missing controller or a button beyond the reported words reads as 0, neither touched nor
// pressed.
int32_t ButtonWord(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return 0;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() ? words[size_t(button)] : 0;
}

// Temporary points count too: both kinds are searched during proofreading and by the eraser's hold.
bool HasProofPoints(const CountingPointManager& points)
{
    return points.GetTotalCount() > 0 || points.GetTempPointCount() > 0;
}

// Whether `project` is still one of the core's projects (a radial button may be released after a close).
bool IsOpenProject(const ToolServices* core, const VoxelProject* project)
{
    // The pointer is only compared, never dereferenced, because a closed project may already be
    // destroyed when the callback runs.
    return core && project &&
           (BaseProject::ToVoxelProject(core->GetProject()) == project || core->GetAttachedProject() == project);
}
} // namespace

CountingToolLogic::CountingToolLogic(Tool* owner) : ToolComponent(owner) {}

CountingToolLogic::~CountingToolLogic() = default;

ToolServices* CountingToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

CountingToolScene* CountingToolLogic::GetCountingScene() const
{
    return GetOwner() ? GetOwner()->GetComponent<CountingToolScene>() : nullptr;
}

QV::VR::IControllerPtr CountingToolLogic::GetController() const
{
    return GetOwner() ? GetOwner()->GetController() : nullptr;
}

int32_t CountingToolLogic::CurrentSeries() const
{
    const CountingToolScene* scene = GetCountingScene();
    return scene ? scene->GetColor() : 0;
}

float CountingToolLogic::Reach(const VoxelProject& project)
{
    const ITransformation* transformation = project.GetTransformation();
    const float scale = transformation ? transformation->GetScale() : 1.0f;
    return scale > 0.0f ? k_reach / scale : k_reach;
}

void CountingToolLogic::LoadParameters(const pugi::xml_node&)
{
    // The icons are fetched once here, so the radial layout and the colour prompt only pass on
    // ready pointers. The XML node is not read.
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_showOutsideRoiIcon = textures.GetTexture("Counting_SHOWOutsideROI.pvr", true);
    m_hideOutsideRoiIcon = textures.GetTexture("Counting_HIDEOutsideROI.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_cyanCheckIcon = textures.GetTexture("checkMarkCyan.pvr", true);
    m_magentaCheckIcon = textures.GetTexture("checkMarkMagenta.pvr", true);
}

// [SECTION] Input

bool CountingToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    VoxelProject* project = CurrentVoxelProject(GetCore());
    CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    if (!project)
        return false;
    // While a review prompt waits for its answer presses do nothing (the frame still follows the grip).
    if ((m_colorPromptOpen || m_savePromptOpen) && points && points->GetState() == 0)
        return false;
    switch (button)
    {
    case Button::Trigger:
        if (!points)
            return false;
        PressTrigger(controller, *project, *points);
        // While key frames are active the key frame under the current time takes the edited points.
        if (KeyFrameManager* keyFrames = GetCore() ? GetCore()->GetKeyFrameManager() : nullptr)
            keyFrames->RefreshWorldStateKeyFrame();
        // The press counts as taken even when it changed nothing, such as an eraser press with no
        // point in reach.
        return true;
    case Button::Touchpad:
        // The buttons depend on the proofreading state and on what is shown now, so they are laid
        // out again at each press. Returning false lets the press go on to the other components.
        ApplyRadialLayout();
        return false;
    case Button::Grip:
        // Not again when the frame's grip check came first: the scene would then remember the eraser as the
        // series to return to.
        if (CountingToolScene* scene = GetCountingScene(); scene && scene->GetColor() != k_eraser)
            scene->SetColor(k_eraser);
        return false;
    default:
        return false;
    }
}

// Erases, adds, moves or recolours one point, depending on the state, the active series and what
// lies in reach. Outside proofreading, with series 3 active: a series 1 point in reach is
// recoloured to 3 where it stands, while a series 3 point in reach, or none at all, leads to a new
// point at the pointer.
void CountingToolLogic::PressTrigger(const QV::VR::IControllerPtr& controller, VoxelProject& project,
                                     CountingPointManager& points)
{
    m_pressPosition = GetPointerTipInProject(controller);
    const float reach = Reach(project);
    const int32_t series = CurrentSeries();
    // Touching the thumbstick asks for a new point beside the one in reach instead of changing that one.
    const bool beside = ButtonWord(controller, Button::Touchpad) != 0;

    if (points.GetState() == 1)
    {
        const auto [id, position] = points.GetNearestProofPoint(m_pressPosition);
        // The nearest position is used only if there is a point to search for; with both kinds
        // empty the press adds a temporary point or, with the eraser, does nothing.
        const bool inReach = HasProofPoints(points) && glm::length(position - m_pressPosition) < reach;
        if (series == k_eraser)
        {
            if (inReach)
                points.EraseProofPoint(position, id);
        }
        else if (!inReach || beside)
            points.AddTempPoint(m_pressPosition);
        else if (id == -2)
            points.MoveProofPoint(position, m_pressPosition);
        else
        {
            // A counting point moves to the pointer with its series (and a new id).
            const CountingPointManager::ColorPoint nearest = points.GetNearestPoint(m_pressPosition);
            points.InsertPoint(m_pressPosition, nearest.color);
            points.ErasePoint(nearest);
        }
        return;
    }

    const CountingPointManager::ColorPoint nearest = points.GetNearestPoint(m_pressPosition);
    // An id of -1 means that there is no counting point, and its position is then not looked at.
    const bool inReach = nearest.uniqueID != -1 && glm::length(nearest.position - m_pressPosition) < reach;
    if (series == k_eraser)
    {
        if (inReach)
            points.ErasePoint(nearest);
        return;
    }
    if (!inReach || nearest.color == series || beside)
        points.InsertPoint(m_pressPosition, series);
    else
    {
        // Recoloured in place: the point keeps its position and gets a new id.
        points.InsertPoint(nearest.position, series);
        // The old point is erased by its own record, whose id differs from that of the new point
        // at the same position.
        points.ErasePoint(nearest);
    }
}

bool CountingToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (!CurrentVoxelProject(GetCore()))
        return false;
    switch (button)
    {
    case Button::Trigger:
        // The release is taken like the press, so later components do not see half of a click.
        return true;
    case Button::Grip:
        // Returns to the series that was active before the grip was pressed.
        if (CountingToolScene* scene = GetCountingScene())
            scene->RestorePreviousColor();
        return false;
    default:
        return false;
    }
}

// [SECTION] Frame

void CountingToolLogic::Update(float dt)
{
    // This runs before the project check, so the series comes back on a grip release even if the
    // project was closed while the grip was held.
    const QV::VR::IControllerPtr controller = GetController();
    // The grip word decides, so a lost grip press or release event is made good on the next frame.
    if (CountingToolScene* scene = GetCountingScene())
    {
        const bool gripHeld = (ButtonWord(controller, Button::Grip) & k_pressedBit) != 0;
        if (gripHeld && scene->GetColor() != k_eraser)
            scene->SetColor(k_eraser);
        else if (!gripHeld && scene->GetColor() == k_eraser)
            scene->RestorePreviousColor();
    }

    ToolServices* core = GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    if (!project)
    {
        // Without a project there is nothing left to review. Clearing the flags lets the next
        // project's results open their prompts afresh.
        m_savePromptOpen = m_colorPromptOpen = false;
        return;
    }
    CountingPointManager* points = project->GetCountingPointManager();
    // Proofreading replaces the review, so both prompts count as closed from here on;
    // ReviewAutomaticCount opens none in this state.
    if (points && points->GetState() == 1)
        m_savePromptOpen = m_colorPromptOpen = false;
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // A key-frame capture stops here, so the cursor stays out of the recorded frames; erasing by
    // holding and the review wait too.
    if (!points || (keyFrames && keyFrames->GetIsCapturing()))
        return;

    if (CurrentSeries() == k_eraser)
    {
        DrawEraserCursor();
        // The tool is marked busy for as long as the eraser is active, whether or not the trigger
        // is down.
        GetOwner()->SetBusy(true);
        if (ButtonWord(controller, Button::Trigger) & k_pressedBit)
        {
            // The press itself has already erased a point through PressTrigger. Frame times are
            // then added up to k_eraseHoldSeconds, so a short click removes no more. After that
            // each frame erases at most one point, the nearest in reach, so a moving pointer
            // sweeps points away. Letting go of the trigger starts the wait again.
            if (m_eraseHoldTime >= k_eraseHoldSeconds)
            {
                const glm::vec3 tip = GetPointerTipInProject(controller);
                const auto [id, position] = points->GetNearestProofPoint(tip);
                if (HasProofPoints(*points) && glm::length(position - tip) < Reach(*project))
                    points->EraseProofPoint(position, id);
            }
            else
                m_eraseHoldTime += dt;
        }
        else
            m_eraseHoldTime = 0.0f;
    }
    else
    {
        DrawCursor();
        GetOwner()->SetBusy(false);
        m_eraseHoldTime = 0.0f;
    }
    // Runs after the input handling, so the review sees the points as this frame left them.
    ReviewAutomaticCount(*points);
}

// Draws the tip in the colour of the active series: as a sphere while the menu is open on the
// automated tab, otherwise as a point of the size that placed points have by default.
void CountingToolLogic::DrawCursor()
{
    ToolServices* core = GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    if (!renderer || !points)
        return;
    const int32_t series = CurrentSeries();
    const glm::tvec3<int> colour = CountingPointManager::GetColorByID(series);
    const glm::vec3 tip = GetPointerTip(GetController());
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const MenuStateMachine* menus = core->GetMenuStateMachine();
    const CountingToolMenuHandler* page = GetOwner()->GetComponent<CountingToolMenuHandler>();
    if (menus && menus->IsMenuOpen() && page && page->GetActiveTab() == CountingToolMenuHandler::k_automatedTab)
    {
        // The detection kernel of the automatic count, whose size is given in project units.
        const float scale = project->GetTransformation() ? project->GetTransformation()->GetScale() : 1.0f;
        // The kernel setting is a diameter, hence the half, and the scale brings it to room size:
        // a kernel of 10 at scale 0.01 gives 0.01 * (10 * 0.5) = 0.05.
        renderer->AddVertex(tip, scale * (ConfigManager::GetFloatVariable("autoCountKernel") * 0.5f), colour.r,
                            colour.g, colour.b, 255);
        if (sync)
            sync->AppendPoints();
        renderer->EndSpheres();
        return;
    }
    renderer->AddVertex(tip, points->GetDefaultPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier"),
                        colour.r, colour.g, colour.b, 255);
    // The synchronisation has to read the vertex before EndPoints closes the batch; the sphere
    // branch keeps the same order.
    if (sync)
        sync->AppendPoints();
    renderer->EndPoints();
}

// Draws one cross at the tip and a second on the point that a trigger press would erase. The
// search follows PressTrigger in both states, so a change to the choice there must be made here
// too.
void CountingToolLogic::DrawEraserCursor()
{
    ToolServices* core = GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!points || !transformation)
        return;
    const glm::vec3 tip = GetPointerTip(GetController());
    DrawCrossMarker(core, tip, k_eraserCrossHalfLength, k_eraserCrossWidth, k_eraserRed);

    const glm::vec3 t = transformation->TransformPositionToObjectSpace(tip);
    bool found = false;
    glm::vec3 target(0.0f);
    if (points->GetState() == 1)
    {
        const auto [id, position] = points->GetNearestProofPoint(t);
        found = HasProofPoints(*points);
        target = position;
    }
    else
    {
        const CountingPointManager::ColorPoint nearest = points->GetNearestPoint(t);
        found = nearest.uniqueID != -1;
        target = nearest.position;
    }
    // The search and the reach are in object space, but markers are drawn in the room, so the
    // target is converted back.
    if (found && glm::length(target - t) < Reach(*project))
        DrawCrossMarker(core, transformation->TransformPositionToWorldSpace(target), k_eraserCrossHalfLength,
                        k_eraserCrossWidth, k_eraserRed);
}

// [SECTION] Radial menu

void CountingToolLogic::ApplyRadialLayout()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    ToolServices* core = GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    if (!radial || !points)
        return;
    // Proofreading uses left and right to step through the regions. Up and down are cleared, or
    // they would keep the show and hide actions of an earlier layout.
    if (points->GetState() == 1)
    {
        radial->SetButtonIcon(RadialRight, m_nextIcon);
        radial->SetButtonCallback(RadialRight, RadialActivate, [this] { NextRegion(); });
        radial->SetButtonLabel(RadialRight, "Next Region");
        radial->SetButtonIcon(RadialLeft, m_previousIcon);
        radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { PreviousRegion(); });
        radial->SetButtonLabel(RadialLeft, "Previous Region");
        radial->ClearButton(RadialUp);
        radial->ClearButton(RadialDown);
        return;
    }
    // The new values are fixed now: releasing the same button again without a new press sets them again.
    const bool shown = points->GetShowCount();
    const bool outside = points->GetShowOutsideROI();
    radial->ClearButton(RadialDown);
    radial->SetButtonIcon(RadialUp, shown ? m_hideIcon : m_showIcon);
    // The callback captures the core and the project by value, not the button's later state. If
    // points are shown now, show is false, the icon and label offer hiding, and the release hides
    // them.
    radial->SetButtonCallback(RadialUp, RadialActivate,
                              [core, project, show = !shown]
                              {
                                  // An attached project bound to the current one gets the same
                                  // value, so the two do not drift apart.
                                  if (IsAttachedBoundToCurrent(core))
                                      core->GetAttachedProject()->GetCountingPointManager()->SetShowCount(
                                          show, {true, true});
                                  // The project may have been closed between press and release, so
                                  // it is used only if it is still open.
                                  if (IsOpenProject(core, project))
                                      project->GetCountingPointManager()->SetShowCount(show, {true, true});
                              });
    radial->SetButtonLabel(RadialUp, shown ? "Hide Counting Points" : "Show Counting Points");
    radial->SetButtonIcon(RadialLeft, outside ? m_hideOutsideRoiIcon : m_showOutsideRoiIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate,
                              [core, project, show = !outside]
                              {
                                  if (IsAttachedBoundToCurrent(core))
                                      core->GetAttachedProject()->GetCountingPointManager()->SetShowOutsideROI(
                                          show, {true, true});
                                  if (IsOpenProject(core, project))
                                      project->GetCountingPointManager()->SetShowOutsideROI(show, {true, true});
                              });
    radial->SetButtonLabel(RadialLeft, outside ? "Hide Points Outside ROI" : "Show Points Outside ROI");
    radial->ClearButton(RadialRight);
}

void CountingToolLogic::NextRegion()
{
    VoxelProject* project = CurrentVoxelProject(GetCore());
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    // A false answer from the proofreader means that no region is left. That only brings the
    // message and the confetti; the results are not saved here.
    if (proofreader && !proofreader->NextRegion())
    {
        ShowMessage("Finished! Use menu to save.", 3000);
        if (IConfettiShooter* confetti = GetCore() ? GetCore()->GetConfetti() : nullptr)
            confetti->ShootConfetti();
    }
}

void CountingToolLogic::PreviousRegion()
{
    VoxelProject* project = CurrentVoxelProject(GetCore());
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
        proofreader->PreviousRegion();
}

// Hands the radial menu a touchpad release with no real one behind it. Both prompts call this when
// they close.
void CountingToolLogic::ReleaseRadialMenu()
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
        radial->OnUnpress(GetController(), nullptr, Button::Touchpad);
}

// [SECTION] Review of an automatic count

void CountingToolLogic::ShowColorPrompt(bool open)
{
    // Set before the prompt is looked up, so without a prompt object the review still counts as
    // open and is not started again on every frame.
    m_colorPromptOpen = open;
    if (!open)
    {
        ReleaseRadialMenu();
        return;
    }
    ToolServices* core = GetCore();
    ConfirmationPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
    if (!prompt)
        return;
    // Each answer acts only while the current project still shows the previous result beside the new one.
    auto choose = [core](bool keepNew)
    {
        // The project is looked up when the answer comes, not when the prompt opens, because
        // another one may be current by then.
        VoxelProject* project = CurrentVoxelProject(core);
        CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
        if (points && points->GetDrawLastTempPoints())
            points->ChooseTempPointsList(keepNew);
    };
    // The prompt's second option is its first button.
    prompt->SetOption2Text("Cyan Points");
    prompt->SetOptionIcon(m_cyanCheckIcon);
    // Cyan stands for the previous result, so false keeps it; magenta below stands for the new one
    // and passes true.
    prompt->SetOption2Callback([choose] { choose(false); });
    prompt->SetOption1Text("Magenta Points");
    prompt->SetOptionIcon(m_magentaCheckIcon);
    prompt->SetOption1Callback([choose] { choose(true); });
    prompt->Show();
}

void CountingToolLogic::ShowSavePrompt(bool open)
{
    m_savePromptOpen = open;
    if (!open)
    {
        ReleaseRadialMenu();
        return;
    }
    ToolServices* core = GetCore();
    ConfirmationPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
    if (!prompt)
        return;
    // Each answer acts only while the current project still shows the candidates; the counter is released then.
    auto finish = [core](bool save)
    {
        VoxelProject* project = CurrentVoxelProject(core);
        CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
        // Once the candidates are no longer shown, a late or repeated answer does nothing and
        // leaves the counter alone.
        if (!points || !points->GetDrawTempPoints())
            return;
        // The flag decides whether the candidates are kept as counting points or dropped.
        points->ClearTempPoints(save);
        project->ResetAutoCounter();
    };
    prompt->SetText("Save the results?", "Indicate what to do with the generated points.");
    prompt->SetOption2Text("Cancel");
    prompt->SetOption2Callback([finish] { finish(false); });
    prompt->SetOption1Text("Save");
    prompt->SetOption1Callback([finish] { finish(true); });
    prompt->Show();
}

// Compares what the point manager shows with which prompt is open, and corrects the difference
// each frame. When a new result arrives beside an old one, the colour prompt opens first. Once it
// is answered and the old result is gone, the prompt closes, and the save prompt can open in that
// same frame if candidates are shown.
void CountingToolLogic::ReviewAutomaticCount(CountingPointManager& points)
{
    const bool proofreading = points.GetState() == 1;
    const bool drawLast = points.GetDrawLastTempPoints();
    // The label is asked for again on each frame while the question is open.
    if (drawLast && m_colorPromptOpen && !proofreading)
        ShowFrameLabel("Which color looks better?");
    else if (drawLast && !m_colorPromptOpen && !proofreading)
        ShowColorPrompt(true);
    else if (!drawLast && m_colorPromptOpen)
        ShowColorPrompt(false);
    // The two questions share one prompt object, so the save question waits until the colour
    // question is closed.
    if (m_colorPromptOpen)
        return;

    const bool drawTemp = points.GetDrawTempPoints();
    if (drawTemp && m_savePromptOpen && !proofreading)
    {
        // With no candidates the question would make no sense, so only the message sent at opening
        // tells the user about it.
        if (points.GetTempPointCount() != 0)
            ShowFrameLabel("Would you like to save these points?");
    }
    else if (drawTemp && !m_savePromptOpen && !proofreading)
    {
        // Opened even for an empty result, since the answer is what resets the automatic counter.
        ShowSavePrompt(true);
        if (points.GetTempPointCount() == 0)
            ShowMessage("Please adjust shader settings and try again.", 3000);
    }
    else if (!drawTemp && m_savePromptOpen)
        ShowSavePrompt(false);
}

void CountingToolLogic::ShowFrameLabel(const std::string& text) const
{
    // The local shared pointer keeps the toolchain alive during the call; without a chain or
    // notices the text is dropped.
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowFrameLabel(text);
}

void CountingToolLogic::ShowMessage(const std::string& text, int durationMs) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowMessage(text, durationMs, true);
}
