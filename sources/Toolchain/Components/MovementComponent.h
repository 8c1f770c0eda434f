#pragma once

// The shared tool component MovementComponent. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class MovementComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
