#pragma once

// The layer under the OpenVR-style headset device: the calls the device makes of its runtime, in types of our
// own that carry only what the device reads. Production has no such runtime here and answers "not available";
// SimulatedOpenVRRuntime plays a scripted set of tracked devices for tests and headless runs.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Platform/VRRuntimes.h"

namespace Platform
{
namespace OpenVR
{
constexpr uint32_t k_maxDevices = 64;
constexpr int32_t k_invalidDevice = -1;
constexpr int32_t k_axisCount = 5;

// A pose as the runtime hands it: a 3 x 4 row-major matrix (rotation and translation, metres).
struct Pose
{
    float matrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    bool connected = false;
    bool valid = false;
};
using Poses = std::array<Pose, k_maxDevices>;

enum EventType : uint32_t
{
    k_deviceActivated = 100,
    k_deviceDeactivated = 101,
    k_deviceUpdated = 102,
    k_deviceRoleChanged = 108,
    k_buttonPress = 200,
    k_buttonUnpress = 201,
    k_buttonTouch = 202,
    k_buttonUntouch = 203,
};

struct Event
{
    uint32_t type = 0;
    int32_t device = k_invalidDevice;
    uint32_t button = 0;
};

// Button ids of the events and bits of the state masks.
enum ButtonId : uint32_t
{
    k_buttonMenu = 1,
    k_buttonGrip = 2,
    k_buttonA = 7,
    k_buttonAxis0 = 32,
    k_buttonAxis1 = 33,
    k_buttonAxis2 = 34,
    k_buttonProximity = 31,
};
constexpr uint64_t ButtonMask(uint32_t id) { return uint64_t(1) << id; }

struct ControllerState
{
    uint64_t pressed = 0;
    uint64_t touched = 0;
    std::array<std::array<float, 2>, k_axisCount> axes{};
};

enum class DeviceClass : int32_t { Invalid = 0, HeadMounted = 1, Controller = 2, Tracker = 3, TrackingReference = 4 };
enum class Role : int32_t { LeftHand = 1, RightHand = 2 };
enum class Universe : int32_t { Seated = 0, Standing = 1, Raw = 2 };
enum class StringProperty : int32_t { ManufacturerName, ModelNumber, RenderModelName };
enum class Uint64Property : int32_t { SupportedButtons };
} // namespace OpenVR

class TS_API IOpenVRRuntime : public IVRRuntime
{
public:
    // After a successful Start: whether the compositor (submission, poses, tracking space) is there.
    virtual bool HasCompositor() = 0;
    virtual void GetRecommendedRenderTargetSize(uint32_t& width, uint32_t& height) = 0;
    // The eye's pose relative to the head (0 left, 1 right).
    virtual OpenVR::Pose GetEyeToHeadTransform(int32_t eye) = 0;
    // The eye's frustum at unit distance: left and top are negative in the runtime's convention.
    virtual void GetProjectionRaw(int32_t eye, float& left, float& right, float& top, float& bottom) = 0;
    // Blocks until the runtime wants the next frame; fills the poses of every device index.
    virtual void WaitGetPoses(OpenVR::Poses& poses) = 0;
    virtual void SubmitEye(int32_t eye, uint32_t glTexture) = 0;
    virtual OpenVR::Universe GetTrackingSpace() = 0;
    virtual bool PollNextEvent(OpenVR::Event& event) = 0;
    virtual OpenVR::DeviceClass GetTrackedDeviceClass(uint32_t device) = 0;
    // Empty when the device or the property is unknown.
    virtual std::string GetStringProperty(uint32_t device, OpenVR::StringProperty property) = 0;
    // 0 when unknown.
    virtual int32_t GetInt32Property(uint32_t device, int32_t property) = 0;
    virtual uint64_t GetUint64Property(uint32_t device, OpenVR::Uint64Property property) = 0;
    // False (and a zero state) when the device has no controller state.
    virtual bool GetControllerState(uint32_t device, OpenVR::ControllerState& state) = 0;
    virtual void TriggerHapticPulse(uint32_t device, int32_t axis, uint16_t microseconds) = 0;
    // k_invalidDevice when no device has that role.
    virtual int32_t GetTrackedDeviceIndexForControllerRole(OpenVR::Role role) = 0;
};

class TS_API NotAvailableOpenVRRuntime final : public IOpenVRRuntime
{
public:
    const char* GetName() const override { return "OpenVR"; }
    bool Start(std::string& error) override;
    void Stop() override {}
    bool IsRunning() const override { return false; }
    bool HasCompositor() override { return false; }
    void GetRecommendedRenderTargetSize(uint32_t& width, uint32_t& height) override { width = height = 0; }
    OpenVR::Pose GetEyeToHeadTransform(int32_t) override { return {}; }
    void GetProjectionRaw(int32_t, float& l, float& r, float& t, float& b) override { l = r = t = b = 0.0f; }
    void WaitGetPoses(OpenVR::Poses& poses) override { poses = {}; }
    void SubmitEye(int32_t, uint32_t) override {}
    OpenVR::Universe GetTrackingSpace() override { return OpenVR::Universe::Seated; }
    bool PollNextEvent(OpenVR::Event&) override { return false; }
    OpenVR::DeviceClass GetTrackedDeviceClass(uint32_t) override { return OpenVR::DeviceClass::Invalid; }
    std::string GetStringProperty(uint32_t, OpenVR::StringProperty) override { return {}; }
    int32_t GetInt32Property(uint32_t, int32_t) override { return 0; }
    uint64_t GetUint64Property(uint32_t, OpenVR::Uint64Property) override { return 0; }
    bool GetControllerState(uint32_t, OpenVR::ControllerState& state) override
    {
        state = {};
        return false;
    }
    void TriggerHapticPulse(uint32_t, int32_t, uint16_t) override {}
    int32_t GetTrackedDeviceIndexForControllerRole(OpenVR::Role) override { return OpenVR::k_invalidDevice; }
};

// A scripted runtime: the test (or a headless run) sets up devices, poses, roles, states and events; the
// runtime records what the device submits and pulses. By default it holds a headset at index 0 (manufacturer
// "Tessaly", 1.6 m above the floor of the runtime's y-up space) and two hand controllers at 1 (left) and 2
// (right), with eyes 0.064 m apart and 64 x 64 targets, so that a headless run has something to show.
class TS_API SimulatedOpenVRRuntime final : public IOpenVRRuntime
{
public:
    struct Device
    {
        OpenVR::DeviceClass deviceClass = OpenVR::DeviceClass::Invalid;
        OpenVR::Pose pose;
        std::map<OpenVR::StringProperty, std::string> strings;
        std::map<int32_t, int32_t> int32s;
        uint64_t supportedButtons = 0;
        OpenVR::ControllerState state;
    };
    struct Pulse
    {
        uint32_t device = 0;
        int32_t axis = 0;
        uint16_t microseconds = 0;
    };
    struct Submission
    {
        int32_t eye = 0;
        uint32_t texture = 0;
    };

    SimulatedOpenVRRuntime();

    const char* GetName() const override { return "OpenVR"; }
    bool Start(std::string& error) override;
    void Stop() override;
    bool IsRunning() const override { return m_running; }
    bool HasCompositor() override { return m_running && m_compositor; }
    void GetRecommendedRenderTargetSize(uint32_t& width, uint32_t& height) override;
    OpenVR::Pose GetEyeToHeadTransform(int32_t eye) override;
    void GetProjectionRaw(int32_t eye, float& left, float& right, float& top, float& bottom) override;
    void WaitGetPoses(OpenVR::Poses& poses) override;
    void SubmitEye(int32_t eye, uint32_t glTexture) override { submissions.push_back({eye, glTexture}); }
    OpenVR::Universe GetTrackingSpace() override { return universe; }
    bool PollNextEvent(OpenVR::Event& event) override;
    OpenVR::DeviceClass GetTrackedDeviceClass(uint32_t device) override;
    std::string GetStringProperty(uint32_t device, OpenVR::StringProperty property) override;
    int32_t GetInt32Property(uint32_t device, int32_t property) override;
    uint64_t GetUint64Property(uint32_t device, OpenVR::Uint64Property property) override;
    bool GetControllerState(uint32_t device, OpenVR::ControllerState& state) override;
    void TriggerHapticPulse(uint32_t device, int32_t axis, uint16_t microseconds) override
    {
        pulses.push_back({device, axis, microseconds});
    }
    int32_t GetTrackedDeviceIndexForControllerRole(OpenVR::Role role) override;

    // A pose of pure translation (runtime space, metres), connected and valid.
    static OpenVR::Pose Translation(float x, float y, float z);

    // The script. Indices at or past k_maxDevices are ignored by the runtime.
    std::string startError;
    bool compositor = true;
    std::map<uint32_t, Device> devices;
    std::map<OpenVR::Role, int32_t> roles;
    std::deque<OpenVR::Event> events;
    uint32_t targetWidth = 64;
    uint32_t targetHeight = 64;
    OpenVR::Pose eyeToHead[2];
    // left, right, top, bottom of each eye.
    std::array<std::array<float, 4>, 2> projection{{{-1.0f, 1.0f, -1.0f, 1.0f}, {-1.0f, 1.0f, -1.0f, 1.0f}}};
    OpenVR::Universe universe = OpenVR::Universe::Seated;

    // The record.
    std::vector<Submission> submissions;
    std::vector<Pulse> pulses;
    int waitCount = 0;

private:
    bool m_running = false;
    bool m_compositor = false;
};
} // namespace Platform
