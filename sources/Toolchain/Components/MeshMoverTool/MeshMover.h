#pragma once

// The logic of the tool MeshMoverTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MeshMover : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
