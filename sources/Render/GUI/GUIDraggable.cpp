/*
 * Lets the pointer or the program place an element and keeps that place through later layouts. The
 * actor turns pointer moves into a new centre, shifts the laid-out rectangles at once and stores
 * the centre in the element, where LayoutWithin restores it after the constraints have been
 * solved. The place is held as a view point or in the parent's range; a pending flag tells layout
 * which of the two counts, and the latest setter decides it.
 */
#include "Render/GUI/GUIDraggable.h"

#include <algorithm>

#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
// Two numbers separated by a space or a comma.
bool ParsePair(const std::string& text, glm::vec2& pair)
{
    // In "0, 10" the first number ends at index 1 and the second starts at index 3, so a run of
    // separators counts as one. Equal numbers are refused because FromParentRange divides by their
    // difference.
    const size_t split = text.find_first_of(" ,");
    const size_t next = split == std::string::npos ? std::string::npos : text.find_first_not_of(" ,", split);
    if (next == std::string::npos)
        return false;
    return GUILoader::ParseNumber(text.substr(0, split), pair.x) && GUILoader::ParseNumber(text.substr(next), pair.y) &&
           pair.x != pair.y;
}
}  // namespace

GUIDraggable::GUIDraggable() { SetActor(new GUIDraggableActor()); }

bool GUIDraggable::SetAttribute(GUILoader& loader, const std::string& name, const std::string& value)
{
    if (name == "action")
        m_action = value;
    else if (name == "argument")
        m_argument = value;
    else if (name == "rangeX" || name == "rangeY")
    {
        // Parsed into a local, so a bad description leaves the earlier range untouched even when
        // only its second number fails.
        glm::vec2 range(0.0f);
        if (ParsePair(value, range))
            (name == "rangeX" ? m_rangeX : m_rangeY) = range;
        else
            Print(1, "GUI description: %s=\"%s\" is not two different numbers", name.c_str(), value.c_str());
    }
    else
        return GUIElement::SetAttribute(loader, name, value);
    return true;
}

void GUIDraggable::SetPosition(const glm::vec2& position)
{
    m_position = position;
    m_hasPosition = true;
    // Otherwise the next layout would replace this point with the stored range position, which
    // itself stays as it was.
    m_rangePositionPending = false;
}

void GUIDraggable::SetPositionInParent(const glm::vec2& position)
{
    m_rangePosition = position;
    m_rangePositionPending = true;
    m_hasPosition = true;
}

void GUIDraggable::SetRange(const glm::vec2& rangeX, const glm::vec2& rangeY)
{
    // The two ends of an axis must differ, since FromParentRange divides by their distance; a
    // first value above the second simply reverses the axis.
    m_rangeX = rangeX;
    m_rangeY = rangeY;
}

glm::vec2 GUIDraggable::ToParentRange(const glm::vec2& view) const
{
    const GUIElement* parent = GetParent();
    if (!parent)
        return view;
    // The floor avoids a division by zero for a parent without size. With a parent centred at 0,
    // half size 0.5 and range 0 to 10, a view x of 0.25 gives t = 0.75 and so 7.5.
    const glm::vec2 half = glm::max(parent->GetLayoutHalfSize(), glm::vec2(1e-6f));
    const glm::vec2 t = (view - parent->GetLayoutCentre()) / half * 0.5f + 0.5f;
    return {m_rangeX.x + t.x * (m_rangeX.y - m_rangeX.x), m_rangeY.x + t.y * (m_rangeY.y - m_rangeY.x)};
}

glm::vec2 GUIDraggable::FromParentRange(const glm::vec2& range) const
{
    const GUIElement* parent = GetParent();
    if (!parent)
        return range;
    const glm::vec2 t((range.x - m_rangeX.x) / (m_rangeX.y - m_rangeX.x), (range.y - m_rangeY.x) / (m_rangeY.y - m_rangeY.x));
    return parent->GetLayoutCentre() + (t * 2.0f - 1.0f) * parent->GetLayoutHalfSize();
}

GUIElement* GUIDraggable::CloneSelf() const
{
    auto* copy = new GUIDraggable();
    copy->CopyBaseFrom(*this);
    copy->m_position = m_position;
    copy->m_hasPosition = m_hasPosition;
    copy->m_rangePosition = m_rangePosition;
    copy->m_rangePositionPending = m_rangePositionPending;
    copy->m_rangeX = m_rangeX;
    copy->m_rangeY = m_rangeY;
    copy->m_action = m_action;
    copy->m_argument = m_argument;
    return copy;
}

void GUIDraggable::LayoutWithin(const GUISurface& surface, const glm::vec2& parentCentre, const glm::vec2& parentHalf,
                                float dt)
{
    // The constraints still decide the size; only the centre is replaced below. The pending flag
    // is not cleared, so a range position is converted again at every layout and follows a parent
    // that moves or changes size.
    GUIElement::LayoutWithin(surface, parentCentre, parentHalf, dt);
    // The parent is laid out before its children: its rectangle places a position given in its range.
    if (m_rangePositionPending && GetParent())
        m_position = FromParentRange(m_rangePosition);
    if (m_hasPosition)
        MoveLayout(m_position - GetLayoutCentre());
}

void GUIDraggableActor::Pressed(int, const glm::vec2& at)
{
    m_moved = false;
    // Keeping this offset stops the element from jumping to the pointer: a centre at 0.5 pressed
    // at 0.4 gives 0.1, and a move to 0.7 then puts the centre at 0.8.
    if (GetElement() != nullptr)
        m_grab = GetElement()->GetLayoutCentre() - at;
}

void GUIDraggableActor::Dragged(int pointer, const glm::vec2& at)
{
    auto* draggable = dynamic_cast<GUIDraggable*>(GetElement());
    if (draggable == nullptr)
        return;
    // The clamp holds the centre, not the edges, inside the parent's rectangle.
    glm::vec2 position = at + m_grab;
    if (const GUIElement* parent = draggable->GetParent())
        position = glm::clamp(position, parent->GetLayoutCentre() - parent->GetLayoutHalfSize(),
                              parent->GetLayoutCentre() + parent->GetLayoutHalfSize());
    // Moves the whole subtree now instead of at the next layout, which will use the position
    // stored on the next line.
    draggable->MoveLayout(position - draggable->GetLayoutCentre());
    draggable->SetPosition(position);
    // Written directly because SetPositionInParent would set the pending flag again. It has to
    // precede PostPosition, which reads its values from here.
    draggable->m_rangePosition = draggable->ToParentRange(position);
    draggable->MarkDragged();
    m_moved = true;
    PostPosition(pointer, true);
}

void GUIDraggableActor::Released(int pointer, bool)
{
    // A press and release without a move posts nothing.
    if (m_moved)
        PostPosition(pointer, false);
    m_moved = false;
}

void GUIDraggableActor::PostPosition(int pointer, bool adjusting) const
{
    const auto* draggable = dynamic_cast<const GUIDraggable*>(GetElement());
    if (draggable == nullptr || draggable->GetAction().empty())
        return;
    BasicEvents::GUIAction action;
    action.action = draggable->GetAction();
    action.argument = draggable->GetArgument();
    action.value = draggable->GetPositionInParent().x;
    action.value2 = draggable->GetPositionInParent().y;
    action.adjusting = adjusting;
    action.pointerIndex = pointer;
    Post(action);
}
}  // namespace QV
