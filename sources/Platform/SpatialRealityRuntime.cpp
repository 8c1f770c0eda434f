#include "Platform/SpatialRealityRuntime.h"

#include <algorithm>

namespace Platform
{
bool NotAvailableSpatialRealityRuntime::Start(std::string& error)
{
    error = RuntimeNotAvailableText("SpatialReality");
    return false;
}

SimulatedSpatialRealityRuntime::SimulatedSpatialRealityRuntime()
{
    SpatialReality::DeviceRecord panel;
    panel.productId = "TSR-2";
    panel.right = 3840;
    panel.bottom = 2160;
    devices.push_back(panel);
    // Runtime display space: x to the right, y up, z towards the viewer.
    poses[SpatialReality::k_poseLeftEye].position = {-0.032f, 0.3f, 0.6f};
    poses[SpatialReality::k_poseRightEye].position = {0.032f, 0.3f, 0.6f};
    poses[SpatialReality::k_poseHead].position = {0.0f, 0.3f, 0.6f};
    projections[SpatialReality::k_poseHead] = {-0.28f, 0.28f, 0.2f, -0.2f};
    projections[SpatialReality::k_poseLeftEye] = {-0.24f, 0.32f, 0.2f, -0.2f};
    projections[SpatialReality::k_poseRightEye] = {-0.32f, 0.24f, 0.2f, -0.2f};
}

int32_t SimulatedSpatialRealityRuntime::Answer(const std::string& call)
{
    calls.push_back(call);
    const std::string name = call.substr(0, call.find(' '));
    return std::find(failing.begin(), failing.end(), name) != failing.end() ? SpatialReality::k_failed
                                                                           : SpatialReality::k_ok;
}

bool SimulatedSpatialRealityRuntime::Start(std::string& error)
{
    calls.push_back("Start");
    if (!startError.empty())
    {
        error = startError;
        return false;
    }
    running = true;
    return true;
}

int32_t SimulatedSpatialRealityRuntime::EnumerateDevices(int32_t maximum,
                                                         std::vector<SpatialReality::DeviceRecord>& out)
{
    const int32_t result = Answer("EnumerateDevices " + std::to_string(maximum));
    out.clear();
    if (result != SpatialReality::k_ok)
        return result;
    for (const auto& device : devices)
        if (int32_t(out.size()) < maximum)
            out.push_back(device);
    return out.empty() ? SpatialReality::k_failed : SpatialReality::k_ok;
}

int32_t SimulatedSpatialRealityRuntime::CreateSession(const SpatialReality::DeviceRecord& device,
                                                      bool enableCallbacks, bool debug,
                                                      SpatialReality::Session& out)
{
    const int32_t result = Answer("CreateSession " + device.productId + " " + std::to_string(int(enableCallbacks)) +
                                  " " + std::to_string(int(debug)));
    if (result == SpatialReality::k_ok)
        out = session = 7;
    return result;
}

int32_t SimulatedSpatialRealityRuntime::BeginSession(SpatialReality::Session)
{
    return Answer("BeginSession");
}

int32_t SimulatedSpatialRealityRuntime::EndSession(SpatialReality::Session)
{
    return Answer("EndSession");
}

int32_t SimulatedSpatialRealityRuntime::DestroySession(SpatialReality::Session)
{
    const int32_t result = Answer("DestroySession");
    session = 0;
    return result;
}

int32_t SimulatedSpatialRealityRuntime::GetSessionState(SpatialReality::Session, int32_t& state)
{
    // Not recorded: the device polls it in a loop.
    const bool fails = std::find(failing.begin(), failing.end(), "GetSessionState") != failing.end();
    if (fails)
        return SpatialReality::k_failed;
    if (onStateQuery)
        onStateQuery();
    state = stateAfterBegin;
    return SpatialReality::k_ok;
}

int32_t SimulatedSpatialRealityRuntime::GetDisplaySpec(SpatialReality::Session, SpatialReality::DisplaySpec& out)
{
    const int32_t result = Answer("GetDisplaySpec");
    if (result == SpatialReality::k_ok)
        out = spec;
    return result;
}

int32_t SimulatedSpatialRealityRuntime::SetLensShiftEnabled(SpatialReality::Session, bool on)
{
    return Answer("SetLensShiftEnabled " + std::to_string(int(on)));
}

int32_t SimulatedSpatialRealityRuntime::GetPerformancePriorityEnabled(SpatialReality::Session, bool& on)
{
    const int32_t result = Answer("GetPerformancePriorityEnabled");
    if (result == SpatialReality::k_ok)
        on = performancePriority;
    return result;
}

int32_t SimulatedSpatialRealityRuntime::SetForce90Degree(SpatialReality::Session, bool on)
{
    return Answer("SetForce90Degree " + std::to_string(int(on)));
}

int32_t SimulatedSpatialRealityRuntime::EnableStereo(SpatialReality::Session, bool on)
{
    const int32_t result = Answer("EnableStereo " + std::to_string(int(on)));
    if (result == SpatialReality::k_ok)
        stereo = on;
    return result;
}

int32_t SimulatedSpatialRealityRuntime::UpdateTrackingResultCache(SpatialReality::Session)
{
    // Not recorded: once a frame.
    return SpatialReality::k_ok;
}

int32_t SimulatedSpatialRealityRuntime::GetCachedPose(SpatialReality::Session, int32_t poseId,
                                                      SpatialReality::Pose& pose, bool& valid)
{
    if (poseId < 0 || poseId > 2)
    {
        valid = false;
        return SpatialReality::k_failed;
    }
    pose = poses[size_t(poseId)];
    valid = posesValid[size_t(poseId)];
    return SpatialReality::k_ok;
}

int32_t SimulatedSpatialRealityRuntime::GetProjection(SpatialReality::Session, int32_t poseId,
                                                      std::array<float, 4>& angles)
{
    if (poseId < 0 || poseId > 2)
        return SpatialReality::k_failed;
    angles = projections[size_t(poseId)];
    const bool fails =
        std::find(failing.begin(), failing.end(), "GetProjection" + std::to_string(poseId)) != failing.end();
    return fails ? SpatialReality::k_failed + poseId : SpatialReality::k_ok;
}
} // namespace Platform
