#pragma once

// What the tool chain needs of the menus: putting a named tool into a hand's active slot the way the menus do it
// (through Toolchain::SetPrimaryTool or SetSecondaryTool, then rebuilding that hand's tool name, icon, buttons
// and tool menu). The menu state machine implements it; without one the tool chain sets the tool itself.

#include <string>

class IToolchainMenus
{
public:
    virtual ~IToolchainMenus() = default;
    virtual void SetTool(bool primary, const std::string& toolName) = 0;
};
