#include "GLFWCallbacks/InputManager.h"

#include <vector>

void InputManager::AddActionCallback(int action, uint32_t triggerMask, std::unique_ptr<ActionCallback> callback)
{
    if (callback)
        m_callbacks[action].push_back({triggerMask, std::move(callback)});
}

void InputManager::RemoveCallbacksOf(const void* owner)
{
    for (auto& [action, entries] : m_callbacks)
        entries.remove_if([owner](const Entry& entry) { return entry.callback->owner == owner; });
}

void InputManager::TriggerAction(int action, uint32_t trigger)
{
    auto found = m_callbacks.find(action);
    if (found == m_callbacks.end())
        return;
    // A callback may register or remove callbacks: run from a snapshot of the functions.
    std::vector<std::function<void()>> due;
    for (const Entry& entry : found->second)
        if (entry.callback->enabled && (entry.triggerMask & trigger) != 0 && entry.callback->function)
            due.push_back(entry.callback->function);
    for (auto& function : due)
        function();
}

std::list<const void*> InputManager::GetOwners(int action) const
{
    std::list<const void*> owners;
    auto found = m_callbacks.find(action);
    if (found != m_callbacks.end())
        for (const Entry& entry : found->second)
            owners.push_back(entry.callback->owner);
    return owners;
}
