#pragma once

// The headset and spatial-display runtimes that this platform lacks, behind small interfaces: what the device
// factories of the headset states need to start a device and see it fail. Each has an adapter that reports
// "not available" and a simulated runtime that tests (or TESSALY_VR_RUNTIME=simulated) choose: scripted poses,
// events and properties in, recorded submits and haptic pulses out. The two headsets have layers of their own
// with the calls their devices make.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

namespace Platform
{
using RuntimeMatrix = std::array<float, 16>; // column-major

struct RuntimeEvent
{
    int32_t type = 0;
    uint32_t device = 0;
    int32_t button = 0;
};

struct RuntimeSubmit
{
    int32_t eye = 0;
    uint32_t texture = 0;
};

struct RuntimePulse
{
    uint32_t device = 0;
    int32_t axis = 0;
    float milliseconds = 0.0f;
};

// What every runtime has: its name and its life.
class TS_API IVRRuntime
{
public:
    virtual ~IVRRuntime() = default;
    // "OpenVR", "Oculus", "SpatialReality" or "StylusTracking".
    virtual const char* GetName() const = 0;
    // False with the runtime's own message when it cannot start.
    virtual bool Start(std::string& error) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};

// The general shape of a runtime whose device has not been written yet: poses, events and properties in,
// submits and pulses out. The headsets have layers of their own (OpenVRRuntime.h, OculusRuntime.h).
class TS_API IPoseEventRuntime : public IVRRuntime
{
public:
    // False when the device has no pose this frame.
    virtual bool GetPose(uint32_t device, RuntimeMatrix& pose) = 0;
    // Takes the next pending event; false when none is left.
    virtual bool PollEvent(RuntimeEvent& event) = 0;
    // Empty when the device or the property is unknown.
    virtual std::string GetProperty(uint32_t device, const std::string& name) = 0;
    virtual void Submit(int32_t eye, uint32_t texture) = 0;
    virtual void Pulse(uint32_t device, int32_t axis, float milliseconds) = 0;
};

class IOpenVRRuntime;
class IOculusRuntime;
class ISpatialRealityRuntime;
class IStylusTracking;

// The text an unavailable runtime answers: "<name> runtime not available on this platform".
TS_API std::string RuntimeNotAvailableText(const char* name);

// A runtime that is not there: Start fails with RuntimeNotAvailableText, everything else is empty.
template <class Interface> class NotAvailableRuntime final : public Interface
{
public:
    explicit NotAvailableRuntime(const char* name) : m_name(name) {}
    const char* GetName() const override { return m_name; }
    bool Start(std::string& error) override
    {
        error = RuntimeNotAvailableText(m_name);
        return false;
    }
    void Stop() override {}
    bool IsRunning() const override { return false; }
    bool GetPose(uint32_t, RuntimeMatrix&) override { return false; }
    bool PollEvent(RuntimeEvent&) override { return false; }
    std::string GetProperty(uint32_t, const std::string&) override { return std::string(); }
    void Submit(int32_t, uint32_t) override {}
    void Pulse(uint32_t, int32_t, float) override {}

private:
    const char* m_name;
};

// A runtime driven by its test: it starts unless told to fail, answers the scripted poses, events and
// properties, and records what the device hands it.
template <class Interface> class SimulatedRuntime final : public Interface
{
public:
    explicit SimulatedRuntime(const char* name) : m_name(name) {}
    const char* GetName() const override { return m_name; }
    bool Start(std::string& error) override
    {
        if (!m_startError.empty())
        {
            error = m_startError;
            return false;
        }
        m_running = true;
        return true;
    }
    void Stop() override { m_running = false; }
    bool IsRunning() const override { return m_running; }
    bool GetPose(uint32_t device, RuntimeMatrix& pose) override
    {
        const auto found = m_poses.find(device);
        if (found == m_poses.end())
            return false;
        pose = found->second;
        return true;
    }
    bool PollEvent(RuntimeEvent& event) override
    {
        if (m_events.empty())
            return false;
        event = m_events.front();
        m_events.pop_front();
        return true;
    }
    std::string GetProperty(uint32_t device, const std::string& name) override
    {
        const auto found = m_properties.find({device, name});
        return found == m_properties.end() ? std::string() : found->second;
    }
    void Submit(int32_t eye, uint32_t texture) override { m_submits.push_back({eye, texture}); }
    void Pulse(uint32_t device, int32_t axis, float milliseconds) override
    {
        m_pulses.push_back({device, axis, milliseconds});
    }

    // Script. An empty error lets Start succeed.
    void FailStart(const std::string& error) { m_startError = error; }
    void SetPose(uint32_t device, const RuntimeMatrix& pose) { m_poses[device] = pose; }
    void ClearPose(uint32_t device) { m_poses.erase(device); }
    void QueueEvent(const RuntimeEvent& event) { m_events.push_back(event); }
    void SetProperty(uint32_t device, const std::string& name, const std::string& value)
    {
        m_properties[{device, name}] = value;
    }
    const std::vector<RuntimeSubmit>& GetSubmits() const { return m_submits; }
    const std::vector<RuntimePulse>& GetPulses() const { return m_pulses; }

private:
    const char* m_name;
    std::string m_startError;
    bool m_running = false;
    std::map<uint32_t, RuntimeMatrix> m_poses;
    std::deque<RuntimeEvent> m_events;
    std::map<std::pair<uint32_t, std::string>, std::string> m_properties;
    std::vector<RuntimeSubmit> m_submits;
    std::vector<RuntimePulse> m_pulses;
};

using SimulatedPoseEventRuntime = SimulatedRuntime<IPoseEventRuntime>;

// Chooses the runtimes the devices get. By default the "not available" adapters, or the simulated runtimes when
// the environment variable TESSALY_VR_RUNTIME is "simulated"; a test may install its own maker per runtime. The
// simulated stylus tracking holds one stylus with its button and a camera tracker, and takes tracking messages
// from the loopback peer that TESSALY_TRACKING_SOURCE names ("127.0.0.1:<port>"), when it is set.
class TS_API VRRuntimes
{
public:
    enum class Kind { NotAvailable, Simulated };

    static Kind GetKind();
    // Overrides the environment until ResetKind.
    static void SetKind(Kind kind);
    static void ResetKind();

    static std::unique_ptr<IOpenVRRuntime> CreateOpenVR();
    static std::unique_ptr<IOculusRuntime> CreateOculus();
    static std::unique_ptr<ISpatialRealityRuntime> CreateSpatialReality();
    static std::unique_ptr<IStylusTracking> CreateStylusTracking();

    // An installed maker wins over the kind; an empty function removes it.
    static void SetOpenVRMaker(std::function<std::unique_ptr<IOpenVRRuntime>()> maker);
    static void SetOculusMaker(std::function<std::unique_ptr<IOculusRuntime>()> maker);
    static void SetSpatialRealityMaker(std::function<std::unique_ptr<ISpatialRealityRuntime>()> maker);
    static void SetStylusTrackingMaker(std::function<std::unique_ptr<IStylusTracking>()> maker);
};
} // namespace Platform

#include "Platform/OculusRuntime.h"
#include "Platform/OpenVRRuntime.h"
