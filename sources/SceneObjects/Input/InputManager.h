#pragma once

// Input actions: numbered actions fired by keys, mouse buttons and the wheel, each with the callbacks that
// owners attached to it under a trigger mask.
//
// Action numbers: 0, 1, 2 the left, right and middle mouse buttons; 3 to 64 the engine's key numbers
// (QV::KeyCode); 79 the mouse wheel. Phases are bits: press 1, release 2, repeat 4 for keys and buttons,
// scroll up 8 and scroll down 16 for the wheel.
//
// Matching: a callback fires when (mask & phase) has bit 1, 2 or 4 set, or when mask and phase are both exactly
// 8, or both exactly 16. So a mask of 24 never fires and a mask of 9 fires on press but not on a wheel step.
//
// The manager listens on the event manager to the key, mouse-button and scroll events the window publishes,
// once Subscribe has been called (Core does it right after creating the manager). Frame thread only; a
// callback must not fire actions itself nor add or remove callbacks of the action being fired.

#include <functional>
#include <list>
#include <map>
#include <vector>

#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class TS_API InputManager
{
public:
    static constexpr int k_wheelAction = 79;

    // One subscription. Owned by the manager; the owner is only compared, never dereferenced here.
    class TS_API ActionCallback
    {
    public:
        ActionCallback(int triggerMask, const void* owner, std::function<void()> function)
            : m_triggerMask(triggerMask), m_owner(owner), m_function(std::move(function))
        {
        }
        virtual ~ActionCallback() = default;
        // Nothing while disabled (the owner is paused).
        virtual void Invoke();

        int m_triggerMask = 0;
        bool m_enabled = true;
        const void* m_owner = nullptr;
        std::function<void()> m_function;
    };

    InputManager();
    ~InputManager();
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Subscribes the key, mouse-button and scroll listeners with the full mask. They unsubscribe themselves
    // when the manager goes.
    void Subscribe(QV::EventManager* events);

    // Appends a callback to the action's list, enabled, whatever the owner's paused state.
    void AddActionCallback(int action, int mask, const void* owner, std::function<void()> function);
    template <class Owner>
    void AddActionCallback(int action, int mask, Owner* owner, void (Owner::*member)())
    {
        AddActionCallback(action, mask, static_cast<const void*>(owner), [owner, member] { (owner->*member)(); });
    }

    void FireAction(int action, int phase);
    // Wheel steps add up; reaching +1 fires the wheel action's scroll-up callbacks once and starts again from 0,
    // then reaching -1 fires its scroll-down callbacks likewise. The rest of a large step is dropped.
    void OnWheel(float amount);
    void SetOwnerCallbacksPaused(const void* owner, bool paused);
    // Deletes the owner's callbacks from every action; the others keep their order.
    void RemoveOwnerCallbacks(const void* owner);

    // The owners of the action's callbacks, in order.
    std::list<const void*> GetOwners(int action) const;
    // True when the key, mouse-button and scroll events reach this manager.
    bool IsListening() const;

private:
    struct Listeners final : QV::EventListener<QV::BasicEvents::OnKeyEvent>,
                             QV::EventListener<QV::BasicEvents::OnMouseButtonEvent>,
                             QV::EventListener<QV::BasicEvents::OnScrollEvent>
    {
        explicit Listeners(InputManager& manager) : manager(manager) {}
        void OnEvent(const QV::BasicEvents::OnKeyEvent& event) override { manager.FireAction(event.key, event.phase); }
        // The window sends -1 for buttons other than the three: they fire nothing.
        void OnEvent(const QV::BasicEvents::OnMouseButtonEvent& event) override
        {
            if (event.button >= 0 && event.button <= 2)
                manager.FireAction(event.button, event.phase);
        }
        void OnEvent(const QV::BasicEvents::OnScrollEvent& event) override { manager.OnWheel(event.amount); }
        InputManager& manager;
    };

    static bool Matches(int mask, int phase);
    void InvokePending();

    std::map<int, std::list<ActionCallback*>> m_actions;
    std::vector<ActionCallback*> m_pending;
    float m_wheel = 0.0f;
    Listeners m_listeners;
};
