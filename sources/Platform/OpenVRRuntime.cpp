/*
 * Answers OpenVR-style queries from tables held in the object: devices by index, device indices by
 * role, eye geometry and a queue of events. The constructor fills them with a headset and two
 * controllers, and Start and Stop only switch the session flags. Lookups go through find, so
 * asking about an unknown device gives a neutral answer and adds no entry to the tables.
 */
#include "Platform/OpenVRRuntime.h"

namespace Platform
{
bool NotAvailableOpenVRRuntime::Start(std::string& error)
{
    error = RuntimeNotAvailableText("OpenVR");
    return false;
}

// Only the last column, the translation, is written; the rest of the matrix keeps the defaults of
// Pose.
OpenVR::Pose SimulatedOpenVRRuntime::Translation(float x, float y, float z)
{
    OpenVR::Pose pose;
    pose.matrix[0][3] = x;
    pose.matrix[1][3] = y;
    pose.matrix[2][3] = z;
    pose.connected = true;
    pose.valid = true;
    return pose;
}

SimulatedOpenVRRuntime::SimulatedOpenVRRuntime()
{
    Device head;
    head.deviceClass = OpenVR::DeviceClass::HeadMounted;
    head.pose = Translation(0.0f, 1.6f, 0.0f);
    head.strings[OpenVR::StringProperty::ManufacturerName] = "Tessaly";
    head.strings[OpenVR::StringProperty::ModelNumber] = "Simulated headset";
    head.strings[OpenVR::StringProperty::RenderModelName] = "simulated_headset";
    devices[0] = head;
    // Indices 1 and 2 have to agree with the roles assigned after the loop: 1 is the left hand at
    // x -0.2, 2 the right at 0.2.
    for (uint32_t hand = 1; hand <= 2; ++hand)
    {
        Device controller;
        controller.deviceClass = OpenVR::DeviceClass::Controller;
        controller.pose = Translation(hand == 1 ? -0.2f : 0.2f, 1.2f, -0.3f);
        controller.strings[OpenVR::StringProperty::ManufacturerName] = "Tessaly";
        controller.strings[OpenVR::StringProperty::ModelNumber] = "Simulated controller";
        controller.strings[OpenVR::StringProperty::RenderModelName] =
            hand == 1 ? "simulated_controller_left" : "simulated_controller_right";
        // One bit mask per button, joined into the value that GetUint64Property returns.
        controller.supportedButtons = OpenVR::ButtonMask(OpenVR::k_buttonMenu) |
                                      OpenVR::ButtonMask(OpenVR::k_buttonGrip) | OpenVR::ButtonMask(OpenVR::k_buttonA) |
                                      OpenVR::ButtonMask(OpenVR::k_buttonAxis0) |
                                      OpenVR::ButtonMask(OpenVR::k_buttonAxis1);
        devices[hand] = controller;
    }
    roles[OpenVR::Role::LeftHand] = 1;
    roles[OpenVR::Role::RightHand] = 2;
    // Offsets are relative to the head, not the floor, hence no height; the eyes end up 0.064 m
    // apart.
    eyeToHead[0] = Translation(-0.032f, 0.0f, 0.0f);
    eyeToHead[1] = Translation(0.032f, 0.0f, 0.0f);
}

bool SimulatedOpenVRRuntime::Start(std::string& error)
{
    // A scripted failure returns before the session flags are touched.
    if (!startError.empty())
    {
        error = startError;
        return false;
    }
    m_running = true;
    // Stop clears this copy but not the setting, so the next Start picks the setting up again.
    m_compositor = compositor;
    return true;
}

void SimulatedOpenVRRuntime::Stop()
{
    m_running = false;
    m_compositor = false;
}

void SimulatedOpenVRRuntime::GetRecommendedRenderTargetSize(uint32_t& width, uint32_t& height)
{
    width = targetWidth;
    height = targetHeight;
}

OpenVR::Pose SimulatedOpenVRRuntime::GetEyeToHeadTransform(int32_t eye)
{
    return eye == 0 || eye == 1 ? eyeToHead[eye] : OpenVR::Pose();
}

void SimulatedOpenVRRuntime::GetProjectionRaw(int32_t eye, float& left, float& right, float& top, float& bottom)
{
    // The order in the array is left, right, top, bottom; an eye other than 0 or 1 gets four
    // zeros.
    const std::array<float, 4> raw = eye == 0 || eye == 1 ? projection[size_t(eye)] : std::array<float, 4>{};
    left = raw[0];
    right = raw[1];
    top = raw[2];
    bottom = raw[3];
}

// Returns at once despite its name; waitCount records how often it was called.
void SimulatedOpenVRRuntime::WaitGetPoses(OpenVR::Poses& poses)
{
    ++waitCount;
    // Reset first, so an index without a device does not keep a pose from the caller's previous
    // call.
    poses = {};
    // The map accepts any index, so those at or above k_maxDevices are skipped to stay within the
    // poses.
    for (const auto& [index, device] : devices)
        if (index < OpenVR::k_maxDevices)
            poses[index] = device.pose;
}

// Hands out the oldest event first; on false the caller's event is left unchanged.
bool SimulatedOpenVRRuntime::PollNextEvent(OpenVR::Event& event)
{
    if (events.empty())
        return false;
    event = events.front();
    events.pop_front();
    return true;
}

OpenVR::DeviceClass SimulatedOpenVRRuntime::GetTrackedDeviceClass(uint32_t device)
{
    const auto found = devices.find(device);
    return found == devices.end() ? OpenVR::DeviceClass::Invalid : found->second.deviceClass;
}

// A missing device and a missing property both give an empty string, so the result does not tell
// which was absent.
std::string SimulatedOpenVRRuntime::GetStringProperty(uint32_t device, OpenVR::StringProperty property)
{
    const auto found = devices.find(device);
    if (found == devices.end())
        return {};
    const auto value = found->second.strings.find(property);
    return value == found->second.strings.end() ? std::string() : value->second;
}

int32_t SimulatedOpenVRRuntime::GetInt32Property(uint32_t device, int32_t property)
{
    const auto found = devices.find(device);
    if (found == devices.end())
        return 0;
    const auto value = found->second.int32s.find(property);
    return value == found->second.int32s.end() ? 0 : value->second;
}

// The property asked for is ignored: every request gets the mask of supported buttons.
uint64_t SimulatedOpenVRRuntime::GetUint64Property(uint32_t device, OpenVR::Uint64Property)
{
    const auto found = devices.find(device);
    return found == devices.end() ? 0 : found->second.supportedButtons;
}

bool SimulatedOpenVRRuntime::GetControllerState(uint32_t device, OpenVR::ControllerState& state)
{
    const auto found = devices.find(device);
    if (found == devices.end())
    {
        // Cleared so that buttons from an earlier call do not still look pressed after a failure.
        state = {};
        return false;
    }
    state = found->second.state;
    return true;
}

int32_t SimulatedOpenVRRuntime::GetTrackedDeviceIndexForControllerRole(OpenVR::Role role)
{
    const auto found = roles.find(role);
    // A role without a device cannot answer 0, since that is the headset's index.
    return found == roles.end() ? OpenVR::k_invalidDevice : found->second;
}
} // namespace Platform
