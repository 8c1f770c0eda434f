/*
 * Turns the room's shared state into the list of peer hands to draw. CollectPeerHands walks the
 * user slots, filters them by view, pose and distance, and finds each remaining hand's tool by
 * slot number in a name list that ReadNameList cuts out of the slot table's bytes. DecodeNameList
 * parses those bytes with a cursor that moves forward only after a successful check. Nothing is
 * kept between calls, and damaged data ends in a status or a fault line while the other hands go
 * on.
 */
#include "Toolchain/PeerToolSlots.h"

#include <cmath>
#include <cstring>

#include "Scene/Room/TableSeating.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
// A hardware type of a user in a plain or anaglyph window: no hands to draw.
constexpr uint8_t k_peerWindowHardware = 5;
// In mirror mode the table seats no more users than this slot.
constexpr int k_peerLastSeatedSlot = 10;
constexpr float k_peerHideDistance = 0.4f;

bool PeerReadInt32(const char* bytes, size_t size, size_t& offset, int32_t& value)
{
    // The offset is compared first because the subtraction is unsigned and would wrap to a huge
    // remainder if offset were past size.
    if (offset > size || size - offset < sizeof(int32_t))
        return false;
    // Copied rather than read through a cast pointer, since a length that follows a string can sit
    // at an unaligned address.
    std::memcpy(&value, bytes + offset, sizeof(int32_t));
    offset += sizeof(int32_t);
    return true;
}
} // namespace

namespace PeerToolSlots
{
Read DecodeNameList(const char* bytes, size_t size, std::vector<std::string>& names)
{
    names.clear();
    size_t offset = 0;
    int32_t count = 0;
    // The limit is tested before the reserve below, so a count from a peer can't ask for more than
    // 32 entries of memory.
    if (!bytes || !PeerReadInt32(bytes, size, offset, count) || count < 0 || size_t(count) > k_maxEntries)
        return Read::Malformed;
    names.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t length = 0;
        // A successful read leaves offset at or below size, so the last subtraction can't wrap.
        // Example: 10 bytes, count 1, length 3 leave offset at 8; only 2 bytes remain, so the list
        // is malformed.
        if (!PeerReadInt32(bytes, size, offset, length) || length < 0 || size_t(length) > k_maxNameBytes ||
            size_t(length) > size - offset)
        {
            // Names decoded before the bad entry are dropped too, so a caller never gets part of a
            // list.
            names.clear();
            return Read::Malformed;
        }
        names.emplace_back(bytes + offset, size_t(length));
        offset += size_t(length);
    }
    return Read::Ok;
}

// Reads one tool-name list from the world state's slot bytes.
static Read ReadNameList(const StateSync::WorldState& world, bool right, std::vector<std::string>& names)
{
    names.clear();
    const StateSync::StateSlotTable& table = world.GetSlots();
    const int slot = right ? StateSync::Slot::SecondToolNames : StateSync::Slot::FirstToolNames;
    const std::pair<size_t, size_t> range = table.GetSlotRange(slot);
    const char* data = table.GetData().GetPointerConst();
    if (!data || range.first > range.second || range.second > table.GetDataSize())
        return Read::Malformed;
    return DecodeNameList(data + range.first, range.second - range.first, names);
}

Read ReadToolName(const StateSync::WorldState& world, int userSlot, bool right, std::string& name)
{
    name.clear();
    std::vector<std::string> names;
    if (ReadNameList(world, right, names) != Read::Ok)
        return Read::Malformed;
    // A negative slot, such as the -1 of an unset user, is treated like one past the end: name
    // stays empty and the result is Ok.
    if (userSlot >= 0 && size_t(userSlot) < names.size())
        name = names[size_t(userSlot)];
    return Read::Ok;
}

glm::mat4 ReadHandTransform(const StateSync::WorldState& world, int userSlot, bool right)
{
    return right ? world.Get(StateSync::Global::SecondHandTransform, size_t(userSlot))
                 : world.Get(StateSync::Global::FirstHandTransform, size_t(userSlot));
}

bool IsFiniteTransform(const glm::mat4& transform)
{
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            if (!std::isfinite(transform[column][row]))
                return false;
    return true;
}

void CollectPeerHands(const StateSync::WorldState& world, const PeerView& view, std::vector<PeerHand>& hands,
                      std::vector<std::string>& faults)
{
    // Only hands is emptied here; faults is appended to, so lines already in it stay.
    hands.clear();
    // Each list is decoded once, when the first hand of its side needs it.
    std::vector<std::string> names[2];
    Read status[2] = {Read::Ok, Read::Ok};
    bool decoded[2] = {false, false};
    for (int slot = 0; slot < StateSync::k_userSlots; ++slot)
    {
        const bool playbackSlot = view.playback && slot == 0;
        // Example: occupied 0b0111 with local user 1 draws slots 0 and 2. During playback slot 0
        // passes even if its bit is clear or it is the local user.
        const bool drawn = playbackSlot || (slot != view.localUser && ((view.occupied >> uint32_t(slot)) & 1u) != 0);
        if (!drawn)
            continue;
        // Slots rise, so the first one past the limit ends the whole loop.
        if (view.seated && slot > k_peerLastSeatedSlot)
            break;
        const uint8_t hardware = world.Get(StateSync::Global::HardwareType, size_t(slot));
        const glm::mat4 head = world.Get(StateSync::Global::HeadTransform, size_t(slot));
        for (bool right : {false, true})
        {
            glm::mat4 hand = ReadHandTransform(world, slot, right);
            // The comparison is exact because identity is the unsent value; a matrix holding NaN
            // is unequal to it and goes on to the finite test.
            if (hand == glm::mat4(1.0f) || hardware == k_peerWindowHardware)
                continue;
            if (!IsFiniteTransform(hand))
            {
                faults.push_back("Peer hand transform is not finite in slot " + std::to_string(slot));
                continue;
            }
            if (view.seated)
                GetTableSeatedHandTransform(hand, slot, view.localUser, view.room);

            // The viewer standing inside the peer (in front of its head, within 0.4) does not see its hands.
            const glm::vec3 headPosition(head[3]);
            const glm::vec3 headDirection = -glm::vec3(head[2]);
            // The head looks along its negative z axis. With an unrotated head at the origin, a
            // viewer at (0, 0, -0.3) is in front and hidden from these hands; at (0, 0, 0.3) the
            // dot product is negative and they are drawn.
            if (glm::dot(view.viewer - headPosition, headDirection) > 0.0f &&
                glm::distance(view.viewer, headPosition) < k_peerHideDistance && !playbackSlot && !view.seated)
                continue;

            const int side = right ? 1 : 0;
            if (!decoded[side])
            {
                status[side] = ReadNameList(world, right, names[side]);
                decoded[side] = true;
            }
            // The stored status spares a second decode, but each further hand of that side still
            // adds its own fault line.
            if (status[side] != Read::Ok)
            {
                faults.push_back(std::string("Peer tool names are damaged (") + (right ? "right" : "left") + " hand)");
                continue;
            }
            if (size_t(slot) < names[side].size() && !names[side][size_t(slot)].empty())
                hands.push_back({slot, right, hand, names[side][size_t(slot)]});
        }
    }
}
} // namespace PeerToolSlots
