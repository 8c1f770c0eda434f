#pragma once

// The coordinate reader's page in the tool menu ("CoordinateToolMenu.xml"): it only explains the tool and
// handles no action.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

class TS_API CoordinateToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
};
