#pragma once

// The logic of the tool AutoTrackingTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class AutoTrackingToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
