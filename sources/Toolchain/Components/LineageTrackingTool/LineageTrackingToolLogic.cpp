/*
 * Turns one hand's trigger, grip and pointer tip into edits of the bound project's lineage points
 * and links. OnPress and OnUnpress hand the trigger to PressTrigger and ReleaseTrigger, which act
 * by m_state, while Update does the work of each frame: hover, drag, long press, link preview and
 * the grip check. State changes go through SetState, which also sets what can be hovered and drops
 * stale highlights; only the delete question's answers may write m_state directly. No member holds
 * the project or its manager, so each entry point looks them up again and does nothing to the
 * lineage when there is none.
 */
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolLogic.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Render/Texture/QVTextureManager.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
using Button = QV::VR::IController::Button;

// A mask, not a bit index: a button word of 3 counts as held, a word of 1 or 4 does not.
constexpr int32_t k_lineagePressedBit = 2;

// Reads the current button words instead of relying on press and release events. A missing
// controller or a word list too short for the button counts as not held.
bool LineageHeld(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() && (words[size_t(button)] & k_lineagePressedBit) != 0;
}

// Passes null through, so callers can hand it the result of BoundProject unchecked and test only
// the manager.
LineageTrackingManager* LineageOf(VoxelProject* project)
{
    return project ? project->GetLineageTrackingManager() : nullptr;
}
} // namespace

LineageTrackingToolLogic::LineageTrackingToolLogic(Tool* owner) : ToolComponent(owner) {}

LineageTrackingToolLogic::~LineageTrackingToolLogic() = default;

ToolServices* LineageTrackingToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

VoxelProject* LineageTrackingToolLogic::BoundProject() const
{
    ToolServices* core = GetCore();
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

LineageTrackingToolScene* LineageTrackingToolLogic::GetLineageScene() const
{
    return GetOwner() ? GetOwner()->GetComponent<LineageTrackingToolScene>() : nullptr;
}

bool LineageTrackingToolLogic::Hand() const { return GetOwner() && GetOwner()->IsPrimary(); }

// Needs an owner, unlike the getters above. Without a controller there is simply no pulse.
void LineageTrackingToolLogic::Pulse(float ms) const
{
    if (const QV::VR::IControllerPtr& controller = GetOwner()->GetController())
        controller->SetAxisPulse(ms, 0);
}

// Falls back to colour index 0 when the tool has no scene component.
glm::ivec3 LineageTrackingToolLogic::ChosenColour() const
{
    const LineageTrackingToolScene* scene = GetLineageScene();
    return LineageTrackingManager::GetLineageColorValue(scene ? scene->GetColorIndex() : 0);
}

// Points are stored and searched in project coordinates, so the world-space tip must be converted
// before it reaches the manager. A project without a transformation takes the tip as it is.
glm::vec3 LineageTrackingToolLogic::TipInProject(const VoxelProject& project) const
{
    const glm::vec3 tip = GetPointerTip(GetOwner()->GetController());
    const ITransformation* transformation = project.GetTransformation();
    return transformation ? transformation->TransformPositionToObjectSpace(tip) : tip;
}

// With no voxel project bound this answers false: only a project known to have a single frame
// makes the tool unavailable.
bool LineageTrackingToolLogic::IsUnavailable() const
{
    const VoxelProject* project = BoundProject();
    return project && project->GetFrameCount() == 1;
}

void LineageTrackingToolLogic::LoadParameters(const pugi::xml_node&)
{
    // The node is not read; this only loads the icons that SetupRadialMenu puts on the buttons.
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_newIcon = textures.GetTexture("new.pvr", true);
    m_colorPickerIcon = textures.GetTexture("color_picker.pvr", true);
}

// [SECTION] States and frames

void LineageTrackingToolLogic::StepFrame(bool forward)
{
    VoxelProject* project = BoundProject();
    if (!project || project->IsPlaying())
        return;
    const LineageTrackingToolScene* scene = GetLineageScene();
    const int skip = scene ? scene->GetFrameSkip() : 1;
    const int f = project->GetCurrentFrameId();
    const int n = project->GetFrameCount();
    // Clamped to the project's frames. With 10 frames and a skip of 3, forward from 8 gives
    // min(11, 9) = 9 and back from 2 gives max(-1, 0) = 0. On the last frame a forward step stays
    // where it is, so callers cannot assume that the frame has changed.
    project->LoadFrame(forward ? std::min(f + skip, n - 1) : std::max(f - skip, 0), true);
}

// Each object keeps one hover flag per hand, so ending this hand's hover leaves the other hand's
// alone. The callback runs only if the flag was set, which makes a second call do nothing.
void LineageTrackingToolLogic::HoverExit(InteractiveObject& object) const
{
    const bool hand = Hand();
    bool& flag = hand ? object.m_hoveredFirst : object.m_hoveredSecond;
    if (flag && object.m_hoverEndCallback)
        object.m_hoverEndCallback(hand);
    flag = false;
}

// The id comes back through the manager: the callbacks run first, then its point of interest is
// read. Reading it before the callbacks would give the previous selection.
int64_t LineageTrackingToolLogic::SelectAnew(LineageTrackingManager& lineage, InteractiveObject& object)
{
    if (object.m_deselectCallback)
        object.m_deselectCallback();
    if (object.m_grabCallback)
        object.m_grabCallback();
    return lineage.GetPointOfInterest();
}

void LineageTrackingToolLogic::SetState(int state)
{
    VoxelProject* project = BoundProject();
    LineageTrackingManager* lineage = LineageOf(project);
    // Asking for the present state changes nothing, not even the pressed object or the busy flag.
    // Without a manager the state stays as it is too.
    if (state == m_state || !lineage)
        return;
    const bool hand = Hand();
    // The menu page's recolour box is derived from state 5, so entering or leaving that state asks
    // this hand's page to refresh.
    if (state == 5 || m_state == 5)
        lineage->SetAreMenusDirty(hand ? std::pair<bool, bool>{true, false} : std::pair<bool, bool>{false, true});
    // A point being placed or moved keeps where it was last moved when the grip interrupts it: memory and
    // store agree.
    if ((m_state == 3 || m_state == 4) && state != 1 && state != 2 && m_currentPointId >= 0)
        lineage->MovePoint(m_currentPointId, lineage->GetPositionFromID(m_currentPointId), true);
    m_state = state;
    // State 6 keeps the highlight and the hovered object, because the "Delete" answer still has to
    // act on the highlight. Every other state starts with no hover.
    if (state != 6)
    {
        lineage->SetHighlightedPoint(hand, -1);
        lineage->SetHighlightedLink(hand, LineageTrackingManager::TrackingLink{-1, -1});
        if (m_hoveredObject)
            HoverExit(*m_hoveredObject);
        m_hoveredObject.reset();
    }
    // Callers that still need the pressed object must select it before changing state, as the
    // short and long press paths do.
    m_pressedObject.reset();
    GetOwner()->SetBusy(false);
    ObjectScene* scene = lineage->GetObjectScene().get();
    // Links can be hovered only while erasing (0) and recolouring (5), the states that act on
    // them. States 0, 1 and 5 forget the current point; 2, 3 and 4 keep it, as it is the track's
    // end or the point being dragged.
    switch (state)
    {
    case 0:
        m_currentPointId = -1;
        if (scene)
            scene->SetGroupEnabled("points", true);
        lineage->SetEnabledLinks(true);
        break;
    case 1:
        m_currentPointId = -1;
        if (scene)
            scene->SetGroupEnabled("points", true);
        lineage->SetEnabledLinks(false);
        break;
    case 2:
        // The current point stays set here: the next link starts from it. Playback stops, because
        // the frame now advances with each release.
        lineage->SetEnabledLinks(false);
        project->SetPlayState(false, true);
        GetOwner()->SetBusy(true);
        break;
    case 3:
    case 4:
        if (scene)
            scene->SetGroupEnabled("points", true);
        lineage->SetEnabledLinks(false);
        break;
    case 5:
        m_currentPointId = -1;
        if (scene)
            scene->SetGroupEnabled("points", true);
        lineage->SetEnabledLinks(true);
        break;
    case 6:
        if (scene)
            scene->SetGroupEnabled("points", false);
        lineage->SetEnabledLinks(false);
        project->SetPlayState(false, true);
        break;
    default:
        break;
    }
}

void LineageTrackingToolLogic::UpdateHover(VoxelProject& project, LineageTrackingManager& lineage)
{
    const ITransformation* transformation = project.GetTransformation();
    // Dividing by the scale keeps the reach constant in world space: at scale 1 the search covers
    // 4 point radii in project units, at scale 2 only 2. A scale of zero or below counts as 1,
    // which avoids a division by zero or a negative radius.
    const float scale = transformation && transformation->GetScale() > 0.0f ? transformation->GetScale() : 1.0f;
    const glm::vec3 p = TipInProject(project);
    std::shared_ptr<InteractiveObject> found;
    if (ObjectScene* scene = lineage.GetObjectScene().get())
        found = scene->FindNearest(p, LineageTrackingManager::GetTrackingPointRadius() / scale * k_hoverRadii);
    int64_t id = -1;
    // The point id is only available by selecting the object, so this runs on every frame with
    // something in reach, not just when the hover changes.
    if (found)
        id = SelectAnew(lineage, *found);
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    // PressTrigger sets the lock. It is dropped by the button word as well as by OnUnpress, so a
    // release that never arrives cannot freeze the highlight.
    if (!LineageHeld(controller, Button::Trigger))
        m_highlightLocked = false;
    // While the lock is on, neither the exit nor the begin callback runs, although m_hoveredObject
    // is still reassigned at the end.
    if (m_hoveredObject && m_hoveredObject != found && !m_highlightLocked)
        HoverExit(*m_hoveredObject);
    // The track's own end is never a link target.
    const bool ownEnd = m_state == 2 && id == m_currentPointId;
    if (found && found != m_hoveredObject && !m_highlightLocked && !ownEnd)
    {
        const bool hand = Hand();
        bool& flag = hand ? found->m_hoveredFirst : found->m_hoveredSecond;
        // The callback and the pulse mark the moment of entry; an object that stays hovered is
        // filtered out by the comparison with m_hoveredObject above.
        if (!flag && found->m_hoverBeginCallback)
            found->m_hoverBeginCallback(hand);
        flag = true;
        Pulse();
    }
    // With the hover cleared, a press on the track's own end cannot be taken for a link from the
    // point to itself.
    if (ownEnd)
        m_hoveredObject.reset();
    else
        m_hoveredObject = found;
}

// [SECTION] Radial menu

void LineageTrackingToolLogic::SetupRadialMenu()
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenu();
    LineageTrackingManager* lineage = LineageOf(BoundProject());
    if (!radial || !lineage)
        return;
    // Runs on each touchpad press, so the icons, labels and captured values match the state at
    // that moment.
    ToolServices* core = GetCore();
    const bool shown = lineage->GetShowPoints();
    radial->SetButtonIcon(RadialRight, shown ? m_hideIcon : m_showIcon);
    // The wanted visibility is fixed when the button is set up, not toggled when it fires, so
    // firing twice gives the same result. The attached project gets the same value to keep both in
    // step.
    radial->SetButtonCallback(RadialRight, RadialActivate,
                              [core, show = !shown]
                              {
                                  // The projects are looked up again: either may have closed meanwhile.
                                  VoxelProject* bound = core ? BaseProject::ToVoxelProject(core->GetProject())
                                                             : nullptr;
                                  if (LineageTrackingManager* own = LineageOf(bound))
                                      own->SetShowPoints(show);
                                  if (core && core->HasBoundProject())
                                      if (LineageTrackingManager* other = LineageOf(core->GetAttachedProject()))
                                          other->SetShowPoints(show);
                              });
    radial->SetButtonLabel(RadialRight, shown ? "Hide Tracking Points" : "Show Tracking Points");
    // In state 5 the left button leads back to select (1); in any other state it leads to
    // recolouring (5).
    const bool recolouring = m_state == 5;
    radial->SetButtonIcon(RadialLeft, recolouring ? m_newIcon : m_colorPickerIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate,
                              [this, next = recolouring ? 1 : 5]
                              {
                                  if (BoundProject())
                                      SetState(next);
                              });
    radial->SetButtonLabel(RadialLeft, recolouring ? "Place Tracks" : "Color Existing Tracks");
}

// [SECTION] Input

void LineageTrackingToolLogic::ShowPoints(LineageTrackingManager& lineage)
{
    // Returning here keeps the message to the press that really turns the points on.
    if (lineage.GetShowPoints())
        return;
    lineage.SetShowPoints(true);
    ToolServices* core = GetCore();
    if (core && core->HasBoundProject())
        if (LineageTrackingManager* other = LineageOf(core->GetAttachedProject()))
            other->SetShowPoints(true);
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowMessage("Showing tracking points", 2000, true);
}

bool LineageTrackingToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    // Only a trigger press with a lineage present answers true. Touchpad and grip presses answer
    // false even when they were acted on.
    VoxelProject* project = BoundProject();
    LineageTrackingManager* lineage = LineageOf(project);
    switch (button)
    {
    case Button::Touchpad:
        // Without a lineage the four directions are cleared, so that no callback set up for an
        // earlier project stays on them.
        if (lineage)
            SetupRadialMenu();
        else if (RadialMenuComponent* radial = GetOwner()->GetRadialMenu())
            for (int direction : {RadialUp, RadialDown, RadialLeft, RadialRight})
                radial->ClearButton(direction);
        return false;
    case Button::Grip:
        if (lineage && m_state != 6)
        {
            // Only recolouring is resumed after erasing. Linking, placing and moving fall back to
            // select (1), because state 0 forgets the current point they depend on.
            m_returnState = m_state == 5 ? 5 : 1;
            SetState(0);
        }
        return false;
    case Button::Trigger:
        if (!lineage)
            return false;
        PressTrigger(*project, *lineage);
        return true;
    default:
        return false;
    }
}

void LineageTrackingToolLogic::PressTrigger(VoxelProject& project, LineageTrackingManager& lineage)
{
    // Freezes the highlight on what was pressed until the trigger is let go.
    m_highlightLocked = true;
    // Comes before the edit, so that a press never changes points the user cannot see.
    ShowPoints(lineage);
    const int32_t c = project.GetCurrentFrameId();
    const glm::vec3 p = TipInProject(project);
    const bool hand = Hand();
    switch (m_state)
    {
    case 0:
    {
        if (!m_hoveredObject)
            return;
        if (!ConfigManager::GetBoolVariable("eraseEntireOnionSeries"))
        {
            // The hovered object only decides whether to delete; what goes is the manager's
            // highlight for this hand. False removes that one object, true its whole track.
            lineage.DeleteHighlightedObject(hand, false);
            Pulse();
            return;
        }
        const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
        IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
        if (!notices)
            return;
        // The answers act only while the manager the question was asked about is still the bound project's.
        ToolServices* core = GetCore();
        // Held only for comparison and never dereferenced, since the manager may be gone when the
        // answer comes.
        const LineageTrackingManager* asked = &lineage;
        const auto stillBound = [core, asked]
        {
            VoxelProject* bound = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
            return bound && bound->GetLineageTrackingManager() == asked;
        };
        // The "Delete" closure holds a share of the hovered object, keeping it alive while the
        // question is open whatever happens to m_hoveredObject.
        std::shared_ptr<InteractiveObject> keep = m_hoveredObject;
        const bool shown = notices->ShowPrompt(
            "Are you sure you want to delete the highlighted track?", "Delete Track?", "Cancel", "Delete", "",
            [this, stillBound]
            {
                m_highlightLocked = false;
                // With another manager bound, SetState would change the highlights and links of a
                // project the question was not about; with none it would return early and leave
                // the tool in state 6. The state is therefore written directly in that case.
                if (stillBound())
                    SetState(1);
                else
                    m_state = 1;
            },
            [this, stillBound, keep, hand]
            {
                m_highlightLocked = false;
                if (!stillBound())
                {
                    m_state = 1;
                    return;
                }
                BoundProject()->GetLineageTrackingManager()->DeleteHighlightedObject(hand, true);
                SetState(1);
            },
            {});
        // State 6 is left only through an answer, so it is entered only if the question really
        // opened.
        if (shown)
            SetState(6);
        return;
    }
    case 1:
        if (m_hoveredObject)
        {
            // Whether this is a short or a long press is still open: Update turns it into a move
            // after k_longPressSeconds, and an earlier release continues the track.
            m_pressedObject = m_hoveredObject;
            m_pressTime = 0.0f;
            return;
        }
        // The point exists from the press on. State 3 then drags it until the release stores its
        // final place.
        m_currentPointId = lineage.InsertPoint(p, c, ChosenColour(), true);
        lineage.SetHighlightedPoint(hand, m_currentPointId);
        m_lastTickPosition = p;
        Pulse();
        SetState(3);
        return;
    case 2:
    {
        // The old end is kept aside because both branches below overwrite m_currentPointId, and
        // the new edge must start from it.
        const int64_t d = m_currentPointId;
        if (m_hoveredObject)
        {
            const int32_t e = lineage.GetFrameFromID(d);
            // The hovered point becomes the track's end even when the link is refused, so the
            // release carries on from there.
            m_currentPointId = SelectAnew(lineage, *m_hoveredObject);
            // Strictly forward: an end on frame 4 links to a point on frame 7, while 7 to 7 and 7
            // to 4 only show the message.
            if (e < lineage.GetFrameFromID(m_currentPointId))
            {
                lineage.InsertEdge(d, m_currentPointId);
                Pulse();
            }
            else
            {
                const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
                if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
                    notices->ShowMessage("Links can only be placed forward in time.", 3000, true);
            }
            return;
        }
        // On the project's last frame StepFrame cannot advance, so the end's frame equals the
        // current one and a press in empty space adds nothing.
        const int32_t r = lineage.GetFrameFromID(d);
        // A point can only follow on a later frame.
        if (r == -1 || r >= c)
            return;
        glm::ivec3 colour = lineage.GetColorFromID(d);
        // A new point takes over its predecessor's colour. Black counts as no colour and is
        // replaced by the chosen one.
        if (colour == glm::ivec3(0))
            colour = ChosenColour();
        m_currentPointId = lineage.InsertPoint(p, c, colour, true);
        lineage.SetHighlightedPoint(hand, m_currentPointId);
        // The edge needs the id of the new point, so the insertion has to come first.
        lineage.InsertEdge(d, m_currentPointId);
        m_lastTickPosition = p;
        Pulse();
        SetState(3);
        return;
    }
    case 5:
        if (m_hoveredObject)
        {
            Pulse();
            lineage.RecolorHighlightedTrack(hand, ChosenColour());
        }
        return;
    case 3:
    case 4:
        // The tool chain delivers no second press while one is held.
        TS_PRINT_LOCATED(2, "We should never have a press even in the moving state");
        return;
    default:
        return;
    }
}

bool LineageTrackingToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    VoxelProject* project = BoundProject();
    LineageTrackingManager* lineage = LineageOf(project);
    if (button == Button::Grip)
    {
        // Grip releases are ignored while the delete question is open, which leaves the next state
        // to the answer.
        if (lineage && m_state != 6)
            SetState(m_returnState);
        return false;
    }
    if (button != Button::Trigger || !lineage)
        return false;
    ReleaseTrigger(*project, *lineage);
    m_highlightLocked = false;
    return true;
}

void LineageTrackingToolLogic::ReleaseTrigger(VoxelProject& project, LineageTrackingManager& lineage)
{
    const int32_t c = project.GetCurrentFrameId();
    const glm::vec3 p = TipInProject(project);
    switch (m_state)
    {
    case 0:
        // Erasing walks backwards in time: each release in this state steps back by the skip,
        // whether or not the press hit something.
        StepFrame(false);
        return;
    case 1:
        // The pressed object is still set only if Update has not yet turned the press into a move.
        if (m_pressedObject && m_pressedObject == m_hoveredObject)
        {
            m_currentPointId = SelectAnew(lineage, *m_pressedObject);
            Pulse();
            // Steps on only from the point's own frame. If a point of frame 3 is picked while
            // frame 5 is shown, the view is already past it and stays at 5.
            if (lineage.GetFrameFromID(m_currentPointId) == c)
                StepFrame(true);
            SetState(2);
        }
        return;
    case 2:
        // A point that already has children continues by itself, so the tracing ends there.
        // Otherwise the release moves on, also when nothing was placed, which lets a track leave
        // out frames.
        if (lineage.HasChildren(m_currentPointId))
            SetState(1);
        else
            StepFrame(true);
        return;
    case 3:
        // Update moved the point without storing it; this last move, with true, stores it.
        lineage.MovePoint(m_currentPointId, p, true);
        Pulse();
        // The frame is compared because it may have changed while the trigger was held; only a
        // point on the shown frame needs the step.
        if (lineage.GetFrameFromID(m_currentPointId) == c)
            StepFrame(true);
        SetState(2);
        return;
    case 4:
        // A move leaves the frame and the links alone, so it ends in select instead of waiting for
        // a next point.
        lineage.MovePoint(m_currentPointId, p, true);
        Pulse();
        SetState(1);
        return;
    default:
        return;
    }
}

// [SECTION] Frame

void LineageTrackingToolLogic::Update(float dt)
{
    VoxelProject* project = BoundProject();
    LineageTrackingManager* lineage = LineageOf(project);
    // The grip word decides, so a lost grip release cannot leave the tool erasing.
    if (lineage && m_state != 6)
    {
        const bool grip = LineageHeld(GetOwner()->GetController(), Button::Grip);
        if (grip && m_state != 0)
        {
            m_returnState = m_state == 5 ? 5 : 1;
            SetState(0);
        }
        else if (!grip && m_state == 0)
            SetState(m_returnState);
    }
    if (!lineage)
        return;
    const int a = project->GetCurrentFrameId();
    switch (m_state)
    {
    case 1:
        // Hovering pauses during a press, so the pressed object stays the hovered one and the
        // release check can match.
        if (m_pressedObject)
        {
            m_pressTime += dt;
            if (m_pressTime > k_longPressSeconds)
            {
                // Must precede SetState, which drops the pressed object.
                m_currentPointId = SelectAnew(*lineage, *m_pressedObject);
                Pulse();
                SetState(4);
            }
        }
        else
            UpdateHover(*project, *lineage);
        break;
    case 0:
    case 5:
        UpdateHover(*project, *lineage);
        break;
    case 2:
    {
        // With the end on frame 5, going from 6 to 5 or on to 4 leaves the linking. Sitting on 5
        // since the last update does not, as happens after a point is placed on the last frame.
        const int32_t b = lineage->GetFrameFromID(m_currentPointId);
        // Stepping back to or before the track's end leaves the linking.
        if (b > a || (b == a && a < m_lastFrame))
        {
            SetState(1);
            break;
        }
        UpdateHover(*project, *lineage);
        DrawLinkPreview(*project, *lineage);
        break;
    }
    case 3:
    case 4:
    {
        const glm::vec3 p = TipInProject(*project);
        const ITransformation* transformation = project->GetTransformation();
        const float scale = transformation && transformation->GetScale() > 0.0f ? transformation->GetScale() : 1.0f;
        // The threshold is divided by the scale like the hover reach, so the ticks come at equal
        // distances of hand travel: at scale 2 every 0.0125 project units.
        if (glm::length(p - m_lastTickPosition) > k_tickDistance / scale)
        {
            m_lastTickPosition = p;
            Pulse(0.5f);
        }
        // False, as this runs every frame of the drag; the release, or a SetState that interrupts
        // it, stores the result.
        lineage->MovePoint(m_currentPointId, p, false);
        break;
    }
    default:
        break;
    }
    // Updated after the switch, because state 2 compares the current frame with that of the
    // previous update.
    m_lastFrame = a;
}

void LineageTrackingToolLogic::DrawLinkPreview(VoxelProject& project, LineageTrackingManager& lineage)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const ITransformation* transformation = project.GetTransformation();
    if (!renderer || !transformation)
        return;
    const glm::vec3 from = transformation->TransformPositionToWorldSpace(lineage.GetPositionFromID(m_currentPointId));
    // The hovered position is in project coordinates and needs converting; the pointer tip is
    // already in world space.
    const glm::vec3 to = m_hoveredObject ? transformation->TransformPositionToWorldSpace(m_hoveredObject->m_position)
                                         : GetPointerTip(GetOwner()->GetController());
    glm::ivec3 colour = lineage.GetColorFromID(m_currentPointId);
    // The same rule as in PressTrigger, so the preview has the colour a point placed now would
    // get.
    if (colour == glm::ivec3(0))
        colour = ChosenColour();
    const float size =
        LineageTrackingManager::GetTrackingPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier") * 0.2f;
    renderer->AddVertexRGB(from, size, colour.r, colour.g, colour.b);
    renderer->AddVertexRGB(to, size, colour.r, colour.g, colour.b);
    renderer->EndLines();
}
