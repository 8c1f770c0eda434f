#pragma once

// The logic of the tool CountingTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class CountingToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
