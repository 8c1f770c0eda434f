// Bytes from the room's peers as the drawing of other users' tools reads them: the tool-name lists of the
// world state's slots 4 and 5 overwritten in place (as a server's binary delta can), the per-user hand, head and
// hardware entries of the global block, and who looks. Choosing the hands to draw must neither crash nor read
// out of bounds, and every hand it returns is finite and names a tool of at most 256 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Toolchain/PeerToolSlots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_quiet = [] {
        LoggingFunc = nullptr;
        return true;
    }();
    (void)s_quiet;
    const char* bytes = reinterpret_cast<const char*>(data);

    // The decoder alone, over the whole input.
    std::vector<std::string> names;
    if (PeerToolSlots::DecodeNameList(bytes, size, names) == PeerToolSlots::Read::Ok)
        for (const std::string& name : names)
            if (name.size() > PeerToolSlots::k_maxNameBytes)
                std::abort();

    constexpr size_t k_header = 6;
    if (size < k_header)
        return 0;
    PeerToolSlots::PeerView view;
    view.localUser = int32_t(data[0] % 34) - 1;
    view.playback = (data[1] & 1) != 0;
    view.seated = (data[1] & 2) != 0;
    std::memcpy(&view.occupied, data + 2, sizeof(uint32_t));
    view.viewer = glm::vec3(float(data[1] >> 2) * 0.25f, 5.0f, 1.5f);
    size_t at = k_header;

    StateSync::WorldState world;
    QV::FileHandle slotData = world.GetSlots().GetData();
    for (int slot : {StateSync::Slot::FirstToolNames, StateSync::Slot::SecondToolNames})
    {
        const auto range = world.GetSlots().GetSlotRange(slot);
        const size_t count = std::min(range.second - range.first, size - at);
        std::memcpy(slotData.GetPointer() + range.first, bytes + at, count);
        at += count;
    }
    // The rest over the global block from the head transforms on; the hardware types sit near its end.
    constexpr size_t k_firstUserField = 296;
    const size_t global = std::min(StateSync::k_globalBlockSize - k_firstUserField, size - at);
    std::memcpy(world.GetGlobalBytes() + k_firstUserField, bytes + at, global);

    std::vector<PeerToolSlots::PeerHand> hands;
    std::vector<std::string> faults;
    PeerToolSlots::CollectPeerHands(world, view, hands, faults);
    for (const PeerToolSlots::PeerHand& hand : hands)
        if (hand.toolName.empty() || hand.toolName.size() > PeerToolSlots::k_maxNameBytes ||
            hand.slot < 0 || hand.slot >= StateSync::k_userSlots ||
            (!view.seated && !PeerToolSlots::IsFiniteTransform(hand.transform)))
            std::abort();
    return 0;
}
