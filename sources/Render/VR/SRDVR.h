#pragma once

// The spatial-reality display: a desk panel that tracks the viewer's face and shows each eye its own picture.
// Both eyes are drawn side by side into one target that Submit copies into the window, which sits full screen
// over the panel's monitor. Eye positions come from the panel's face tracking or, while a camera tracker runs,
// from that tracker; hand input comes from up to two tracked styluses (SRDStylusController). The device talks to
// the panel only through Platform::ISpatialRealityRuntime and to the trackers only through
// Platform::IStylusTracking; the window calls reach the device choice through SRDWindowHooks.

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Platform/SpatialRealityRuntime.h"
#include "Platform/StylusTracking.h"
#include "Render/GL/QVFBO.h"
#include "Render/VR/QVVR.h"

namespace QV
{

// What the device asks of the window it shows in (the device choice fills these; an empty one does nothing).
struct SRDWindowHooks
{
    std::function<bool()> getFullscreen;
    std::function<void(bool)> setFullscreen;
    std::function<void(int32_t x, int32_t y, int32_t width, int32_t height)> moveWindow;
};

class TS_API SRDStylusController final : public VR::IController
{
public:
    // Rotation modes of the emulated axis.
    enum RotationMode : int32_t { Still = 0, Increasing = 1, Decreasing = 2 };
    static constexpr float k_axisSpeed = 5.0f; // radians a second
    static constexpr int32_t k_buttonCount = 6;

    SRDStylusController(const std::string& name, Platform::Tracking::Node node);

    // Turns the emulated axis and publishes it as axis 0 of the shared axes.
    void Update(float dt) override;
    const std::vector<glm::vec2>& GetAxes() override;
    // Entry 4 from the input pin (2 while the pin is low) when one is set; the others as SetButtonState left them.
    const std::vector<int32_t>& GetButtons() override;
    // Button 3: value 1 turns the axis down, 2 up, anything else stops it. Buttons 0 to 5 store the value.
    void SetButtonState(int32_t button, int32_t value) override;
    // No tilt: the stored rotation and position themselves.
    glm::mat4 GetPointerTransform() override { return m_transform; }
    glm::vec3 GetPointerOrigin() override { return m_position; }

    void SetInputPin(std::shared_ptr<Platform::Tracking::IInputPin> pin);
    float GetAxisAngle() const { return m_axisAngle; }
    int32_t GetRotationMode() const { return m_rotationMode; }
    // The axes every stylus shares, back to zero (a fresh device).
    static void ResetSharedAxes();

private:
    bool m_pinActive = false;
    std::shared_ptr<Platform::Tracking::IInputPin> m_inputPin;
    std::vector<int32_t> m_buttons = std::vector<int32_t>(k_buttonCount, 0);
    float m_axisAngle = 0.0f;
    int32_t m_rotationMode = Still;
};

class TS_API SRDVR final : public VR
{
public:
    using Node = Platform::Tracking::Node;
    static constexpr const char* k_productId = "TSR-2";
    static constexpr int32_t k_maxDevices = 3;
    static constexpr double k_runningTimeoutSeconds = 5.0;
    static constexpr float k_extrapolationSeconds = 0.03f;
    static constexpr float k_trackerHeight = -0.01775f + 0.1664f;
    // Hardware names and tags of the tracking network that the node finders filter on.
    static constexpr const char* k_radioSocket = "HmdRadioSocket";
    static constexpr const char* k_stylusHardware = "StylusAlpha";
    static constexpr const char* k_monoRenderingTag = "MonoRenderingTracker";

    SRDVR(std::unique_ptr<Platform::ISpatialRealityRuntime> runtime,
          std::unique_ptr<Platform::IStylusTracking> tracking, SRDWindowHooks window = {});
    ~SRDVR() override;
    SRDVR(const SRDVR&) = delete;
    SRDVR& operator=(const SRDVR&) = delete;

    // InitRuntime, then InitTracking (whose result does not count).
    bool Init(int32_t width, int32_t height) override;
    bool InitRuntime();
    bool InitTracking();
    bool IsReady() override;
    int32_t CreateEyeBuffers() override;
    void GetEyeDescription(int32_t eye, VREyeDescription& out) override;
    void BlitEyeToWindow(int32_t) override {}
    void BlitEyeToWindowMultisample(int32_t, int32_t) override {}
    uint32_t GetEyeDepthTexture(int32_t eye) override;
    void SetScreenBufferSizes(const ScreenBufferSizes&) override {}
    void ApplyMSAASetting() override {}
    int32_t GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override;
    void Update(float dt) override;
    void Submit(const ScreenBufferSizes& window) override;
    void PollEvents(VRControllerListener* listener) override;
    std::list<IControllerPtr>& GetControllers() override { return m_reportedControllers; }
    int32_t GetTrackingSpace() override { return 1; }
    bool IsMultisampled() override;
    void BindEyeFramebuffer() override {}
    int32_t GetDeviceType() override { return k_deviceSpatialReality; }
    float GetDisplayPanelHeight() override;
    float GetDisplayPanelDepth() override { return m_panelDepth; }
    float GetDisplayPanelWidth() override { return m_panelWidth; }
    glm::ivec2 GetDisplayResolution() override { return m_displayResolution; }

    void UpdateTracking(float dt);
    // Each the first idle node that its task kind supports and its filter lets through; 0 for none.
    Node getStylusTrackingNode();
    Node getStylusButtonNode();
    Node getCameraTrackingNode();
    // A tracker's rotation (x, y, z, w) turned into the room's stylus orientation.
    static glm::mat4 StylusRotation(const std::array<float, 4>& q);
    // The panel's eye orientation A * R(q) * G.
    static glm::mat4 EyeOrientation(const std::array<float, 4>& q);

    bool IsCameraTracked();
    const std::shared_ptr<SRDStylusController>& GetRightStylus() const { return m_right.stylus; }
    const std::shared_ptr<SRDStylusController>& GetLeftStylus() const { return m_left.stylus; }
    glm::vec2 GetRenderSize() const { return glm::vec2(m_renderWidth, m_renderHeight); }
    const FBO& GetRenderTarget() const { return m_target; }

private:
    struct StylusSide
    {
        std::shared_ptr<SRDStylusController> stylus;
        std::vector<int32_t> previousButtons;
        std::shared_ptr<Platform::Tracking::IInputPin> inputPin;
        std::shared_ptr<Platform::Tracking::IHardwareExtensionTask> buttonTask;
        std::shared_ptr<Platform::Tracking::IPoseTask> trackingTask;
        Platform::Tracking::TrackerState state;
    };
    Node FindNode(Platform::Tracking::TaskKind kind, const char* finder,
                  const std::function<bool(Node)>& skip);
    // Steps of UpdateTracking; false ends the call.
    bool UpdateEnvironment();
    void UpdateStylus(StylusSide& side, bool right);
    void UpdateStylusButton(StylusSide& side);
    bool UpdateCamera();
    void PollStylus(StylusSide& side, StylusSide& other, VRControllerListener* listener);
    std::string NodeProperty(Node node, const std::string& key, bool& ok);
    void ReleaseTracking();

    std::unique_ptr<Platform::ISpatialRealityRuntime> m_runtime;
    std::unique_ptr<Platform::IStylusTracking> m_tracking;
    SRDWindowHooks m_window;
    FBO m_target;
    Platform::SpatialReality::Session m_session = 0;
    Platform::SpatialReality::DisplaySpec m_spec;
    glm::ivec2 m_displayResolution{0};
    std::array<Platform::SpatialReality::Pose, 2> m_eyePoses;
    std::array<std::array<float, 4>, 2> m_eyeProjections{};
    float m_panelWidth = 0.0f;
    float m_panelHeight = 0.0f;
    float m_panelDepth = 0.0f;
    float m_panelVertical = 0.0f;
    float m_renderWidth = 0.0f;
    float m_renderHeight = 0.0f;
    std::array<glm::vec3, 2> m_eyePositions{glm::vec3(0.0f), glm::vec3(0.0f)};
    bool m_controllersChanged = false;
    bool m_performancePriority = false;

    // Tracking.
    bool m_networkCreated = false;
    bool m_hardwareConstructor = false;
    uint32_t m_lastUpdateId = 0;
    std::shared_ptr<Platform::Tracking::IEnvironmentTask> m_environmentTask;
    bool m_environment = false;
    Platform::Tracking::Placement m_placement;
    std::list<IControllerPtr> m_reportedControllers;
    StylusSide m_left, m_right;
    std::shared_ptr<Platform::Tracking::IPoseTask> m_cameraTask;
    Platform::Tracking::TrackerState m_cameraState;
};

} // namespace QV
