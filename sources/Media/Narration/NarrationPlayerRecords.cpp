/*
 * Replaces the narrator's avatar address, avatar version and colour throughout a narration, both
 * in its packets and in the world states of its index. EditRecordingConstants does this on a
 * NarrationFile in memory; one caller reads a narration by name and stores it again, the other
 * edits the open narration and seeks to its present time. A packet is a double time, a 32-bit
 * length and that many bytes of records. Records bear no length, so CopyStatePacket finds where
 * one ends by letting its processor consume it on a scratch world. The new stream is built beside
 * the old one and takes its place once it is complete.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "Media/Narration/NarrationPlayer.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"

// Copies the record that begins at position and leaves source just behind it. If processing starts
// at 20 and stops at 37, the 17 bytes from 20 to 36 are copied. Returns false when the processor
// refuses the record or the bytes cannot be read or written.
bool NarrationPlayer::CopyStatePacket(const QV::FileHandle& source, QV::FileHandle& destination, size_t position,
                                      StateSync::WorldState& world)
{
    source.Seek(position);
    if (!StateProcessorRegister::ProcessState(&world, source, false))
        return false;
    const size_t end = source.Tell();
    const size_t size = end - position;
    // A source that offers its memory is copied directly. Otherwise the record is read a second
    // time, which ends at the same position, so the caller's loop goes on alike in both cases.
    if (const char* bytes = source.GetPointerConst())
        return destination.Write(bytes + position, size);
    std::vector<char> buffer(size);
    source.Seek(position);
    if (!source.Read(buffer.data(), size))
        return false;
    return destination.Write(buffer.data(), size);
}

// The two flags choose what is replaced, and just the records of slot 0 are touched. The index is
// edited after the whole recording has been read, so a false return leaves the narration's
// contents unchanged.
bool NarrationPlayer::EditRecordingConstants(NarrationFile& narration, bool avatar, bool colour,
                                             const std::string& avatarAddress, uint8_t avatarVersion,
                                             int32_t userColour)
{
    const QV::FileHandle& recording = narration.narration.recording;
    if (!recording.Valid())
    {
        Warn("Invalid narration file", __LINE__);
        return false;
    }
    StateSync::WorldState scratch;
    scratch.Reset();
    QV::FileHandle edited(new MemoryFileAppenable(), {});
    // Where each packet whose length changed started in the old recording, and by how much it changed: a
    // snapshot's offset moves by the changes of the packets before it (by position, which no rounding of times
    // can misplace).
    std::vector<std::pair<size_t, int64_t>> changes;
    // Needed for the failure path, which puts the old recording back at this position.
    const size_t kept = recording.Tell();
    recording.Seek(0);
    std::vector<char> packet;
    try
    {
        double time = 0.0;
        uint32_t length = 0;
        while (recording.GetBytesLeft() > 0)
        {
            const size_t start = recording.Tell();
            // The length is held against the bytes left before the buffer is resized, so a damaged
            // length cannot ask for a huge allocation.
            if (!recording.ReadDouble(time) || !recording.ReadUInt(length) || length > recording.GetBytesLeft())
                throw std::runtime_error("a packet runs past the end of the recording");
            packet.resize(length);
            if (length != 0 && !recording.Read(packet.data(), length))
                throw std::runtime_error("a packet cannot be read");
            edited.WriteDouble(time);
            // The old length is written for now; this position lets it be corrected once the
            // packet's records are known.
            const size_t lengthAt = edited.Tell();
            edited.WriteUInt(length);
            const QV::FileHandle records(new QV::MemoryFile(packet.data(), length), {});
            int64_t change = 0;
            bool changed = false;
            while (records.Tell() < length)
            {
                const size_t at = records.Tell();
                // Slot stays -1 unless the record is one to be edited, so the branches for slot 0
                // cannot match other records. Another user's colour has had its slot read by then,
                // but CopyStatePacket goes back to the record's start and copies it whole.
                int32_t id = 0, slot = -1;
                if (!records.ReadInt(id))
                    throw std::runtime_error("a record ends early");
                // Only the narrator's own records of these three are rewritten; every other record is copied.
                const bool constant = (avatar && (id == IStateProcessor::UserAvatarURLs ||
                                                  id == IStateProcessor::UserAvatarVersions)) ||
                                      (colour && id == IStateProcessor::UserColors);
                if (constant && !records.ReadInt(slot))
                    throw std::runtime_error("a record ends early");
                if (slot == 0 && avatar && id == IStateProcessor::UserAvatarURLs)
                {
                    std::string old;
                    if (!records.ReadString(old))
                        throw std::runtime_error("an avatar address ends early");
                    edited.WriteInt(id);
                    edited.WriteInt(0);
                    edited.WriteInt(int32_t(avatarAddress.size()));
                    edited.WriteString(avatarAddress);
                    // Just the characters count, since id, slot and size keep their width: an
                    // address going from 30 to 42 characters adds 12.
                    change += int64_t(avatarAddress.size()) - int64_t(old.size());
                    changed = true;
                }
                else if (slot == 0 && avatar && id == IStateProcessor::UserAvatarVersions)
                {
                    int8_t old = 0;
                    if (!records.ReadByte(old))
                        throw std::runtime_error("an avatar version ends early");
                    // One byte replaces one byte, so the packet's length stands and changed is not
                    // set. The same holds for the four-byte colour below.
                    edited.WriteInt(id);
                    edited.WriteInt(0);
                    edited.WriteByte(int8_t(avatarVersion));
                }
                else if (slot == 0 && colour && id == IStateProcessor::UserColors)
                {
                    int32_t old = 0;
                    if (!records.ReadInt(old))
                        throw std::runtime_error("a colour ends early");
                    edited.WriteInt(id);
                    edited.WriteInt(0);
                    edited.WriteInt(userColour);
                }
                else if (!CopyStatePacket(records, edited, at, scratch))
                    throw std::runtime_error("a record has no processor");
            }
            if (changed)
            {
                // Goes back to correct the length, then returns to the end so that the next packet
                // is appended. A length of 100 with a change of 12 becomes 112.
                const size_t end = edited.Tell();
                edited.Seek(lengthAt);
                edited.WriteUInt(uint32_t(int64_t(length) + change));
                edited.Seek(end);
                changes.push_back({start, change});
            }
        }
    }
    catch (const std::exception& error)
    {
        // The narration stays as it was: a damaged recording is not rewritten halfway.
        recording.Seek(kept);
        TS_PRINT_LOCATED(2, "The narration's constants were not edited: %s", error.what());
        return false;
    }
    // Index entries hold world states of their own, which the edited packets do not reach; left
    // alone, they would still carry the old colour and avatar.
    for (auto& [key, entry] : narration.narrationIndex)
    {
        StateSync::WorldState& state = entry.state;
        if (colour)
            state.Set(StateSync::Global::UserColors, 0, userColour);
        if (avatar)
        {
            state.Set(StateSync::Global::UserAvatarVersions, 0, avatarVersion);
            StateSync::StringList addresses;
            // The list is read, changed in its first place and set again, which keeps the other
            // users' addresses.
            state.GetSlots().GetSlot(StateSync::Slot::UserAvatarURLs, addresses);
            if (addresses.empty())
                addresses.push_back(avatarAddress);
            else
                addresses[0] = avatarAddress;
            state.GetSlots().SetSlot(StateSync::Slot::UserAvatarURLs, addresses);
        }
        int64_t shift = 0;
        // Starts and offsets both refer to the old recording. With changes of +12 at 0 and -4 at
        // 500, an offset of 500 moves to 512, because the packet starting there comes after the
        // snapshot, and an offset of 900 moves to 908.
        for (const auto& [start, change] : changes)
            if (start < entry.fileOffset)
                shift += change;
        entry.fileOffset = size_t(int64_t(entry.fileOffset) + shift);
    }
    edited.Seek(0);
    narration.narration.recording = edited;
    return true;
}

// Edits a stored narration by name. An invalid recording is turned away by EditRecordingConstants,
// so nothing is stored in that case.
bool NarrationPlayer::EditConstants(const std::string& name, bool avatar, bool colour,
                                    const std::string& avatarAddress, uint8_t avatarVersion, int32_t userColour)
{
    NarrationFile narration = ReadNarrationFile(name);
    if (!EditRecordingConstants(narration, avatar, colour, avatarAddress, avatarVersion, userColour))
        return false;
    return StoreNarration(std::move(narration), name);
}

// Edits the open narration in memory; this method does not store it.
bool NarrationPlayer::EditCurrentPlayingConstants(bool avatar, bool colour, const std::string& avatarAddress,
                                                  uint8_t avatarVersion, int32_t userColour)
{
    if (!EditRecordingConstants(m_narrationFile, avatar, colour, avatarAddress, avatarVersion, userColour))
        return false;
    // Playback must read the edited bytes from here on. The seek finds the present time in them
    // again, since byte positions may have moved.
    m_recording = m_narrationFile.narration.recording;
    return Seek(m_elapsedSeconds);
}
