#pragma once

// The drawing tool's page ("DrawingToolMenu.xml"), one per hand: the pen colour (the seven tool colours; the
// eraser has no option) and the brush ("Plane", "Cube"), written into the current project's DrawingManager for
// the hand that owns the tool. The page follows a brush swap from the radial menu and, when the other hand's
// page marks it, shows the hand's colour. Frame thread only.

#include <cstdint>
#include <memory>

#include "Toolchain/ToolMenuHandler.h"
#include "TsApi.h"

namespace QV
{
class GUIElement;
}

class TS_API DrawingToolMenuHandler : public ToolMenuHandler
{
public:
    explicit DrawingToolMenuHandler(Tool* owner);
    ~DrawingToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;
    QV::GUIElement* GetRoot() const { return m_root; }

private:
    bool IsPrimaryHand() const;

    QV::GUIElement* m_root = nullptr;
    int32_t m_shownBrush = 0;
};
