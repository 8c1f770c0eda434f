#pragma once

// The logic of the tool CameraTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class CameraToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
