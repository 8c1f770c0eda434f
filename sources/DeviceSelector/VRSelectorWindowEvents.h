#pragma once

// The selection window's listener (private to the device choice): the actions its elements post into the
// window's own queue, and the desktop's mouse from Core's event manager, handed to the selector.

#include "DeviceSelector/VRSelector.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"

class VRSelector::WindowEvents final : public QV::GUIActionListener,
                                       public QV::EventListener<QV::BasicEvents::OnMouseButtonEvent>,
                                       public QV::EventListener<QV::BasicEvents::OnMouseMoveEvent>
{
public:
    explicit WindowEvents(VRSelector& selector) : m_selector(selector) {}

    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override
    {
        m_selector.OnGUIAction(action.action, action.checked);
    }
    void OnEvent(const QV::BasicEvents::OnMouseButtonEvent& event) override
    {
        m_selector.OnMouseButton(event.button, event.phase);
    }
    void OnEvent(const QV::BasicEvents::OnMouseMoveEvent& event) override
    {
        m_selector.OnMouseMove(event.x, event.y, event.windowWidth, event.windowHeight);
    }

private:
    VRSelector& m_selector;
};
