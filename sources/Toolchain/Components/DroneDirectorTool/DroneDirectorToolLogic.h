#pragma once

// The logic of the tool DroneDirectorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class DroneDirectorToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
