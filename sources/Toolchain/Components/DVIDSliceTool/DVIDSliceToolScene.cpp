/*
 * Turns touchpad movement into whole-unit slice steps. Touch events give the dial a thumb
 * direction, and the frame update advances the dial, compares its item with the last one recorded
 * and hands the difference to the slice control.
 */
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolScene.h"

#include <vector>

#include "Toolchain/ToolServices.h"
#include "Annotations/DVIDGrabber/DVIDSliceControl.h"
#include "Scene/Projects/BaseProject.h"
#include "Toolchain/Tool.h"

DVIDSliceToolScene::DVIDSliceToolScene(Tool* owner) : DefaultToolScene(owner) {}

// With six items, 5 to 0 gives +1 because (5 + 1) % 6 is 0, and 0 to 5 gives -1 because (0 + 5) %
// 6 is 5. A jump of two or more items has no clear direction and gives 0.
int DVIDSliceToolScene::StepOf(int before, int after)
{
    if (after == (before + 1) % k_dialItems)
        return 1;
    if (after == (before + k_dialItems - 1) % k_dialItems)
        return -1;
    return 0;
}

void DVIDSliceToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_dial = TouchpadDial();
    m_dial.itemCount = k_dialItems;
    m_dial.wrap = true;
    m_dial.inertia = false;
    m_dial.velocity = 0.0f;
    m_lastDialItem = m_dial.currentItem;
}

bool DVIDSliceToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
    {
        m_dial.thumbActive = true;
        const std::vector<glm::vec2>& axes = controller ? controller->GetAxes() : std::vector<glm::vec2>{};
        // Near the pad's centre the previous direction stays, which also avoids dividing by a zero
        // length.
        if (!axes.empty() && glm::length(axes[0]) > 0.001f)
            m_dial.lastDirection = axes[0] / glm::length(axes[0]);
    }
    return true;
}

bool DVIDSliceToolScene::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        m_dial.thumbActive = false;
    return true;
}

void DVIDSliceToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    if (!GetOwner())
        return;
    TouchpadDial::Update(m_dial, GetOwner()->GetController(), dt);
    const ToolServices* core = GetOwner()->GetCore();
    BaseProject* project = core ? core->GetProject() : nullptr;
    const std::shared_ptr<IDVIDSliceControl> control = project ? IDVIDSliceControl::Of(project->GetDVIDGrabber()) : nullptr;
    if (!control || !control->GetSlideLock())
        return;
    const int item = m_dial.currentItem;
    if (const int step = StepOf(m_lastDialItem, item); step != 0)
        control->MoveSlice(step);
    // Recorded even when the step was 0, so a skipped jump is not replayed next frame.
    m_lastDialItem = item;
}
