#pragma once

// What the world state says about another user's hands: the shared hand transforms and the names of the tools
// held (string-list slots 4, left hand, and 5, right hand, one entry per user slot). These bytes come from the
// room's peers, so the tool-name lists are decoded with bounds checks straight from the slot table's bytes: at
// most 32 entries of at most 256 bytes each, every length checked against the bytes that remain. A list that
// fails is malformed and names no tool.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class RoomManager;
namespace StateSync
{
class WorldState;
}

namespace PeerToolSlots
{
constexpr size_t k_maxEntries = 32;
constexpr size_t k_maxNameBytes = 256;

enum class Read : int
{
    Ok = 0,
    Malformed = 1,
};

// Decodes an int32 count and that many int32-length-prefixed strings from [bytes, bytes + size).
TS_API Read DecodeNameList(const char* bytes, size_t size, std::vector<std::string>& names);

// The name of the tool user `userSlot` holds in that hand (right: the primary hand), read from the world
// state's slot bytes. An index beyond the list gives the empty name (Ok); a list that cannot be decoded gives
// Malformed and the empty name.
TS_API Read ReadToolName(const StateSync::WorldState& world, int userSlot, bool right, std::string& name);

// The shared hand transform of that hand (identity until the user sends one).
TS_API glm::mat4 ReadHandTransform(const StateSync::WorldState& world, int userSlot, bool right);

// False for a transform with a component that is not finite.
TS_API bool IsFiniteTransform(const glm::mat4& transform);

// Who looks at the room, for choosing the peers' hands to draw.
struct PeerView
{
    int32_t localUser = -1;
    // The occupied user slots, bit n for slot n.
    uint32_t occupied = 0;
    // A narration is played back: user slot 0 is drawn too, also from within its head.
    bool playback = false;
    // Mirror mode: the users sit at the table (no slot above 10, hands carried to the seats, nobody hidden).
    bool seated = false;
    // The viewer's tracked point in room space.
    glm::vec3 viewer{0.0f};
    const RoomManager* room = nullptr;
};

// One peer hand to draw: the user slot, the hand, its room transform and the tool it holds.
struct PeerHand
{
    int slot = 0;
    bool right = false;
    glm::mat4 transform{1.0f};
    std::string toolName;
};

// The hands of the other users to draw, in slot order, left hand first: skipped are hands never sent (the
// identity), users in a plain window (hardware type 5), hands the viewer stands in, and hands without a tool
// name. Hands whose data cannot be used are skipped too, with a line for the log in `faults`.
TS_API void CollectPeerHands(const StateSync::WorldState& world, const PeerView& view, std::vector<PeerHand>& hands,
                             std::vector<std::string>& faults);
} // namespace PeerToolSlots
