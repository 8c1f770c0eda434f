/*
 * Places, slides and hides a DVID slice with the controller. Holding the trigger places the slice
 * anew on each update and locks it; releasing the touchpad toggles the lock, and while unlocked
 * the slice follows the pointer tip along its normal. Holding the touchpad long enough hides the
 * slice. The work goes to the slice control of the project bound to the tool's services, and
 * Update draws a label instead when that control or its source is missing.
 */
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolLogic.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DVIDGrabber/DVIDSliceControl.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Tool.h"

namespace
{
// The device-choice state of the headset whose controllers report their raw pose.
constexpr int k_dvidRawPoseState = 2;
constexpr float k_dvidTipDistance = 0.07f;
constexpr float k_dvidHidePulse = 0.5f;
constexpr glm::ivec2 k_dvidLabelSize{200, 20};
} // namespace

DVIDSliceToolLogic::DVIDSliceToolLogic(Tool* owner) : ToolComponent(owner) {}

DVIDSliceToolLogic::~DVIDSliceToolLogic() = default;

// Without an owner the right hand's keys are used: "sliceSize" becomes "sliceSizeR".
std::string DVIDSliceToolLogic::HandKey(const char* base) const
{
    const bool right = !GetOwner() || GetOwner()->IsPrimary();
    return std::string(base) + (right ? "R" : "L");
}

BaseProject* DVIDSliceToolLogic::BoundProject() const
{
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetProject() : nullptr;
}

std::shared_ptr<IDVIDSliceControl> DVIDSliceToolLogic::SliceControl() const
{
    BaseProject* project = BoundProject();
    return project ? IDVIDSliceControl::Of(project->GetDVIDGrabber()) : nullptr;
}

bool DVIDSliceToolLogic::IsUnavailable() const
{
    // No project at all is not reported as unavailable; only a project without a slice control or
    // a source is.
    if (!BoundProject())
        return false;
    const std::shared_ptr<IDVIDSliceControl> control = SliceControl();
    return !control || !control->HasSource();
}

bool DVIDSliceToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Trigger)
    {
        // Only sets the flag; the placing itself is done by Update while the trigger is down and
        // once more on release.
        m_isPlacing = true;
        return true;
    }
    if (button == QV::VR::IController::Touchpad)
    {
        m_isTouchpadHeld = true;
        // Restarted at each press, so short presses do not add up to a hold.
        m_holdTimer = 0.0f;
        return true;
    }
    return false;
}

bool DVIDSliceToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Trigger)
    {
        // Cleared before the project test, so the drag ends even if the project went away while
        // the trigger was down.
        m_isPlacing = false;
        if (!BoundProject())
            return false;
        PlaceSlice();
        return true;
    }
    if (button == QV::VR::IController::Touchpad)
    {
        m_isTouchpadHeld = false;
        if (const std::shared_ptr<IDVIDSliceControl> control = SliceControl())
            control->SetSlideLock(!control->GetSlideLock());
    }
    return false;
}

glm::vec3 DVIDSliceToolLogic::TipInBoundProject() const
{
    // The slice lies in the bound project's space, also while the attached project is current.
    const BaseProject* project = BoundProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    const glm::vec3 tip = GetPointerTip(GetOwner()->GetController());
    return placement ? placement->TransformPositionToObjectSpace(tip) : tip;
}

void DVIDSliceToolLogic::PlaceSlice()
{
    // Builds the slice from the controller's pose in the bound project's object space. Needs an
    // owner, and does nothing without a placement or a controller.
    BaseProject* project = BoundProject();
    const ITransformation* t = project ? project->GetTransformation() : nullptr;
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!t || !controller)
        return;
    ToolServices* core = GetOwner()->GetCore();
    const glm::mat4& m = controller->GetTransform();
    const glm::vec3 offset = DeviceChoice::StateOf(core) == k_dvidRawPoseState
                                 ? glm::vec3(m * glm::vec4(0.0f, 0.0f, -k_dvidTipDistance, 1.0f))
                                 : glm::vec3(0.0f);
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 origin = world ? world->TransformPoint(controller->GetPosition() + offset)
                                   : controller->GetPosition() + offset;
    // The columns are the controller's axes after the room's world transform; they are directions,
    // so they are transformed with w = 0 below.
    const glm::mat4 r = (world ? world->GetMatrix() : glm::mat4(1.0f)) * m;
    const glm::vec3 x(r[0]), y(r[1]), z(r[2]);

    // The controller's ray (its y axis) in the project's object space gives the corner and the normal.
    const glm::vec3 corner(t->GetCorrectedITransform() * glm::vec4(origin, 1.0f));
    const glm::mat4 inverse = t->GetITransform();
    const glm::vec3 direction = glm::vec3(inverse * glm::vec4(y, 0.0f)) * t->GetCorrectionScale();
    // A zero vector is returned as it is, since normalizing it would divide by zero and spread NaN
    // into the plane.
    const auto unit = [](const glm::vec3& v) { return glm::length(v) > 0.0f ? glm::normalize(v) : v; };
    DVIDSlicePlane plane;
    plane.axis1 = unit(glm::vec3(inverse * glm::vec4(-x, 0.0f)));
    plane.axis2 = unit(glm::vec3(inverse * glm::vec4(-z, 0.0f)));
    plane.normal = unit(direction);
    // The size goes into a request for size x size pixels: a stored value is kept to what a request may ask.
    const int size = std::clamp(ConfigManager::GetIntVariable(HandKey("sliceSize").c_str()), k_minSliceSize,
                                k_maxSliceSize);
    plane.width = size;
    plane.height = size;
    // The controller marks a corner, not the middle: with a size of 512 the centre lies 256 units
    // along each of the two axes from it.
    plane.centre = corner + (plane.axis1 + plane.axis2) * (float(size) / 2.0f);

    // The cut plane, parallel to the slice, the configured hundredths of a room unit in front of it.
    const float distance = float(ConfigManager::GetIntVariable(HandKey("sliceDist").c_str()));
    const float scale = t->GetScale();
    // Converts hundredths of a room unit to object units. A distance of 5 at scale 2 gives k =
    // 0.005 and a shift of 0.025 object units, which is 0.05 in the room. A zero scale gives no
    // shift instead of a division by zero.
    const float k = scale != 0.0f ? 0.01f / scale : 0.0f;
    const glm::vec3 n = -plane.normal;
    // n points against the slice normal, so subtracting it moves q forward along the normal. The
    // plane's fourth component is then chosen so that the plane passes through q.
    const glm::vec3 q = plane.centre - n * distance * k;
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(project))
        voxels->SetCutPlaneObject(glm::vec4(n, -glm::dot(n, q)), false);

    if (const std::shared_ptr<IDVIDSliceControl> control = SliceControl())
    {
        // The lock goes on with the new plane, so Update does not slide the slice away from where
        // it was just placed. Placing also brings back a slice that was hidden.
        control->SetSlicePlane(plane);
        control->SetSlideLock(true);
        control->SetIsSliceVisible(true);
    }
}

void DVIDSliceToolLogic::DrawNoSourceLabel() const
{
    ToolServices* core = GetOwner()->GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    TextEngine* engine = TextEngine::GetInstance();
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!renderer || !controller)
        return;
    std::shared_ptr<QV::Texture> texture;
    if (labels && engine)
    {
        glm::ivec2 size = k_dvidLabelSize;
        texture = labels->GetLabelTexture(k_noSourceText, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                          engine->GetStyleIndex("ScaleBar"), &size, true);
    }
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat3 turn(world ? world->GetMatrix() : glm::mat4(1.0f));
    const glm::vec3 up(controller->GetTransform()[1]);
    // Lifted by 0.01 along the controller's own y axis, turned into the world, so the label stays
    // clear of the tip however the hand is held.
    const glm::vec3 anchor = GetPointerTip(controller) + turn * (0.01f * up);
    renderer->AddVertex(anchor, 0.0012f, 255, 255, 255, 255);
    renderer->SetLabelTexture(texture, k_dvidLabelSize.x, k_dvidLabelSize.y, k_dvidLabelSize.x / 2,
                              k_dvidLabelSize.y / 2);
    renderer->EndBillboards();
}

void DVIDSliceToolLogic::Update(float dt)
{
    if (!BoundProject() || !GetOwner()->GetController())
        return;
    const std::shared_ptr<IDVIDSliceControl> control = SliceControl();
    if (control && m_isTouchpadHeld && control->GetIsSliceVisible())
    {
        // The timer runs only while the slice is visible. Hiding it makes the condition false, so
        // one hold gives one pulse.
        m_holdTimer += dt;
        if (m_holdTimer > k_hideHoldSeconds)
        {
            m_holdTimer = 0.0f;
            GetOwner()->GetController()->SetAxisPulse(k_dvidHidePulse, 0);
            control->SetIsSliceVisible(false);
        }
    }
    if (!control || !control->HasSource())
    {
        DrawNoSourceLabel();
        return;
    }
    const glm::vec3 tip = TipInBoundProject();
    if (!control->GetSlideLock())
    {
        // Whole units along the normal per frame; the fraction of each frame is dropped.
        const glm::vec3 delta = tip - m_lastTip;
        // Only the movement along the normal counts; sideways movement gives zero. An advance of
        // 2.7 moves the slice by 2 and one of -2.7 by -2.
        const float along = glm::dot(delta, control->GetSliceNormal());
        // A non-finite value is replaced by 0 because converting it to int is undefined.
        control->MoveSlice(std::isfinite(along) ? int(std::trunc(along)) : 0);
    }
    // Recorded while the slice is locked too, so unlocking continues from the present tip and does
    // not jump by the distance covered in between.
    m_lastTip = tip;
    // Comes after the sliding step, so while the trigger is down the placed plane is the one that
    // stands at the end of the update.
    if (m_isPlacing)
        PlaceSlice();
}
