#pragma once

// The logic of the tool BlockSelectorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class BlockSelectorToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
