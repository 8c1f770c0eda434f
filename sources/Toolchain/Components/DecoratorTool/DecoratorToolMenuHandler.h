#pragma once

// The menu handler of the tool DecoratorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolMenuHandler.h"

class DecoratorToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
};
