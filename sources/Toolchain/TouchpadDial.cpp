#include "Toolchain/TouchpadDial.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/constants.hpp>

namespace
{
constexpr float k_dialTurnRadius = 0.3f;    // above it the thumb turns the dial
constexpr float k_dialRestRadius = 0.01f;   // at or below it the thumb counts as centred
constexpr float k_dialTurnGain = 0.4f;
constexpr float k_dialBrake = 0.9f;         // velocity kept per update while the thumb rests near the centre
constexpr float k_dialNewVelocityShare = 0.3f;
constexpr float k_dialCoast = 0.99f;        // velocity kept per update of inertia
constexpr float k_dialSettleSpeed = 2.0f;   // radians per second towards the middle of the item
constexpr float k_dialFlipStep = 0.1f;
constexpr float k_dialItemHaptic = 0.5f;

// The views of one dial of either kind that the shared steps work on.
struct TouchpadDialView
{
    float* value;
    float* velocity;
    int32_t* currentItem;
    int32_t itemCount;
};

// Steps 1 to 4: the thumb's turn this update, applied to the value and velocity of the page's dial.
void TurnTouchpadDial(TouchpadDialView page, bool inertia, bool thumbActive, glm::vec2& lastDirection, bool& moved, float& delta,
              const QV::VR::IControllerPtr& controller, float dt)
{
    delta = 0.0f;
    moved = false;
    if (thumbActive && controller)
    {
        const std::vector<glm::vec2>& axes = controller->GetAxes();
        const glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes[0];
        const float radius = glm::length(thumb);
        if (radius > k_dialRestRadius && std::isfinite(radius))
        {
            const glm::vec2 direction = thumb / radius;
            if (radius > k_dialTurnRadius)
            {
                // Rounding can take the cross product a hair past 1.
                const float cross = direction.y * lastDirection.x - direction.x * lastDirection.y;
                delta += std::asin(std::clamp(cross, -1.0f, 1.0f)) * k_dialTurnGain;
                moved = true;
            }
            else
            {
                *page.velocity *= k_dialBrake;
            }
            lastDirection = direction;
        }
    }
    *page.value += delta;
    if (moved)
    {
        // A zero time step has no speed: the velocity is left as it was.
        if (dt > 0.0f)
            *page.velocity = delta * k_dialNewVelocityShare / dt + *page.velocity * (1.0f - k_dialNewVelocityShare);
    }
    else if (inertia)
    {
        *page.velocity *= k_dialCoast;
        *page.value += dt * *page.velocity;
    }
}

// Steps 5 to 7 for one dial: the value snapped into the item range, settling, and the item change.
bool SelectTouchpadItem(TouchpadDialView dial, bool wrap, bool thumbActive, const QV::VR::IControllerPtr& controller, float dt)
{
    if (dial.itemCount <= 0)
        return false;
    const float count = float(dial.itemCount);
    const float step = glm::two_pi<float>() / count;
    const float u = *dial.value / step;
    const float m = wrap ? (count + u) - std::floor((count + u) / count) * count : std::clamp(u, 0.0f, count - 1.0f);
    *dial.value = m * step;
    const int32_t item = int32_t(std::floor(m));
    if (!thumbActive)
    {
        const float fraction = m - float(item);
        if (fraction < 0.49f)
            *dial.value += k_dialSettleSpeed * dt;
        else if (fraction > 0.51f)
            *dial.value -= k_dialSettleSpeed * dt;
    }
    if (!controller || item == *dial.currentItem)
        return false;
    *dial.currentItem = item;
    controller->SetAxisPulse(k_dialItemHaptic, 0);
    return true;
}

// Step 8.
void FlipTouchpadPage(int32_t requestedPage, float& flipAngle, int32_t& page)
{
    const float before = flipAngle;
    flipAngle = requestedPage % 2 == 1 ? std::min(flipAngle + k_dialFlipStep, glm::pi<float>())
                                       : std::max(flipAngle - k_dialFlipStep, 0.0f);
    if ((before - glm::half_pi<float>()) * (flipAngle - glm::half_pi<float>()) < 0.0f)
        page = requestedPage;
}
} // namespace

void TouchpadDial::Update(TouchpadDial& dial, const QV::VR::IControllerPtr& controller, float dt)
{
    const TouchpadDialView view{&dial.value, &dial.velocity, &dial.currentItem, dial.itemCount};
    TurnTouchpadDial(view, dial.inertia, dial.thumbActive, dial.lastDirection, dial.moved, dial.delta, controller, dt);
    if (SelectTouchpadItem(view, dial.wrap, dial.thumbActive, controller, dt) && dial.itemChanged)
        dial.itemChanged();
    FlipTouchpadPage(dial.requestedPage, dial.flipAngle, dial.page);
}

void TouchpadDualDial::Update(TouchpadDualDial& dial, const QV::VR::IControllerPtr& controller, float dt)
{
    const int32_t page = dial.page == 1 ? 1 : 0;
    const TouchpadDialView turned{&dial.values[page], &dial.velocities[page], &dial.currentItems[page], dial.itemCounts[page]};
    TurnTouchpadDial(turned, dial.inertia[page], dial.thumbActive, dial.lastDirection, dial.moved, dial.delta, controller, dt);
    for (int i = 0; i < 2; ++i)
    {
        const TouchpadDialView view{&dial.values[i], &dial.velocities[i], &dial.currentItems[i], dial.itemCounts[i]};
        if (SelectTouchpadItem(view, dial.wrap, dial.thumbActive, controller, dt) && dial.itemChanged)
            dial.itemChanged();
    }
    FlipTouchpadPage(dial.requestedPage, dial.flipAngle, dial.page);
}
