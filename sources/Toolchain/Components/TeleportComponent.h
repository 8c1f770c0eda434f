#pragma once

// The teleport of the VR user. While the user aims, a dashed ray from the controller shows where it meets the
// floor (or snaps to a chair of the room in table mode); a target cross, the walking-area outline and a floor
// grid are drawn; when aiming ends normally (held longer than 100 ms) the world transform moves 100 ms later so
// that the user stands at the target (or sits on the chair). It takes no controller event itself: the swipe
// control calls Press, Release, Cancel and IsAiming.

#include <cstdint>

#include <glm/glm.hpp>

#include "Toolchain/Components/TeleportArc.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;

class TS_API TeleportComponent : public ToolComponent
{
public:
    // A release this soon after the press cancels; the teleport runs this long after a normal release (ms).
    static constexpr int32_t k_tapMs = 100;
    static constexpr float k_chairSnapDistance = 0.4f;
    static constexpr float k_pulseDistance = 0.3f;
    static constexpr float k_seatHeight = 1.2f;
    // The colour of a target outside the walking area.
    static inline const glm::ivec3 k_invalidColour{100, 10, 10};

    explicit TeleportComponent(Tool* owner);

    // Clears every state flag; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    void Press();
    void Release();
    // Aiming ends without a teleport.
    void Cancel();
    // Aiming and not yet committed.
    bool IsAiming() const { return m_aiming && !m_committed; }

    glm::vec3 GetTarget() const { return m_target; }
    bool IsTargetValid() const { return m_targetValid; }
    bool IsSeated() const { return m_seated; }
    bool IsCommitted() const { return m_committed; }
    int32_t GetElapsedMs() const { return m_elapsedMs; }
    const TeleportArc& GetArc() const { return m_arc; }
    // The colour the target is drawn in this frame (before alpha).
    glm::ivec3 GetTargetColour() const { return m_colour; }

    // The controller's tilt in degrees: 0 when it points straight up, 90 when horizontal.
    static float TiltDegrees(const glm::vec3& pointing);

private:
    ToolServices* GetCore() const;
    bool IsBlocked() const;
    void Teleport();
    void Aim(float dt);

    glm::vec3 m_target{0.0f};
    glm::mat4 m_seatTransform{1.0f};
    TeleportArc m_arc;
    bool m_aiming = false;
    bool m_targetValid = false;
    bool m_committed = false;
    bool m_seated = false;
    int32_t m_elapsedMs = 0;
    glm::vec3 m_lastPulsePosition{0.0f};
    glm::ivec3 m_colour{0};
};
