#pragma once

// The decorator tool's page ("DecoratorToolMenu.xml"), one per hand: arrow or box mode, the colour of the next
// decoration, and clearing all arrows or all boxes of the current project after a confirmation. The page tree
// belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one. Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"
#include "TsApi.h"

namespace QV
{
class GUIElement;
}

class TS_API DecoratorToolMenuHandler : public ToolMenuHandler
{
public:
    explicit DecoratorToolMenuHandler(Tool* owner);
    ~DecoratorToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    // The page follows the logic's mode state (0 to 3) and the scene's colour.
    void UpdateModeRadio(int state);
    int GetSelectedColor() const { return m_selectedColor; }
    QV::GUIElement* GetRoot() const { return m_root; }

private:
    void ConfirmClear(bool arrows);

    QV::GUIElement* m_root = nullptr;
    int m_selectedColor = 0;
};
