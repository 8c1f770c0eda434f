#pragma once

// The plain desktop window as a display device: one eye, no tracking, no runtime. Its eye target is one frame
// buffer of the window's size (multisampled while config "MSAA" is set) that is blitted onto the window.

#include <list>

#include "QV/QVFBO.h"
#include "QV/VR/QVVR.h"

namespace QV
{

class TS_API NullVR : public VR
{
public:
    // The vertical half-angle tangent; the horizontal one is scaled by the window's aspect.
    static constexpr float k_tanHalfFov = 0.83849674f;

    NullVR() = default;
    ~NullVR() override;

    bool Init(int32_t width, int32_t height) override;
    bool IsReady() override { return true; }
    int32_t CreateEyeBuffers() override;
    void GetEyeDescription(int32_t eye, VREyeDescription& out) override;
    void BlitEyeToWindow(int32_t eye) override;
    void BlitEyeToWindowMultisample(int32_t eye, int32_t factor) override;
    uint32_t GetEyeDepthTexture(int32_t eye) override;
    void SetScreenBufferSizes(const ScreenBufferSizes& sizes) override;
    void ApplyMSAASetting() override;
    int32_t GetEyeCount() override { return 1; }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float) override {}
    void Submit(const ScreenBufferSizes&) override {}
    void PollEvents(VRControllerListener*) override {}
    std::list<IControllerPtr>& GetControllers() override { return m_controllers; }
    bool IsMultisampled() override;
    void BindEyeFramebuffer() override;
    int32_t GetDeviceType() override { return k_deviceDesktop; }

    const ScreenBufferSizes& GetScreenBufferSizes() const { return m_sizes; }
    const FBO& GetEyeTarget() const { return m_target; }

private:
    void Blit();

    FBO m_target;
    bool m_created = false;
    bool m_multisampled = false;
    ScreenBufferSizes m_sizes;
    std::list<IControllerPtr> m_controllers;
};

} // namespace QV
