#pragma once

// The logic of the tool ROITool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class RoiToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
