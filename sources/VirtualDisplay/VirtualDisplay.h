#pragma once

// Stand-in for the in-VR virtual display until its surface, placement and drawing are built (the issue on the
// virtual display): it keeps the visibility of its fourteen views (all visible) and counts placement updates.
// It draws nothing.

#include <array>
#include <cstdint>

#include "TsApi.h"

class TS_API VirtualDisplay final
{
public:
    static constexpr int32_t k_viewCount = 14;

    VirtualDisplay() { m_visible.fill(true); }

    // Places the display in front of the user for the current device.
    void UpdatePosition() { ++m_positionUpdates; }
    // Views outside 0 .. 13 are ignored.
    void SetViewVisible(int32_t view, bool visible);
    bool IsViewVisible(int32_t view) const;

    int GetPositionUpdateCount() const { return m_positionUpdates; }

private:
    std::array<bool, k_viewCount> m_visible{};
    int m_positionUpdates = 0;
};
