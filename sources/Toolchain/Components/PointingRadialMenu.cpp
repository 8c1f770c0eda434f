/*
 * Keeps one pointing target per direction and decides on each Update which direction is
 * highlighted. Touchpad mode asks the subclass's DirectionOfThumb, while pointing mode looks up
 * the target under the tip in a private object scene. The choice then goes to the base class
 * through m_highlighted and ApplyHighlight.
 */
#include "Toolchain/Components/PointingRadialMenu.h"

#include <utility>

#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"

PointingRadialMenu::PointingRadialMenu(Tool* owner, std::vector<RadialDirection> directions)
    : RadialMenuBase(owner), m_directions(std::move(directions)), m_scene(std::make_unique<ObjectScene>())
{
    // m_targets[i] belongs to m_directions[i] throughout, so neither list may be reordered alone.
    // The loop reads the member because the parameter has been moved from.
    for (size_t i = 0; i < m_directions.size(); ++i)
    {
        auto target = std::make_shared<InteractivePoint>();
        target->SetRadius(k_targetRadius);
        m_scene->AddObject(target, ObjectScene::k_defaultGroup);
        m_targets.push_back(std::move(target));
    }
}

PointingRadialMenu::~PointingRadialMenu() = default;

std::shared_ptr<InteractivePoint> PointingRadialMenu::GetTarget(int32_t direction) const
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        if (m_directions[i] == direction)
            return m_targets[i];
    return nullptr;
}

void PointingRadialMenu::LayOutTargets()
{
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_targets[i]->SetPositionAndRotation(TargetPosition(m_directions[i]), glm::mat4(1.0f));
    // Remembers the placement used, so Update can detect a change by plain comparison.
    // m_targetsPlaced forces the first layout even when the placement equals the initial cached
    // values.
    m_cachedRotation = m_placementRotation;
    m_cachedPosition = m_placementPosition;
    m_targetsPlaced = true;
}

void PointingRadialMenu::EnableTargets(uint32_t mask)
{
    // A direction's value is its bit number: mask 5 enables the targets of directions 0 and 2 and
    // disables the others.
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_targets[i]->m_enabled = (mask >> uint32_t(m_directions[i])) & 1u;
}

void PointingRadialMenu::Update(float dt)
{
    const QV::VR::IControllerPtr controller = ToolController();
    const bool primary = ToolHand();
    if (!controller || !IsOpen(primary))
    {
        // A closed menu keeps its targets but disables them all.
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
            // The press flags are dropped along with the open state, so a press begun in the menu
            // does not outlive it. The return also skips highlighting for this update.
            m_triggerPressedWhileOpen = false;
            m_touchpadPressedWhileOpen = false;
            return;
        }
    }

    if (touchpad)
        m_highlighted = DirectionOfThumb(ThumbPosition(controller));
    else
    {
        const std::shared_ptr<InteractiveObject> found = m_scene->FindNearest(tip, 0.0f);
        if (!found || !found->m_enabled)
            m_highlighted = RadialCenter;
        else if (found != m_lastHovered)
            for (size_t i = 0; i < m_targets.size(); ++i)
                if (m_targets[i] == found)
                    m_highlighted = m_directions[i];
        m_lastHovered = found;
    }
    ApplyHighlight(controller, primary);
    EnableTargets(m_activeSections);
    RadialMenuBase::Update(dt);
}
