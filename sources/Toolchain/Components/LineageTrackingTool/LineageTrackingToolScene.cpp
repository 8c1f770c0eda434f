/*
 * Turns touchpad dial movement into frame steps of the bound project and shows the tool's state on
 * the controller's screen and at the pointer tip. Touch and untouch events feed the dial; Update
 * advances it, compares its item with the one remembered from the previous pass and loads another
 * frame when the two differ. The screen text is written after that step, from the project's own
 * frame id. The state numbers come from the logic component, which this scene reads and never
 * changes.
 */
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolScene.h"

#include <cstdio>
#include <string>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolLogic.h"
#include "Toolchain/Tool.h"

namespace
{
const glm::ivec4 k_lineageCrossRed(255, 0, 0, 255);

// Gives null when the tool, its core or a voxel project is missing, so Update needs a single test
// before it touches the dial or the screen.
VoxelProject* LineageBoundProject(const Tool* tool)
{
    ToolServices* core = tool ? tool->GetCore() : nullptr;
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}
} // namespace

LineageTrackingToolScene::LineageTrackingToolScene(Tool* owner) : DefaultToolScene(owner) {}

void LineageTrackingToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    SetUpStepDial(m_dial, k_dialItems, GetOwner());
    // Both remembered indices start at the item the dial was just given, so this must follow the
    // set-up call. Otherwise the first Update could take the difference for a turn and load
    // another frame.
    m_lastDialIndex = m_previousDialIndex = m_dial.currentItem;
    m_frameSkip = 1;
    m_screen.Setup();
}

void LineageTrackingToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    m_screen.FindNodes(GetControllerModel().get(), false);
}

bool LineageTrackingToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                       QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        TouchDial(m_dial, controller);
    return true;
}

bool LineageTrackingToolScene::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                         QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        UntouchDial(m_dial);
    return true;
}

void LineageTrackingToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    VoxelProject* project = LineageBoundProject(GetOwner());
    if (!project)
        return;
    // The dial is advanced before its item is read, so a turn takes effect in the same pass.
    // Without a project the screen keeps its last text.
    TouchpadDial::Update(m_dial, GetOwner()->GetController(), dt);
    const int c = m_lastDialIndex;
    m_previousDialIndex = c;
    const int d = m_dial.currentItem;
    m_lastDialIndex = d;
    const int last = k_dialItems - 1;
    // The index going down (or wrapping from 0 to the last item) steps forward.
    const bool forward = (d < c && !(c == last && d == 0)) || (c == 0 && d == last);
    // With eight items, 3 to 2 and 0 to 7 go forward, while 2 to 3 and 7 to 0 go backward. A jump
    // over several items in one pass still counts as one step.
    const bool backward = !forward && d != c;
    if (forward || backward)
    {
        if (OctreeDriver* octree = project->GetOctree())
        {
            // Mask work is dealt with while the project is still on the frame being left, so these
            // two calls must stay ahead of LoadFrame.
            octree->ClearOutdatedMaskRasters();
            octree->SaveUpdatedMaskBlocks(true);
        }
        // A frame past either end is ignored by the project.
        project->LoadFrame(project->GetCurrentFrameId() + (forward ? m_frameSkip : -m_frameSkip), true);
    }
    WriteScreen(*project);
}

void LineageTrackingToolScene::WriteScreen(VoxelProject& project)
{
    const LineageTrackingToolLogic* logic = GetOwner()->GetComponent<LineageTrackingToolLogic>();
    const LineageTrackingManager* lineage = project.GetLineageTrackingManager();
    // Without the logic the screen falls back to the text for selecting a track.
    const int state = logic ? logic->GetState() : 1;
    const long long track =
        lineage && logic ? (long long)lineage->GetTrackFromPoint(logic->GetCurrentPointId()) : -1LL;
    const int frame = project.GetCurrentFrameId() + 1;
    const std::string tail = "<n>Frame: <c#a0a010ff>" + std::to_string(frame) + "</c><n>Frame Skip: <c#a0a010ff>" +
                             std::to_string(m_frameSkip) + "</c>";
    std::string head;
    switch (state)
    {
    case 0:
        head = "<c#a0a010ff>Erasing Tracks</c>";
        break;
    case 2:
        head = "Linking Track: <c#a0a010ff>" + std::to_string(track) + "</c>";
        break;
    case 3:
    case 4:
        head = "Current Track: <c#a0a010ff>" + std::to_string(track) + "</c>";
        break;
    case 5:
        // The colour's name is shown as it is: no character of it is taken as a format.
        head = "Change Color: <c#a0a010ff>" + LineageTrackingManager::GetLineageColorName(m_colorIndex) + "</c>";
        break;
    case 6:
        head = "<c#a0a010ff>Confirm Erase</c>";
        break;
    default:
        head = "<c#a0a010ff>Select Existing Track</c>";
        break;
    }
    m_screen.BeginText();
    m_screen.DrawLine(head + tail, "Small", 10, 25, TabletScreen::k_white);
    m_screen.EndText();
}

void LineageTrackingToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
    DrawTipMarker();
}

void LineageTrackingToolScene::DrawTipMarker() const
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const LineageTrackingToolLogic* logic = GetOwner()->GetComponent<LineageTrackingToolLogic>();
    if (!renderer || !logic)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const glm::vec3 tip = GetPointerTip(GetOwner()->GetController());
    const float r = ConfigManager::GetFloatVariable("radiusMultiplier");
    const glm::ivec3 colour = LineageTrackingManager::GetLineageColorValue(m_colorIndex);
    const int state = logic->GetState();
    if (state == 0)
    {
        const glm::ivec4& red = k_lineageCrossRed;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Each axis gives one line of length 0.02 centred on the tip, closed by its own
            // EndLines call.
            glm::vec3 offset(0.0f);
            offset[axis] = 0.01f;
            renderer->AddVertex(tip - offset, 0.001f, red.r, red.g, red.b, red.a);
            renderer->AddVertex(tip + offset, 0.001f, red.r, red.g, red.b, red.a);
            if (sync)
                sync->AppendLines();
            renderer->EndLines();
        }
        return;
    }
    // The multiplier scales this marker but not the erase cross above. At a multiplier of 2 the
    // sphere gets 0.008 and the point 0.002.
    renderer->AddVertex(tip, r * (state == 5 ? 0.004f : 0.001f), colour.r, colour.g, colour.b, 255);
    if (state == 5)
    {
        if (sync)
            sync->AppendSpheres();
        renderer->EndSpheres();
    }
    else
    {
        if (sync)
            sync->AppendPoints();
        renderer->EndPoints();
    }
}
