#pragma once

// The logic of the tool LandmarkTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class LandmarkToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
