/*
 * Lets a pointer drag override where the constraints put an element: the actor turns pointer moves
 * into a stored centre, which each later layout applies again.
 */
#include "QV/GUI/GUIDraggable.h"

namespace QV
{
GUIDraggable::GUIDraggable() { SetActor(new GUIDraggableActor()); }

void GUIDraggable::SetPosition(const glm::vec2& position)
{
    m_position = position;
    m_hasPosition = true;
}

GUIElement* GUIDraggable::CloneSelf() const
{
    auto* copy = new GUIDraggable();
    copy->CopyBaseFrom(*this);
    // The drag mark is not copied, so a clone starts as not dragged.
    copy->m_position = m_position;
    copy->m_hasPosition = m_hasPosition;
    return copy;
}

void GUIDraggable::LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre, const glm::vec2& parentHalf,
                                float dt)
{
    // Must run first: it computes the centre that the offset below is measured from.
    GUIElement::LayoutWithin(surface, parentCentre, parentHalf, dt);
    if (m_hasPosition)
        MoveLayout(m_position - GetLayoutCentre());
}

void GUIDraggableActor::Pressed(int, const glm::vec2& at)
{
    // Centre 0.5 pressed at 0.4 keeps 0.1; dragging to 0.6 then gives 0.7, without a jump.
    if (GetElement() != nullptr)
        m_grab = GetElement()->GetLayoutCentre() - at;
}

void GUIDraggableActor::Dragged(int, const glm::vec2& at)
{
    auto* draggable = dynamic_cast<GUIDraggable*>(GetElement());
    if (draggable == nullptr)
        return;
    const glm::vec2 position = at + m_grab;
    draggable->MoveLayout(position - draggable->GetLayoutCentre());
    draggable->SetPosition(position);
    draggable->MarkDragged();
}
}  // namespace QV
