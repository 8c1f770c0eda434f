#pragma once

// The shared tool component SwipeControlComponent. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class SwipeControlComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
