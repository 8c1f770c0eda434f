#pragma once

// The layer under the stylus and camera tracking of the spatial-reality display: a network of tracker nodes, the
// libraries that run tasks on them (pose tracking, the environment, the stylus button's hardware extension) and
// the tasks themselves, in types of our own. A failing library call throws TrackingError with the library's code
// and message. Production has no tracking libraries here and answers "not available"; SimulatedStylusTracking
// plays a scripted network, optionally fed by tracking messages from a local peer (TrackingMessage below).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/VRRuntimes.h"

namespace Platform
{
namespace Tracking
{
using Node = uint32_t; // 0: none
constexpr uint16_t k_vendorId = 0x3237;
constexpr uint16_t k_productMask = 0xF000;
constexpr int32_t k_statusIdle = 0;

enum class Library : int32_t
{
    DeviceNetwork,
    PoseTracking,
    EnvironmentSelector,
    ConfigurableEnvironment,
    HardwareExtension,
};
// The file name a library is known by, without folder or extension.
TS_API const char* LibraryName(Library library);
// Where a library is loaded from: lib<name>.so in the folder of the running program, never through the loader's
// search path. Empty when the program's folder cannot be found.
TS_API std::string LibraryPath(Library library);

// The three kinds of task a node may support.
enum class TaskKind : int32_t { PoseTracking, Environment, HardwareExtension };

class TS_API TrackingError : public std::runtime_error
{
public:
    TrackingError(int32_t code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int32_t GetCode() const { return m_code; }

private:
    int32_t m_code;
};

struct TrackerState
{
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f}; // x, y, z, w
    std::array<float, 3> velocity{0.0f, 0.0f, 0.0f};
    std::array<float, 3> angularVelocity{0.0f, 0.0f, 0.0f};
    int32_t stability = 0;
};

struct Placement
{
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

class TS_API ITask
{
public:
    virtual ~ITask() = default;
    virtual bool IsFinished() = 0;
};

class TS_API IPoseTask : public ITask
{
public:
    virtual TrackerState GetExtrapolatedState(const Placement& placement, float seconds) = 0;
};

class TS_API IEnvironmentTask : public ITask
{
public:
    virtual int32_t GetIndex() = 0;
    virtual std::string GetEnvironmentCode(int32_t index) = 0;
};

class TS_API IInputPin
{
public:
    virtual ~IInputPin() = default;
    // 0 low, 1 high.
    virtual int32_t GetState() = 0;
};

class TS_API IHardwareExtensionTask : public ITask
{
public:
    virtual std::shared_ptr<IInputPin> CreateInputPin(int32_t pin) = 0;
    virtual void Run() = 0;
};
} // namespace Tracking

class TS_API IStylusTracking : public IVRRuntime
{
public:
    // Start only checks that tracking exists at all; the libraries load one by one.
    virtual bool LoadLibrary(Tracking::Library library) = 0;
    // The USB filter for vendor, product and product mask, and the device network made from it.
    virtual bool CreateDeviceNetwork(uint16_t vendor, uint16_t product, uint16_t productMask) = 0;
    // Whether the loaded library of that kind gives a task constructor.
    virtual bool HasTaskConstructor(Tracking::TaskKind kind) = 0;
    virtual uint32_t GetUpdateId() = 0;
    virtual std::vector<Tracking::Node> GetSupportedNodes(Tracking::TaskKind kind) = 0;
    virtual int32_t GetNodeStatus(Tracking::Node node) = 0;
    virtual Tracking::Node GetParent(Tracking::Node node) = 0;
    virtual std::string GetStringProperty(Tracking::Node node, const std::string& key) = 0;
    // Null when the task cannot start.
    virtual std::shared_ptr<Tracking::IPoseTask> StartPoseTask(Tracking::Node node) = 0;
    virtual std::shared_ptr<Tracking::IEnvironmentTask> StartEnvironmentTask(Tracking::Node node) = 0;
    virtual std::shared_ptr<Tracking::IHardwareExtensionTask> StartHardwareExtensionTask(Tracking::Node node) = 0;
    // The environment the pose tasks track in, made by the environment selector from a code.
    virtual bool CreateEnvironment(const std::string& code) = 0;
};

class TS_API NotAvailableStylusTracking final : public IStylusTracking
{
public:
    const char* GetName() const override { return "StylusTracking"; }
    bool Start(std::string& error) override;
    void Stop() override {}
    bool IsRunning() const override { return false; }
    bool LoadLibrary(Tracking::Library) override { return false; }
    bool CreateDeviceNetwork(uint16_t, uint16_t, uint16_t) override { return false; }
    bool HasTaskConstructor(Tracking::TaskKind) override { return false; }
    uint32_t GetUpdateId() override { return 0; }
    std::vector<Tracking::Node> GetSupportedNodes(Tracking::TaskKind) override { return {}; }
    int32_t GetNodeStatus(Tracking::Node) override { return -1; }
    Tracking::Node GetParent(Tracking::Node) override { return 0; }
    std::string GetStringProperty(Tracking::Node, const std::string&) override { return std::string(); }
    std::shared_ptr<Tracking::IPoseTask> StartPoseTask(Tracking::Node) override { return nullptr; }
    std::shared_ptr<Tracking::IEnvironmentTask> StartEnvironmentTask(Tracking::Node) override { return nullptr; }
    std::shared_ptr<Tracking::IHardwareExtensionTask> StartHardwareExtensionTask(Tracking::Node) override
    {
        return nullptr;
    }
    bool CreateEnvironment(const std::string&) override { return false; }
};

// A tracking message from a local peer that drives the simulated network: one UDP datagram, little-endian,
//   bytes 0-3 "TSTK", byte 4 version 1, byte 5 kind, bytes 6-9 node,
//   kind 1 pose:   12 bytes position (3 float32, metres) + 16 bytes rotation (x, y, z, w float32) = 38 bytes;
//   kind 2 button: 1 byte pin state (0 low, 1 high) = 11 bytes;
//   kind 3 change: nothing more (the network's update counter moves on) = 10 bytes.
struct TrackingMessage
{
    enum Kind : uint8_t { Pose = 1, Button = 2, Change = 3 };
    Kind kind = Change;
    Tracking::Node node = 0;
    Tracking::TrackerState state;
    int32_t pinState = 1;
};
// Nullopt (with the reason) for anything but a whole, well-formed message with finite numbers.
TS_API std::optional<TrackingMessage> ParseTrackingMessage(const uint8_t* data, size_t size, std::string& reason);
TS_API std::vector<uint8_t> EncodeTrackingMessage(const TrackingMessage& message);

// Receives tracking messages on a UDP port of a loopback address and keeps only those sent from that same
// address. Everything else is dropped with one log line per datagram.
class TS_API TrackingMessageReceiver
{
public:
    using Log = std::function<void(const std::string&)>;
    TrackingMessageReceiver() = default;
    ~TrackingMessageReceiver();
    TrackingMessageReceiver(const TrackingMessageReceiver&) = delete;
    TrackingMessageReceiver& operator=(const TrackingMessageReceiver&) = delete;

    // "127.0.0.1:<port>" or another IPv4 loopback address; port 0 picks a free one. False with the reason for
    // an address that is not loopback or a port that cannot be bound.
    bool Open(const std::string& addressAndPort, std::string& error);
    uint16_t GetPort() const { return m_port; }
    // Takes every pending datagram without waiting.
    std::vector<TrackingMessage> Poll();
    void SetLog(Log log) { m_log = std::move(log); }

private:
    int m_socket = -1;
    uint32_t m_address = 0; // network order
    uint16_t m_port = 0;
    Log m_log;
};

// A scripted network of tracker nodes. Tests change it directly; a configured peer changes it through tracking
// messages, taken whenever the device reads the update counter.
class TS_API SimulatedStylusTracking final : public IStylusTracking
{
public:
    struct NodeScript
    {
        Tracking::Node parent = 0;
        std::map<std::string, std::string> properties; // a missing key throws on reading
        std::set<Tracking::TaskKind> supports;
        bool busy = false; // status not idle although no task of ours runs
        bool refuseStart = false;
        Tracking::TrackerState state;
        int32_t pinState = 1;
        bool pinFails = false;
        bool taskFinished = false;
    };

    // The headless set: the environment on node 1, a stylus on node 2 (0.1 m above the panel's bottom edge) with
    // its button on node 3, and nothing else. Listens to TESSALY_TRACKING_SOURCE when it is set.
    static std::unique_ptr<SimulatedStylusTracking> DeskSet();

    const char* GetName() const override { return "StylusTracking"; }
    bool Start(std::string& error) override;
    void Stop() override { running = false; }
    bool IsRunning() const override { return running; }
    bool LoadLibrary(Tracking::Library library) override;
    bool CreateDeviceNetwork(uint16_t vendor, uint16_t product, uint16_t productMask) override;
    bool HasTaskConstructor(Tracking::TaskKind kind) override;
    uint32_t GetUpdateId() override;
    std::vector<Tracking::Node> GetSupportedNodes(Tracking::TaskKind kind) override;
    int32_t GetNodeStatus(Tracking::Node node) override;
    Tracking::Node GetParent(Tracking::Node node) override;
    std::string GetStringProperty(Tracking::Node node, const std::string& key) override;
    std::shared_ptr<Tracking::IPoseTask> StartPoseTask(Tracking::Node node) override;
    std::shared_ptr<Tracking::IEnvironmentTask> StartEnvironmentTask(Tracking::Node node) override;
    std::shared_ptr<Tracking::IHardwareExtensionTask> StartHardwareExtensionTask(Tracking::Node node) override;
    bool CreateEnvironment(const std::string& code) override;

    // Adds a node (its handle is its key) and moves the update counter on.
    void AddNode(Tracking::Node node, const NodeScript& script);
    NodeScript& GetNode(Tracking::Node node) { return nodes.at(node); }
    // Takes tracking messages from a peer on this loopback address ("127.0.0.1:<port>").
    bool Listen(const std::string& addressAndPort, std::string& error);
    TrackingMessageReceiver& GetReceiver() { return m_receiver; }
    void Apply(const TrackingMessage& message);

    // Script.
    std::string startError;
    std::set<Tracking::Library> missingLibraries;
    std::set<Tracking::TaskKind> missingConstructors;
    bool networkFails = false;
    uint32_t updateId = 1;
    std::map<Tracking::Node, NodeScript> nodes;
    std::string environmentCode = "simulated-desk";
    // Record.
    bool running = false;
    std::vector<std::string> calls;
    std::vector<Tracking::Node> runningTasks;

private:
    bool m_listening = false;
    TrackingMessageReceiver m_receiver;
};
} // namespace Platform
