#pragma once

// What the menus call on the user's tool chain: the active slot of each hand (the tool bar indicators) and the
// menu's move handle handed to the active tool of the grabbing hand. The tool chain implements it; the menus
// hold it as a shared pointer, handed to every state they push.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "QV/VR/QVVR.h"
#include "TsApi.h"

class InteractivePoint;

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
};
