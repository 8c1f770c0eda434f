#pragma once

// The logic of the tool MeshCorrectorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MeshCorrectorToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
