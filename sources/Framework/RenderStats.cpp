#include "Framework/RenderStats.h"

RenderStats* RenderStats::GetInstance()
{
    static RenderStats instance;
    return &instance;
}

void RenderStats::EndFrame(float seconds)
{
    ++m_frames;
    m_seconds += seconds;
    if (m_seconds > 1.0f)
    {
        m_framesPerSecond.store(static_cast<float>(m_frames) / m_seconds);
        m_frames = 0;
        m_seconds = 0.0f;
    }
    m_lastFrameDrawCalls = m_drawCalls;
    m_lastFrameTriangles = m_triangles;
    m_drawCalls = 0;
    m_triangles = 0;
}
