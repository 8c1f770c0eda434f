#pragma once

// The six-sector radial menu of a tool ("HexaRadialMenu.xml"). Inert until the radial menus are built.

#include "Toolchain/Components/RadialMenuBase.h"

class TS_API HexaRadialMenuComponent : public RadialMenuBase
{
public:
    using RadialMenuBase::RadialMenuBase;
};
