#pragma once

// The six-sector radial menu of a tool ("HexaRadialMenu.xml"): UpLeft, UpRight, Left, Right, DownLeft and
// DownRight around a centre. The thumb chooses in touchpad mode; in pointing mode six pointing targets (radius
// 0.075) stand in the air around the menu and the one under the pointer tip is highlighted (PointingRadialMenu).

#include <string>

#include <glm/glm.hpp>

#include "Toolchain/Components/PointingRadialMenu.h"

class TS_API HexaRadialMenuComponent : public PointingRadialMenu
{
public:
    explicit HexaRadialMenuComponent(Tool* owner);
    ~HexaRadialMenuComponent() override;

    std::string GetGUIFileName() const override { return "HexaRadialMenu.xml"; }

    // The sector of a thumb position: the centre within 0.33, else the best of the six scores (UpLeft
    // y - 0.55x, DownLeft -0.55x - y, UpRight 0.55x + y, DownRight 0.55x - y, Right x, Left -x); on equal scores
    // the later one in that list wins.
    static RadialDirection GetSectorFromTouchpad(float x, float y);

protected:
    RadialDirection DirectionOfThumb(const glm::vec2& thumb) const override
    {
        return GetSectorFromTouchpad(thumb.x, thumb.y);
    }
};
