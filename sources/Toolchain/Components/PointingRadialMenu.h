#pragma once

// What the four-direction and the six-sector radial menus share: in touchpad mode the thumb chooses the
// direction (each menu has its own rule) and the menu rides on the controller; in pointing mode a pointing target
// (radius 0.075) stands in the air for each direction around the placement, laid out again whenever the
// placement changes, and the one under the pointer tip is highlighted; moving the tip more than 0.5 from the
// placement closes the menu without firing anything.

#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "Toolchain/Components/RadialMenuBase.h"

class InteractiveObject;
class InteractivePoint;
class ObjectScene;

class TS_API PointingRadialMenu : public RadialMenuBase
{
public:
    static constexpr float k_targetRadius = 0.075f;
    static constexpr float k_centreRadius = 0.33f;
    static constexpr float k_closeDistance = 0.5f;

    ~PointingRadialMenu() override;

    void Update(float dt) override;

    // The pointing target of a direction (null for the centre and any direction without one).
    std::shared_ptr<InteractivePoint> GetTarget(int32_t direction) const;

protected:
    // One target per direction, in the order they join the menu's own object scene.
    PointingRadialMenu(Tool* owner, std::vector<RadialDirection> directions);

    // The direction of a thumb position in touchpad mode.
    virtual RadialDirection DirectionOfThumb(const glm::vec2& thumb) const = 0;

private:
    void LayOutTargets();
    void EnableTargets(uint32_t mask);

    std::vector<RadialDirection> m_directions;
    std::unique_ptr<ObjectScene> m_scene;
    std::vector<std::shared_ptr<InteractivePoint>> m_targets;
    std::shared_ptr<InteractiveObject> m_lastHovered;
    glm::mat4 m_cachedRotation{1.0f};
    glm::vec3 m_cachedPosition{0.0f};
    bool m_targetsPlaced = false;
};
