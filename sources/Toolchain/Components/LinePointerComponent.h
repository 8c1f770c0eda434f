#pragma once

// The laser line of a controller. A tool whose components show the line lists this component; they draw through
// it (ToolComponent::GetLinePointer). It answers no event.

#include "Toolchain/ToolComponent.h"

class TS_API LinePointerComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;

    // The controller's line from 0.05 to `length` along its pointing axis (1000 when not above 0), colour
    // 0 to 255 per channel; `share` also sends it to the other users.
    void DrawRay(const QV::VR::IControllerPtr& controller, float length, float width, const glm::ivec3& colour,
                 bool share) const
    {
        DrawControllerRay(controller, length, width, colour, share);
    }
};
