#pragma once

// The OpenVR-style headset: each eye drawn into its own 4-sample target and resolved, both eyes handed to the
// compositor and mirrored into the window; one object per tracked device index, the runtime's button events
// turned into listener events. It talks to its runtime only through Platform::IOpenVRRuntime.

#include <array>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Platform/OpenVRRuntime.h"
#include "Render/VR/QVVR.h"

namespace QV
{

class TS_API ViveController final : public VR::IController
{
public:
    // The two mixed-reality controller models whose buttons and axes are laid out differently.
    static bool IsMixedRealityModel(const std::string& model);

    ViveController(Platform::IOpenVRRuntime* runtime, uint32_t device, const std::string& name, bool mixedReality);

    // Sends what is pending of each axis's pulse, at most 3999 microseconds a frame.
    void Update(float dt) override;
    // From the runtime's state unless frozen; frozen, the last values.
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int32_t>& GetButtons() override;
    // Axes 0 to 4; another axis is refused with a log line.
    void SetAxisPulse(float milliseconds, int32_t axis) override;

    bool IsMixedReality() const { return m_mixedReality; }
    // The device is gone: keep answering with the last buttons and axes, never ask the runtime again.
    void Freeze();
    bool IsFrozen() const { return m_frozen; }

private:
    std::vector<int32_t> m_buttons = std::vector<int32_t>(6, 0);
    Platform::IOpenVRRuntime* m_runtime;
    bool m_frozen = false;
    bool m_mixedReality;
    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_pulses = std::vector<int32_t>(5, 0);
};

class TS_API ViveVR final : public VR
{
public:
    static constexpr int32_t k_headsetProperty = 10100;
    static constexpr float k_debounceSeconds = 0.2f;
    static constexpr int32_t k_maxPulseMicroseconds = 3999;

    explicit ViveVR(std::unique_ptr<Platform::IOpenVRRuntime> runtime);
    ~ViveVR() override;
    ViveVR(const ViveVR&) = delete;
    ViveVR& operator=(const ViveVR&) = delete;

    bool Init(int32_t width, int32_t height) override;
    // Init that also hands back the runtime's own text of a failure.
    bool InitWithError(std::string& error);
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
    std::list<IControllerPtr>& GetControllers() override { return m_controllers; }
    int32_t GetTrackingSpace() override;
    bool IsMultisampled() override { return true; }
    void SetSplitEyeDisplay(bool split) override { m_splitEye = split; }
    bool GetSplitEyeDisplay() override { return m_splitEye; }
    int32_t GetDeviceType() override { return m_deviceType; }
    std::string GetControllerModel(bool second) override;
    bool IsHeadsetWorn() override;
    bool GetHeadsetFlag() override { return m_headsetFlag; }
    bool GetPreviousHeadsetFlag() override { return m_previousHeadsetFlag; }
    bool HasButtonA() override;
    float GetEyeSeparation() override { return m_eyeSeparation; }
    std::string GetDeviceModel(uint32_t device);

    // The runtime's pose turned into room space (z up).
    static glm::mat4 ToRoom(const Platform::OpenVR::Pose& pose);
    // The listener's button index of an event's button id.
    static IController::Button MapButton(uint32_t id, bool mixedReality);

    // What the last Submit mirrored: per eye the window rectangle (x0, y0, x1, y1), zero when not mirrored.
    const std::array<glm::ivec4, 2>& GetLastMirrorRectangles() const { return m_lastMirror; }
    // The eye's resolved picture (GL texture), what the compositor gets.
    uint32_t GetResolveTexture(int32_t eye) const;
    const std::shared_ptr<ControllerSmoother>& GetTrackedObject(uint32_t device) const;

private:
    struct EyeTarget
    {
        uint32_t depth = 0, render = 0, renderFramebuffer = 0, resolve = 0, resolveFramebuffer = 0;
    };
    void DeleteEyeTargets();
    void RunDeviceTable();
    void Rescan(VRControllerListener* listener);
    void HandleEvent(const Platform::OpenVR::Event& event, VRControllerListener* listener);
    IControllerPtr ObjectAt(int32_t index) const;

    std::unique_ptr<Platform::IOpenVRRuntime> m_runtime;
    int32_t m_deviceType = 0;
    float m_eyeSeparation = 0.063f;
    bool m_splitEye = true;
    float m_debounce = 0.0f;
    bool m_started = false;
    bool m_compositor = false;
    EyeTarget m_eyes[2];
    uint32_t m_width = 0, m_height = 0;
    Platform::OpenVR::Poses m_poses{};
    std::vector<std::shared_ptr<ControllerSmoother>> m_tracked =
        std::vector<std::shared_ptr<ControllerSmoother>>(Platform::OpenVR::k_maxDevices);
    // The hand controllers among the tracked objects; the head and the tracking references live only in their
    // slots (the list's type holds controllers).
    std::list<IControllerPtr> m_controllers;
    bool m_rescanPending = false;
    bool m_headsetFlag = false;
    bool m_previousHeadsetFlag = false;
    IControllerPtr m_primary, m_secondary;
    int32_t m_primaryIndex = -1, m_secondaryIndex = -1;
    bool m_touchpadPressed = false;
    std::array<glm::ivec4, 2> m_lastMirror{};
};

} // namespace QV
