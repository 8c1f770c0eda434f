#pragma once

// The logic of the tool DVIDSliceTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class DVIDSliceToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
