#pragma once

// The menu handler of the tool MultiplayerTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolMenuHandler.h"

class MultiplayerToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
};
