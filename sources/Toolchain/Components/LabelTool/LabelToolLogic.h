#pragma once

// The logic of the tool LabelTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class LabelToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
