#include "Toolchain/Components/CutPlaneTool/CutPlaneToolScene.h"

#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Toolchain/Tool.h"

void CutPlaneToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_slabDial = TouchpadDial();
    m_slabDial.itemCount = k_dialItems;
    m_slabDial.wrap = true;
    m_slabDial.inertia = false;
    m_slabDial.velocity = 0.0f;
    m_dialItem = m_previousDialItem = m_slabDial.currentItem;
}

bool CutPlaneToolScene::SlabClippingOn() const
{
    const bool right = !GetOwner() || GetOwner()->IsPrimary();
    return ConfigManager::GetBoolVariable(right ? "useSlabClippingR" : "useSlabClippingL");
}

bool CutPlaneToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                QV::VR::IController::Button button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (!SlabClippingOn())
        return false;
    if (button == QV::VR::IController::Touchpad && controller)
    {
        m_slabDial.thumbActive = true;
        const std::vector<glm::vec2>& axes = controller->GetAxes();
        glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
        // A thumb at the centre has no direction: it is taken as it is.
        if (glm::length(thumb) > 0.001f)
            thumb = glm::normalize(thumb);
        m_slabDial.lastDirection = thumb;
    }
    return true;
}

bool CutPlaneToolScene::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                  QV::VR::IController::Button button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    // Always stops the dial, also when slab clipping went off while the thumb was down.
    if (button == QV::VR::IController::Touchpad)
        m_slabDial.thumbActive = false;
    return SlabClippingOn();
}

void CutPlaneToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (controller)
        TouchpadDial::Update(m_slabDial, controller, dt);
    m_previousDialItem = m_dialItem;
    m_dialItem = m_slabDial.currentItem;
}

int32_t CutPlaneToolScene::DialStep(int32_t previous, int32_t current)
{
    const int32_t last = k_dialItems - 1;
    if ((previous == last && current == 0) || (!(previous == 0 && current == last) && current > previous))
        return 1;
    if ((previous == 0 && current == last) || (!(previous == last && current == 0) && current < previous))
        return -1;
    return 0;
}
