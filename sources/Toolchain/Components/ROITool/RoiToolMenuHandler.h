#pragma once

// The menu handler of the tool ROITool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolMenuHandler.h"

class RoiToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
};
