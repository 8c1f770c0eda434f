#pragma once

// The four-direction radial menu of a tool ("RadialMenu.xml"): Up, Down, Left and Right around a centre. The
// thumb chooses in touchpad mode; in pointing mode four pointing targets (radius 0.075) stand in the air around
// the menu and the one under the pointer tip is highlighted. Tools reach it with Tool::GetRadialMenu.

#include <array>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Toolchain/Components/RadialMenuBase.h"

class InteractiveObject;
class InteractivePoint;
class ObjectScene;

class TS_API RadialMenuComponent : public RadialMenuBase
{
public:
    static constexpr float k_targetRadius = 0.075f;
    static constexpr float k_centreRadius = 0.33f;
    static constexpr float k_closeDistance = 0.5f;

    explicit RadialMenuComponent(Tool* owner);
    ~RadialMenuComponent() override;

    void Update(float dt) override;
    std::string GetGUIFileName() const override { return "RadialMenu.xml"; }

    // The direction of a thumb position: the centre within 0.33, else the largest of y (Up), -y (Down), -x
    // (Left) and x (Right); a horizontal direction wins a tie with a vertical one.
    static RadialDirection ClassifyTouch(const glm::vec2& touch);

    // The pointing target of Up, Down, Left or Right (null for any other direction).
    std::shared_ptr<InteractivePoint> GetTarget(int32_t direction) const;

private:
    void LayOutTargets();
    void EnableTargets(uint32_t mask);

    std::unique_ptr<ObjectScene> m_scene;
    std::array<std::shared_ptr<InteractivePoint>, 4> m_targets;
    std::shared_ptr<InteractiveObject> m_lastHovered;
    glm::mat4 m_cachedRotation{1.0f};
    glm::vec3 m_cachedPosition{0.0f};
    bool m_targetsPlaced = false;
};
