#pragma once

// The point tracer's page on the in-VR screen ("PointTracerToolMenu.xml"), one per hand: a radio group of the
// seven series colours. The series lives in the tool's scene; the eraser (7) has no option, so while it is on
// no option is checked.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}

class TS_API PointTracerToolMenuHandler : public ToolMenuHandler
{
public:
    explicit PointTracerToolMenuHandler(Tool* owner);
    ~PointTracerToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;

    // Checks the option of series `index` (none for the eraser).
    void SelectColor(int index) const;
    QV::GUIElement* GetRoot() const { return m_root; }

private:
    QV::GUIElement* m_root = nullptr;
};
