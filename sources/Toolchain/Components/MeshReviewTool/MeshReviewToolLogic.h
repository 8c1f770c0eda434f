#pragma once

// The logic of the tool MeshReviewTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MeshReviewToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
