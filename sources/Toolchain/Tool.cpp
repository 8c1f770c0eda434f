/*
 * Stores a tool's components by type index and passes events to them in a sorted order.
 * SortComponents derives the list that ForEachComponent walks from the indexed vector, so
 * components must be added and given their mode and priority before the sort, and sorted before
 * events arrive. Scene setup runs apart from this and can be retried until a usable scene exists.
 */
#include "Toolchain/Tool.h"

#include <algorithm>
#include <atomic>

#include "Toolchain/ToolServices.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Components/TeleportComponent.h"
#include "Toolchain/ToolMenuHandler.h"

int32_t ToolComponentIds::Next()
{
    static std::atomic<int32_t> s_next{0};
    // fetch_add returns the value before the increment, so the first caller gets 0 and
    // simultaneous callers never share an index.
    return s_next.fetch_add(1);
}

Tool::Tool(ToolServices* core, const std::string& name) : m_core(core), m_name(name) {}

Tool::~Tool() = default;

ToolComponent* Tool::GetComponentAt(int32_t typeId) const
{
    // The vector reaches only to the highest index added to this tool. With 3 entries, asking for
    // a class whose index is 7 gives null.
    if (typeId < 0 || static_cast<size_t>(typeId) >= m_components.size())
        return nullptr;
    return m_components[static_cast<size_t>(typeId)].get();
}

// These lookups need the complete component classes for their casts, which the header only
// forward-declares.
DefaultToolScene* Tool::GetScene() const { return GetComponent<DefaultToolScene>(); }
DefaultToolDevices* Tool::GetDevices() const { return GetComponent<DefaultToolDevices>(); }
SwipeControlComponent* Tool::GetSwipeControl() const { return GetComponent<SwipeControlComponent>(); }
RadialMenuComponent* Tool::GetRadialMenu() const { return GetComponent<RadialMenuComponent>(); }
DefaultToolObjectMover* Tool::GetObjectMover() const { return GetComponent<DefaultToolObjectMover>(); }
TeleportComponent* Tool::GetTeleport() const { return GetComponent<TeleportComponent>(); }

void Tool::SortComponents()
{
    m_activeComponents.clear();
    for (const std::shared_ptr<ToolComponent>& component : m_components)
        if (component)
            m_activeComponents.push_back(component);
    // Stable, so that "always" components and equal priorities keep the order of their slots: the same file
    // always gives the same order.
    std::stable_sort(m_activeComponents.begin(), m_activeComponents.end(),
                     [](const std::shared_ptr<ToolComponent>& a, const std::shared_ptr<ToolComponent>& b)
                     {
                         // Example: queue 5, always 0, queue 9, always 3 becomes always 0, always
                         // 3, queue 9, queue 5. Two "always" components compare false both ways,
                         // so their priorities play no part.
                         const bool aAlways = a->GetInputMode() == ToolComponent::k_always;
                         const bool bAlways = b->GetInputMode() == ToolComponent::k_always;
                         if (aAlways || bAlways)
                             return aAlways && !bAlways;
                         return a->GetPriority() > b->GetPriority();
                     });
}

bool Tool::ForEachComponent(const std::function<bool(const std::shared_ptr<ToolComponent>&)>& operation) const
{
    bool consumed = false;
    // The list is fixed once the factory has built the tool, so it is walked in place.
    for (const std::shared_ptr<ToolComponent>& component : m_activeComponents)
    {
        if (component->GetInputMode() == ToolComponent::k_always)
        {
            // The call stands on the left of the || so that it runs even when an earlier component
            // consumed the event; swapped, it would be short-circuited away.
            consumed = operation(component) || consumed;
        }
        else if (component->GetInputMode() == ToolComponent::k_queue)
        {
            // Leaving early is right only because the sort put every "always" component first. An
            // event consumed by one of those reaches no "queue" component.
            if (consumed)
                return true;
            consumed = operation(component);
        }
    }
    return consumed;
}

void Tool::InitScene()
{
    if (!m_scenePending)
        return;
    DefaultToolScene* scene = GetScene();
    if (scene == nullptr || scene->IsInert())
        return;
    // The factory is set before Init so that the scene already has it while initialising; without
    // a core it is null.
    scene->SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
    scene->Init(m_isPrimary);
    m_scenePending = false;
}

void Tool::SetDisplayStrings(const std::string& icon, const std::string& displayName, const std::string& description)
{
    m_icon = icon;
    m_displayName = displayName;
    m_description = description;
}

void Tool::GetDisplayInfo(std::string& icon, std::string& displayName, std::string& description) const
{
    icon = m_icon;
    displayName = m_displayName;
    description = m_description;
}

std::vector<std::string> Tool::GetDisplayStrings() const { return {m_icon, m_displayName, m_description}; }
