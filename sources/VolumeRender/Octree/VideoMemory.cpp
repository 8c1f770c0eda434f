/*
 * Answers how many KiB of video memory the block cache may still fill. The query enum picks the
 * path: the two extension enums are read straight from GL, and other values go through FallbackKB,
 * which does its arithmetic without touching GL.
 */
#include "VolumeRender/Octree/VideoMemory.h"

#include <algorithm>

#include <epoxy/gl.h>

#include "Framework/ConfigSettings/RenderBudget.h"
#include "VolumeRender/Octree/VolumeTexture.h"
#include "Platform/MemoryStatus.h"

namespace VideoMemory
{

bool RendererUsesSystemMemory(const std::string& renderer)
{
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "SWR", "lavapipe"})
        if (renderer.find(name) != std::string::npos)
            return true;
    return false;
}

int64_t FallbackKB(int64_t budgetMB, bool systemMemory, uint64_t availableSystemBytes, uint64_t liveTextureBytes)
{
    uint64_t budget = budgetMB > 0 ? uint64_t(budgetMB) << 20 : 0;
    // A reading of 0 leaves the budget uncapped instead of making it 0. With 8192 MB configured
    // and 6 GiB available, the cap gives 3 GiB.
    if (systemMemory && availableSystemBytes > 0)
        budget = std::min(budget, availableSystemBytes / 2);
    // In whole KiB, as the reading is given: the few bytes of placeholders take no block's room from the cache.
    const uint64_t live = liveTextureBytes / 1024 * 1024;
    // Compared before subtracting, because the unsigned difference would wrap to a huge figure.
    budget = budget > live ? budget - live : 0;
    return static_cast<int64_t>(budget / 1024);
}

int64_t FreeVideoMemoryKB(int query)
{
    if (query == k_nvxCurrentAvailableVidmem)
    {
        GLint kb = 0;
        glGetIntegerv(GLenum(query), &kb);
        return kb;
    }
    if (query == k_atiTextureFreeMemory)
    {
        // This query writes four integers, so the array needs all four places.
        GLint values[4] = {0, 0, 0, 0};
        glGetIntegerv(GLenum(query), values);
        return values[0];
    }
    const int64_t budgetMB = RenderBudget::VolumeCacheBudgetMB();
    const GLubyte* renderer = glGetString(GL_RENDERER);
    const bool systemMemory = renderer && RendererUsesSystemMemory(reinterpret_cast<const char*>(renderer));
    const uint64_t available = systemMemory ? Platform::ReadMemoryFigures().availPhys : 0;
    return FallbackKB(budgetMB, systemMemory, available, VolumeTexture::GetLiveBytes());
}

} // namespace VideoMemory
