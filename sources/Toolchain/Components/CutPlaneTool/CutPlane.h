#pragma once

// The logic of the tool CutPlaneTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class CutPlane : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
