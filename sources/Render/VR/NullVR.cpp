/*
 * Shows the scene in a desktop window by way of an off-screen target. Init stores the sizes and
 * the MSAA mode, the target is built on demand, BindEyeFramebuffer directs drawing into it and
 * BlitTargetToWindow copies the result. m_sizes rules both the build and the copy, while
 * m_targetMultisampled remembers the mode last applied or asked for.
 */
#include "Render/VR/NullVR.h"

#include <epoxy/gl.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/QVAssert.h"

namespace QV
{

DesktopWindowDevice::DesktopWindowDevice(const char* name) : m_name(name)
{
    m_target.SetSRGB(true);
    m_target.SetDepthStencil(true);
    Print(0, "Creating %s", m_name);
}

DesktopWindowDevice::~DesktopWindowDevice()
{
    Print(0, "Exiting %s", m_name);
    m_controllers.clear();
    m_target.Release();
}

bool DesktopWindowDevice::Init(int32_t width, int32_t height)
{
    m_sizes.m_framebufferWidth = m_sizes.m_windowWidth = width;
    m_sizes.m_framebufferHeight = m_sizes.m_windowHeight = height;
    // After another Init the next PollEvents makes a fresh pair of controllers and announces it.
    m_controllersCreated = false;
    m_targetMultisampled = ConfigManager::GetBoolVariable("MSAA");
    return true;
}

int32_t DesktopWindowDevice::CreateEyeBuffers()
{
    m_targetMultisampled = ConfigManager::GetBoolVariable("MSAA");
    ++m_targetBuilds;
    const int32_t width = m_sizes.m_framebufferWidth;
    const int32_t height = m_sizes.m_framebufferHeight;
    return m_targetMultisampled ? m_target.InitMultisample(width, height, true, true, true, true)
                                : m_target.Init(width, height, true, true, true, true);
}

uint32_t DesktopWindowDevice::GetEyeDepthTexture(int32_t)
{
    // The target is asked again after the build, since a failed build may leave no depth texture;
    // the caller then gets name 0.
    if (!m_target.GetDepthTexture())
        CreateEyeBuffers();
    const TexturePtr depth = m_target.GetDepthTexture();
    if (!depth)
    {
        Print(1, "%s has no eye target of %d x %d: no depth texture", m_name, m_sizes.m_framebufferWidth,
              m_sizes.m_framebufferHeight);
        return 0;
    }
    return depth->GetName();
}

void DesktopWindowDevice::SetScreenBufferSizes(const ScreenBufferSizes& sizes)
{
    // Stored even when the target is kept, so these sizes can differ from the target's while the
    // window is minimised.
    m_sizes = sizes;
    int32_t width = 0, height = 0;
    m_target.GetSize(width, height);
    // A window without pixels (minimised) keeps the target it had.
    if (!HasTarget() || sizes.m_framebufferWidth <= 0 || sizes.m_framebufferHeight <= 0 ||
        (width == sizes.m_framebufferWidth && height == sizes.m_framebufferHeight))
        return;
    // Resize keeps the target's mode, multisampled or not.
    ++m_targetBuilds;
    m_target.Resize(sizes.m_framebufferWidth, sizes.m_framebufferHeight);
}

void DesktopWindowDevice::ApplyMSAASetting()
{
    const bool msaa = ConfigManager::GetBoolVariable("MSAA");
    if (msaa == m_targetMultisampled)
        return;
    // With no target yet the mode is just noted; CreateEyeBuffers reads the setting again when it
    // builds.
    m_targetMultisampled = msaa;
    if (!HasTarget())
        return;
    ++m_targetBuilds;
    m_target.SetMultisample(msaa);
}

bool DesktopWindowDevice::IsMultisampled()
{
    // Answers from the setting, which can be ahead of the target until ApplyMSAASetting runs.
    return ConfigManager::GetBoolVariable("MSAA");
}

void DesktopWindowDevice::BindEyeFramebuffer()
{
    m_target.Bind();
}

void DesktopWindowDevice::PollEvents(VRControllerListener* listener)
{
    if (m_controllersCreated)
        return;
    m_controllersCreated = true;
    m_right = std::make_shared<DesktopController>(true);
    m_left = std::make_shared<DesktopController>(false);
    if (listener)
        listener->SetControllers(&m_controllers, m_right, m_left);
}

void DesktopWindowDevice::BlitTargetToWindow()
{
    const int32_t width = m_sizes.m_framebufferWidth;
    const int32_t height = m_sizes.m_framebufferHeight;
    m_lastCopy = glm::ivec4(0, 0, width, height);
    m_target.BindForRead();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Source and destination have equal size, which GL demands when the source is multisampled;
    // the blit then also resolves the samples.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0); // read and draw
}

void NullVR::GetEyeDescription(int32_t, VREyeDescription& out)
{
    out.width = m_sizes.m_framebufferWidth;
    out.height = m_sizes.m_framebufferHeight;
    out.orientation = glm::mat4(1.0f);
    out.position = glm::vec3(0.0f);
    // A window of 1920 x 1080 gives 1.778 and so a horizontal tangent of about 1.491. Zero height
    // falls back to 1 and avoids the division.
    const float aspect = out.height > 0 ? float(out.width) / float(out.height) : 1.0f;
    out.tanLeft = out.tanRight = aspect * k_tanHalfFov;
    out.tanUp = out.tanDown = k_tanHalfFov;
    BindEyeFramebuffer();
}

} // namespace QV
