/*
 * Turns the stored setting into a usable budget: 512 stays 512, 0 or -1 gives 1024.
 */
#include "Framework/ConfigSettings/RenderBudget.h"

#include "Framework/ConfigSettings/ConfigManager.h"

namespace RenderBudget
{

int VolumeCacheBudgetMB()
{
    const int configured = ConfigManager::GetIntVariable(k_volumeCacheBudgetMB);
    return configured > 0 ? configured : k_defaultMB;
}

} // namespace RenderBudget
