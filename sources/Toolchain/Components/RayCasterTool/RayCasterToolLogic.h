#pragma once

// The logic of the tool RayCasterTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class RayCasterToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
