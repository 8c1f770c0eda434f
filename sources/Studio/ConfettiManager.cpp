/*
 * Collects confetti bursts from an emitter, a shared party time and the users' hands into one list
 * and runs them to their end. New bursts go through Birth, which also keeps the list within its
 * limit. Update drives the frame in a fixed order: emitter pose, births, then the advance of the
 * whole list, so a burst born in a frame is advanced in that same frame. The shared times last
 * seen are kept between frames, so a change of time, not its mere presence, shoots a ring or
 * switches a hand.
 */
#include "Studio/ConfettiManager.h"

#include <algorithm>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Studio/StudioServices.h"

void ConfettiManager::Birth(const glm::vec3& origin, const glm::vec3& direction)
{
    // The front of the list is the oldest burst, so it makes room; erasing there keeps the rest in
    // birth order.
    if (m_bursts.size() >= k_maxBursts)
        m_bursts.erase(m_bursts.begin());
    ConfettiBurst burst(origin, direction);
    // Advanced by nothing so that it shows in the frame it is born.
    if (IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr)
        burst.Update(*renderer, 0.0f);
    m_bursts.push_back(burst);
}

void ConfettiManager::ShootConfetti()
{
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j)
        {
            // Skips the 25 inner cells of the 49: (3, 3) goes, (0, 3) stays. Over the indices 0 to
            // 6, x runs from -2 to 2 and y from -2 to 2.02.
            if (i != 0 && i != 6 && j != 0 && j != 6)
                continue;
            // The rows are 0.67 apart, the columns two thirds: the ring is very slightly longer than wide.
            const glm::vec3 origin(float(i) * 0.6666667f - 2.0f, float(j) * 0.67f - 2.0f, 0.0f);
            Birth(origin, glm::vec3(0.0f, 0.0f, 1.0f));
            Birth(origin, glm::vec3(0.0f, 0.0f, 1.0f));
        }
}

void ConfettiManager::SetEmitterController(const QV::VR::IControllerPtr& controller)
{
    // A new controller replaces whatever emitter object was set before, including one from
    // SetEmitterObject.
    m_emitterController = controller;
    m_emitter = controller ? std::make_shared<InteractivePoint>() : nullptr;
}

void ConfettiManager::Update(float dt)
{
    if (m_emitterController && m_emitter)
        m_emitter->SetPositionAndRotation(m_emitterController->GetPosition(),
                                          WithoutTranslation(m_emitterController->GetTransform()));
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (m_emitter && world)
    {
        // The spray leaves along the emitter's negative z axis: with no rotation at all the
        // direction is (0, 0, -1).
        const glm::mat4 turned = world->GetMatrix() * m_emitter->m_rotation;
        Birth(world->TransformPoint(m_emitter->m_position), -glm::vec3(turned[2]));
    }

    const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const bool plays = narration && narration->GetState() == NarrationPlayer::Playing;
    if (state && (state->GetChanged() || plays))
    {
        const double party = state->Get(StateSync::Global::PartyMode);
        // A party time of 0 is not remembered, so going from 5 to 0 and back to 5 shoots no second
        // ring.
        if (party != m_lastPartyTime && party != 0.0)
        {
            m_lastPartyTime = party;
            ShootConfetti();
        }
        const MultiplayerClient* client = m_core->GetMultiplayerClient();
        const bool connected = client && client->GetState() == MultiplayerClient::Connected;
        for (int slot = 0; slot < k_userSlots; ++slot)
        {
            const double time = state->Get(StateSync::Global::ConfettiTime, size_t(slot));
            if (time != m_lastUserTimes[size_t(slot)])
            {
                // The hand flags outlast this frame: a time of 12.5 with ConfettiActive at 0
                // switches the first hand on, and it sprays until a later change to 0 for that
                // hand. This runs before the local user is skipped, so that slot's record stays
                // current too.
                const bool second = state->Get(StateSync::Global::ConfettiActive, size_t(slot));
                (second ? m_secondHand : m_firstHand)[size_t(slot)] = time != 0.0;
                m_lastUserTimes[size_t(slot)] = time;
            }
            // What this user sprays is drawn from the hand directly, not from the room's echo of it.
            if (connected && slot == client->GetUserId())
                continue;
            glm::mat4 hand;
            // The second hand wins when both flags are set, so a slot gives at most one burst per
            // update.
            if (m_secondHand[size_t(slot)])
                hand = state->Get(StateSync::Global::SecondHandTransform, size_t(slot));
            else if (m_firstHand[size_t(slot)])
                hand = state->Get(StateSync::Global::FirstHandTransform, size_t(slot));
            else
                continue;
            Birth(glm::vec3(hand[3]), -glm::vec3(hand[2]));
        }
    }

    // Without a renderer the bursts neither age nor leave the list; only the limit in Birth then
    // holds it down.
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    std::erase_if(m_bursts, [renderer, dt](ConfettiBurst& burst) { return burst.Update(*renderer, dt); });
}
