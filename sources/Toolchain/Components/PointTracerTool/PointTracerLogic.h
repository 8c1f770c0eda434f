#pragma once

// The logic of the tool PointTracerTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class PointTracerLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
