#pragma once

// The four-direction radial menu of a tool ("RadialMenu.xml"). Inert until the radial menus are built.

#include "Toolchain/Components/RadialMenuBase.h"

class TS_API RadialMenuComponent : public RadialMenuBase
{
public:
    using RadialMenuBase::RadialMenuBase;
};
