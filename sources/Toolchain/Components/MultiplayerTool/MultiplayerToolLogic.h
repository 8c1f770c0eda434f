#pragma once

// The logic of the tool MultiplayerTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MultiplayerToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
