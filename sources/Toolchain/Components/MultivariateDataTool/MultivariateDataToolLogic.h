#pragma once

// The logic of the tool MultivariateDataTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MultivariateDataToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
