#pragma once

// What the menus call on the user's tool chain: the active slot of each hand (the tool bar indicators), the menu's move
// handle handed to the active tool of the grabbing hand, and what the tool bars, tool menus and the tool list show and
// change (tool names in list order, display strings, a hand's current tool, slots, the tools that cannot be used now, a
// tool's own menu page), and the exhibit's tools of the screen saver. The tool chain implements it; the menus hold it
// as a shared pointer, handed to every state they push. The calls beyond the first four answer "nothing" by default.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GUI/EventManager.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class InteractivePoint;
namespace QV
{
class GUIElement;
}

// What a tool shows in the menus.
struct MenuToolDisplay
{
    std::string icon;  // texture path
    std::string displayName;
    std::string description;
};

// A tool's own menu page as the menus plug it into a tool menu. `actions` and `presses` are parts of one object
// and share its paused flag (QV::EventReceiverBase); `build` hands out a new tree owned by the caller.
struct MenuToolPage
{
    QV::EventListener<QV::BasicEvents::GUIAction>* actions = nullptr;
    QV::EventListener<QV::BasicEvents::GUIPress>* presses = nullptr;
    std::function<std::unique_ptr<QV::GUIElement>()> build;
    std::function<void()> reloadForProject;
    bool usesWristEvents = false;
    bool usesMenuPageEvents = false;
    explicit operator bool() const { return actions != nullptr; }
};

class TS_API IMenuToolchain
{
public:
    virtual ~IMenuToolchain() = default;

    // The active tool slot (0 to 2) of the primary (right) or secondary (left) hand.
    virtual int32_t GetActiveSlot(bool primary) const = 0;
    // The controllers of the first and second pointer (pointer indices 0 and 1); may be null.
    virtual QV::VR::IControllerPtr GetController() const = 0;
    virtual QV::VR::IControllerPtr GetOtherController() const = 0;
    // Hands `object` to the object mover of the active tool of `controller`'s hand, with the object's transform
    // at the grab and the controller's position in the room, so that the object follows that controller until
    // the grab ends. False when the hand's active tool has no object mover.
    virtual bool GrabWithActiveTool(const QV::VR::IControllerPtr& controller,
                                    const std::shared_ptr<InteractivePoint>& object, const glm::mat4& objectTransform,
                                    const glm::vec3& controllerPosition) = 0;

    // The names of the tools the lists offer, by their order values, without the tool selector.
    virtual std::vector<std::string> GetToolOrder() const { return {}; }
    // The display strings of the named tool; false for a name the tool chain does not know.
    virtual bool GetToolDisplay(const std::string& /*name*/, MenuToolDisplay& /*display*/) const { return false; }
    // Puts the named tool into the hand's active slot (no call back into the menus); false for an unknown name.
    virtual bool SetHandTool(bool /*primary*/, const std::string& /*name*/, MenuToolDisplay& /*display*/)
    {
        return false;
    }
    // The hand's current tool's name; empty without one.
    virtual std::string GetHandToolName(bool /*primary*/) const { return {}; }
    // Makes the slot the hand's active one; the tool chain then has the menus show its tool.
    virtual void SelectSlot(bool /*primary*/, int32_t /*slot*/) {}
    virtual void CycleHandToNextTool(bool /*primary*/) {}
    virtual void RefreshUnavailableTools() {}
    // Display names of the tools that cannot be used now.
    virtual std::vector<std::string> GetUnavailableTools() const { return {}; }
    // Writes the tools of both hands' slots as the start-up loadout ("tool_<slot>_primary", "..._secondary").
    virtual void SaveToolSlotsToConfig() {}
    // The menu page of the hand's instance of the named tool; empty when the tool has none.
    virtual MenuToolPage GetToolPage(bool /*primary*/, const std::string& /*name*/) const { return {}; }
    // Each hand with a controller gets the exhibit's tools: the cut plane, then the transform tool.
    virtual void SetDefaultTools() {}
    // The radial menu a pick of the hand's tool hands to the menus: the counting and mesh-correcting tools' radial
    // menu, the region tool's hexagonal one; null for other tools.
    virtual QV::GUIElement* GetPickedToolRadialMenu(bool /*primary*/) const { return nullptr; }
};
