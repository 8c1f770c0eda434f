#pragma once

// The scene of the region-of-interest tool, one per hand: the controller with its status screen, which shows
// the current mask while the region is locked (a square in the mask's colour and the mask's name, below them
// the mask's volume and the project's unit cubed), and the touchpad as a dial of 16 brush sizes while painting.
//
// The screen is written when something asked for it (Refresh, a frame without a project) and every frame while
// the region is unlocked (then empty). Turning the dial sets the hand's brush to 16 - item steps of the brush
// unit, so turning towards lower items makes the brush larger; the brush keeps its size until the first turn.
//
// Frame thread only.

#include <string>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "Toolchain/TouchpadDial.h"
#include "TsApi.h"

class TS_API RoiToolScene : public DefaultToolScene
{
public:
    static constexpr int k_dialItems = 16;
    static constexpr float k_dialStartAngle = 6.0868358f;

    explicit RoiToolScene(Tool* owner);

    void LoadParameters(const pugi::xml_node& node) override;
    void Init(bool primary) override;
    void Draw(QV::Model& model, QV::Camera* camera) override;
    // The touchpad (3) while a locked region is current: the dial follows the thumb.
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    // Asks for the screen to be written again, showing the mask or not; with `propagate` the other hand's region
    // scene is asked the same (without propagating back).
    void Refresh(bool showMask, bool propagate);
    void DrawTablet();

    // The first line for a mask: the swatch in `hex` ("rrggbbaa") and the name as it is.
    static std::string MaskLine(const std::string& hex, const std::string& name);
    // The second line's volume, one decimal.
    static std::string VolumeLine(float volume);
    // The unit line; an empty unit and "??" read "units".
    static std::string UnitLine(const std::string& unit);

    TabletScreen& GetTabletScreen() { return m_tablet; }
    TouchpadDial& GetBrushDial() { return m_brushDial; }
    bool IsTabletDirty() const { return m_tabletDirty; }
    bool IsShowingMask() const { return m_showMask; }

private:
    TouchpadDial m_brushDial;
    TabletScreen m_tablet;
    bool m_tabletDirty = true;
    bool m_showMask = false;
};
