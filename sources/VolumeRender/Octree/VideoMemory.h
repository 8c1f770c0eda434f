#pragma once

// Free video memory for the block cache, in KiB.
//
// The query Core found at start-up (Core::GetVRamSizeGLint) is used as it is: GL_NVX_gpu_memory_info's current
// available memory, or GL_ATI_meminfo's texture free memory (first of its four values). Without either (query
// 0, as on Mesa's software renderers) the figure is a fallback: the configured budget
// (RenderBudget::VolumeCacheBudgetMB), capped at half of the system's available memory where the GPU's memory
// is system memory, minus the bytes that live volume textures hold. The fallback never goes below 0.

#include <cstdint>
#include <string>

#include "Framework/ConfigSettings/RenderBudget.h"
#include "TsApi.h"

namespace VideoMemory
{

constexpr int k_nvxCurrentAvailableVidmem = 0x9049;
constexpr int k_atiTextureFreeMemory = 0x87FC;
constexpr int k_defaultBudgetMB = RenderBudget::k_defaultMB;

// Needs a current GL context when `query` is one of the two extension enums.
TS_API int64_t FreeVideoMemoryKB(int query);

// The fallback from its inputs (all bytes except the configured megabytes).
TS_API int64_t FallbackKB(int64_t budgetMB, bool systemMemory, uint64_t availableSystemBytes,
                          uint64_t liveTextureBytes);

// Whether a GL renderer string names a renderer that keeps textures in system memory (software rasterisers).
TS_API bool RendererUsesSystemMemory(const std::string& renderer);

} // namespace VideoMemory
