#pragma once

// Typed publish and subscribe. Each event type has one channel on a manager; a listener subscribes to the
// channel of its type with a 64-bit mask, and a dispatch with a mask reaches the listeners whose mask shares
// a bit with it, in subscription order, at once, on the calling thread.
//
// Frame thread only: nothing here locks. Only EventTypeId is safe from several threads.
//
// Dispatch protocol (handlers may change the subscriptions of the channel they are called from):
//   1. The subscriber list is copied; the copy is what the dispatch walks.
//   2. Before each call the entry is looked up again: a listener unsubscribed (or destroyed) since the copy
//      was taken is skipped, so a handler may delete a later listener. Each subscription carries a serial,
//      so a new listener that happens to reuse a freed listener's address is not mistaken for it.
//   3. Listeners subscribed during the dispatch are not in the copy and hear only later dispatches.
//   4. A handler may dispatch again (on this or another channel); the inner dispatch takes its own copy.
//
// Ownership: the manager owns its channels; listeners belong to their owners. A destroyed listener
// unsubscribes itself; a destroyed manager forgets its listeners, which then have no manager.

#include <cstdint>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventTypeId.h"
#include "TsApi.h"

namespace QV
{
class EventManager;
template <typename T>
class EventChannel;

// The one disabled ("paused") flag of an object, shared by every listener part of it: it is a virtual base
// of each EventListener<T>, so an object listening to several types is paused as a whole.
class TS_API EventReceiverBase
{
public:
    void SetDisabled(bool disabled) { m_disabled = disabled; }
    bool IsDisabled() const { return m_disabled; }

protected:
    EventReceiverBase() = default;
    virtual ~EventReceiverBase() = default;

private:
    bool m_disabled = false;
};

template <typename T>
class EventListener : public virtual EventReceiverBase
{
public:
    EventListener() = default;
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;
    // Removes the listener from the channel of T of the manager it was last subscribed to.
    virtual ~EventListener();

    virtual void OnEvent(const T& event) = 0;

    // Null until subscribed, and again once that manager is gone.
    EventManager* GetEventManager() const { return m_eventManager; }

private:
    friend class EventChannel<T>;
    EventManager* m_eventManager = nullptr;
};

template <typename T>
using EventReceiver = EventListener<T>;

class TS_API EventChannelBase
{
public:
    virtual ~EventChannelBase() = default;
    // Removes every subscription whose listener, or the whole object the listener is part of, is at
    // `address`.
    virtual void RemoveByAddress(const void* address) = 0;

protected:
    static uint64_t NextSerial();
};

// The subscribers of one event type on one manager.
template <typename T>
class EventChannel final : public EventChannelBase
{
public:
    explicit EventChannel(EventManager* manager) : m_manager(manager) {}
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;
    ~EventChannel() override
    {
        for (const Entry& entry : m_listeners)
        {
            if (entry.listener->m_eventManager == m_manager)
                entry.listener->m_eventManager = nullptr;
        }
    }

    // Appends the listener unless it is there; its mask is set (replaced when it had one).
    void Subscribe(EventListener<T>* listener, int64_t mask)
    {
        if (listener == nullptr)
            return;
        AddListener(listener);
        m_masks[listener] = mask;
    }

    // Appends the listener unless it is there, without a mask: it hears nothing until one is set.
    void AddListener(EventListener<T>* listener)
    {
        if (listener == nullptr)
            return;
        listener->m_eventManager = m_manager;
        if (m_serials.count(listener) != 0)
            return;
        const uint64_t serial = NextSerial();
        m_serials[listener] = serial;
        m_listeners.push_back({listener, dynamic_cast<const void*>(listener), serial});
    }

    void RemoveListener(EventListener<T>* listener)
    {
        RemoveIf([listener](const Entry& entry) { return entry.listener == listener; });
    }

    void RemoveByAddress(const void* address) override
    {
        RemoveIf([address](const Entry& entry)
                 { return static_cast<const void*>(entry.listener) == address || entry.object == address; });
    }

    void Dispatch(const T& event, int64_t mask)
    {
        const std::vector<Entry> snapshot = m_listeners;
        for (const Entry& entry : snapshot)
        {
            const auto live = m_serials.find(entry.listener);
            if (live == m_serials.end() || live->second != entry.serial)
                continue;
            const auto recorded = m_masks.find(entry.listener);
            const int64_t listenerMask = recorded == m_masks.end() ? 0 : recorded->second;
            if ((listenerMask & mask) == 0 || entry.listener->IsDisabled())
                continue;
            entry.listener->OnEvent(event);
        }
    }

    bool IsSubscribed(const EventListener<T>* listener) const
    {
        return m_serials.count(const_cast<EventListener<T>*>(listener)) != 0;
    }
    // 0 for a listener without a recorded mask.
    int64_t GetMask(const EventListener<T>* listener) const
    {
        const auto found = m_masks.find(const_cast<EventListener<T>*>(listener));
        return found == m_masks.end() ? 0 : found->second;
    }
    size_t GetListenerCount() const { return m_listeners.size(); }

private:
    struct Entry
    {
        EventListener<T>* listener;
        const void* object;  // the most derived object, for UnsubscribeAll
        uint64_t serial;
    };

    template <typename Predicate>
    void RemoveIf(Predicate predicate)
    {
        for (size_t i = 0; i < m_listeners.size();)
        {
            if (predicate(m_listeners[i]))
            {
                m_serials.erase(m_listeners[i].listener);
                m_masks.erase(m_listeners[i].listener);
                m_listeners.erase(m_listeners.begin() + static_cast<std::ptrdiff_t>(i));
            }
            else
            {
                ++i;
            }
        }
    }

    EventManager* m_manager;
    std::vector<Entry> m_listeners;  // subscription order
    std::unordered_map<EventListener<T>*, uint64_t> m_serials;
    std::unordered_map<EventListener<T>*, int64_t> m_masks;
};

// A listener of GUIAction records whose handler is OnGUIAction.
class TS_API GUIActionListener : public EventListener<BasicEvents::GUIAction>
{
public:
    virtual void OnGUIAction(const BasicEvents::GUIAction& action) = 0;

private:
    void OnEvent(const BasicEvents::GUIAction& action) final { OnGUIAction(action); }
};

class TS_API EventManager
{
public:
    EventManager() = default;
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;
    // Deletes every channel; listeners still subscribed are left without a manager.
    ~EventManager();

    // The channel of T, created on first use.
    template <typename T>
    EventChannel<T>* GetChannel()
    {
        EventChannelBase*& slot = m_channels[EventTypeId<T>()];
        if (slot == nullptr)
            slot = new EventChannel<T>(this);
        return static_cast<EventChannel<T>*>(slot);
    }

    // Subscribing again replaces the mask and does not add the listener twice.
    template <typename T>
    void Subscribe(EventListener<T>* listener, int64_t mask)
    {
        GetChannel<T>()->Subscribe(listener, mask);
    }

    template <typename T>
    void Unsubscribe(EventListener<T>* listener)
    {
        const auto found = m_channels.find(EventTypeId<T>());
        if (found != m_channels.end())
            static_cast<EventChannel<T>*>(found->second)->RemoveListener(listener);
    }

    template <typename T>
    void Dispatch(const T& event, int64_t mask)
    {
        GetChannel<T>()->Dispatch(event, mask);
    }

    // Removes every subscription of the object at `listener` (or of the listener part at that address)
    // from every channel.
    void UnsubscribeAll(void* listener);

    void SubscribeGUIActionListener(GUIActionListener* listener, int64_t mask);
    void UnsubscribeGUIActionListener(GUIActionListener* listener);

private:
    std::unordered_map<int, EventChannelBase*> m_channels;
};

template <typename T>
EventListener<T>::~EventListener()
{
    if (m_eventManager != nullptr)
        m_eventManager->Unsubscribe<T>(this);
}
}  // namespace QV
