#pragma once

// The logic of the tool SWCTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class SWCToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
