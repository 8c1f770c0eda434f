#pragma once

// The logic of the tool MeasuringTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MeasuringToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
