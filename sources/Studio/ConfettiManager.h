#pragma once

// The confetti in the room: bursts of glowing points thrown up and falling under gravity (ConfettiBurst). A shot
// puts a ring of 48 bursts around the room's origin; an attached emitter (a hand-held object) sprays one burst
// each frame; every other user of a shared room, or of a narration played back, sprays from the hand that the
// shared state says, one burst in each frame that brings the shared state (or plays the narration) while their
// confetti time is not 0. A shared party time that changes shoots a ring.
//
// Core owns the one manager; the frame update calls Update early with the frame time. Frame thread only.

#include <array>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/GeometryRenderer/ConfettiBurst.h"
#include "SceneObjects/GeometryRenderer/ConfettiShooter.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class InteractiveObject;
class StudioServices;

class TS_API ConfettiManager final : public IConfettiShooter
{
public:
    static constexpr int k_userSlots = 32;
    // The longest list of live bursts: 32 users spraying each frame for a burst's whole life stay well below
    // it, so only a runaway caller is refused (the oldest bursts then go first).
    static constexpr size_t k_maxBursts = 20000;

    explicit ConfettiManager(StudioServices* core) : m_core(core) {}
    ConfettiManager(const ConfettiManager&) = delete;
    ConfettiManager& operator=(const ConfettiManager&) = delete;

    // The ring: two bursts straight up at each of the 24 border cells of a 7 x 7 grid around the origin.
    void ShootConfetti() override;
    // Empty detaches.
    void SetEmitterObject(std::shared_ptr<InteractiveObject> emitter) { m_emitter = std::move(emitter); }
    std::shared_ptr<InteractiveObject> GetEmitterObject() const { return m_emitter; }
    // A hand controller as the emitter: an emitter object that takes the controller's pose at each update. Empty
    // detaches it (and the emitter object).
    void SetEmitterController(const QV::VR::IControllerPtr& controller);
    QV::VR::IControllerPtr GetEmitterController() const { return m_emitterController; }

    // Births from the emitter, the shared party time and the users' hands, then advances (and draws) every
    // burst by dt seconds and drops the finished ones, keeping the order of the rest.
    void Update(float dt);

    // The live bursts in birth order.
    const std::vector<ConfettiBurst>& GetBursts() const { return m_bursts; }

private:
    void Birth(const glm::vec3& origin, const glm::vec3& direction);

    std::vector<ConfettiBurst> m_bursts;
    StudioServices* m_core;
    std::array<double, k_userSlots> m_lastUserTimes{};
    double m_lastPartyTime = 0.0;
    std::shared_ptr<InteractiveObject> m_emitter;
    QV::VR::IControllerPtr m_emitterController;
    std::array<bool, k_userSlots> m_firstHand{};
    std::array<bool, k_userSlots> m_secondHand{};
};
