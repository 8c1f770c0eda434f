#pragma once

// Behaviour actors: the input behaviour of a GUI element (hover, press, release, drag, scroll). The element
// class holds state and draws; its actor reacts to pointers and posts the element's events under the mask of
// the registration the element is under.
//
// The handlers may be called directly (a desktop window forwards its mouse to named elements) or by the
// pointer routing of a registered tree:
//   OnHover (x, y, pointer): the pointer is at (x, y) in view units; (k_pointerLeft, k_pointerLeft) or a
//     point outside the element ends hovering.
//   OnPointerButton (pressed, pointer): a press while hovered captures the pointer; the release of a
//     captured pointer completes the action when it is still over the element. A release without a press
//     does nothing.
//   OnDrag (x, y, pointer): moves of a captured pointer.
//   OnScroll (delta, from controller, pointer): scrolling over the element.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class GUIElement;

class TS_API GUIActor
{
public:
    GUIActor() = default;
    virtual ~GUIActor() = default;
    // A fresh copy of the actor's settings, without pointer state or element.
    virtual GUIActor* Clone() const { return new GUIActor(*this); }
    // Whether pointers hit the element at all; the default actor does nothing and is never hit.
    virtual bool IsInteractive() const { return false; }
    // Whether scrolling over the element or its descendants reaches this actor.
    virtual bool TakesScroll() const { return false; }

    void SetElement(GUIElement* element) { m_element = element; }
    GUIElement* GetElement() const { return m_element; }

    // A disabled actor ignores every handler.
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    void SetSelected(bool selected) { m_selected = selected; }
    bool IsSelected() const { return m_selected; }

    void OnHover(float x, float y, int pointer);
    void OnPointerButton(bool pressed, int pointer);
    void OnDrag(float x, float y, int pointer);
    void OnScroll(float delta, bool fromController, int pointer);

    bool IsHovered() const { return !m_hovering.empty(); }
    bool IsHoveredBy(int pointer) const { return m_hovering.count(pointer) != 0; }
    bool IsPressed() const { return !m_pressed.empty(); }
    // Forgets every pointer (the element left its registration).
    void ResetPointers();

protected:
    GUIActor(const GUIActor& other) : m_enabled(other.m_enabled) {}
    GUIActor& operator=(const GUIActor&) = delete;

    // What the kinds of actor add; the pointer bookkeeping above has been done when they are called.
    virtual void HoverChanged(int /*pointer*/, bool /*entered*/) {}
    virtual void Pressed(int /*pointer*/, const glm::vec2& /*at*/) {}
    // `over`: the pointer is still over the element.
    virtual void Released(int /*pointer*/, bool /*over*/) {}
    virtual void Dragged(int /*pointer*/, const glm::vec2& /*at*/) {}
    virtual void Scrolled(int /*pointer*/, float /*delta*/, bool /*fromController*/) {}

    // Posts through the element's registration; nothing when it is not registered.
    template <typename T>
    void Post(const T& event) const;

    glm::vec2 LastPosition(int pointer) const;

private:
    bool CanReact() const;

    GUIElement* m_element = nullptr;
    bool m_enabled = true;
    bool m_selected = false;
    std::set<int> m_hovering;
    std::set<int> m_pressed;
    std::map<int, glm::vec2> m_positions;
};

// Actors by name, for the "actor" attribute of description files. Unknown names give the default actor.
class TS_API GUIActorRegistry
{
public:
    using Factory = std::function<GUIActor*()>;
    static void Register(const std::string& name, Factory factory);
    // A new actor of that name; null when the name is not registered.
    static GUIActor* Create(const std::string& name);
};

// The pointer routing of one registered tree: listens to the pointer channels, hit-tests the layout
// rectangles, and drives the actors' handlers. Owned by the element RegisterEvents was called on.
class TS_API GUIPointerRouter : public EventListener<GUIPointerMoveEvent>,
                                public EventListener<GUIPointerButtonEvent>,
                                public EventListener<GUIPointerScrollEvent>
{
public:
    GUIPointerRouter(GUIElement* root, EventManager* manager, int64_t mask);
    ~GUIPointerRouter() override;

    void OnEvent(const GUIPointerMoveEvent& event) override;
    void OnEvent(const GUIPointerButtonEvent& event) override;
    void OnEvent(const GUIPointerScrollEvent& event) override;

    // The topmost visible, active, interactive element at the point (later children lie over earlier
    // ones); null when none. A subtree registered on its own inside this tree is its own router's: this one
    // neither hits its elements nor keeps them (the deletion of such a subtree, which only its own router hears
    // of, would leave them behind here), and one of them on top hides what lies under it here.
    GUIElement* HitTest(const glm::vec2& point) const;
    // Drops every reference to the element (it is being deleted or detached).
    void Forget(GUIElement* element);

private:
    GUIElement* HitIn(GUIElement* element, const glm::vec2& point, bool& claimed) const;

    GUIElement* m_root;
    EventManager* m_manager;
    std::map<int, GUIElement*> m_hovered;
    std::map<int, GUIElement*> m_captured;
    // Counts the calls of Forget: a handler that deletes elements while a move is being routed shows here.
    uint64_t m_forgets = 0;
};

template <typename T>
void GUIActor::Post(const T& event) const
{
    if (m_element != nullptr && m_element->GetEventManager() != nullptr)
        m_element->GetEventManager()->Dispatch(event, m_element->GetEventMask());
}
}  // namespace QV
