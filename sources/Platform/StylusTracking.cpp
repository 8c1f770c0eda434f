/*
 * Plays a scripted network of tracker nodes and lets a peer on a loopback address steer it with
 * small UDP messages. A datagram passes from the receiver's Poll through ParseTrackingMessage to
 * Apply, which writes into the node scripts; this happens while GetUpdateId runs, so a caller that
 * stops reading the counter also stops the feed. The tasks and pins handed out hold no data of
 * their own: they look up their node's script at each call, so a changed script shows in tasks
 * already running. They keep a plain pointer to the network, which must therefore outlive them.
 */
#include "Platform/StylusTracking.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace Platform
{
namespace Tracking
{
const char* LibraryName(Library library)
{
    switch (library)
    {
    case Library::DeviceNetwork:
        return "TrackingDeviceNetwork";
    case Library::PoseTracking:
        return "TrackingPoseTracking";
    case Library::EnvironmentSelector:
        return "TrackingEnvironmentSelector";
    case Library::ConfigurableEnvironment:
        return "TrackingConfigurableEnvironment";
    case Library::HardwareExtension:
        return "TrackingHardwareExtension";
    }
    // Reached for a value outside the enumeration. The switch has no default, so compilers that
    // check enum switches can point out a library added without a name.
    return "";
}

// Takes the folder from the link the kernel keeps to the running program, so the working directory
// plays no part. A program at /opt/app/run gives /opt/app/libTrackingPoseTracking.so for
// PoseTracking.
std::string LibraryPath(Library library)
{
    std::error_code error;
    // With the error_code argument a failed read is reported here instead of thrown, and ends as
    // an empty path.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty())
        return std::string();
    return (program.parent_path() / (std::string("lib") + LibraryName(library) + ".so")).string();
}
} // namespace Tracking

bool NotAvailableStylusTracking::Start(std::string& error)
{
    error = RuntimeNotAvailableText("StylusTracking");
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Tracking messages.

namespace
{
constexpr size_t k_trackHeaderSize = 10;
// 28 is seven floats of four bytes: three for the position, four for the rotation.
constexpr size_t k_trackPoseSize = k_trackHeaderSize + 28;
constexpr size_t k_trackButtonSize = k_trackHeaderSize + 1;

// Builds the value byte by byte, so the result does not depend on the host's byte order or on the
// alignment of p. Bytes 01 02 00 00 give 0x0201 = 513. The casts come before the shifts because a
// plain uint8_t would be promoted to a signed int, and a high top byte would then land in its sign
// bit.
uint32_t TrackReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

float TrackReadF32(const uint8_t* p)
{
    const uint32_t bits = TrackReadU32(p);
    float value;
    // Copies the bits, since reading a uint32_t through a float pointer would break the aliasing
    // rules.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The counterpart of TrackReadU32, lowest byte first: 513 is appended as 01 02 00 00.
void TrackPutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void TrackPutF32(std::vector<uint8_t>& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    TrackPutU32(out, bits);
}
} // namespace

// Checks run from the outside in: header, mark, version, kind, exact length, node, then payload.
// Each one makes the reads after it valid, so keep the order. On failure the reason is written and
// nothing of the half-filled message gets out.
std::optional<TrackingMessage> ParseTrackingMessage(const uint8_t* data, size_t size, std::string& reason)
{
    // All header reads below, up to byte 9, rely on this check.
    if (!data || size < k_trackHeaderSize)
    {
        reason = "shorter than a message header (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }
    if (std::memcmp(data, "TSTK", 4) != 0)
    {
        reason = "not a tracking message";
        return std::nullopt;
    }
    if (data[4] != 1)
    {
        reason = "unknown version " + std::to_string(int(data[4]));
        return std::nullopt;
    }
    TrackingMessage message;
    message.node = TrackReadU32(data + 6);
    size_t expected = 0;
    switch (data[5])
    {
    case TrackingMessage::Pose:
        expected = k_trackPoseSize;
        break;
    case TrackingMessage::Button:
        expected = k_trackButtonSize;
        break;
    case TrackingMessage::Change:
        expected = k_trackHeaderSize;
        break;
    default:
        reason = "unknown kind " + std::to_string(int(data[5]));
        return std::nullopt;
    }
    message.kind = TrackingMessage::Kind(data[5]);
    // The length must match exactly, so a pose of 39 bytes is refused just like one of 37. The
    // payload reads below have no bounds checks of their own and depend on this.
    if (size != expected)
    {
        reason = "kind " + std::to_string(int(data[5])) + " needs " + std::to_string(expected) + " bytes, got " +
                 std::to_string(size);
        return std::nullopt;
    }
    // 0 means no node, so a pose or button message must name another one. A change concerns the
    // network as a whole and may leave it 0.
    if (message.kind != TrackingMessage::Change && message.node == 0)
    {
        reason = "node 0";
        return std::nullopt;
    }
    if (message.kind == TrackingMessage::Pose)
    {
        const uint8_t* p = data + k_trackHeaderSize;
        for (size_t i = 0; i < 3; ++i, p += 4)
            message.state.position[i] = TrackReadF32(p);
        for (size_t i = 0; i < 4; ++i, p += 4)
            message.state.rotation[i] = TrackReadF32(p);
        // The limit applies to each axis separately and is inclusive: 1000 passes, 1000.5 does
        // not.
        for (float v : message.state.position)
            if (!std::isfinite(v) || std::fabs(v) > 1000.0f)
            {
                reason = "position out of range";
                return std::nullopt;
            }
        float norm = 0.0f;
        for (float v : message.state.rotation)
        {
            if (!std::isfinite(v))
            {
                reason = "rotation not finite";
                return std::nullopt;
            }
            norm += v * v;
        }
        // norm is still the squared length here, so the bound of 1e-6 refuses rotations of about
        // 0.001 or shorter. Finite components can still overflow when squared, which the second
        // test catches before the division.
        if (!(norm > 1e-6f) || !std::isfinite(norm))
        {
            reason = "rotation of zero length";
            return std::nullopt;
        }
        // Rotations leave here with unit length, whatever the peer sent: (0, 0, 0, 2) has the
        // squared length 4, is divided by 2 and becomes (0, 0, 0, 1).
        norm = std::sqrt(norm);
        for (float& v : message.state.rotation)
            v /= norm;
    }
    else if (message.kind == TrackingMessage::Button)
    {
        if (data[k_trackHeaderSize] > 1)
        {
            reason = "pin state " + std::to_string(int(data[k_trackHeaderSize]));
            return std::nullopt;
        }
        message.pinState = data[k_trackHeaderSize];
    }
    return message;
}

// Writes the layout that ParseTrackingMessage reads, without checking or normalising. A message
// with node 0 or an unnormalised rotation is encoded as it stands, so a round trip may refuse it
// or change it.
std::vector<uint8_t> EncodeTrackingMessage(const TrackingMessage& message)
{
    std::vector<uint8_t> out = {'T', 'S', 'T', 'K', 1, uint8_t(message.kind)};
    TrackPutU32(out, message.node);
    if (message.kind == TrackingMessage::Pose)
    {
        for (float v : message.state.position)
            TrackPutF32(out, v);
        for (float v : message.state.rotation)
            TrackPutF32(out, v);
    }
    else if (message.kind == TrackingMessage::Button)
        out.push_back(uint8_t(message.pinState));
    return out;
}

TrackingMessageReceiver::~TrackingMessageReceiver()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Does all its work on a new descriptor and touches the members last, so a failed call leaves an
// earlier socket open and still in use.
bool TrackingMessageReceiver::Open(const std::string& addressAndPort, std::string& error)
{
    const size_t colon = addressAndPort.rfind(':');
    if (colon == std::string::npos)
    {
        error = "tracking source \"" + addressAndPort + "\" is not <address>:<port>";
        return false;
    }
    const std::string host = addressAndPort.substr(0, colon);
    const std::string portText = addressAndPort.substr(colon + 1);
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || errno != 0 || port > 65535)
    {
        error = "tracking source \"" + addressAndPort + "\" has no valid port";
        return false;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
    {
        error = "tracking source \"" + host + "\" is not an IPv4 address";
        return false;
    }
    if ((ntohl(address.s_addr) >> 24) != 127)
    {
        error = "tracking source \"" + host + "\" is not a loopback address";
        return false;
    }
    // Non-blocking, so that Poll gets an error instead of waiting once the queue is empty.
    // Close-on-exec keeps the socket out of programs started from this one.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = std::string("tracking socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr = address;
    bound.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0)
    {
        // The text is built before close, which may overwrite errno.
        error = "tracking source " + addressAndPort + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Reads the address back because port 0 lets the system choose; GetPort then reports the real
    // port.
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = fd;
    // Stays in network order, since Poll compares it directly with the sender's raw address.
    m_address = address.s_addr;
    m_port = ntohs(bound.sin_port);
    return true;
}

std::vector<TrackingMessage> TrackingMessageReceiver::Poll()
{
    std::vector<TrackingMessage> messages;
    if (m_socket < 0)
        return messages;
    auto log = [this](const std::string& line)
    {
        if (m_log)
            m_log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    // Bounded per call, so that a flood cannot hold the frame.
    for (int i = 0; i < 256; ++i)
    {
        uint8_t buffer[512];
        sockaddr_in sender{};
        socklen_t length = sizeof(sender);
        // MSG_TRUNC makes recvfrom return the datagram's full length even when the buffer held
        // less of it: 600 bytes sent give 600, with 512 stored.
        const ssize_t got = ::recvfrom(m_socket, buffer, sizeof(buffer), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&sender), &length);
        if (got < 0)
            break;
        char from[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &sender.sin_addr, from, sizeof(from));
        if (sender.sin_family != AF_INET || sender.sin_addr.s_addr != m_address)
        {
            log(std::string("Tracking message from ") + from + " dropped: not the configured source");
            continue;
        }
        // Must come before parsing: the size passed on may not exceed what the buffer holds.
        if (size_t(got) > sizeof(buffer))
        {
            log("Tracking message from " + std::string(from) + " dropped: " + std::to_string(got) + " bytes");
            continue;
        }
        std::string reason;
        if (auto message = ParseTrackingMessage(buffer, size_t(got), reason))
            messages.push_back(*message);
        else
            log("Tracking message from " + std::string(from) + " dropped: " + reason);
    }
    return messages;
}

// ---------------------------------------------------------------------------------------------------------------
// The simulated network.

namespace
{
class SimulatedPoseTask final : public Tracking::IPoseTask
{
public:
    SimulatedPoseTask(SimulatedStylusTracking* owner, Tracking::Node node) : m_owner(owner), m_node(node) {}
    bool IsFinished() override { return m_owner->GetNode(m_node).taskFinished; }
    // Moves the position in a straight line and leaves the rotation as scripted; the placement is
    // ignored. At 0.1 m with a velocity of 0.5 m/s, 0.02 s ahead gives 0.11 m.
    Tracking::TrackerState GetExtrapolatedState(const Tracking::Placement&, float seconds) override
    {
        Tracking::TrackerState state = m_owner->GetNode(m_node).state;
        for (size_t i = 0; i < 3; ++i)
            state.position[i] += state.velocity[i] * seconds;
        return state;
    }

private:
    SimulatedStylusTracking* m_owner;
    Tracking::Node m_node;
};

class SimulatedEnvironmentTask final : public Tracking::IEnvironmentTask
{
public:
    SimulatedEnvironmentTask(SimulatedStylusTracking* owner, Tracking::Node node) : m_owner(owner), m_node(node) {}
    bool IsFinished() override { return m_owner->GetNode(m_node).taskFinished; }
    int32_t GetIndex() override { return 0; }
    std::string GetEnvironmentCode(int32_t index) override
    {
        if (index != 0)
            throw Tracking::TrackingError(3, "no environment " + std::to_string(index));
        return m_owner->environmentCode;
    }

private:
    SimulatedStylusTracking* m_owner;
    Tracking::Node m_node;
};

class SimulatedInputPin final : public Tracking::IInputPin
{
public:
    SimulatedInputPin(SimulatedStylusTracking* owner, Tracking::Node node) : m_owner(owner), m_node(node) {}
    int32_t GetState() override
    {
        const auto& script = m_owner->GetNode(m_node);
        if (script.pinFails)
            throw Tracking::TrackingError(5, "input pin lost");
        return script.pinState;
    }

private:
    SimulatedStylusTracking* m_owner;
    Tracking::Node m_node;
};

class SimulatedHardwareTask final : public Tracking::IHardwareExtensionTask
{
public:
    SimulatedHardwareTask(SimulatedStylusTracking* owner, Tracking::Node node) : m_owner(owner), m_node(node) {}
    bool IsFinished() override { return m_owner->GetNode(m_node).taskFinished; }
    // The pin number goes into the record and no further: all pins of a node read the same
    // scripted pinState.
    std::shared_ptr<Tracking::IInputPin> CreateInputPin(int32_t pin) override
    {
        m_owner->calls.push_back("CreateInputPin " + std::to_string(m_node) + " " + std::to_string(pin));
        return std::make_shared<SimulatedInputPin>(m_owner, m_node);
    }
    void Run() override { m_owner->calls.push_back("Run " + std::to_string(m_node)); }

private:
    SimulatedStylusTracking* m_owner;
    Tracking::Node m_node;
};
} // namespace

// AddNode copies the script, so each one is filled in before it is added. The three calls move the
// update counter from 1 to 4.
std::unique_ptr<SimulatedStylusTracking> SimulatedStylusTracking::DeskSet()
{
    auto tracking = std::make_unique<SimulatedStylusTracking>();
    NodeScript environment;
    environment.properties["sys/HardwareName"] = "DeskBase";
    environment.supports = {Tracking::TaskKind::Environment};
    tracking->AddNode(1, environment);
    NodeScript stylus;
    stylus.properties["sys/HardwareName"] = "StylusAlpha";
    stylus.supports = {Tracking::TaskKind::PoseTracking};
    stylus.state.position = {0.0f, 0.1f, 0.05f};
    tracking->AddNode(2, stylus);
    NodeScript button;
    button.parent = 2;
    button.properties["sys/HardwareName"] = "StylusButton";
    button.supports = {Tracking::TaskKind::HardwareExtension};
    tracking->AddNode(3, button);
    // An unset and an empty variable both mean no peer. A failure to listen is printed and the set
    // is still returned, usable without messages.
    if (const char* source = std::getenv("TESSALY_TRACKING_SOURCE"); source && *source)
    {
        std::string error;
        if (!tracking->Listen(source, error))
            std::fprintf(stderr, "Simulated tracking takes no messages: %s\n", error.c_str());
    }
    return tracking;
}

bool SimulatedStylusTracking::Start(std::string& error)
{
    if (!startError.empty())
    {
        error = startError;
        return false;
    }
    running = true;
    return true;
}

bool SimulatedStylusTracking::LoadLibrary(Tracking::Library library)
{
    // Recorded before the answer, so a refused load shows in calls too. The other recorded calls
    // work the same way.
    calls.push_back(std::string("LoadLibrary ") + Tracking::LibraryName(library));
    return missingLibraries.count(library) == 0;
}

bool SimulatedStylusTracking::CreateDeviceNetwork(uint16_t vendor, uint16_t product, uint16_t productMask)
{
    char line[64];
    // Vendor and mask are written as four hex digits, the product in decimal: "CreateDeviceNetwork
    // 0x3237 1 0xF000". Comparisons against calls depend on this exact text.
    std::snprintf(line, sizeof(line), "CreateDeviceNetwork 0x%04X %u 0x%04X", unsigned(vendor), unsigned(product),
                  unsigned(productMask));
    calls.push_back(line);
    return !networkFails;
}

bool SimulatedStylusTracking::HasTaskConstructor(Tracking::TaskKind kind)
{
    return missingConstructors.count(kind) == 0;
}

// Messages are applied before the counter is returned, so a change message shows in the very call
// that received it. Pose and button messages leave the counter alone.
uint32_t SimulatedStylusTracking::GetUpdateId()
{
    if (m_listening)
        for (const TrackingMessage& message : m_receiver.Poll())
            Apply(message);
    return updateId;
}

// The map is ordered by handle, so nodes come back in ascending order. Busy nodes are listed as
// well; GetNodeStatus tells them apart.
std::vector<Tracking::Node> SimulatedStylusTracking::GetSupportedNodes(Tracking::TaskKind kind)
{
    std::vector<Tracking::Node> found;
    for (const auto& [node, script] : nodes)
        if (script.supports.count(kind))
            found.push_back(node);
    return found;
}

int32_t SimulatedStylusTracking::GetNodeStatus(Tracking::Node node)
{
    const auto found = nodes.find(node);
    if (found == nodes.end())
        throw Tracking::TrackingError(2, "no node " + std::to_string(node));
    // The class adds to runningTasks but does not remove from it, so an entry counts as taken only
    // while the node's taskFinished is false. Setting that flag frees the node.
    const bool taken = std::find(runningTasks.begin(), runningTasks.end(), node) != runningTasks.end() &&
                       !found->second.taskFinished;
    return found->second.busy || taken ? 1 : Tracking::k_statusIdle;
}

Tracking::Node SimulatedStylusTracking::GetParent(Tracking::Node node)
{
    const auto found = nodes.find(node);
    if (found == nodes.end())
        throw Tracking::TrackingError(2, "no node " + std::to_string(node));
    return found->second.parent;
}

std::string SimulatedStylusTracking::GetStringProperty(Tracking::Node node, const std::string& key)
{
    const auto found = nodes.find(node);
    if (found == nodes.end())
        throw Tracking::TrackingError(2, "no node " + std::to_string(node));
    const auto property = found->second.properties.find(key);
    if (property == found->second.properties.end())
        throw Tracking::TrackingError(4, "no property " + key);
    return property->second;
}

// An unknown or refusing node gives null here, whereas the query methods above throw for an
// unknown one.
std::shared_ptr<Tracking::IPoseTask> SimulatedStylusTracking::StartPoseTask(Tracking::Node node)
{
    calls.push_back("StartPoseTask " + std::to_string(node));
    auto found = nodes.find(node);
    if (found == nodes.end() || found->second.refuseStart)
        return nullptr;
    // The flag belongs to the node, not to the task object; a finish left from an earlier task
    // would otherwise end the new one at once.
    found->second.taskFinished = false;
    runningTasks.push_back(node);
    return std::make_shared<SimulatedPoseTask>(this, node);
}

std::shared_ptr<Tracking::IEnvironmentTask> SimulatedStylusTracking::StartEnvironmentTask(Tracking::Node node)
{
    calls.push_back("StartEnvironmentTask " + std::to_string(node));
    auto found = nodes.find(node);
    if (found == nodes.end() || found->second.refuseStart)
        return nullptr;
    found->second.taskFinished = false;
    return std::make_shared<SimulatedEnvironmentTask>(this, node);
}

std::shared_ptr<Tracking::IHardwareExtensionTask> SimulatedStylusTracking::StartHardwareExtensionTask(
    Tracking::Node node)
{
    calls.push_back("StartHardwareExtensionTask " + std::to_string(node));
    auto found = nodes.find(node);
    if (found == nodes.end() || found->second.refuseStart)
        return nullptr;
    found->second.taskFinished = false;
    runningTasks.push_back(node);
    return std::make_shared<SimulatedHardwareTask>(this, node);
}

bool SimulatedStylusTracking::CreateEnvironment(const std::string& code)
{
    calls.push_back("CreateEnvironment " + code);
    return !code.empty();
}

void SimulatedStylusTracking::AddNode(Tracking::Node node, const NodeScript& script)
{
    // An existing handle has its whole script replaced, and the counter still moves on.
    nodes[node] = script;
    ++updateId;
}

bool SimulatedStylusTracking::Listen(const std::string& addressAndPort, std::string& error)
{
    m_listening = m_receiver.Open(addressAndPort, error);
    return m_listening;
}

// Copies position and rotation alone, so a scripted velocity survives and keeps acting in
// GetExtrapolatedState. Tests may call this directly, in which case the parser's checks have not
// been run.
void SimulatedStylusTracking::Apply(const TrackingMessage& message)
{
    if (message.kind == TrackingMessage::Change)
    {
        ++updateId;
        return;
    }
    const auto found = nodes.find(message.node);
    if (found == nodes.end())
    {
        std::fprintf(stderr, "Tracking message for unknown node %u dropped\n", unsigned(message.node));
        return;
    }
    if (message.kind == TrackingMessage::Pose)
    {
        found->second.state.position = message.state.position;
        found->second.state.rotation = message.state.rotation;
    }
    else
        found->second.pinState = message.pinState;
}
} // namespace Platform
