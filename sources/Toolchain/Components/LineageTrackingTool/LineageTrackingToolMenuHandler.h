#pragma once

// The lineage tracking tool's page on the in-VR screen ("LineageTrackingToolMenu.xml"), one per hand: the frame
// skip, the colour of new tracks, the onion trails, the series numbers, erasing whole tracks and the recolour
// state. The skip and the colour live in the tool's scene, the three display switches in configuration
// variables, the recolour state in the logic. A switch changed on one page is shown on the other hand's page
// from its next frame on, through the manager's menus-dirty pair (the first byte asks the primary hand's page to
// refresh, the second the other page; a page clears only its own byte).
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

namespace QV
{
class GUIElement;
}

class TS_API LineageTrackingToolMenuHandler : public ToolMenuHandler
{
public:
    explicit LineageTrackingToolMenuHandler(Tool* owner);
    ~LineageTrackingToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    // The four check boxes from the switches and the logic's state.
    void Refresh() const;
    QV::GUIElement* GetRoot() const { return m_root; }

private:
    void ShowFrameSkip(int skip) const;

    QV::GUIElement* m_root = nullptr;
};
