#pragma once

// The DVID slice tool: places an oblique slice of the bound project's remote DVID volume in the scene. The
// trigger places a square slice ("sliceSizeR"/"sliceSizeL" units) whose corner sits at the controller and whose
// plane follows the controller's orientation, for as long as it is held and once more on its release; the
// project's cut plane goes parallel to it, "sliceDistR"/"sliceDistL" hundredths of a room unit in front of it.
// Every placement switches the slide lock on. A touchpad click toggles the lock: while it is off, moving the
// controller along the slice normal slides the slice by whole units each frame; while it is on, the touchpad
// dial of the tool's scene steps it one unit per item. Holding the touchpad over a second hides the slice.
// Without a DVID source the tool shows "Set DVID address to use this tool" at the controller and offers itself
// dimmed. The slice view is reached through its IDVIDSliceControl. Frame thread only.

#include <memory>

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"

class BaseProject;
class IDVIDSliceControl;

class TS_API DVIDSliceToolLogic : public ToolComponent
{
public:
    static constexpr const char* k_noSourceText = "Set DVID address to use this tool";
    static constexpr float k_hideHoldSeconds = 1.0f;
    // The slice sizes a request may ask for.
    static constexpr int k_minSliceSize = 1;
    static constexpr int k_maxSliceSize = 4096;

    explicit DVIDSliceToolLogic(Tool* owner);
    ~DVIDSliceToolLogic() override;

    bool IsInert() const override { return false; }
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;
    bool IsUnavailable() const override;

    // Requests the slice at the controller and puts the cut plane in front of it.
    void PlaceSlice();

    // The hand's configuration key: `base` + "R" on the primary hand, + "L" on the other.
    std::string HandKey(const char* base) const;
    // The bound project and the control of its slice view (null without either).
    BaseProject* BoundProject() const;
    std::shared_ptr<IDVIDSliceControl> SliceControl() const;

    bool IsPlacing() const { return m_isPlacing; }
    bool IsTouchpadHeld() const { return m_isTouchpadHeld; }

private:
    glm::vec3 TipInBoundProject() const;
    void DrawNoSourceLabel() const;

    glm::vec3 m_lastTip{0.0f};
    bool m_isPlacing = false;
    bool m_isTouchpadHeld = false;
    float m_holdTimer = 0.0f;
};
