#pragma once

// The render budget: the setting "volumeCacheBudgetMB", the megabytes the block cache may take where the GPU
// does not report its free memory. Readers go through VolumeCacheBudgetMB, so the name, its default and what a
// value that is not positive means are kept in one place.

#include "TsApi.h"

namespace RenderBudget
{

// The setting's name in config.xml, as the user writes it and as messages tell the user to raise it.
constexpr const char* k_volumeCacheBudgetMB = "volumeCacheBudgetMB";
// What a missing, zero or negative setting stands for.
constexpr int k_defaultMB = 1024;

// The configured budget in MB; k_defaultMB where the setting is not positive.
TS_API int VolumeCacheBudgetMB();

} // namespace RenderBudget
