#pragma once

// The six-sector radial menu of a tool ("HexaRadialMenu.xml"): UpLeft, UpRight, Left, Right, DownLeft and
// DownRight around a centre. The thumb chooses in touchpad mode; in pointing mode six pointing targets (radius
// 0.075) stand in the air around the menu and the one under the pointer tip is highlighted.

#include <array>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Toolchain/Components/RadialMenuBase.h"

class InteractiveObject;
class InteractivePoint;
class ObjectScene;

class TS_API HexaRadialMenuComponent : public RadialMenuBase
{
public:
    static constexpr float k_targetRadius = 0.075f;
    static constexpr float k_centreRadius = 0.33f;
    static constexpr float k_closeDistance = 0.5f;

    explicit HexaRadialMenuComponent(Tool* owner);
    ~HexaRadialMenuComponent() override;

    void Update(float dt) override;
    std::string GetGUIFileName() const override { return "HexaRadialMenu.xml"; }

    // The sector of a thumb position: the centre within 0.33, else the best of the six scores (UpLeft
    // y - 0.55x, DownLeft -0.55x - y, UpRight 0.55x + y, DownRight 0.55x - y, Right x, Left -x); on equal scores
    // the later one in that list wins.
    static RadialDirection GetSectorFromTouchpad(float x, float y);

    // The pointing target of a sector (null for the centre and any other direction).
    std::shared_ptr<InteractivePoint> GetTarget(int32_t direction) const;

private:
    void LayOutTargets();
    void EnableTargets(uint32_t mask);

    std::unique_ptr<ObjectScene> m_scene;
    // In the order "UpRight", "DownRight", "UpLeft", "DownLeft", "Left", "Right".
    std::array<std::shared_ptr<InteractivePoint>, 6> m_targets;
    std::shared_ptr<InteractiveObject> m_lastHovered;
    glm::mat4 m_cachedRotation{1.0f};
    glm::vec3 m_cachedPosition{0.0f};
    bool m_targetsPlaced = false;
};
