#include "Toolchain/Components/HexaRadialMenuComponent.h"

#include <cmath>
#include <utility>

#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"

namespace
{
// The targets' directions, in the order they join the object scene.
constexpr RadialDirection k_hexaTargetDirections[6] = {RadialUpRight, RadialDownRight, RadialUpLeft,
                                                       RadialDownLeft, RadialLeft,      RadialRight};
} // namespace

HexaRadialMenuComponent::HexaRadialMenuComponent(Tool* owner)
    : RadialMenuBase(owner), m_scene(std::make_unique<ObjectScene>())
{
    for (std::shared_ptr<InteractivePoint>& target : m_targets)
    {
        target = std::make_shared<InteractivePoint>();
        target->SetRadius(k_targetRadius);
        m_scene->AddObject(target, ObjectScene::k_defaultGroup);
    }
}

HexaRadialMenuComponent::~HexaRadialMenuComponent() = default;

RadialDirection HexaRadialMenuComponent::GetSectorFromTouchpad(float x, float y)
{
    if (std::sqrt(x * x + y * y) < k_centreRadius)
        return RadialCenter;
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

std::shared_ptr<InteractivePoint> HexaRadialMenuComponent::GetTarget(int32_t direction) const
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        if (k_hexaTargetDirections[i] == direction)
            return m_targets[i];
    return nullptr;
}

void HexaRadialMenuComponent::LayOutTargets()
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_targets[i]->SetPositionAndRotation(TargetPosition(k_hexaTargetDirections[i]), glm::mat4(1.0f));
    m_cachedRotation = m_placementRotation;
    m_cachedPosition = m_placementPosition;
    m_targetsPlaced = true;
}

void HexaRadialMenuComponent::EnableTargets(uint32_t mask)
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_targets[i]->m_enabled = (mask >> uint32_t(k_hexaTargetDirections[i])) & 1u;
}

void HexaRadialMenuComponent::Update(float dt)
{
    const QV::VR::IControllerPtr controller = ToolController();
    const bool primary = ToolHand();
    if (!controller || !IsOpen(primary))
    {
        EnableTargets(0);
        RadialMenuBase::Update(dt);
        return;
    }
    UpdateActiveSections();
    const bool touchpad = IsTouchpadMode(primary);
    const glm::vec3 tip = GetPointerTip(controller);
    if (touchpad)
        PlaceOnController(controller, primary);
    else
    {
        // Laid out again whenever the menu was placed anew (position or rotation changed).
        if (!m_targetsPlaced || m_cachedRotation != m_placementRotation || m_cachedPosition != m_placementPosition)
            LayOutTargets();
        if (glm::distance(tip, m_placementPosition) > k_closeDistance)
        {
            SetOpen(primary, false);
            m_triggerPressedWhileOpen = false;
            m_touchpadPressedWhileOpen = false;
            return;
        }
    }

    if (touchpad)
    {
        const glm::vec2 thumb = ThumbPosition(controller);
        m_highlighted = GetSectorFromTouchpad(thumb.x, thumb.y);
    }
    else
    {
        const std::shared_ptr<InteractiveObject> found = m_scene->FindNearest(tip, 0.0f);
        if (!found || !found->m_enabled)
            m_highlighted = RadialCenter;
        else if (found != m_lastHovered)
            for (size_t i = 0; i < m_targets.size(); ++i)
                if (m_targets[i] == found)
                    m_highlighted = k_hexaTargetDirections[i];
        m_lastHovered = found;
    }
    ApplyHighlight(controller, primary);
    EnableTargets(m_activeSections);
    RadialMenuBase::Update(dt);
}
