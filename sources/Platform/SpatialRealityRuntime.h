#pragma once

// The layer under the spatial-reality display device: the calls the device makes of the panel's runtime, in types
// of our own that carry only what the device reads. Start loads the runtime. Every other call answers 0 for
// success and another value for a failure, as the runtime does. Production has no such runtime here and answers
// "not available"; SimulatedSpatialRealityRuntime plays one scripted panel for tests and headless runs.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/VRRuntimes.h"

namespace Platform
{
namespace SpatialReality
{
using Session = uint64_t; // 0: none
constexpr int32_t k_ok = 0;
constexpr int32_t k_failed = 1;
constexpr int32_t k_runningState = 8;

struct DeviceRecord
{
    std::string productId;
    // The monitor rectangle that shows the panel, in desktop pixels.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct DisplaySpec
{
    float widthMetres = 0.3442176f;
    float heightMetres = 0.1936224f;
    int32_t widthPixels = 3840;
    int32_t heightPixels = 2160;
    int64_t pixelCount = 8294400;
    float tiltRadians = 0.785398f;
};

// An eye pose in the runtime's display space: quaternion (x, y, z, w), then position in metres.
struct Pose
{
    std::array<float, 4> orientation{0.0f, 0.0f, 0.0f, 1.0f};
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
};

// Pose ids of GetCachedPose and GetProjection.
enum PoseId : int32_t { k_poseHead = 0, k_poseLeftEye = 1, k_poseRightEye = 2 };
} // namespace SpatialReality

class TS_API ISpatialRealityRuntime : public IVRRuntime
{
public:
    // Up to `maximum` connected panels.
    virtual int32_t EnumerateDevices(int32_t maximum, std::vector<SpatialReality::DeviceRecord>& devices) = 0;
    virtual int32_t CreateSession(const SpatialReality::DeviceRecord& device, bool enableCallbacks, bool debug,
                                  SpatialReality::Session& session) = 0;
    virtual int32_t BeginSession(SpatialReality::Session session) = 0;
    virtual int32_t EndSession(SpatialReality::Session session) = 0;
    virtual int32_t DestroySession(SpatialReality::Session session) = 0;
    virtual int32_t GetSessionState(SpatialReality::Session session, int32_t& state) = 0;
    virtual int32_t GetDisplaySpec(SpatialReality::Session session, SpatialReality::DisplaySpec& spec) = 0;
    virtual int32_t SetLensShiftEnabled(SpatialReality::Session session, bool on) = 0;
    virtual int32_t GetPerformancePriorityEnabled(SpatialReality::Session session, bool& on) = 0;
    virtual int32_t SetForce90Degree(SpatialReality::Session session, bool on) = 0;
    virtual int32_t EnableStereo(SpatialReality::Session session, bool on) = 0;
    virtual int32_t UpdateTrackingResultCache(SpatialReality::Session session) = 0;
    virtual int32_t GetCachedPose(SpatialReality::Session session, int32_t poseId, SpatialReality::Pose& pose,
                                  bool& valid) = 0;
    // Left, right, top and bottom angles of the eye's frustum, radians, signed.
    virtual int32_t GetProjection(SpatialReality::Session session, int32_t poseId,
                                  std::array<float, 4>& angles) = 0;
};

class TS_API NotAvailableSpatialRealityRuntime final : public ISpatialRealityRuntime
{
public:
    const char* GetName() const override { return "SpatialReality"; }
    bool Start(std::string& error) override;
    void Stop() override {}
    bool IsRunning() const override { return false; }
    int32_t EnumerateDevices(int32_t, std::vector<SpatialReality::DeviceRecord>&) override
    {
        return SpatialReality::k_failed;
    }
    int32_t CreateSession(const SpatialReality::DeviceRecord&, bool, bool, SpatialReality::Session&) override
    {
        return SpatialReality::k_failed;
    }
    int32_t BeginSession(SpatialReality::Session) override { return SpatialReality::k_failed; }
    int32_t EndSession(SpatialReality::Session) override { return SpatialReality::k_failed; }
    int32_t DestroySession(SpatialReality::Session) override { return SpatialReality::k_failed; }
    int32_t GetSessionState(SpatialReality::Session, int32_t&) override { return SpatialReality::k_failed; }
    int32_t GetDisplaySpec(SpatialReality::Session, SpatialReality::DisplaySpec&) override
    {
        return SpatialReality::k_failed;
    }
    int32_t SetLensShiftEnabled(SpatialReality::Session, bool) override { return SpatialReality::k_failed; }
    int32_t GetPerformancePriorityEnabled(SpatialReality::Session, bool&) override
    {
        return SpatialReality::k_failed;
    }
    int32_t SetForce90Degree(SpatialReality::Session, bool) override { return SpatialReality::k_failed; }
    int32_t EnableStereo(SpatialReality::Session, bool) override { return SpatialReality::k_failed; }
    int32_t UpdateTrackingResultCache(SpatialReality::Session) override { return SpatialReality::k_failed; }
    int32_t GetCachedPose(SpatialReality::Session, int32_t, SpatialReality::Pose&, bool& valid) override
    {
        valid = false;
        return SpatialReality::k_failed;
    }
    int32_t GetProjection(SpatialReality::Session, int32_t, std::array<float, 4>&) override
    {
        return SpatialReality::k_failed;
    }
};

// One scripted panel. By default it starts, lists one "TSR-2" on a 3840 x 2160 monitor at (0, 0), runs its
// session from the first state query, answers the default spec and eyes 3.2 cm either side of the centre 0.6 m in
// front of the panel. Each call is recorded by name ("EnableStereo 1"); `failing` makes a call by that name answer
// k_failed.
class TS_API SimulatedSpatialRealityRuntime final : public ISpatialRealityRuntime
{
public:
    SimulatedSpatialRealityRuntime();

    const char* GetName() const override { return "SpatialReality"; }
    bool Start(std::string& error) override;
    void Stop() override { running = false; }
    bool IsRunning() const override { return running; }
    int32_t EnumerateDevices(int32_t maximum, std::vector<SpatialReality::DeviceRecord>& out) override;
    int32_t CreateSession(const SpatialReality::DeviceRecord& device, bool enableCallbacks, bool debug,
                          SpatialReality::Session& session) override;
    int32_t BeginSession(SpatialReality::Session session) override;
    int32_t EndSession(SpatialReality::Session session) override;
    int32_t DestroySession(SpatialReality::Session session) override;
    int32_t GetSessionState(SpatialReality::Session session, int32_t& state) override;
    int32_t GetDisplaySpec(SpatialReality::Session session, SpatialReality::DisplaySpec& out) override;
    int32_t SetLensShiftEnabled(SpatialReality::Session session, bool on) override;
    int32_t GetPerformancePriorityEnabled(SpatialReality::Session session, bool& on) override;
    int32_t SetForce90Degree(SpatialReality::Session session, bool on) override;
    int32_t EnableStereo(SpatialReality::Session session, bool on) override;
    int32_t UpdateTrackingResultCache(SpatialReality::Session session) override;
    int32_t GetCachedPose(SpatialReality::Session session, int32_t poseId, SpatialReality::Pose& pose,
                          bool& valid) override;
    int32_t GetProjection(SpatialReality::Session session, int32_t poseId, std::array<float, 4>& angles) override;

    // Script.
    std::string startError; // non-empty: Start fails with it
    std::vector<SpatialReality::DeviceRecord> devices;
    std::vector<std::string> failing;  // call names that answer k_failed
    int32_t stateAfterBegin = SpatialReality::k_runningState;
    // Called at each state query before it answers: a test moves a hand-driven clock or the state on here.
    std::function<void()> onStateQuery;
    SpatialReality::DisplaySpec spec;
    bool performancePriority = false;
    std::array<SpatialReality::Pose, 3> poses;
    std::array<bool, 3> posesValid{true, true, true};
    std::array<std::array<float, 4>, 3> projections{};
    // Record.
    std::vector<std::string> calls;
    bool running = false;
    bool stereo = false;
    SpatialReality::Session session = 0;

private:
    int32_t Answer(const std::string& call);
};
} // namespace Platform
