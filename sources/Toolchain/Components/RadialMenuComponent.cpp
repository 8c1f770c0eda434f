#include "Toolchain/Components/RadialMenuComponent.h"

#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"

namespace
{
// The targets' directions, in the order they are made.
constexpr RadialDirection k_fourWayTargetDirections[4] = {RadialUp, RadialDown, RadialLeft, RadialRight};
} // namespace

RadialMenuComponent::RadialMenuComponent(Tool* owner) : RadialMenuBase(owner), m_scene(std::make_unique<ObjectScene>())
{
    for (std::shared_ptr<InteractivePoint>& target : m_targets)
    {
        target = std::make_shared<InteractivePoint>();
        target->SetRadius(k_targetRadius);
        m_scene->AddObject(target, ObjectScene::k_defaultGroup);
    }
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
    if (-touch.x >= score)
    {
        best = RadialLeft;
        score = -touch.x;
    }
    if (touch.x >= score)
        best = RadialRight;
    return best;
}

std::shared_ptr<InteractivePoint> RadialMenuComponent::GetTarget(int32_t direction) const
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        if (k_fourWayTargetDirections[i] == direction)
            return m_targets[i];
    return nullptr;
}

void RadialMenuComponent::LayOutTargets()
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_targets[i]->SetPositionAndRotation(TargetPosition(k_fourWayTargetDirections[i]), glm::mat4(1.0f));
    m_cachedRotation = m_placementRotation;
    m_cachedPosition = m_placementPosition;
    m_targetsPlaced = true;
}

void RadialMenuComponent::EnableTargets(uint32_t mask)
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_targets[i]->m_enabled = (mask >> uint32_t(k_fourWayTargetDirections[i])) & 1u;
}

void RadialMenuComponent::Update(float dt)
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
        m_highlighted = ClassifyTouch(ThumbPosition(controller));
    else
    {
        const std::shared_ptr<InteractiveObject> found = m_scene->FindNearest(tip, 0.0f);
        if (!found || !found->m_enabled)
            m_highlighted = RadialCenter;
        else if (found != m_lastHovered)
            for (size_t i = 0; i < m_targets.size(); ++i)
                if (m_targets[i] == found)
                    m_highlighted = k_fourWayTargetDirections[i];
        m_lastHovered = found;
    }
    ApplyHighlight(controller, primary);
    EnableTargets(m_activeSections);
    RadialMenuBase::Update(dt);
}
