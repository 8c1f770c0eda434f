#pragma once

// The menu handler of the tool NarratorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolMenuHandler.h"

class NarratorToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
};
