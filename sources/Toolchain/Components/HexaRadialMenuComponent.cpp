/*
 * Maps a thumb position to one of six sectors or the centre by scoring each direction and taking
 * the highest.
 */
#include "Toolchain/Components/HexaRadialMenuComponent.h"

#include <cmath>
#include <utility>

// The targets join the object scene in the order UpRight, DownRight, UpLeft, DownLeft, Left, Right.
HexaRadialMenuComponent::HexaRadialMenuComponent(Tool* owner)
    : PointingRadialMenu(owner,
                         {RadialUpRight, RadialDownRight, RadialUpLeft, RadialDownLeft, RadialLeft, RadialRight})
{
}

HexaRadialMenuComponent::~HexaRadialMenuComponent() = default;

RadialDirection HexaRadialMenuComponent::GetSectorFromTouchpad(float x, float y)
{
    if (std::sqrt(x * x + y * y) < k_centreRadius)
        return RadialCenter;
    // For (0.5, 0.6) UpRight scores 0.875 and beats Right's 0.5. Straight up, (0, 1), ties UpLeft
    // and UpRight at 1, and the >= below gives UpRight.
    const std::pair<RadialDirection, float> scores[6] = {
        {RadialUpLeft, y - 0.55f * x},   {RadialDownLeft, -0.55f * x - y}, {RadialUpRight, 0.55f * x + y},
        {RadialDownRight, 0.55f * x - y}, {RadialRight, x},                 {RadialLeft, -x},
    };
    RadialDirection best = scores[0].first;
    float bestScore = scores[0].second;
    for (const auto& [direction, score] : scores)
        if (score >= bestScore)
        {
            best = direction;
            bestScore = score;
        }
    return best;
}
