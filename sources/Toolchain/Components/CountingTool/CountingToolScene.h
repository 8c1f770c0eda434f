#pragma once

// The scene of the counting tool: the hand's controller with its status screen, and the tool's current series.
// The screen shows the series' name and the number of its points in the current project, or "ERASER MODE"
// while the eraser (series 7) is current; without a current project it keeps its last text.
//
// The series: 0 to 6 the counting series ("Red" ... "Violet"), 7 the eraser. The logic switches to the eraser
// with SetColor(7) while the grip is held and back with RestorePreviousColor; the menu sets a series with
// SetColor. The series is not stored.
//
// Frame thread only.

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "TsApi.h"

class TS_API CountingToolScene : public DefaultToolScene
{
public:
    static constexpr int k_eraserColor = 7;

    explicit CountingToolScene(Tool* owner);

    void LoadParameters(const pugi::xml_node& node) override;
    // Writes the screen while a project is current.
    void Update(float dt) override;
    void Init(bool primary) override;
    // The controller, then its screen.
    void Draw(QV::Model& model, QV::Camera* camera) override;
    void DrawController(ControllerModel& model, QV::Model& target, const QV::VR::IControllerPtr& controller) override;

    // The current series, 0 to 7.
    int GetColor() const;
    // Makes `id` current; returns the series it replaced, which RestorePreviousColor brings back.
    int SetColor(int id);
    void RestorePreviousColor();

    TabletScreen& GetTabletScreen() { return m_screen; }

private:
    int m_previousColor = 0;
    int m_color = 0;
    TabletScreen m_screen;
};
