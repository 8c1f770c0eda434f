#pragma once

// The shared tool component DefaultToolMenuAction. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class DefaultToolMenuAction : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
