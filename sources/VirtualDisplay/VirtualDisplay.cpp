/*
 * Reads and writes the per-view visibility flags, testing the index before the cast; views out of
 * range read as hidden.
 */
#include "VirtualDisplay/VirtualDisplay.h"

#include <cstddef>

void VirtualDisplay::SetViewVisible(int32_t view, bool visible)
{
    if (view >= 0 && view < k_viewCount)
        m_visible[std::size_t(view)] = visible;
}

bool VirtualDisplay::IsViewVisible(int32_t view) const
{
    return view >= 0 && view < k_viewCount && m_visible[std::size_t(view)];
}
