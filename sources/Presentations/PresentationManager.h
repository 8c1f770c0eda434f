#pragma once

// Stand-in for the presentation player until presentations are built (the issue on presentations, capture and
// key frames): no presentation plays unless a test says so; the name is empty and both times are 0.

#include <cstdint>
#include <string>

#include "TsApi.h"

class TS_API PresentationManager final
{
public:
    // The name of the presentation playing, empty when none.
    std::string GetCurrentPresentation() const { return std::string(); }
    float GetElapsedSeconds() const { return 0.0f; }
    float GetCurrentPlayingPresentationDuration() const { return 0.0f; }
    // 1 while a presentation plays.
    int32_t GetState() const { return m_state; }
    void SetStateForTest(int32_t state) { m_state = state; }

private:
    int32_t m_state = 0;
};
