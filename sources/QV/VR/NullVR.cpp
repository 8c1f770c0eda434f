/*
 * Renders the single eye into an off-screen target and copies its colour to the window's frame
 * buffer. The target is made on first use by a bind or a depth query, and size changes before that
 * are only recorded. Its sample mode is fixed at creation, so ApplyMSAASetting must be called for
 * a changed setting to reach it.
 */
#include "QV/VR/NullVR.h"

#include <algorithm>

#include <epoxy/gl.h>

#include "ConfigSettings/ConfigManager.h"
#include "QV/QVAssert.h"

namespace QV
{

NullVR::~NullVR()
{
    m_target.Release();
    Print(0, "Exiting NullVR");
}

bool NullVR::Init(int32_t width, int32_t height)
{
    m_sizes.m_framebufferWidth = m_sizes.m_windowWidth = width;
    m_sizes.m_framebufferHeight = m_sizes.m_windowHeight = height;
    return true;
}

int32_t NullVR::CreateEyeBuffers()
{
    // A window can report a size of 0 x 0, which no frame buffer can have.
    const int32_t width = std::max(1, m_sizes.m_framebufferWidth);
    const int32_t height = std::max(1, m_sizes.m_framebufferHeight);
    m_multisampled = ConfigManager::GetBoolVariable("MSAA");
    m_target.Release();
    const int status = m_multisampled ? m_target.InitMultisample(width, height, true, false, true, true)
                                      : m_target.Init(width, height, true, false, true, true);
    // Set even when creation fails, so later binds do not try again each time.
    m_created = true;
    return status;
}

void NullVR::GetEyeDescription(int32_t, VREyeDescription& out)
{
    out.width = m_sizes.m_framebufferWidth;
    out.height = m_sizes.m_framebufferHeight;
    // A 1600 x 800 target has aspect 2, so the horizontal tangent is about 1.677. A zero height
    // gives aspect 1 instead of a division by zero.
    const float aspect = out.height > 0 ? float(out.width) / float(out.height) : 1.0f;
    out.tanLeft = out.tanRight = aspect * k_tanHalfFov;
    out.tanUp = out.tanDown = k_tanHalfFov;
    // Asking for the description also leaves the eye target bound and the viewport set.
    BindEyeFramebuffer();
}

void NullVR::Blit()
{
    if (!m_created)
        return;
    int32_t width = 0, height = 0;
    m_target.GetSize(width, height);
    m_target.BindForRead();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Both the draw and read bindings end on the window.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void NullVR::BlitEyeToWindow(int32_t)
{
    Blit();
}

// A multisampled source must be resolved at its own size, so the factor does not scale the rectangle.
void NullVR::BlitEyeToWindowMultisample(int32_t, int32_t)
{
    Blit();
}

uint32_t NullVR::GetEyeDepthTexture(int32_t)
{
    if (!m_created)
        CreateEyeBuffers();
    const TexturePtr depth = m_target.GetDepthTexture();
    return depth ? depth->GetName() : 0;
}

void NullVR::SetScreenBufferSizes(const ScreenBufferSizes& sizes)
{
    // Compared before m_sizes is overwritten, or no change would be seen.
    const bool resized = sizes.m_framebufferWidth != m_sizes.m_framebufferWidth ||
                         sizes.m_framebufferHeight != m_sizes.m_framebufferHeight;
    m_sizes = sizes;
    if (m_created && resized && sizes.m_framebufferWidth > 0 && sizes.m_framebufferHeight > 0)
        m_target.Resize(sizes.m_framebufferWidth, sizes.m_framebufferHeight);
}

void NullVR::ApplyMSAASetting()
{
    if (!m_created || ConfigManager::GetBoolVariable("MSAA") != m_multisampled)
        CreateEyeBuffers();
}

bool NullVR::IsMultisampled()
{
    // Reads the live setting, which can differ from the target until that is created again.
    return ConfigManager::GetBoolVariable("MSAA");
}

void NullVR::BindEyeFramebuffer()
{
    if (!m_created)
        CreateEyeBuffers();
    m_target.Bind();
    glViewport(0, 0, std::max(1, m_sizes.m_framebufferWidth), std::max(1, m_sizes.m_framebufferHeight));
}

} // namespace QV
