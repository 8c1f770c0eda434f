/*
 * Turns touchpad motion into frame steps and keeps the chosen frame in line with the project.
 * Touch events only set the touching flag and the reference direction; each Update then runs
 * TurnDial, converts the accumulated angle into at most one step, and reconciles the frame with
 * the project on a timer. The status text is rewritten at the end of an Update that has a project.
 * Colour changes are stored here and passed on to the menu page.
 */
#include "Toolchain/Components/PointTracerTool/PointTracerToolScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Toolchain/ToolServices.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Components/PointTracerTool/PointTracerToolMenuHandler.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

namespace
{
constexpr float k_tracerNotch = 0.785398163f; // a quarter of pi: one step of the dial
constexpr float k_tracerFineTouch = 0.3f;     // nearer the centre the finger re-aims without turning
constexpr float k_tracerNoTouch = 0.01f;
constexpr float k_tracerSettleSpeed = 2.0f;   // radians per second back to the last notch
constexpr float k_tracerDecay = 0.97f;
constexpr float k_tracerStopSpeed = 0.2f;
constexpr float k_tracerTickMs = 0.5f;

// A missing controller or an empty axis list gives the zero vector, which TurnDial treats as too
// near the centre to turn or re-aim the dial.
glm::vec2 TracerTouchpad(const QV::VR::IControllerPtr& controller)
{
    if (!controller)
        return glm::vec2(0.0f);
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    return axes.empty() ? glm::vec2(0.0f) : axes[0];
}
} // namespace

PointTracerToolScene::PointTracerToolScene(Tool* owner) : DefaultToolScene(owner) {}

void PointTracerToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_screen.Setup();
    m_touching = false;
    m_lastTouchDir = glm::vec2(0.0f);
    m_arrowAngle = m_dialAngle = m_stepAccum = m_dialVelocity = 0.0f;
    m_colorId = m_previousColorId = 0;
    m_frame = 0;
    m_syncTimerMs = 0;
    m_frameLoadPending = false;
}

void PointTracerToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    m_screen.FindNodes(GetControllerModel().get(), true);
}

bool PointTracerToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                   QV::VR::IController::Button)
{
    m_touching = true;
    const glm::vec2 t = TracerTouchpad(controller);
    // The landing point becomes the reference for the next angle; without this the dial would jump
    // by the angle between the previous touch and this one. A touch at the very centre has no
    // direction, so the old one stays.
    if (glm::length(t) > 0.001f)
        m_lastTouchDir = t / glm::length(t);
    return true;
}

bool PointTracerToolScene::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    m_touching = false;
    return true;
}

// Moves two angles by the same amounts: m_dialAngle is the running angle shown on the controller,
// m_stepAccum the part not yet spent on frame steps, which Update consumes.
void PointTracerToolScene::TurnDial(float dt)
{
    if (m_touching)
    {
        const glm::vec2 t = TracerTouchpad(GetOwner()->GetController());
        const float l = glm::length(t);
        float delta = 0.0f;
        bool moved = false;
        if (l > k_tracerFineTouch)
        {
            const glm::vec2 n = t / l;
            // For unit vectors the cross product is the sine of the turn, positive anticlockwise.
            // From (1, 0) to (0.866, 0.5) it is 0.5, so delta is about 0.524, or 30 degrees. The
            // clamp keeps rounding just past 1 from making asin return NaN.
            const float cross = std::clamp(m_lastTouchDir.x * n.y - m_lastTouchDir.y * n.x, -1.0f, 1.0f);
            delta = std::asin(cross);
            m_lastTouchDir = n;
            moved = true;
        }
        else if (l > k_tracerNoTouch)
            m_lastTouchDir = t / l;
        m_dialAngle += delta;
        m_stepAccum += delta;
        // A frame without time cannot give a speed.
        if (moved && dt > 0.0f)
            m_dialVelocity = 0.3f * delta / dt + 0.7f * m_dialVelocity;
        return;
    }
    // Rescales the remainder to notches (the factor is 4 / pi), so the dead band is a hundredth of
    // a notch. A remainder of 0.3 rad gives 0.38, and with dt 0.01 the dial turns back by 0.02
    // rad.
    const float a = m_stepAccum * 1.2732395f;
    if (a < -0.01f)
    {
        m_dialAngle += k_tracerSettleSpeed * dt;
        m_stepAccum += k_tracerSettleSpeed * dt;
    }
    else if (a > 0.01f)
    {
        m_dialAngle -= k_tracerSettleSpeed * dt;
        m_stepAccum -= k_tracerSettleSpeed * dt;
    }
    // The decay applies per call, not per second: a speed of 1.5 falls below the stop speed after
    // 67 calls.
    m_dialVelocity *= k_tracerDecay;
    m_dialAngle += m_dialVelocity * dt;
    m_stepAccum += m_dialVelocity * dt;
    if (std::fabs(m_dialVelocity) < k_tracerStopSpeed)
        m_dialVelocity = 0.0f;
}

void PointTracerToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    m_syncTimerMs += int(dt * 1000.0f);
    TurnDial(dt);

    ToolServices* core = GetOwner()->GetCore();
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!project)
    {
        m_frame = 0;
        return;
    }
    const int frames = project->GetFrameCount();
    // With a value of 24, a project of 100 frames moves 24 at a time and one of 10 frames moves 1.
    // The cast to int below drops any fraction.
    float step = std::max(project->GetFrameHzValue(), 1.0f);
    if (step > float(frames))
        step = 1.0f;
    // One notch is spent per Update and the rest is kept: 0.9 rad steps once and leaves about
    // 0.115. A larger backlog is worked off over the following updates.
    if (m_stepAccum > k_tracerNotch || !(m_stepAccum >= -k_tracerNotch))
    {
        if (const QV::VR::IControllerPtr& controller = GetOwner()->GetController())
            controller->SetAxisPulse(k_tracerTickMs, 0);
        m_frameLoadPending = true;
        if (m_stepAccum > k_tracerNotch)
        {
            m_frame -= int(step);
            m_stepAccum -= k_tracerNotch;
        }
        else
        {
            m_frame += int(step);
            m_stepAccum += k_tracerNotch;
        }
        if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl())
            swipe->ResetTarget();
        // The inner sum makes a negative remainder positive: with 10 frames, stepping back 3 from
        // frame 1 gives -2, which becomes 8. The test on frames avoids a modulo by zero.
        m_frame = frames > 0 ? ((m_frame % frames) + frames) % frames : 0;
    }

    // The order of the cases matters: a match clears the request, playback overrides the dial, and
    // a busy project leaves both frame and request untouched for the next interval. Only then is a
    // pending frame loaded, or, with nothing pending, the project's own frame adopted.
    if (m_syncTimerMs > k_syncIntervalMs)
    {
        m_syncTimerMs = 0;
        if (project->GetCurrentFrameId() == m_frame)
            m_frameLoadPending = false;
        else if (project->GetPlayState())
        {
            m_frame = project->GetCurrentFrameId();
            m_frameLoadPending = false;
        }
        else if (project->IsBusy())
        {
        }
        else if (m_frameLoadPending)
        {
            project->LoadFrame(m_frame, true);
            m_frameLoadPending = false;
        }
        else
            m_frame = project->GetCurrentFrameId();
    }

    m_screen.BeginText();
    char line[64];
    std::snprintf(line, sizeof(line), "Frame: %s%d</c>", TabletScreen::k_valueTag, m_frame);
    m_screen.DrawLine(line, "Regular", 10, 30, TabletScreen::k_white);
    if (GetColorId() == k_eraserColor)
        m_screen.DrawLine(std::string(TabletScreen::k_eraserTag) + "ERASER MODE</c>", "Regular", 10, 60,
                          TabletScreen::k_white);
    else
        m_screen.DrawLine(std::string("Color: ") + TabletScreen::k_valueTag + GetColorName() + "</c>", "Regular", 10,
                          60, TabletScreen::k_white);
    m_screen.EndText();
    m_arrowAngle = std::max(m_arrowAngle - 0.1f, 0.0f);
}

void PointTracerToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
}

void PointTracerToolScene::DrawController(ControllerModel& model, QV::Model& target,
                                          const QV::VR::IControllerPtr& controller)
{
    m_screen.SetDialPose(m_arrowAngle, m_dialAngle);
    DefaultToolScene::DrawController(model, target, controller);
}

void PointTracerToolScene::SelectOnPage(int id) const
{
    if (PointTracerToolMenuHandler* page = GetOwner()->GetComponent<PointTracerToolMenuHandler>())
        page->SelectColor(id);
}

void PointTracerToolScene::SetColor(int id)
{
    // Selecting the eraser twice must not overwrite the remembered series. With series 3 active,
    // SetColor(7) stores 3 and RestoreColor returns to it.
    if (m_colorId != k_eraserColor)
        m_previousColorId = m_colorId;
    m_colorId = id;
    SelectOnPage(id);
}

void PointTracerToolScene::RestoreColor()
{
    m_colorId = m_previousColorId;
    SelectOnPage(m_colorId);
}

int PointTracerToolScene::GetColorId() const { return m_colorId % 8; }

std::string PointTracerToolScene::GetColorName() const
{
    return CountingPointManager::GetColorNameByID(GetColorId());
}
