#pragma once

// The logic of the tool MeshSelectorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MeshSelectorToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
