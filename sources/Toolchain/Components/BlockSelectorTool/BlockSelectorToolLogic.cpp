/*
 * Turns the trigger and grip of one hand into a pointer mode for the project's BlockSelector and
 * draws the pointer. OnPress and OnUnpress record only whether the trigger's press arrived here;
 * Update reads the buttons' actual state each frame and combines the two in PointerMode. Drawing
 * and selecting are separate steps, so hiding the pointer does not stop the selection.
 */
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolLogic.h"

#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/BlockSelector/BlockSelector.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
constexpr int32_t k_blockPressedBit = 2;

bool BlockButtonPressed(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& words = controller->GetButtons();
    // A controller that reports fewer buttons than the index asked for counts as not pressed,
    // which also keeps the read inside the vector.
    return size_t(button) < words.size() && (words[size_t(button)] & k_blockPressedBit) != 0;
}
} // namespace

int32_t BlockSelectorToolLogic::PointerMode(bool triggerPressed, bool gripPressed, bool triggerHeld)
{
    // Both conditions are needed: the trigger is down now and its press was received here. With
    // both, the grip turns select (2) into unselect (3); with a press begun elsewhere the result
    // stays 0, or 1 with the grip.
    if (triggerPressed && triggerHeld)
        return gripPressed ? k_unselect : k_select;
    return gripPressed ? k_hoverGrip : k_hover;
}

float BlockSelectorToolLogic::CellSphereSize(float cellDiameter, const glm::vec3& voxelSize, float scale)
{
    // A diameter of 30 voxels of 0.2 by 0.2 at scale 0.5 gives 0.5 * 15 * 0.2 = 1.5. The z size is
    // left out, so thick slices do not enlarge the sphere.
    return scale * (cellDiameter * 0.5f) * ((voxelSize.x + voxelSize.y) * 0.5f);
}

bool BlockSelectorToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Trigger)
        return false;
    m_triggerHeld = true;
    return true;
}

bool BlockSelectorToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Trigger)
        return false;
    m_triggerHeld = false;
    return true;
}

void BlockSelectorToolLogic::Update(float)
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = CurrentVoxelProject(core);
    if (!project)
        return;
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    const bool trigger = BlockButtonPressed(controller, Button::Trigger);
    const bool grip = BlockButtonPressed(controller, Button::Grip);
    // Also covers a release that never reached OnUnpress. A flag left standing would let a later
    // press that began in another tool select blocks.
    if (!trigger)
        m_triggerHeld = false;
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // A movie or its preview shows no pointer; the selection still follows the hand.
    if (!keyFrames || (!keyFrames->GetIsCapturing() && !keyFrames->GetIsCapturingPreview()))
        DrawPointer(trigger, grip);
    m_lastMode = PointerMode(trigger, grip, m_triggerHeld);
    if (const std::shared_ptr<BlockSelector> selector = project->GetBlockSelector())
        selector->HandlePointer(GetPointerTipInProject(controller), m_lastMode);
}

void BlockSelectorToolLogic::DrawPointer(bool triggerPressed, bool gripPressed)
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    VoxelProject* project = CurrentVoxelProject(core);
    if (!renderer || !project)
        return;
    const glm::vec3 tip = GetPointerTip(GetOwner()->GetController());
    const glm::ivec4 colour = gripPressed ? k_gripColour : k_colour;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    if (!m_showSize)
    {
        // The point shrinks from 0.005 to 0.0035 only for a press this component received, so its
        // size tells whether the trigger is really selecting.
        renderer->AddVertex(tip, triggerPressed && m_triggerHeld ? k_pressedPointSize : k_pointSize, colour.r,
                            colour.g, colour.b, colour.a);
        if (sync)
            sync->AppendPoints();
        renderer->EndPoints();
        return;
    }
    // A project without a transformation is drawn at scale 1.
    const float scale = project->GetTransformation() ? project->GetTransformation()->GetScale() : 1.0f;
    renderer->AddVertex(tip,
                        CellSphereSize(ConfigManager::GetFloatVariable("tsFindCellSize"),
                                       project->GetProjectFile().GetVoxelSize(), scale),
                        colour.r, colour.g, colour.b, colour.a);
    if (sync)
        sync->AppendPoints();
    renderer->EndSpheres();
}
