#pragma once

// A horizontal time axis ("Timeline") whose duration is in milliseconds. It draws a tick mark per time step
// (the step grows with the duration so the marks stay apart) with the seconds under every fifth, and holds the
// items its owner places on it as children. A press on it and moves of the pressed pointer report the time
// under the pointer to the seek callback: duration x (x - left edge) / width, truncated to whole milliseconds.
//
// Zoom: the width constraint becomes zoom x the base width, the width the description file gave (taken from
// the first width constraint when the zoom is first set or asked for). The rebuilt flag rises whenever the tick
// marks change (a new duration) and stays up until the owner clears it. Attribute: "duration".

#include <cstdint>
#include <functional>
#include <vector>

#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUITimeline : public GUIElement
{
public:
    using SeekCallback = std::function<void(int32_t time)>;

    GUITimeline();
    const char* GetClassName() const override { return "Timeline"; }

    // Rebuilds the tick marks when the duration differs (not below 1 ms).
    void SetDuration(int32_t duration);
    int32_t GetDuration() const { return m_duration; }
    void SetZoom(float zoom);
    float GetZoom() const { return m_zoom; }
    float GetBaseWidth() const;
    bool WasRebuilt() const { return m_rebuilt; }
    void ClearRebuilt() { m_rebuilt = false; }
    // The times of the tick marks and the step between them, in ms.
    const std::vector<int32_t>& GetTicks() const { return m_ticks; }
    int32_t GetTickStep() const { return m_tickStep; }

    void SetSeekCallback(SeekCallback callback) { m_seek = std::move(callback); }
    // The time under a pointer x in view units (laid out timelines only; 0 before a layout).
    int32_t TimeAt(float x) const;
    // Calls the seek callback, if any, with the time under x.
    void SeekAt(float x) const;

    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;
    GUIElement* CloneSelf() const override;

protected:
    void DrawSelf(const glm::mat4& transform) override;

private:
    void CaptureBaseWidth() const;
    void RebuildTicks();

    int32_t m_duration = 10000;
    int32_t m_tickStep = 1000;
    std::vector<int32_t> m_ticks;
    bool m_rebuilt = false;
    float m_zoom = 1.0f;
    mutable bool m_hasBaseWidth = false;
    mutable float m_baseWidth = 0.0f;
    mutable ConstraintUnit m_baseUnit = ConstraintUnit::pt;
    SeekCallback m_seek;
};

class TS_API GUITimelineActor : public GUIActor
{
public:
    GUIActor* Clone() const override { return new GUITimelineActor(*this); }
    bool IsInteractive() const override { return true; }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;
};
}  // namespace QV
