#pragma once

// The logic of the tool DecoratorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class DecoratorToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
