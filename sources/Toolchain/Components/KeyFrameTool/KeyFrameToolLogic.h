#pragma once

// The logic of the tool KeyFrameTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class KeyFrameToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
