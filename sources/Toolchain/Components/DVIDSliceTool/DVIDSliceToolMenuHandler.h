#pragma once

// The DVID slice tool's page in the tool menu ("DvidSliceToolMenu.xml"): the hand's slice size and the distance
// of the cut plane in front of the slice, each a slider with its value. A change is saved at once and takes
// effect at the next placement. Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}

class TS_API DVIDSliceToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;

    QV::GUIElement* GetRoot() const { return m_root; }

private:
    void ShowValue(const char* label, int value, bool styled) const;

    QV::GUIElement* m_root = nullptr;
};
