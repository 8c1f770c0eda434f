#pragma once

// The logic of the tool LineageTrackingTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class LineageTrackingToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
