#include "Render/GUI/EventManager.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace QV
{
namespace EventTypeIdDetail
{
int NextEventTypeId()
{
    static std::atomic<int> s_next{0};
    return s_next.fetch_add(1);
}

int EventTypeIdForName(const char* mangledName)
{
    static std::mutex s_mutex;
    static std::map<std::string, int> s_ids;
    std::lock_guard<std::mutex> lock(s_mutex);
    const auto [entry, added] = s_ids.emplace(mangledName, 0);
    if (added)
        entry->second = NextEventTypeId();
    return entry->second;
}
}  // namespace EventTypeIdDetail

uint64_t EventChannelBase::NextSerial()
{
    // Serials only tell a subscription apart from a later one at the same address, so one counter for
    // every channel of every manager is enough.
    static uint64_t s_next = 0;
    return ++s_next;
}

EventManager::~EventManager()
{
    for (auto& [id, channel] : m_channels)
        delete channel;
    m_channels.clear();
}

void EventManager::UnsubscribeAll(void* listener)
{
    for (auto& [id, channel] : m_channels)
        channel->RemoveByAddress(listener);
}

void EventManager::SubscribeGUIActionListener(GUIActionListener* listener, int64_t mask)
{
    Subscribe<BasicEvents::GUIAction>(listener, mask);
}

void EventManager::UnsubscribeGUIActionListener(GUIActionListener* listener)
{
    Unsubscribe<BasicEvents::GUIAction>(listener);
}
}  // namespace QV
