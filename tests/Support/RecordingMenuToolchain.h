#pragma once

// A tool chain as the menus see it: the active slot of each hand and the two controllers are set by the test;
// every hand-over of a grabbed object is recorded (which controller, which object), and answered with `grabs`.

#include <memory>
#include <vector>

#include "MenuStates/IMenuToolchain.h"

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

    int32_t primarySlot = 0;
    int32_t secondarySlot = 0;
    QV::VR::IControllerPtr first;
    QV::VR::IControllerPtr second;
    bool grabs = true;
    std::vector<Grab> grabbed;
};
}  // namespace TestSupport
