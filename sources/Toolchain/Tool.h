#pragma once

// A tool for one hand: the components that give it its behaviour, the hand's controller, the texts that present
// it in the menus and the flag that drives its scene. The factory builds every tool of "Toolchain.xml" once per
// hand (and once more per hand for drawing other users' tools).
//
// Components sit in a vector indexed by ComponentTypeId, so a tool holds at most one of each kind. Every scene
// class shares the slot of DefaultToolScene and every menu handler the slot of ToolMenuHandler, so a tool has at
// most one scene and one menu handler; every other class has a slot of its own. The active list holds the same
// components sorted for input: every "always" component first, then the "queue" components by descending
// priority.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Render/VR/QVVR.h"
#include "Toolchain/ToolComponent.h"
#include "TsApi.h"

class ToolServices;
class Toolchain;
class DefaultToolScene;
class ToolMenuHandler;
class RadialMenuComponent;
class TeleportComponent;
class SwipeControlComponent;
class DefaultToolObjectMover;

namespace ToolComponentIds
{
// The next free index; ids are handed out in order of first use from 0.
TS_API int32_t Next();
}

// The process-wide index of component class T, fixed the first time it is asked for (thread-safe).
template <typename T>
int32_t ComponentTypeId()
{
    static const int32_t s_id = ToolComponentIds::Next();
    return s_id;
}

// The class whose index a component of class T is stored under.
template <typename T>
using ToolSlotOf = std::conditional_t<std::is_base_of_v<DefaultToolScene, T>, DefaultToolScene,
                                      std::conditional_t<std::is_base_of_v<ToolMenuHandler, T>, ToolMenuHandler, T>>;

class TS_API Tool
{
public:
    Tool(ToolServices* core, const std::string& name);
    ~Tool();
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // Creates a T owned by this tool in T's slot, releasing what the slot held, and returns it. The active list
    // is not touched: the caller sorts once all components are in (SortComponents).
    template <typename T>
    T* AddComponent()
    {
        const size_t index = static_cast<size_t>(ComponentTypeId<ToolSlotOf<T>>());
        if (index >= m_components.size())
            m_components.resize(index + 1);
        std::shared_ptr<ToolComponent> component(new T(this));
        T* created = static_cast<T*>(component.get());
        m_components[index] = std::move(component);
        return created;
    }

    // The component in the slot of T, or null (also when the slot holds a class that is not a T).
    template <typename T>
    T* GetComponent() const
    {
        ToolComponent* component = GetComponentAt(ComponentTypeId<ToolSlotOf<T>>());
        if constexpr (std::is_same_v<T, ToolSlotOf<T>>)
            return static_cast<T*>(component);
        else
            return dynamic_cast<T*>(component);
    }
    template <typename T>
    bool HasComponent() const
    {
        return GetComponent<T>() != nullptr;
    }
    // The component at a type index, or null when the index lies beyond the vector or the entry is empty.
    ToolComponent* GetComponentAt(int32_t typeId) const;

    DefaultToolScene* GetScene() const;
    DefaultToolDevices* GetDevices() const;
    SwipeControlComponent* GetSwipeControl() const;
    RadialMenuComponent* GetRadialMenu() const;
    DefaultToolObjectMover* GetObjectMover() const;
    TeleportComponent* GetTeleport() const;

    // Rebuilds the active list from the components vector.
    void SortComponents();
    // Visits the active list: "always" components always, "queue" components until one consumed the event.
    // True when a component consumed it. An empty operation throws std::bad_function_call at the first call.
    bool ForEachComponent(const std::function<bool(const std::shared_ptr<ToolComponent>&)>& operation) const;
    // Initialises the scene once: not while it is missing or inert (the flag then stays set).
    void InitScene();

    const std::vector<std::shared_ptr<ToolComponent>>& GetComponents() const { return m_components; }
    const std::vector<std::shared_ptr<ToolComponent>>& GetActiveComponents() const { return m_activeComponents; }

    void SetOrder(int32_t order) { m_order = order; }
    int32_t GetOrder() const { return m_order; }
    void SetDisplayStrings(const std::string& icon, const std::string& displayName, const std::string& description);
    void GetDisplayInfo(std::string& icon, std::string& displayName, std::string& description) const;
    // Icon, display name, description.
    std::vector<std::string> GetDisplayStrings() const;
    void SetController(QV::VR::IControllerPtr controller) { m_controller = std::move(controller); }
    const QV::VR::IControllerPtr& GetController() const { return m_controller; }
    void SetOwner(std::weak_ptr<Toolchain> owner) { m_owner = std::move(owner); }
    std::shared_ptr<Toolchain> GetOwner() const { return m_owner.lock(); }
    void SetVoiceCommand(const std::string& command) { m_voiceCommand = command; }
    const std::string& GetVoiceCommand() const { return m_voiceCommand; }
    void SetIsPrimary(bool primary) { m_isPrimary = primary; }
    bool IsPrimary() const { return m_isPrimary; }
    void SetLabelState(int32_t state) { m_labelState = state; }
    int32_t GetLabelState() const { return m_labelState; }
    void SetScenePending(bool pending) { m_scenePending = pending; }
    bool IsScenePending() const { return m_scenePending; }
    // Set while the tool holds its hand in a mode of its own (the counting tool's eraser, for one).
    void SetBusy(bool busy) { m_busy = busy; }
    bool IsBusy() const { return m_busy; }

    const std::string& GetName() const { return m_name; }
    const std::string& GetIcon() const { return m_icon; }
    const std::string& GetDisplayName() const { return m_displayName; }
    const std::string& GetDescription() const { return m_description; }
    ToolServices* GetCore() const { return m_core; }

private:
    std::vector<std::shared_ptr<ToolComponent>> m_components;
    std::vector<std::shared_ptr<ToolComponent>> m_activeComponents;
    QV::VR::IControllerPtr m_controller;
    std::weak_ptr<Toolchain> m_owner;
    ToolServices* m_core;
    std::string m_name;
    std::string m_icon;
    std::string m_displayName;
    std::string m_description;
    std::string m_voiceCommand;
    int32_t m_order = 0;
    int32_t m_labelState = 0;
    bool m_isPrimary = false;
    bool m_scenePending = true;
    bool m_busy = false;
};
