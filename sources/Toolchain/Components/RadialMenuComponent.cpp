/*
 * Sorts a thumb position into the centre or one of four directions by comparing its signed reach
 * along each axis.
 */
#include "Toolchain/Components/RadialMenuComponent.h"

RadialMenuComponent::RadialMenuComponent(Tool* owner)
    : PointingRadialMenu(owner, {RadialUp, RadialDown, RadialLeft, RadialRight})
{
}

RadialMenuComponent::~RadialMenuComponent() = default;

RadialDirection RadialMenuComponent::ClassifyTouch(const glm::vec2& touch)
{
    if (glm::length(touch) < k_centreRadius)
        return RadialCenter;
    RadialDirection best = RadialUp;
    float score = touch.y;
    if (-touch.y > score)
    {
        best = RadialDown;
        score = -touch.y;
    }
    // At (-0.5, 0.5) Up has scored 0.5, and >= hands the tie to Left.
    if (-touch.x >= score)
    {
        best = RadialLeft;
        score = -touch.x;
    }
    if (touch.x >= score)
        best = RadialRight;
    return best;
}
