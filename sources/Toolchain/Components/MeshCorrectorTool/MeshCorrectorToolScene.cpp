/*
 * Ties the dual dial to the thumb: touch and untouch reset the touch state, and the frame update
 * turns the dial unless the touchpad is pressed.
 */
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolScene.h"

#include "Toolchain/Tool.h"

MeshCorrectorToolScene::MeshCorrectorToolScene(Tool* owner) : RadiusDialScene(owner) {}

bool MeshCorrectorToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                     QV::VR::IController::Button button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (button == QV::VR::IController::Touchpad)
    {
        // A new touch starts its resting time from zero with the dial inactive, so time from an
        // earlier touch does not count.
        m_touchController = controller;
        m_touchTime = 0.0f;
        m_dialActive = false;
    }
    return false;
}

bool MeshCorrectorToolScene::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                       QV::VR::IController::Button button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    if (button == QV::VR::IController::Touchpad)
    {
        m_touchController.reset();
        m_dialActive = false;
        m_touchTime = 0.0f;
        m_dial.thumbActive = false;
    }
    return false;
}

void MeshCorrectorToolScene::LoadParameters(const pugi::xml_node& node)
{
    RadiusDialScene::LoadParameters(node);
    // Both dials wrap: turning past the largest brush gives the smallest.
    m_dial.wrap = true;
    // Set after the base class has loaded, so its loading cannot replace it. The angle is about
    // 3.2044 radians; a fiftieth of a turn is 0.12566, which gives 25.5, so item 25 and a radius
    // of 26 x 0.0008 = 0.0208.
    m_dial.values[1] = k_brushStartAngle;
}

void MeshCorrectorToolScene::Update(float dt)
{
    if (!GetCurrentProject())
        return;
    RadiusDialScene::Update(dt);
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    // Bit 1 of a button's state: pressed.
    const bool touchpadPressed =
        controller && controller->GetButtons().size() > 3 && (controller->GetButtons()[3] & 2) != 0;
    if (!touchpadPressed)
        TouchpadDualDial::Update(m_dial, controller, dt);
}
