#pragma once

// Small GL helpers of the render layer. Every GL entry point of the engine is resolved by libepoxy; callers
// include this header (or <epoxy/gl.h>) and never a second loader.

#include <cstdint>

#include <epoxy/gl.h>

#include "TsApi.h"

namespace QV
{

// Sizes of the default frame buffer and of the window, in pixels; they differ on scaled displays.
struct ScreenBufferSizes
{
    int32_t m_framebufferWidth = 0;
    int32_t m_framebufferHeight = 0;
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
};

// The symbolic name of a GL error code ("GL_INVALID_ENUM"), "GL_UNKNOWN_ERROR" for others.
TS_API const char* GLErrorName(GLenum error);

// Whether the current context's version is at least major.minor.
TS_API bool GLVersionAtLeast(int major, int minor);

// Whether the current context can build compute programs (4.3 or later).
TS_API bool GLHasCompute();

} // namespace QV

// True when the current context lists the extension (asked one by one with glGetStringi, as a core profile
// requires).
TS_API bool CheckExtension(const char* name);

// Drains the GL error queue; with `log` each error's name is logged at level 3. Returns how many were drained.
TS_API int CheckGLError(bool log);
