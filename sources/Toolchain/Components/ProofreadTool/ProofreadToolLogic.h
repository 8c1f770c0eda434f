#pragma once

// The logic of the tool ProofreadTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class ProofreadToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
