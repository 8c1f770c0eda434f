/*
 * Routes pointer events to the actors of one element tree and turns them into hover, press, drag
 * and scroll hooks. The router finds elements by hit test and remembers, per pointer index, which
 * one is hovered and which is captured; each actor keeps its own hovering and pressed sets. A
 * press needs an earlier move that set the hovered element, and a release needs the capture made
 * by that press. Handlers can delete elements, so the maps are updated before they are called.
 */
#include "Render/GUI/GUIActor.h"

#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITimeline.h"

namespace QV
{
namespace
{
bool IsLeft(float x, float y) { return x >= k_pointerLeft || y >= k_pointerLeft; }

// Built on first use, so a Register call made during static initialization elsewhere finds the
// table with the built-in names in it.
std::map<std::string, GUIActorRegistry::Factory>& Factories()
{
    static std::map<std::string, GUIActorRegistry::Factory> s_factories = {
        {"Default", [] { return new GUIActor(); }},
        {"Button", [] { return new GUIButtonActor(); }},
        {"CheckBox", [] { return new GUICheckBoxActor(); }},
        {"Slider", [] { return new GUISliderActor(); }},
        {"ScrollWindow", [] { return new GUIScrollWindowActor(); }},
        {"Draggable", [] { return new GUIDraggableActor(); }},
        {"Timeline", [] { return new GUITimelineActor(); }},
    };
    return s_factories;
}
}  // namespace

bool GUIActor::CanReact() const
{
    return m_enabled && m_element != nullptr && m_element->IsVisible() && m_element->IsActive();
}

glm::vec2 GUIActor::LastPosition(int pointer) const
{
    const auto found = m_positions.find(pointer);
    return found == m_positions.end() ? glm::vec2(k_pointerLeft) : found->second;
}

void GUIActor::OnHover(float x, float y, int pointer)
{
    // CanReact comes before Contains because it also checks that an element is set. An element
    // hidden or disabled while hovered gets its leave on the next OnHover call.
    const bool inside = !IsLeft(x, y) && CanReact() && m_element->Contains(glm::vec2(x, y));
    if (inside)
        m_positions[pointer] = glm::vec2(x, y);
    const bool was = m_hovering.count(pointer) != 0;
    if (inside == was)
        return;
    if (inside)
        m_hovering.insert(pointer);
    else
        m_hovering.erase(pointer);
    HoverChanged(pointer, inside);
}

void GUIActor::OnPointerButton(bool pressed, int pointer)
{
    if (pressed)
    {
        // The insert comes last, so the pointer is recorded only for an accepted press; a second
        // press without a release finds it there and is ignored.
        if (!CanReact() || m_hovering.count(pointer) == 0 || !m_pressed.insert(pointer).second)
            return;
        Pressed(pointer, LastPosition(pointer));
        return;
    }
    if (m_pressed.erase(pointer) == 0)
        return;
    // Called even when the pointer has moved off or the element was disabled meanwhile, with over
    // false, so the actor can end what the press began.
    Released(pointer, m_hovering.count(pointer) != 0 && CanReact());
}

void GUIActor::OnDrag(float x, float y, int pointer)
{
    // Hovering is not required, so a drag goes on outside the element until the release.
    if (IsLeft(x, y) || m_pressed.count(pointer) == 0 || !CanReact())
        return;
    m_positions[pointer] = glm::vec2(x, y);
    Dragged(pointer, glm::vec2(x, y));
}

void GUIActor::OnScroll(float delta, bool fromController, int pointer)
{
    if (CanReact())
        Scrolled(pointer, delta, fromController);
}

void GUIActor::ResetPointers()
{
    // No hook is called, so nobody hears of a leave or a release for the pointers dropped here.
    m_hovering.clear();
    m_pressed.clear();
    m_positions.clear();
}

void GUIActorRegistry::Register(const std::string& name, Factory factory) { Factories()[name] = std::move(factory); }

GUIActor* GUIActorRegistry::Create(const std::string& name)
{
    const auto found = Factories().find(name);
    return found == Factories().end() || !found->second ? nullptr : found->second();
}

GUIPointerRouter::GUIPointerRouter(GUIElement* root, EventManager* manager, int64_t mask)
    : m_root(root), m_manager(manager)
{
    manager->Subscribe<GUIPointerMoveEvent>(this, mask);
    manager->Subscribe<GUIPointerButtonEvent>(this, mask);
    manager->Subscribe<GUIPointerScrollEvent>(this, mask);
}

GUIPointerRouter::~GUIPointerRouter()
{
    // Listener destructors unsubscribe each channel.
}

// Searches depth first, children before the element itself. Null with claimed clear means go on
// with the next element below; null with claimed set ends the whole search.
GUIElement* GUIPointerRouter::HitIn(GUIElement* element, const glm::vec2& point, bool& claimed) const
{
    if (!element->IsVisible())
        return nullptr;
    const auto& children = element->GetChildren();
    const bool inside = element->Contains(point);
    // Children may lie outside their parent unless the parent clips them.
    if (!children.empty() && (inside || !element->ClipsChildren()))
    {
        for (auto it = children.rbegin(); it != children.rend(); ++it)
        {
            if (!element->HitsChild(**it))
                continue;
            GUIElement* hit = HitIn(*it, point, claimed);
            if (hit != nullptr || claimed)
                return hit;
        }
    }
    // An element that is not active, interactive and enabled lets the point through to what lies
    // under it, though its children were still tested above.
    if (inside && element->IsActive() && element->GetActor()->IsInteractive() && element->GetActor()->IsEnabled())
    {
        // The topmost element there is another router's: it takes the pointer, and nothing under it does. (A
        // router that is not its root's registration, made to probe a tree, sees all of it.)
        if (element->m_router != this && m_root->m_router == this)
        {
            claimed = true;
            return nullptr;
        }
        return element;
    }
    return nullptr;
}

GUIElement* GUIPointerRouter::HitTest(const glm::vec2& point) const
{
    bool claimed = false;
    return HitIn(m_root, point, claimed);
}

void GUIPointerRouter::Forget(GUIElement* element)
{
    // Counted even when nothing is erased, since a move being routed may hold the element in a
    // local variable only.
    ++m_forgets;
    for (auto* map : {&m_hovered, &m_captured})
    {
        for (auto it = map->begin(); it != map->end();)
            it = it->second == element ? map->erase(it) : std::next(it);
    }
}

void GUIPointerRouter::OnEvent(const GUIPointerMoveEvent& event)
{
    const int pointer = event.pointerIndex;
    const bool left = IsLeft(event.x, event.y);
    GUIElement* hit = left ? nullptr : HitTest(glm::vec2(event.x, event.y));
    GUIElement* previous = nullptr;
    if (const auto found = m_hovered.find(pointer); found != m_hovered.end())
        previous = found->second;
    if (previous != nullptr && previous != hit)
    {
        m_hovered.erase(pointer);
        const uint64_t forgets = m_forgets;
        previous->GetActor()->OnHover(k_pointerLeft, k_pointerLeft, pointer);
        // The leave's handlers deleted or moved elements: the element found before may be gone.
        if (forgets != m_forgets && !left)
            hit = HitTest(glm::vec2(event.x, event.y));
    }
    if (hit != nullptr)
    {
        m_hovered[pointer] = hit;
        hit->GetActor()->OnHover(event.x, event.y, pointer);
    }
    // Looked up only now, because the hover handlers may have called Forget on the captured
    // element. The drag goes to it whatever element lies under the pointer.
    if (const auto captured = m_captured.find(pointer); captured != m_captured.end() && !left)
        captured->second->GetActor()->OnDrag(event.x, event.y, pointer);
}

void GUIPointerRouter::OnEvent(const GUIPointerButtonEvent& event)
{
    const int pointer = event.pointerIndex;
    if (event.pressed)
    {
        const auto hovered = m_hovered.find(pointer);
        // The press goes to the element found by the last move, with no new hit test; a pointer
        // that already holds a capture is ignored.
        if (hovered == m_hovered.end() || m_captured.count(pointer) != 0)
            return;
        GUIElement* element = hovered->second;
        m_captured[pointer] = element;
        element->GetActor()->OnPointerButton(true, pointer);
        return;
    }
    // A release without a press (a menu machine's synthetic release) finds nothing captured.
    const auto captured = m_captured.find(pointer);
    if (captured == m_captured.end())
        return;
    GUIElement* element = captured->second;
    m_captured.erase(captured);
    element->GetActor()->OnPointerButton(false, pointer);
}

void GUIPointerRouter::OnEvent(const GUIPointerScrollEvent& event)
{
    // Scrolling goes to the hovered element, or the nearest ancestor of it that takes scrolling.
    const auto hovered = m_hovered.find(event.pointerIndex);
    GUIElement* element = hovered == m_hovered.end() ? nullptr : hovered->second;
    // The climb ends at the root even if the root has a parent, so scrolling does not leave the
    // registered tree.
    while (element != nullptr && !element->GetActor()->TakesScroll())
        element = element == m_root ? nullptr : element->GetParent();
    if (element != nullptr)
        element->GetActor()->OnScroll(event.delta, event.fromController, event.pointerIndex);
}
}  // namespace QV
