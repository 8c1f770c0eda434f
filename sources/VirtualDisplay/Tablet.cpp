/*
 * Turns a tab name into its table position, 0 to 2, by exact, case-sensitive comparison.
 */
#include "VirtualDisplay/Tablet.h"

void Tablet::SelectTab(const std::string& name)
{
    static const char* const k_tabs[] = {"Histogram", "Colocalization", "Whiteboard"};
    for (int32_t i = 0; i < 3; ++i)
        if (name == k_tabs[i])
            m_tabIndex = i;
}
