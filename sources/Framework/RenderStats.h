#pragma once

// The per-frame drawing counters read by the debug overlay. Drawing code counts on the frame thread; the
// application rolls the counters over once per frame, so readers always see the last complete frame.
// Only the frames-per-second figure is shared with other threads.

#include <atomic>

#include "TsApi.h"

class TS_API RenderStats
{
public:
    // The process-wide counters; never null.
    static RenderStats* GetInstance();

    void AddDrawCall() { ++m_drawCalls; }
    void AddTriangles(int count) { m_triangles += count; }
    // Counts one frame of `seconds`; publishes frames per second once more than a second has accumulated,
    // and moves this frame's counts into the last frame's.
    void EndFrame(float seconds);

    float GetFPS() const { return m_framesPerSecond.load(); }
    int GetLastFrameDrawCalls() const { return m_lastFrameDrawCalls; }
    int GetLastFrameTriangles() const { return m_lastFrameTriangles; }

private:
    int m_frames = 0;
    float m_seconds = 0.0f;
    std::atomic<float> m_framesPerSecond{0.0f};
    int m_drawCalls = 0;
    int m_triangles = 0;
    int m_lastFrameDrawCalls = 0;
    int m_lastFrameTriangles = 0;
};
