#pragma once

// The measuring tool's page on the in-VR screen ("MeasuringToolMenu.xml"), one per hand: deleting the last or
// every distance measurement or angle after a question, the angle mode, and the switches
// "measureWithinCutplanes" and "measureLineSegments". A switch changed on one page is shown on the other
// hand's page from its next frame on, through the manager's pair of menus-dirty bytes (the low byte asks the
// primary hand's page to refresh, the high byte the other page).
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

class MeasuringToolManager;
namespace QV
{
class GUIElement;
}

class TS_API MeasuringToolMenuHandler : public ToolMenuHandler
{
public:
    explicit MeasuringToolMenuHandler(Tool* owner);
    ~MeasuringToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    // Shows the measurements, sets the angle check box from the manager's mode and resets the screen's values
    // to that mode; nothing before the page exists or without a project.
    void SyncAngleCheckBox();
    QV::GUIElement* GetRoot() const { return m_root; }

private:
    void SetChecked(const char* name, bool checked) const;
    void RefreshSwitches() const;
    void AskToDelete(const char* title, const char* message, void (MeasuringToolManager::*erase)(), bool lengths);
    void ResetSceneValues(int mode) const;

    QV::GUIElement* m_root = nullptr;
};
