#pragma once

// The scene of the lineage tracking tool: the hand's controller with its status screen, the tool's frame skip
// and colour, a touchpad dial that steps the bound project's frames by the skip, and the marker at the pointer
// tip (the next track's colour; a sphere while recolouring, a red cross while erasing). The screen shows the
// logic's state with its track, the frame (counting from 1) and the skip.
//
// Frame thread only.

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "Toolchain/TouchpadDial.h"
#include "TsApi.h"

class VoxelProject;

class TS_API LineageTrackingToolScene : public DefaultToolScene
{
public:
    static constexpr int k_dialItems = 8;

    explicit LineageTrackingToolScene(Tool* owner);

    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    void Init(bool primary) override;
    // The controller, its screen and the tip marker.
    void Draw(QV::Model& model, QV::Camera* camera) override;

    int GetFrameSkip() const { return m_frameSkip; }
    void SetFrameSkip(int skip) { m_frameSkip = skip; }
    int GetColorIndex() const { return m_colorIndex; }
    void SetColorIndex(int index) { m_colorIndex = index; }

    TabletScreen& GetTabletScreen() { return m_screen; }
    TouchpadDial& GetDial() { return m_dial; }
    // Queues the tip marker of the logic's state on the core's geometry renderer.
    void DrawTipMarker() const;

private:
    void WriteScreen(VoxelProject& project);

    TabletScreen m_screen;
    TouchpadDial m_dial;
    int m_lastDialIndex = 0;
    int m_previousDialIndex = 0;
    int m_frameSkip = 1;
    int m_colorIndex = 0;
};
