#pragma once

// The four-direction radial menu of a tool ("RadialMenu.xml"): Up, Down, Left and Right around a centre. The
// thumb chooses in touchpad mode; in pointing mode four pointing targets (radius 0.075) stand in the air around
// the menu and the one under the pointer tip is highlighted (PointingRadialMenu). Tools reach it with
// Tool::GetRadialMenu.

#include <string>

#include <glm/glm.hpp>

#include "Toolchain/Components/PointingRadialMenu.h"

class TS_API RadialMenuComponent : public PointingRadialMenu
{
public:
    explicit RadialMenuComponent(Tool* owner);
    ~RadialMenuComponent() override;

    std::string GetGUIFileName() const override { return "RadialMenu.xml"; }

    // The direction of a thumb position: the centre within 0.33, else the largest of y (Up), -y (Down), -x
    // (Left) and x (Right); a horizontal direction wins a tie with a vertical one.
    static RadialDirection ClassifyTouch(const glm::vec2& touch);

protected:
    RadialDirection DirectionOfThumb(const glm::vec2& thumb) const override { return ClassifyTouch(thumb); }
};
