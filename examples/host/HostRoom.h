#pragma once

// The room commands of tessaly-host: `room serve`, which runs a room's server until SIGINT or SIGTERM, and the
// joining of a room by `view ... --join`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"

class Core;

namespace HostRoom
{

// `tessaly-host room ARGS...`; `loadSettings` loads the user's settings (the directory's requests read them).
// The exit status: 0 after a clean end, 1 when the room could not start, 2 for a usage error.
int Room(const std::vector<std::string>& args, const std::function<void()>& loadSettings);

// The usage lines of the room commands.
extern const char* const k_usage;

// What `view ... --join [HOST[:PORT]] [--code CODE]` asks for. `where` empty: the local network at port 80.
struct JoinRequest
{
    bool join = false;
    std::string where;
    std::string code;
};

// The room to join, asked before the window opens; nothing when there is none to join (the reason is printed
// on standard error).
std::optional<ServerInfo> FindRoom(const JoinRequest& request);

// Joins `room` with the application's client and, frame by frame, tells on standard error when the client has its
// place in the room, who comes and goes, and when the room is lost.
class RoomWatch
{
public:
    void Join(Core* core, const ServerInfo& room, const std::string& code);
    // After each frame.
    void Update(Core* core);

private:
    bool m_joined = false;
    bool m_inRoom = false;
    ServerInfo m_room;
    uint32_t m_slots = 0;
    std::vector<std::string> m_names;
};

} // namespace HostRoom
