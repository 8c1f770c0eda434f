#pragma once

// The menu handler of the tool TransformationTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolMenuHandler.h"

class TransformationToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
};
