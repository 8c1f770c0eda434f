#pragma once

// The scene of the skeleton tools (tracing and proofreading): the controller with a dual touchpad dial whose
// second dial chooses the radius of new skeleton vertices in 50 steps of 0.003 room units. The first dial has
// 4 items and coasts; the radius dial neither coasts nor wraps (its angle is clamped to the item range) and
// starts at pi / 4, inside item 6. The controller's "trackpad" node turns with the active dial and flips with
// the dial page, the "arrow" node flips with it.
//
// A touch must rest on the touchpad for 0.3 s before the thumb turns the dial; a derived scene decides which
// touches it follows (TouchFollowed). Frame thread only.

#include <string>

#include <glm/glm.hpp>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/TouchpadDial.h"
#include "TsApi.h"

class ToolServices;
class IGeometryRenderer;
class SWCManager;
namespace QV
{
class SceneNode;
}

class TS_API RadiusDialScene : public DefaultToolScene
{
public:
    static constexpr int k_radiusItems = 50;
    static constexpr float k_radiusStep = 0.003f;
    static constexpr float k_radiusStartAngle = 0.7853982f;
    static constexpr float k_touchRestSeconds = 0.3f;

    explicit RadiusDialScene(Tool* owner);

    void LoadParameters(const pugi::xml_node& node) override;
    void Init(bool primary) override;
    void DrawController(ControllerModel& model, QV::Model& target, const QV::VR::IControllerPtr& controller) override;
    void Update(float dt) override;

    // The radius dial's item plus one (1 .. 50).
    int GetRadiusIndex() const { return m_dial.currentItems[1] + 1; }
    // Turns the radius dial to the middle of item n - 1; the item follows at the dial's next update.
    void SetRadiusIndex(int n);
    const TouchpadDualDial& GetDial() const { return m_dial; }
    // The length a skeleton's transform gives a unit vector along the diagonal.
    static float SkeletonScale(const SWCManager& skeleton);
    // A text billboard of size 0.00025 at `position` (room), anchored at its middle: the text in white, style
    // "Large" at 92 dpi, over `background` (0 .. 255). Draws nothing without a text engine or label factory.
    static void DrawLabel(ToolServices* core, IGeometryRenderer* renderer, const std::string& text, const glm::vec3& position,
                          const glm::vec4& background);

protected:
    // The controller whose touch the scene follows (null: none), and whether the dial follows the thumb.
    QV::VR::IControllerPtr m_touchController;
    bool m_dialActive = false;
    float m_touchTime = 0.0f;
    TouchpadDualDial m_dial;

private:
    QV::SceneNode* m_trackpadNode = nullptr;
    QV::SceneNode* m_arrowNode = nullptr;
};
