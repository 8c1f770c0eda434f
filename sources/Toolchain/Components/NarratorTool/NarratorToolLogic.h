#pragma once

// The logic of the tool NarratorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class NarratorToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
