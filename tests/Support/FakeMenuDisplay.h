#pragma once

// A virtual display for the menus without GL: views, locks and the location lock are plain flags a test sets and
// reads; every surface is 400 x 200 pixels at 72 dots per inch; the calls that act (re-centring, enabling,
// drawing a view, dragging the handle, drawing the panels, tool-menu transitions, prompt heights) are recorded in
// order ("ResetPosition 0 0", "SetEnabled 1", "Bind 1", "Draw 1 0", "Dragged 1", "FadeOut", "TransitionRight 1 2",
// "PromptHeight 0.175000", "ReadPixel 0 12 34"); pixels of a view come from a function the test gives; its size
// and the podium's place are fields.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Interface/MenuStates/IMenuDisplay.h"

namespace TestSupport
{
class FakeMenuDisplay final : public IMenuDisplay
{
public:
    static constexpr int k_views = 14;

    FakeMenuDisplay()
    {
        // As the virtual display starts: views 0 to 6 shown, the prompt, tool list and beyond hidden.
        for (int view = 0; view < k_views; ++view)
            visible[size_t(view)] = view < 7;
    }

    void SetViewVisible(int32_t view, bool shown) override
    {
        if (view >= 0 && view < k_views)
            visible[size_t(view)] = shown;
    }
    bool IsViewVisible(int32_t view) const override { return view >= 0 && view < k_views && visible[size_t(view)]; }
    bool IsViewLocked(int32_t view) const override { return view >= 0 && view < k_views && locked[size_t(view)]; }
    void ResetPosition(bool flatten, bool force) override
    {
        Record("ResetPosition " + std::to_string(int(flatten)) + " " + std::to_string(int(force)));
    }
    bool GetIsLocationLocked() const override { return locationLocked; }
    void SetToolListPrimary(bool primary) override { toolListPrimary = primary; }
    bool GetIsToolListPrimary() const override { return toolListPrimary; }
    void SetEnabled(bool enabled) override { Record("SetEnabled " + std::to_string(int(enabled))); }
    void SetScreenSize(const QV::ScreenBufferSizes&) override {}
    QV::GUISurface GetSurface(int32_t) const override
    {
        QV::GUISurface surface;
        surface.width = 400;
        surface.height = 200;
        surface.aspect = 2.0f;
        return surface;
    }
    void Bind(int32_t view) override { Record("Bind " + std::to_string(view)); }
    void UnBind() override {}
    glm::mat4 GetProjectionMatrix(int32_t) const override { return glm::mat4(1.0f); }
    void DrawCursor(int32_t) override {}
    void TrigerFadeOut() override { Record("FadeOut"); }
    void Draw(const QV::Camera*, bool withMenus, bool keepStencil) override
    {
        Record("Draw " + std::to_string(int(withMenus)) + " " + std::to_string(int(keepStencil)));
    }
    bool HasHandleMenu() const override { return handleMenu; }
    std::shared_ptr<InteractivePoint> GetHandleObject() const override { return handle; }
    void SetIsHandleObjectDragged(bool dragged) override { Record("Dragged " + std::to_string(int(dragged))); }
    void SetViewLocked(int32_t view, bool lock) override
    {
        if (view >= 0 && view < k_views)
            locked[size_t(view)] = lock;
    }
    void SetIsLocationLocked(bool lock) override { locationLocked = lock; }
    void TransitionRightToolMenu(int state, int anchor) override { Transition(4, "Right", state, anchor); }
    void TransitionLeftToolMenu(int state, int anchor) override { Transition(5, "Left", state, anchor); }
    void SetPromptHeight(float height, bool) override
    {
        promptHeight = height;
        Record("PromptHeight " + std::to_string(height));
    }
    void ChangeWristMenuWidthHeight(float fraction) override { wristFraction = fraction; }
    glm::vec2 GetDisplaySize() const override { return displaySize; }
    glm::mat4 GetViewerPodiumTransform() const override { return podiumTransform; }
    // Answered by `pixels` (a test reads its own frame buffer there); recorded as "ReadPixel view x y".
    bool ReadPixel(int32_t view, int x, int y, glm::vec3& rgb) override
    {
        Record("ReadPixel " + std::to_string(view) + " " + std::to_string(x) + " " + std::to_string(y));
        return pixels && pixels(view, x, y, rgb);
    }

    const std::vector<std::string>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    std::array<bool, k_views> visible{};
    std::array<bool, k_views> locked{};
    bool locationLocked = false;
    // A podium display as the room's: 1.6 m wide, the podium at the room's origin.
    glm::vec2 displaySize{1.6f, 0.9f};
    glm::mat4 podiumTransform{1.0f};
    bool toolListPrimary = false;
    bool handleMenu = false;
    std::shared_ptr<InteractivePoint> handle;
    float promptHeight = 0.0f;
    float wristFraction = 0.0f;
    std::function<bool(int32_t, int, int, glm::vec3&)> pixels;

private:
    // Opening shows the hand's tool menu at once (the real display animates it).
    void Transition(int view, const char* hand, int state, int anchor)
    {
        if (state == 1)
            visible[size_t(view)] = true;
        Record(std::string("Transition") + hand + " " + std::to_string(state) + " " + std::to_string(anchor));
    }

    void Record(std::string call) { m_calls.push_back(std::move(call)); }
    std::vector<std::string> m_calls;
};
}  // namespace TestSupport
