/*
 * Places, moves and deletes leader labels with the controller, and lets the dial choose which
 * label is placed next. Until a move begins, Update looks up the label nearest the pointer tip on
 * each frame, and the button callbacks act on that target. A trigger press starts a move; its
 * release ends the move or places a new label, and holding grip turns the release into a deletion.
 * The target pointer is kept together with the label manager it came from, so callbacks fetch it
 * through Target(). The radial menu shows or hides labels, changes the size and opens the
 * dictation of a new label.
 */
#include "Toolchain/Components/LabelTool/LabelToolLogic.h"

#include <algorithm>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "ProjectFileIO/Project.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Toolchain/Components/CrossMarker.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
using Button = QV::VR::IController::Button;
using Placed = LabelManager::PlacedLeaderLabelInfo;

constexpr int32_t k_labelPressedBit = 2;
const glm::ivec4 k_orange(255, 153, 5, 255);
const glm::ivec4 k_white(255, 255, 255, 255);
const glm::ivec4 k_red(255, 0, 0, 255);
constexpr float k_markerHalfLength = 0.02f;
constexpr float k_markerWidth = 0.002f;
constexpr float k_tipCrossHalfLength = 0.01f;
constexpr float k_tipCrossWidth = 0.001f;

// A missing controller or a button beyond the reported words reads as 0, so callers treat it as
// not pressed.
int32_t LabelButtonWord(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return 0;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() ? words[size_t(button)] : 0;
}
} // namespace

std::string RemoveForbiddenFileNameCharacters(const std::string& text) { return VoicePrompt::NameFilter(text); }

LabelToolLogic::LabelToolLogic(Tool* owner) : ToolComponent(owner) {}

LabelToolLogic::~LabelToolLogic() = default;

ToolServices* LabelToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

LabelManager* LabelToolLogic::CurrentManager() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetLabelManager() : nullptr;
}

ILabelDraggingExercise* LabelToolLogic::CurrentExercise() const
{
    const ToolServices* core = GetCore();
    const LearningModuleState* module = core ? core->GetLearningModuleState() : nullptr;
    return module ? module->GetLabelDraggingExercise() : nullptr;
}

// Hands out the target only while its manager is still the current one. The call can reset
// m_isMoving, so callers fetch the target first and test the flag afterwards.
Placed* LabelToolLogic::Target()
{
    if (m_targetLabel && m_targetManager != CurrentManager())
    {
        // The project closed or another one became current: the label belongs to a manager that may be gone.
        ClearTarget();
        m_isMoving = false;
    }
    return m_targetLabel;
}

// The three fields are reset together, since the pointer means nothing without its manager.
// m_isMoving is left to the caller, who must clear it as well so that no move runs without a
// target.
void LabelToolLogic::ClearTarget()
{
    m_targetLabel = nullptr;
    m_targetManager = nullptr;
    m_targetIsSecondAnchor = false;
}

// The pointer tip is in room space, while label anchors and m_grabPosition are in project space,
// so a tip has to pass through here before it becomes a label position. With no project or
// transformation the point comes back unchanged.
glm::vec3 LabelToolLogic::ToProject(const glm::vec3& room) const
{
    VoxelProject* project = GetCurrentProject();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    return transformation ? transformation->TransformPositionToObjectSpace(room) : room;
}

glm::vec3 LabelToolLogic::ToRoom(const glm::vec3& point) const
{
    VoxelProject* project = GetCurrentProject();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    return transformation ? transformation->TransformPositionToWorldSpace(point) : point;
}

void LabelToolLogic::Pulse() const
{
    if (const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr)
        controller->SetAxisPulse(k_pulseMs, 0);
}

void LabelToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    // The icons are loaded first because SetupRadialMenu, called at the end, hands them to the
    // buttons.
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_newIcon = textures.GetTexture("new.pvr", true);
    DefaultToolScene::SetUpStepDial(m_dial, k_dialItems, GetOwner());
    m_dial.value = k_dialStartAngle;
    // Divides the start angle by the width of one item and drops the fraction: 8 items are 45
    // degrees wide each, so an angle of 100 degrees would fall in item 2. m_lastDialIndex takes
    // the same item, so the first turn is measured from there.
    m_dial.currentItem = int32_t(k_dialStartAngle / (glm::two_pi<float>() / float(k_dialItems)));
    m_lastDialIndex = m_dial.currentItem;
    m_labelScale = float(m_sizeIndex) * k_sizeStep;
    SetupRadialMenu();
}

// [SECTION] Radial menu

void LabelToolLogic::SetShowButton(bool shown)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    // The button names what a press will do, so visible labels get the hide icon and text.
    radial->SetButtonIcon(RadialUp, shown ? m_hideIcon : m_showIcon);
    radial->SetButtonLabel(RadialUp, shown ? "Hide Labels" : "Show Labels");
}

void LabelToolLogic::SetupRadialMenu()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    // While the tool is being built its radial menu may not be reachable yet: the next update tries again.
    m_radialCleared = true;
    if (!radial)
        return;
    const bool shown = ConfigManager::GetBoolVariable("showLabels");
    radial->SetButtonIcon(RadialUp, shown ? m_hideIcon : m_showIcon);
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { ToggleShowLabels(); });
    radial->SetButtonLabel(RadialUp, shown ? "Hide Labels" : "Show Labels");
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { IncreaseLabelSize(); });
    radial->SetButtonLabel(RadialRight, "Increase Size");
    radial->SetButtonIcon(RadialLeft, m_previousIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { DecreaseLabelSize(); });
    radial->SetButtonLabel(RadialLeft, "Decrease Size");
    radial->SetButtonIcon(RadialDown, m_newIcon);
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { PromptNewLabel(); });
    radial->SetButtonLabel(RadialDown, "Add Label");
    // Reset only after the four buttons are set. While the flag stays true and no learning module
    // runs, Update calls this method again.
    m_radialCleared = false;
}

void LabelToolLogic::ToggleShowLabels()
{
    ToolServices* core = GetCore();
    if (!core || !core->GetProject())
        return;
    const bool shown = !ConfigManager::GetBoolVariable("showLabels");
    // The setter calls the configuration's change callback.
    ConfigManager::SetBoolVariable("showLabels", shown);
    ConfigManager::SaveConfig();
    SetShowButton(shown);
    if (LabelManager* labels = CurrentManager())
        labels->SetAreMenusDirty({true, true});
}

void LabelToolLogic::IncreaseLabelSize()
{
    if (!GetCore() || !GetCore()->GetProject())
        return;
    // The index stops at k_largestSizeIndex here and at 0 in DecreaseLabelSize. The scale is
    // recomputed from the index rather than added to, so repeated steps gather no rounding error.
    // It applies to the preview and to labels placed from then on.
    m_sizeIndex = std::min(m_sizeIndex + 1, k_largestSizeIndex);
    m_labelScale = float(m_sizeIndex) * k_sizeStep;
}

void LabelToolLogic::DecreaseLabelSize()
{
    if (!GetCore() || !GetCore()->GetProject())
        return;
    m_sizeIndex = std::max(m_sizeIndex - 1, 0);
    m_labelScale = float(m_sizeIndex) * k_sizeStep;
}

void LabelToolLogic::PromptNewLabel()
{
    ToolServices* core = GetCore();
    VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
    if (!prompt || !GetCurrentProject())
        return;
    prompt->SetOption1Text("Cancel");
    prompt->SetOption2Text("Save");
    prompt->SetPromptText("Dictate new label:");
    // The callback holds core and not this component, so a save made later does not depend on the
    // tool still existing.
    prompt->SetOption2Callback([core] { CreateLabelFromPrompt(core); });
    prompt->SetTextFilter(RemoveForbiddenFileNameCharacters);
    prompt->Show();
}

void LabelToolLogic::CreateLabelFromPrompt(ToolServices* core)
{
    VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
    // The project current when the user saves: the one the prompt opened over may be closed by now.
    VoxelProject* project = CurrentVoxelProject(core);
    LabelManager* labels = project ? project->GetLabelManager() : nullptr;
    if (!prompt || !labels)
        return;
    // The text box may also have been typed into: the same filter as for the dictation.
    const std::string text = RemoveForbiddenFileNameCharacters(prompt->GetText());
    // Text with nothing left after the filter creates no label.
    if (text.empty())
        return;
    const ProjectIO::Project file = project->GetProjectFile();
    // A failed creation leaves the label list and the current selection as they were.
    if (!file.CreateLabel(file.GetCurrentExperiment(), text))
        return;
    labels->LoadLabelsFromDB();
    // Selects the new label by taking the last entry of the reloaded list, for example index 4 of
    // 5. This relies on the load putting the newest label last.
    labels->SetCurrentLabelIndex(int32_t(labels->GetAvailableLabelsSize()) - 1);
}

// [SECTION] Input

bool LabelToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    switch (button)
    {
    case Button::Grip:
    {
        m_deleteMode = true;
        LabelManager* labels = CurrentManager();
        // Grip breaks off a running move. In an exercise the label goes back to where it was
        // grabbed; otherwise the move is saved as on a trigger release. Target() runs in the
        // initialiser, before the condition reads m_isMoving, because it may reset that flag.
        if (Placed* target = Target(); m_isMoving && labels && target)
        {
            if (CurrentExercise())
                labels->MoveLabelExercise(target, m_grabPosition);
            else
                labels->SaveMovedLabel(target, m_grabPosition);
            Pulse();
        }
        m_isMoving = false;
        // Deletion relies on this: Update picks no new target in delete mode, so no pointer to a
        // label is held here when the trigger release deletes it.
        ClearTarget();
        return true;
    }
    case Button::Trigger:
        m_triggerDown = true;
        // Grabs the target that Update found last. A label still carried after its placement is
        // already moving, so this press changes nothing and the following release puts it down.
        if (Placed* target = Target(); target && !m_isMoving)
        {
            m_isMoving = true;
            // Keeps the project-space position of the anchor being dragged, which an exercise uses
            // to put the label back.
            m_grabPosition = m_targetIsSecondAnchor ? target->secondPosition : target->position;
        }
        return false;
    case Button::Touchpad:
    {
        const bool shown = ConfigManager::GetBoolVariable("showLabels");
        const RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
        // Skips the rewrite only when the labels are hidden and the button already reads "Show
        // Labels". In the other cases the button is set from the stored setting, so a change made
        // elsewhere shows at the next press.
        if (!(!shown && radial && radial->GetButtonLabel(RadialUp) == "Show Labels"))
            SetShowButton(shown);
        return false;
    }
    default:
        return false;
    }
}

bool LabelToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button == Button::Grip)
    {
        m_deleteMode = false;
        return true;
    }
    if (button != Button::Trigger)
        return false;
    VoxelProject* project = GetCurrentProject();
    LabelManager* labels = project ? project->GetLabelManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // A release counts only after a press that OnPress has seen.
    if (!labels || !transformation || !m_triggerDown)
        return true;
    m_triggerDown = false;
    glm::vec3 tip = GetPointerTip(controller);
    Placed* target = Target();
    bool snapped = false;
    if (const ILabelDraggingExercise* exercise = CurrentExercise())
    {
        const glm::vec3 snap = exercise->GetPositionCollision(tip);
        // An unchanged position is taken to mean that no exercise target was hit. The return then
        // skips the steps below, so during an exercise no label is placed away from a target.
        if (snap == tip)
        {
            // Put down away from every target: back where it was grabbed.
            if (m_isMoving)
            {
                labels->MoveLabelExercise(target, m_grabPosition);
                ClearTarget();
                m_isMoving = false;
            }
            return true;
        }
        tip = snap;
        snapped = true;
    }
    if (m_deleteMode)
    {
        // Asks for the pointer tip again because tip may have been snapped by now. The raw tip
        // picks the same label that DrawDeletePreview marks.
        if (const Placed* nearest = labels->GetNearestLabel(GetPointerTip(controller), transformation))
            labels->DeleteLabel(*nearest);
        Pulse();
    }
    else if (m_isMoving && target)
    {
        // Anchors that end up close together are merged, before the save so that the merged state
        // is what gets saved. The distance is taken in room space: at a project scale of 0.1,
        // anchors 0.2 apart in the project count as 0.02.
        if (glm::distance(ToRoom(target->position), ToRoom(target->secondPosition)) < k_leaderRemovalDistance)
            target->secondPosition = target->position;
        labels->SaveMovedLabel(target, m_grabPosition);
        Pulse();
        ClearTarget();
        m_isMoving = false;
    }
    else
    {
        // Divides out the project's zoom relative to its default scale: at twice the default the
        // ratio is 2, and a label scale of 0.4 is passed on as 0.2. A ratio of zero or less would
        // spoil the division, so the plain scale is used then.
        const float ratio = transformation->GetScale() / transformation->GetDefaultScaleFactor();
        labels->PlaceLabel(ToProject(tip), ratio > 0.0f ? m_labelScale / ratio : m_labelScale);
        Pulse();
        // A label placed freely is picked up at once and follows the tip until the next trigger
        // release, so placing takes two clicks. It is found again as the label nearest the tip. A
        // label snapped to an exercise target stays where it was put.
        if (!snapped)
        {
            m_isMoving = false;
            m_targetLabel = labels->GetNearestLabel(GetPointerTip(controller), transformation);
            m_targetManager = m_targetLabel ? labels : nullptr;
            m_targetIsSecondAnchor = false;
            m_isMoving = m_targetLabel != nullptr;
            if (m_targetLabel)
                m_grabPosition = m_targetLabel->position;
        }
    }
    return true;
}

bool LabelToolLogic::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad || !GetCurrentProject() || !controller)
        return false;
    m_dial.thumbActive = true;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
    // A thumb at the centre has no direction, and normalising a zero vector would divide by zero,
    // so such a reading is kept as it is. Otherwise only the direction remains: (0.3, 0.4) becomes
    // (0.6, 0.8).
    if (glm::length(thumb) > 0.001f)
        thumb = glm::normalize(thumb);
    m_dial.lastDirection = thumb;
    return true;
}

bool LabelToolLogic::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad)
        return false;
    m_dial.thumbActive = false;
    return true;
}

// [SECTION] Frame

void LabelToolLogic::UpdateDial(float dt)
{
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    // The dial stands still while the touchpad is pressed, so a press for the radial menu does not
    // switch labels as well. A word of 0 or 1 lets it run; 2 or more stops it.
    if (LabelButtonWord(controller, Button::Touchpad) >= k_labelPressedBit)
        return;
    TouchpadDial::Update(m_dial, controller, dt);
    LabelManager* labels = CurrentManager();
    if (!m_dial.moved || !labels)
        return;
    // One item up picks the previous label and one item down the next. From 7 to 0, (7 + 1) % 8 is
    // 0, so the first test matches; from 0 to 7 the second one does.
    const int32_t n = m_dial.currentItem;
    const int32_t m = m_lastDialIndex;
    // One item forward over the wrap (7 to 0) counts as one step too; a longer jump switches nothing.
    if (n == (m + 1) % k_dialItems)
        labels->SwitchToPreviousLabel();
    else if (m == (n + 1) % k_dialItems)
        labels->SwitchToNextLabel();
    // Stored after a long jump too, so the next single step is measured from where the thumb
    // landed.
    m_lastDialIndex = n;
}

void LabelToolLogic::Update(float dt)
{
    ToolServices* core = GetCore();
    if (!core || !GetOwner())
        return;
    const LearningModuleState* module = core->GetLearningModuleState();
    const bool learning = module && module->IsRunning();
    // The flag makes the buttons be cleared once when a learning module starts, not on every
    // frame, and lets them be set up again when it ends.
    if (!m_radialCleared && learning)
    {
        if (RadialMenuComponent* radial = GetOwner()->GetRadialMenu())
            for (int32_t direction : {RadialUp, RadialDown, RadialLeft, RadialRight})
                radial->ClearButton(direction);
        m_radialCleared = true;
    }
    else if (m_radialCleared && !learning)
        SetupRadialMenu();

    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // During a capture or its preview the crosses and the label preview are not drawn, but moving,
    // targeting and deleting go on.
    const bool hidden = keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    // A grip release that never arrived cannot leave the tool deleting.
    if (!(LabelButtonWord(controller, Button::Grip) & k_labelPressedBit))
        m_deleteMode = false;
    VoxelProject* project = GetCurrentProject();
    LabelManager* labels = project ? project->GetLabelManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!labels || !transformation)
    {
        ClearTarget();
        m_isMoving = false;
    }
    if (m_deleteMode)
    {
        if (!hidden)
            DrawDeletePreview();
    }
    else if (labels && transformation)
    {
        const glm::vec3 tip = GetPointerTip(controller);
        UpdateDial(dt);
        glm::vec3 p = tip;
        const ILabelDraggingExercise* exercise = CurrentExercise();
        if (exercise)
            p = exercise->GetPositionCollision(tip);
        Placed* target = Target();
        if (m_isMoving && target)
        {
            // An exercise move shows the label at the snapped position, a free move at the tip
            // itself. m_targetIsSecondAnchor is not updated during a move, so a drag keeps hold of
            // the same anchor.
            if (exercise)
                labels->MoveLabelExercise(target, ToProject(p));
            else
                labels->MoveLabel(target, m_targetIsSecondAnchor, ToProject(tip));
        }
        else if (!m_isMoving)
        {
            // Chosen anew on each frame while nothing is carried, so that a trigger press grabs
            // the label Draw has marked. The manager is stored with it for the check in Target().
            m_targetLabel = labels->GetNearestLabel(tip, transformation);
            m_targetManager = m_targetLabel ? labels : nullptr;
            m_targetIsSecondAnchor = m_targetLabel && labels->GetIsNearestSecondAnchor(m_targetLabel, tip, transformation);
        }
        if (!hidden)
            Draw(tip);
    }
    // Runs after the grip check above, so the busy state ends in the same frame as delete mode.
    GetOwner()->SetBusy(m_deleteMode);
}

void LabelToolLogic::Draw(const glm::vec3& tip)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    LabelManager* labels = CurrentManager();
    if (!renderer || !labels)
        return;
    // m_targetLabel is read directly here because Update has checked or replaced it just before
    // the call.
    if (!m_isMoving)
    {
        if (m_targetLabel)
            DrawCrossMarker(core,
                            ToRoom(m_targetIsSecondAnchor ? m_targetLabel->secondPosition : m_targetLabel->position),
                            k_markerHalfLength, k_markerWidth, k_orange);
        else
        {
            const LabelTextureRef label = labels->GetCurrentLabel();
            if (label.texture)
            {
                renderer->SetLabelTexture(label.texture, label.size.x, label.size.y, label.size.x / 2,
                                          label.size.y / 2);
                // The preview appears only when there is no target, which is when a trigger
                // release would place this label. It is drawn at the tip in room space, so
                // m_labelScale needs no correction for the project's zoom.
                renderer->AddVertex(tip, m_labelScale, k_white.r, k_white.g, k_white.b, k_white.a);
                renderer->EndBillboards();
            }
        }
    }
    // While a label is carried this is the only cross drawn.
    DrawCrossMarker(core, tip, k_markerHalfLength, k_markerWidth, m_targetLabel ? k_orange : k_white);
}

void LabelToolLogic::DrawDeletePreview()
{
    ToolServices* core = GetCore();
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    const glm::vec3 tip = GetPointerTip(controller);
    // The small cross marks the tip, and the larger one below marks the label that a trigger
    // release would delete. With no label to find, only the small one appears.
    DrawCrossMarker(core, tip, k_tipCrossHalfLength, k_tipCrossWidth, k_red);
    VoxelProject* project = GetCurrentProject();
    LabelManager* labels = project ? project->GetLabelManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!labels || !transformation)
        return;
    if (const Placed* nearest = labels->GetNearestLabel(tip, transformation))
    {
        const bool second = labels->GetIsNearestSecondAnchor(nearest, tip, transformation);
        DrawCrossMarker(core, ToRoom(second ? nearest->secondPosition : nearest->position), k_markerHalfLength,
                        k_markerWidth, k_red);
    }
}
