#pragma once

// The scene of the point tracer: the hand's controller with its status screen, the tool's current series and
// the frame dial. Circling a finger on the touchpad turns the dial: every 45 degrees step the bound project by
// its frame-rate value (at least 1; 1 when that exceeds the frame count), anticlockwise back and clockwise
// forward, wrapping round, with a tick. A lifted finger lets the dial spin on with decaying speed and settle on
// the last notch. The frame chosen is loaded at most every 100 ms and only while the project is idle, so a fast
// spin ends in one load; frames changed elsewhere (playback, the radial buttons) are followed.
//
// The screen shows the frame (counting from 0) and the series' name, or "ERASER MODE" for series 7. The series
// (0 to 6, 7 the eraser) is not stored.
//
// Frame thread only.

#include <glm/glm.hpp>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "TsApi.h"

class TS_API PointTracerToolScene : public DefaultToolScene
{
public:
    static constexpr int k_eraserColor = 7;
    static constexpr int k_syncIntervalMs = 100;

    explicit PointTracerToolScene(Tool* owner);

    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    void Init(bool primary) override;
    void Draw(QV::Model& model, QV::Camera* camera) override;
    void DrawController(ControllerModel& model, QV::Model& target, const QV::VR::IControllerPtr& controller) override;

    // The series leaving for the eraser is kept, so RestoreColor brings it back; the page's radio follows.
    void SetColor(int id);
    void RestoreColor();
    // The series, 0 to 7.
    int GetColorId() const;
    std::string GetColorName() const;

    int GetFrame() const { return m_frame; }
    float GetDialAngle() const { return m_dialAngle; }
    TabletScreen& GetTabletScreen() { return m_screen; }

private:
    void TurnDial(float dt);
    void SelectOnPage(int id) const;

    TabletScreen m_screen;
    bool m_touching = false;
    glm::vec2 m_lastTouchDir{0.0f};
    float m_arrowAngle = 0.0f;
    int m_colorId = 0;
    int m_previousColorId = 0;
    float m_dialAngle = 0.0f;
    float m_stepAccum = 0.0f;
    float m_dialVelocity = 0.0f;
    int m_frame = 0;
    int m_syncTimerMs = 0;
    bool m_frameLoadPending = false;
};
