#pragma once

// The shared tool component DefaultToolObjectMover. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class DefaultToolObjectMover : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
