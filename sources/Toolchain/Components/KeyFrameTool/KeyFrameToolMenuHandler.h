#pragma once

// The menu handler of the key-frame tool. Its menu is not built yet: it draws nothing, and Refresh (asked by
// the logic whenever the time or the key frames change) has nothing to bring up to date.

#include "Toolchain/ToolMenuHandler.h"

class KeyFrameToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    void Refresh() {}
};
