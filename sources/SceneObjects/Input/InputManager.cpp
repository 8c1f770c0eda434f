/*
 * Turns key, mouse-button and wheel events into calls of the callbacks attached to numbered
 * actions. The listeners pass keys and buttons to FireAction and wheel movement to OnWheel; both
 * gather the matching callbacks in m_pending, then run them through InvokePending. Because both
 * paths share m_pending, a callback that fired an action itself would change the vector while it
 * is being walked.
 */
#include "SceneObjects/Input/InputManager.h"

void InputManager::ActionCallback::Invoke()
{
    // The flag is read at the call, so a callback that pauses an owner also silences that owner's
    // callbacks still waiting in the same firing.
    if (m_enabled && m_function)
        m_function();
}

InputManager::InputManager() : m_listeners(*this) {}

InputManager::~InputManager()
{
    for (auto& [action, callbacks] : m_actions)
        for (ActionCallback* callback : callbacks)
            delete callback;
}

void InputManager::Subscribe(QV::EventManager* events)
{
    if (!events)
        return;
    events->Subscribe<QV::BasicEvents::OnKeyEvent>(&m_listeners, QV::k_allEventsMask);
    events->Subscribe<QV::BasicEvents::OnMouseButtonEvent>(&m_listeners, QV::k_allEventsMask);
    events->Subscribe<QV::BasicEvents::OnScrollEvent>(&m_listeners, QV::k_allEventsMask);
}

bool InputManager::IsListening() const
{
    return static_cast<const QV::EventListener<QV::BasicEvents::OnKeyEvent>&>(m_listeners).GetEventManager() &&
           static_cast<const QV::EventListener<QV::BasicEvents::OnMouseButtonEvent>&>(m_listeners).GetEventManager() &&
           static_cast<const QV::EventListener<QV::BasicEvents::OnScrollEvent>&>(m_listeners).GetEventManager();
}

void InputManager::AddActionCallback(int action, int mask, const void* owner, std::function<void()> function)
{
    if (!function)
        return;
    m_actions[action].push_back(new ActionCallback(mask, owner, std::move(function)));
}

bool InputManager::Matches(int mask, int phase)
{
    // The 7 keeps the wheel bits out of the overlap test, which is why they need equality. Mask 5
    // matches press (5 & 1) and repeat (5 & 4) but not release (5 & 2 is 0).
    return (mask & phase & 7) != 0 || (mask == 8 && phase == 8) || (mask == 16 && phase == 16);
}

void InputManager::InvokePending()
{
    for (ActionCallback* callback : m_pending)
        callback->Invoke();
    m_pending.clear();
}

void InputManager::FireAction(int action, int phase)
{
    const auto found = m_actions.find(action);
    if (found == m_actions.end())
        return;
    // Chosen before any runs; the enabled flag is looked at by Invoke.
    for (ActionCallback* callback : found->second)
        if (Matches(callback->m_triggerMask, phase))
            m_pending.push_back(callback);
    InvokePending();
}

void InputManager::OnWheel(float amount)
{
    // Opposite movements cancel: 0.6 then -0.4 leaves 0.2. Two steps of 0.6 make 1.2, which fires
    // once and restarts from 0, not 0.2.
    m_wheel += amount;
    const auto fireExactly = [this](int mask)
    {
        const auto found = m_actions.find(k_wheelAction);
        if (found == m_actions.end())
            return;
        for (ActionCallback* callback : found->second)
            if (callback->m_triggerMask == mask)
                m_pending.push_back(callback);
        InvokePending();
    };
    if (m_wheel >= 1.0f)
    {
        m_wheel = 0.0f;
        fireExactly(8);
    }
    if (m_wheel <= -1.0f)
    {
        m_wheel = 0.0f;
        fireExactly(16);
    }
}

void InputManager::SetOwnerCallbacksPaused(const void* owner, bool paused)
{
    for (auto& [action, callbacks] : m_actions)
        for (ActionCallback* callback : callbacks)
            if (callback->m_owner == owner)
                callback->m_enabled = !paused;
}

void InputManager::RemoveOwnerCallbacks(const void* owner)
{
    for (auto& [action, callbacks] : m_actions)
        callbacks.remove_if(
            [owner](ActionCallback* callback)
            {
                if (callback->m_owner != owner)
                    return false;
                // Deleting inside the predicate works because remove_if then erases the list node
                // without looking through the pointer again.
                delete callback;
                return true;
            });
}

std::list<const void*> InputManager::GetOwners(int action) const
{
    // An owner appears once for each of its callbacks, paused ones included.
    std::list<const void*> owners;
    const auto found = m_actions.find(action);
    if (found != m_actions.end())
        for (const ActionCallback* callback : found->second)
            owners.push_back(callback->m_owner);
    return owners;
}
