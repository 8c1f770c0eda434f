#pragma once

// The shared tool component TeleportComponent. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class TeleportComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
