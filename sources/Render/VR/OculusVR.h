#pragma once

// The Oculus-style headset: each eye drawn into the current image of its swap chain, one eye-field layer
// submitted per frame at most once per display refresh, the runtime's mirror blitted into the window, and the
// two hand controllers made and dropped as their tracking comes and goes, their button changes sent to the
// listener. It talks to its runtime only through Platform::IOculusRuntime.

#include <list>
#include <memory>
#include <vector>

#include "Platform/OculusRuntime.h"
#include "Render/VR/QVVR.h"

namespace QV
{

// The swap chain of one eye, with a depth-stencil texture and a frame buffer per image. A chain the runtime
// could not make is replaced by one image of our own, so the eye still draws somewhere other than the window.
class TS_API QVTextureBuffer
{
public:
    QVTextureBuffer(Platform::IOculusRuntime* session, int32_t width, int32_t height);
    ~QVTextureBuffer();
    QVTextureBuffer(const QVTextureBuffer&) = delete;
    QVTextureBuffer& operator=(const QVTextureBuffer&) = delete;

    // Binds the current image's frame buffer, sets the viewport and clears colour and depth.
    void SetAndClearRenderSurface();
    void Commit();
    glm::ivec2 GetSize() const { return glm::ivec2(m_width, m_height); }
    uint32_t GetDepthTexture() const;
    Platform::Oculus::SwapChain GetSwapChain() const { return m_chain; }

private:
    int32_t CurrentIndex() const;

    Platform::IOculusRuntime* m_session;
    Platform::Oculus::SwapChain m_chain = 0;
    std::vector<uint32_t> m_framebuffers;
    std::vector<uint32_t> m_depthTextures;
    uint32_t m_ownColor = 0;
    int32_t m_width, m_height;
};

class TS_API OculusController final : public VR::IController
{
public:
    static constexpr float k_gripThreshold = 0.3f;
    static constexpr float k_triggerThreshold = 0.1f;
    static constexpr int32_t k_hapticUnitsPerSecond = 100000;

    OculusController(const char* name, int32_t index, Platform::IOculusRuntime* session);

    // Vibrates while counter 0 is above zero, counting it down by dt x 100000; else stops the vibration.
    void Update(float dt) override;
    // (thumbstick x, y), (index trigger, 0), (hand trigger, 0) of this controller's hand.
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int32_t>& GetButtons() override;
    // Axes 0 to 4 (only axis 0 vibrates); another axis is refused with a log line.
    void SetAxisPulse(float value, int32_t axis) override;

    void SetPose(const Platform::Oculus::Pose& pose);
    void SetInputState(const Platform::Oculus::InputState& state) { m_input = state; }
    const std::vector<int32_t>& GetHapticCounters() const { return m_haptics; }
    // The device is gone: the controller no longer reaches the runtime.
    void Detach() { m_session = nullptr; }

private:
    int Hand() const { return m_secondary ? 1 : 0; }

    std::vector<glm::vec2> m_axes = std::vector<glm::vec2>(5, glm::vec2(0.0f));
    std::vector<int32_t> m_buttons = std::vector<int32_t>(6, 0);
    Platform::Oculus::InputState m_input;
    std::vector<int32_t> m_haptics = std::vector<int32_t>(5, 0);
    Platform::IOculusRuntime* m_session;
};

class TS_API OculusVR final : public VR
{
public:
    // A refresh period is never waited for longer than this, whatever the runtime's clock does.
    static constexpr double k_maxPacingSeconds = 0.1;

    explicit OculusVR(std::unique_ptr<Platform::IOculusRuntime> runtime);
    ~OculusVR() override;
    OculusVR(const OculusVR&) = delete;
    OculusVR& operator=(const OculusVR&) = delete;

    bool Init(int32_t width, int32_t height) override;
    // Init that also hands back the runtime's own text of a failure.
    bool InitWithError(int32_t width, int32_t height, std::string& error);
    bool IsReady() override;
    int32_t CreateEyeBuffers() override;
    void GetEyeDescription(int32_t eye, VREyeDescription& out) override;
    void BlitEyeToWindow(int32_t eye) override;
    uint32_t GetEyeDepthTexture(int32_t eye) override;
    void SetScreenBufferSizes(const ScreenBufferSizes&) override {}
    int32_t GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override;
    void Update(float dt) override;
    void Submit(const ScreenBufferSizes& window) override;
    void PollEvents(VRControllerListener* listener) override;
    std::list<IControllerPtr>& GetControllers() override { return m_devices; }
    bool IsMultisampled() override { return false; }
    void SetSplitEyeDisplay(bool split) override;
    bool GetSplitEyeDisplay() override { return m_splitEye; }
    int32_t GetDeviceType() override { return k_deviceOculus; }
    bool IsHeadsetWorn() override;
    bool HasButtonA() override { return true; }
    float GetEyeSeparation() override;

    // The runtime's y-up space to the room's z-up space.
    static glm::vec3 ToRoom(const Platform::Oculus::Vec3& p);
    static glm::mat4 ToRoom(const Platform::Oculus::Quat& q);

    const std::shared_ptr<OculusController>& GetLeftController() const { return m_left; }
    const std::shared_ptr<OculusController>& GetRightController() const { return m_right; }
    QVTextureBuffer* GetEyeBuffer(int32_t eye) const { return m_eyeBuffers[eye == 1 ? 1 : 0].get(); }
    glm::ivec2 GetMirrorSize() const { return glm::ivec2(m_mirrorWidth, m_mirrorHeight); }

private:
    void CreateMirrorTexture();
    void DestroyMirrorTexture();
    void UpdateControllers(uint32_t leftStatus, uint32_t rightStatus);

    std::unique_ptr<Platform::IOculusRuntime> m_runtime;
    std::unique_ptr<QVTextureBuffer> m_eyeBuffers[2];
    Platform::Oculus::MirrorTexture m_mirror = 0;
    uint32_t m_mirrorFramebuffer = 0;
    bool m_mirrorAttached = false;
    Platform::Oculus::EyeRenderDesc m_renderDesc[2];
    Platform::Oculus::Pose m_eyeOffsets[2];
    Platform::Oculus::Pose m_eyePoses[2];
    bool m_session = false;
    Platform::Oculus::HmdDesc m_hmd;
    int32_t m_mirrorWidth = 0, m_mirrorHeight = 0;
    double m_sensorSampleTime = 0.0;
    bool m_splitEye = false;
    std::list<IControllerPtr> m_devices;
    bool m_controllersChanged = false;
    std::shared_ptr<OculusController> m_left, m_right;
    double m_lastSubmitTime = 2.2250738585072014e-308;
    std::vector<int32_t> m_leftButtons, m_rightButtons;
    std::vector<int32_t> m_previousLeftButtons, m_previousRightButtons;
};

} // namespace QV
