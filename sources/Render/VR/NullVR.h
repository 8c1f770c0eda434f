#pragma once

// The desktop window devices: no runtime, no tracking. Both draw into one off-screen target of the window's
// frame-buffer size (sRGB, depth with stencil; multisampled while config "MSAA" is set) and copy it to the
// window. NullVR shows one mono view; AnaglyphVR (AnaglyphVR.h) draws both eyes into the same target.
//
// The target is built lazily: by CreateEyeBuffers, or by the first GetEyeDepthTexture when nobody called it.
// SetScreenBufferSizes resizes it only when the size changed, ApplyMSAASetting rebuilds it only when "MSAA"
// changed since the last build, so a steady frame creates no GL object.

#include <list>

#include "Render/GL/QVFBO.h"
#include "Render/VR/DesktopController.h"
#include "Render/VR/QVVR.h"

namespace QV
{

class TS_API DesktopWindowDevice : public VR
{
public:
    ~DesktopWindowDevice() override;

    bool Init(int32_t width, int32_t height) override;
    bool IsReady() override { return true; }
    int32_t CreateEyeBuffers() override;
    uint32_t GetEyeDepthTexture(int32_t eye) override;
    void SetScreenBufferSizes(const ScreenBufferSizes& sizes) override;
    void ApplyMSAASetting() override;
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float) override {}
    // The first call makes the two controllers and hands them to the listener (right primary, left
    // secondary); later calls do nothing.
    void PollEvents(VRControllerListener* listener) override;
    // The list handed to the listener; it stays empty (the listener holds the controllers).
    std::list<IControllerPtr>& GetControllers() override { return m_controllers; }
    bool IsMultisampled() override;
    void BindEyeFramebuffer() override;
    int32_t GetDeviceType() override { return k_deviceDesktop; }

    const ScreenBufferSizes& GetScreenBufferSizes() const { return m_sizes; }
    const FBO& GetEyeTarget() const { return m_target; }
    // How often the target was (re)created since construction: builds, mode changes and resizes.
    int GetTargetBuildCount() const { return m_targetBuilds; }
    // The source rectangle (x0, y0, x1, y1) of the last copy to the window. Drivers clip a source rectangle that
    // reaches past the target, so only this shows a copy that asked for more.
    const glm::ivec4& GetLastCopyRectangle() const { return m_lastCopy; }

protected:
    // Logs "Creating <name>"; the destructor logs "Exiting <name>".
    explicit DesktopWindowDevice(const char* name);
    // Copies the target to the window at the stored frame-buffer size.
    void BlitTargetToWindow();

    ScreenBufferSizes m_sizes;

private:
    bool HasTarget() const { return m_target.GetFramebuffer() != 0; }

    const char* m_name;
    FBO m_target;
    std::list<IControllerPtr> m_controllers;
    // Held here too so that the controllers outlive a frame without a listener.
    IControllerPtr m_right;
    IControllerPtr m_left;
    bool m_controllersCreated = false;
    bool m_targetMultisampled = false;
    int m_targetBuilds = 0;
    glm::ivec4 m_lastCopy{0};
};

class TS_API NullVR final : public DesktopWindowDevice
{
public:
    // The vertical half-angle tangent; the horizontal one is scaled by the window's aspect.
    static constexpr float k_tanHalfFov = 0.8384967f;

    NullVR() : DesktopWindowDevice("NullVR") {}

    // The window's size, no tracking, the two tangents above; binds the target.
    void GetEyeDescription(int32_t eye, VREyeDescription& out) override;
    void BlitEyeToWindow(int32_t) override { BlitTargetToWindow(); }
    // A multisampled target is resolved at its own size: the factor does not scale the rectangle.
    void BlitEyeToWindowMultisample(int32_t, int32_t) override { BlitTargetToWindow(); }
    int32_t GetEyeCount() override { return 1; }
    void Submit(const ScreenBufferSizes&) override {}
};

} // namespace QV
