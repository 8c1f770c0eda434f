#pragma once

// The camera's page on the in-VR screen ("CameraToolMenu.xml"), one per hand: three switches,
// "cameraToolSkipConfirmation", "highResCameraCapture" and "cameraToolAnaglyph". A switch changed on one page
// shows on the other hand's page from its next frame on, through the capture manager's pair of menus-dirty
// flags (first: the primary hand's page, second: the other).
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}

class TS_API CameraToolMenuHandler : public ToolMenuHandler
{
public:
    explicit CameraToolMenuHandler(Tool* owner);
    ~CameraToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    // Sets the three check boxes from the settings and clears this hand's menus-dirty flag.
    void SyncCheckBoxes();
    QV::GUIElement* GetRoot() const { return m_root; }

private:
    void SetDirty(bool primary, bool dirty) const;
    bool IsDirty(bool primary) const;

    QV::GUIElement* m_root = nullptr;
};
