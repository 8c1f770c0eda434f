/*
 * Steps the project through its time points with the touchpad and writes the current one on the
 * controller's screen. Touch events start and end the dial's tracking, Update advances it and
 * compares its position with that of the previous frame, and StepDirection turns the change into
 * at most one step. Changing the time point is therefore tied to Update, not to the touch events.
 */
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolScene.h"

#include <string>

#include "Toolchain/ToolServices.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Tool.h"

AutoTrackingToolScene::AutoTrackingToolScene(Tool* owner) : DefaultToolScene(owner) {}

int AutoTrackingToolScene::StepDirection(int before, int after)
{
    const int last = k_dialItems - 1;
    // The two wraps are tested first, since a plain comparison would read them the wrong way
    // round. With 8 positions 0 to 7 gives 1 and 7 to 0 gives -1; otherwise 3 to 2 gives 1, and 2
    // to 5 gives a single -1.
    if (before == 0 && after == last)
        return 1;
    if (before == last && after == 0)
        return -1;
    return after < before ? 1 : (after > before ? -1 : 0);
}

void AutoTrackingToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    SetUpStepDial(m_dial, k_dialItems, GetOwner());
    // Both start at the dial's own position, so the first Update sees no change and loads no time
    // point.
    m_lastDialIndex = m_previousDialIndex = m_dial.currentItem;
    m_frameStep = 1;
    m_screen.Setup();
}

void AutoTrackingToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    m_screen.FindNodes(GetControllerModel().get(), false);
}

bool AutoTrackingToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                    QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        TouchDial(m_dial, controller);
    // Every button's touch returns true, although only the touchpad moves the dial.
    return true;
}

bool AutoTrackingToolScene::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                      QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        UntouchDial(m_dial);
    return true;
}

void AutoTrackingToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    TouchpadDial::Update(m_dial, GetOwner()->GetController(), dt);
    // The old position has to be saved before it is overwritten, as the step is computed from the
    // pair.
    const int before = m_lastDialIndex;
    m_previousDialIndex = before;
    m_lastDialIndex = m_dial.currentItem;
    if (const int step = StepDirection(before, m_lastDialIndex))
    {
        // Mask edits of the time point being left are stored before it goes.
        if (OctreeDriver* octree = project->GetOctree())
        {
            octree->ClearOutdatedMaskRasters();
            octree->SaveUpdatedMaskBlocks(true);
        }
        // A time point past either end is ignored by the project.
        project->LoadFrame(project->GetCurrentFrameId() + step * m_frameStep, true);
    }
    WriteScreen();
}

void AutoTrackingToolScene::WriteScreen()
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const VoxelProject* bound = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    // Without a voxel project the screen is not rewritten.
    if (!bound)
        return;
    m_screen.BeginText();
    m_screen.DrawLine("Frame: <c#a0a010ff>" + std::to_string(bound->GetCurrentFrameId() + 1) + "</c>", "Small", 10,
                      25, TabletScreen::k_white);
    m_screen.EndText();
}

void AutoTrackingToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
}
