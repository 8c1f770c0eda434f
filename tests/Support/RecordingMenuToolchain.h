#pragma once

// A tool chain as the menus see it: the active slot of each hand and the two controllers are set by the test;
// every hand-over of a grabbed object is recorded (which controller, which object), and answered with `grabs`.
// Tool changes are recorded in `calls` ("SetHandTool 1 CountingTool", "SelectSlot 0 2", "Cycle 1") and kept as
// the hand's current tool; every name is known unless listed in `unknown`. The tool lists offer `order`, each tool
// shown as "<name> display" with the icon "<name>.pvr".

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Interface/MenuStates/IMenuToolchain.h"

namespace TestSupport
{
class RecordingMenuToolchain final : public IMenuToolchain
{
public:
    struct Grab
    {
        QV::VR::IControllerPtr controller;
        std::shared_ptr<InteractivePoint> object;
        glm::mat4 objectTransform{1.0f};
        glm::vec3 controllerPosition{0.0f};
    };

    int32_t GetActiveSlot(bool primary) const override { return primary ? primarySlot : secondarySlot; }
    QV::VR::IControllerPtr GetController() const override { return first; }
    QV::VR::IControllerPtr GetOtherController() const override { return second; }
    bool GrabWithActiveTool(const QV::VR::IControllerPtr& controller, const std::shared_ptr<InteractivePoint>& object,
                            const glm::mat4& objectTransform, const glm::vec3& controllerPosition) override
    {
        grabbed.push_back({controller, object, objectTransform, controllerPosition});
        return grabs;
    }

    std::vector<std::string> GetToolOrder() const override { return order; }
    bool GetToolDisplay(const std::string& name, MenuToolDisplay& display) const override
    {
        if (std::find(unknown.begin(), unknown.end(), name) != unknown.end())
            return false;
        display.displayName = name + " display";
        display.icon = name + ".pvr";
        display.description = name + " description";
        return true;
    }
    bool SetHandTool(bool primary, const std::string& name, MenuToolDisplay& display) override
    {
        calls.push_back("SetHandTool " + std::to_string(int(primary)) + " " + name);
        if (std::find(unknown.begin(), unknown.end(), name) != unknown.end())
            return false;
        (primary ? primaryTool : secondaryTool) = name;
        display.displayName = name + " display";
        display.icon = name + ".pvr";
        display.description = name + " description";
        return true;
    }
    std::string GetHandToolName(bool primary) const override { return primary ? primaryTool : secondaryTool; }
    void SelectSlot(bool primary, int32_t slot) override
    {
        calls.push_back("SelectSlot " + std::to_string(int(primary)) + " " + std::to_string(slot));
        (primary ? primarySlot : secondarySlot) = slot;
    }
    void CycleHandToNextTool(bool primary) override { calls.push_back("Cycle " + std::to_string(int(primary))); }
    std::vector<std::string> GetUnavailableTools() const override { return unavailable; }
    void SaveToolSlotsToConfig() override { calls.push_back("SaveToolSlotsToConfig"); }

    std::vector<std::string> calls;
    std::vector<std::string> order;
    std::vector<std::string> unknown;
    std::vector<std::string> unavailable;
    std::string primaryTool;
    std::string secondaryTool;
    int32_t primarySlot = 0;
    int32_t secondarySlot = 0;
    QV::VR::IControllerPtr first;
    QV::VR::IControllerPtr second;
    bool grabs = true;
    std::vector<Grab> grabbed;
};
}  // namespace TestSupport
