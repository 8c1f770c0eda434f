#pragma once

// The base of the radial menus that tool logics fill (four directions, or six sectors). Inert until the radial
// menus are built: it takes no event.

#include "Toolchain/ToolComponent.h"

class TS_API RadialMenuBase : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
