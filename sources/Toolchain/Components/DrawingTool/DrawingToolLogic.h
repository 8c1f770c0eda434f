#pragma once

// The logic of the tool DrawingTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class DrawingToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
