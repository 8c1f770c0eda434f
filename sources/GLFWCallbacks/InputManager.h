#pragma once

// The input actions' callback lists. Objects register a callback for an action id with a trigger mask; the
// input layer (issue "Input and key bindings") maps keys and controller buttons to actions and triggers and
// calls TriggerAction. The callbacks are held per action, in registration order, and owned here.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>

#include "TsApi.h"

class TS_API InputManager
{
public:
    struct ActionCallback
    {
        // Who registered it; RemoveCallbacksOf removes by this. Never dereferenced.
        const void* owner = nullptr;
        bool enabled = true;
        std::function<void()> function;
    };

    // Appends the callback to the action's list and takes it over.
    void AddActionCallback(int action, uint32_t triggerMask, std::unique_ptr<ActionCallback> callback);
    // Removes and destroys every callback of `owner`, in every action; the others keep their order.
    void RemoveCallbacksOf(const void* owner);
    // Runs, in order, the enabled callbacks of the action whose trigger mask shares a bit with `trigger`.
    void TriggerAction(int action, uint32_t trigger);

    // The owners of the action's callbacks, in order.
    std::list<const void*> GetOwners(int action) const;

private:
    struct Entry
    {
        uint32_t triggerMask;
        std::unique_ptr<ActionCallback> callback;
    };
    std::map<int, std::list<Entry>> m_callbacks;
};
