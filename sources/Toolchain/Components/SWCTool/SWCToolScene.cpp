/*
 * Adds touchpad handling and a radius label to the radius dial. OnTouch remembers the touching
 * controller, Update draws the label while that controller is held and feeds the dial, and
 * OnUntouch forgets it. The configuration's lock for the hand is read anew at each use, so a
 * change takes effect without any notice to this class.
 */
#include "Toolchain/Components/SWCTool/SWCToolScene.h"

#include <cstdio>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Tool.h"

namespace
{
// Applied along two axes of the hand, so with axes of unit length the label sits about 0.106 from
// the pointer tip.
constexpr float k_swcLabelOffset = 0.075f;
} // namespace

SWCToolScene::SWCToolScene(Tool* owner) : RadiusDialScene(owner) {}

bool SWCToolScene::IsRadiusLocked() const
{
    const bool primary = GetOwner() && GetOwner()->IsPrimary();
    return ConfigManager::GetBoolVariable(primary ? "lockRadiusR" : "lockRadiusL");
}

bool SWCToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                           QV::VR::IController::Button button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (button == QV::VR::IController::Touchpad && !IsRadiusLocked())
    {
        // Holding the controller doubles as the sign that a touch is in progress, which Update
        // tests before drawing the label.
        m_touchController = controller;
        m_touchTime = 0.0f;
        m_dialActive = false;
    }
    return false;
}

bool SWCToolScene::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                             QV::VR::IController::Button button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    // The lock is not asked here: if it was switched on during the touch, the state begun by
    // OnTouch must still be cleared.
    if (button == QV::VR::IController::Touchpad)
    {
        m_touchController.reset();
        m_dialActive = false;
        m_touchTime = 0.0f;
        m_dial.thumbActive = false;
    }
    return false;
}

std::string SWCToolScene::RadiusLabel(float radius, const std::string& unit)
{
    char text[160];
    // snprintf cuts the text to the buffer, so a very long unit name shortens the label and cannot
    // overrun it.
    std::snprintf(text, sizeof(text), "<c#555555ff><b>Radius:</b></c> %.2f <b>%s</b>", double(radius), unit.c_str());
    return text;
}

void SWCToolScene::Update(float dt)
{
    RadiusDialScene::Update(dt);
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    VoxelProject* project = GetCurrentProject();
    if (m_touchController && core && core->GetProject() && project)
    {
        const ITransformation* placement = project->GetTransformation();
        // A project without a placement or a skeleton counts as scale 1, which also keeps the
        // divisions below defined in those cases.
        const float scale = placement ? placement->GetScale() : 1.0f;
        const SWCManager* skeleton = project->GetSWCManager();
        const float skeletonScale = skeleton ? SkeletonScale(*skeleton) : 1.0f;
        // Takes the dial's length back through both scales into project units. If index times step
        // is 0.6, the placement's scale 2 and the skeleton's 3, the label shows 0.10.
        const float radius = float(GetRadiusIndex()) * k_radiusStep / scale / skeletonScale;
        const QV::VRWorldTransform* world = core->GetVRWorldTransform();
        // Column 0 and column 2 of this product are the hand's x and z axes after the world
        // transform, so the label follows the hand as it turns.
        const glm::mat4 axes = (world ? world->GetMatrix() : glm::mat4(1.0f)) * m_touchController->GetTransform();
        const glm::vec3 at = GetPointerTip(m_touchController) + k_swcLabelOffset * glm::vec3(axes[0]) +
                             k_swcLabelOffset * glm::vec3(axes[2]);
        DrawLabel(core, core->GetGeometryRenderer(), RadiusLabel(radius, project->GetProjectUnit()), at,
                  glm::vec4(0.0f, 0.0f, 0.0f, 255.0f));
    }
    // The size test must come first, since entry 3 exists only in a list of at least four buttons.
    // The lock is checked again here, so locking during a touch stops the turning at the next
    // frame.
    if (controller && controller->GetButtons().size() > 3 && (controller->GetButtons()[3] & 1) && !IsRadiusLocked())
        TouchpadDualDial::Update(m_dial, controller, dt);
}
