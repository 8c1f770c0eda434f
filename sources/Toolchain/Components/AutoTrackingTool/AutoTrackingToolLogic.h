#pragma once

// The hand work of the auto-tracking tool: boxes around objects of the current time point, which the tracker
// later follows through the other time points. A trigger press on a corner handle drags that corner, on an
// edge handle moves the whole box, on empty space makes a new cube around the pointer (0.05 of the stack's
// diagonal across); the release has the tracker store the held box. With the grip held the trigger deletes the
// touched box instead.
//
// Both hands may hold the tool. What each hand touches is the tracker's per-hand hover state, set by the
// handles' hover callbacks as this component enters and leaves them; while the other hand holds a box this
// hand neither grabs, creates nor changes its hover. Frame thread only.

#include <memory>

#include "Toolchain/ToolComponent.h"
#include "TsApi.h"

class AutoTracker;
class ToolServices;
class InteractiveObject;

class TS_API AutoTrackingToolLogic : public ToolComponent
{
public:
    static constexpr float k_reach = 0.02f;
    static constexpr float k_grabPulseMs = 2.0f;
    static constexpr float k_crossHalfLength = 0.01f;
    static constexpr float k_tipSphereSize = 0.003f;

    explicit AutoTrackingToolLogic(Tool* owner);
    ~AutoTrackingToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }
    // Nothing to follow in a project of a single time point.
    bool IsUnavailable() const override;

    bool IsMovingBox() const { return m_movingBox; }
    bool IsDraggingCorner() const { return m_draggingCorner; }
    bool IsDeleteMode() const { return m_deleteMode; }
    // True while this hand holds a box or a corner.
    bool IsBusy() const { return m_movingBox || m_draggingCorner; }

private:
    ToolServices* GetCore() const;
    bool RightHand() const;
    std::shared_ptr<AutoTracker> Tracker() const;
    const AutoTrackingToolLogic* OtherHand() const;
    bool OtherHandBusy() const { const AutoTrackingToolLogic* o = OtherHand(); return o && o->IsBusy(); }
    void LeaveHovered();
    void Hover(AutoTracker& tracker, const glm::vec3& projectTip, float scale);
    void DrawDeleteCross(const glm::vec3& tip) const;
    void DrawTipSphere(const glm::vec3& tip) const;

    std::shared_ptr<InteractiveObject> m_hoveredObject;
    // The tracker the hovered object belongs to, so that its leave goes to the right hand state even after the
    // project changed.
    std::weak_ptr<AutoTracker> m_hoveredTracker;
    bool m_movingBox = false;
    bool m_draggingCorner = false;
    bool m_deleteMode = false;
};
