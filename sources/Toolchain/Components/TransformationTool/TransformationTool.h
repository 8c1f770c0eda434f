#pragma once

// The logic of the tool TransformationTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class TransformationTool : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
