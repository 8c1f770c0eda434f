#pragma once

// The update records a multiplayer client writes, read back the way a narration reads them: a test starts
// the client recording into a memory file of its own and takes the records the client wrote since the last
// look. Also brings a client into each of its states the way the application does.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Multiplayer/MultiplayerClient.h"
#include "Platform/Clock.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace TestSupport
{

// One update record: its state id and all its bytes, the id first.
struct RecordedUpdate
{
    uint32_t id = 0;
    std::vector<char> bytes;
};

// The records of `size` bytes of complete records, in order; each record's length is what its processor
// reads. A record that cannot be read fails the test and ends the list.
inline std::vector<RecordedUpdate> SplitRecords(const char* bytes, size_t size)
{
    std::vector<RecordedUpdate> records;
    std::vector<char> copy(bytes, bytes + size);
    const QV::FileHandle file(new MemoryFileNoCopy(copy.data(), copy.size()), {});
    while (file.Tell() < copy.size())
    {
        const size_t start = file.Tell();
        bool known = false;
        try
        {
            known = StateProcessorRegister::ProcessState(nullptr, file, false);
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << "a record at byte " << start << " cannot be read: " << error.what();
            break;
        }
        if (!known)
        {
            ADD_FAILURE() << "an unknown state id at byte " << start;
            break;
        }
        RecordedUpdate record;
        std::memcpy(&record.id, copy.data() + start, sizeof(record.id));
        record.bytes.assign(copy.data() + start, copy.data() + file.Tell());
        records.push_back(std::move(record));
    }
    return records;
}

// One entry of a recording stream: the client's time and the records.
struct RecordingEntry
{
    double time = 0.0;
    std::vector<RecordedUpdate> records;
};

// The entries of a recording stream (float64 time, uint32 n, n bytes of records, back to back).
inline std::vector<RecordingEntry> ReadRecording(const char* bytes, size_t size)
{
    std::vector<RecordingEntry> entries;
    size_t at = 0;
    while (at < size)
    {
        if (size - at < 12)
        {
            ADD_FAILURE() << "a recording entry head is cut at byte " << at;
            break;
        }
        RecordingEntry entry;
        uint32_t count = 0;
        std::memcpy(&entry.time, bytes + at, sizeof(double));
        std::memcpy(&count, bytes + at + 8, sizeof(count));
        at += 12;
        if (size - at < count)
        {
            ADD_FAILURE() << "a recording entry of " << count << " bytes is cut";
            break;
        }
        entry.records = SplitRecords(bytes + at, count);
        at += count;
        entries.push_back(std::move(entry));
    }
    return entries;
}

class ClientRecording
{
public:
    // Starts recording `client` (it then holds slot 0).
    explicit ClientRecording(MultiplayerClient& client) : m_client(client), m_file(new MemoryFileAppenable(), {})
    {
        client.Record(m_file);
    }
    ClientRecording(const ClientRecording&) = delete;
    ClientRecording& operator=(const ClientRecording&) = delete;

    // Runs one frame step of the client (with no time passing), which writes what is pending, and answers the
    // entries written since the last call.
    std::vector<RecordingEntry> TakeEntries()
    {
        m_client.Update(0.0f);
        const size_t size = m_file.GetSize();
        std::vector<RecordingEntry> entries = ReadRecording(m_file.GetPointerConst() + m_read, size - m_read);
        m_read = size;
        return entries;
    }
    // The records of those entries, in the order of the recording.
    std::vector<RecordedUpdate> Take()
    {
        std::vector<RecordedUpdate> records;
        for (RecordingEntry& entry : TakeEntries())
            for (RecordedUpdate& record : entry.records)
                records.push_back(std::move(record));
        return records;
    }
    std::vector<uint32_t> TakeIds()
    {
        std::vector<uint32_t> ids;
        for (const RecordedUpdate& record : Take())
            ids.push_back(record.id);
        return ids;
    }
    // Forgets what was recorded so far.
    void Clear() { Take(); }

private:
    MultiplayerClient& m_client;
    QV::FileHandle m_file;
    size_t m_read = 0;
};

// What a scene test's features share: records every change of the client from its construction on (the
// client is then Recording, at slot 0, and stores as an offline client does) and keeps the records recorded
// since the last Clear, in the order of the recording: collections sent whole as they come, the other records
// when the frame's packets close (at each look).
class SharedChanges
{
public:
    explicit SharedChanges(MultiplayerClient& client) : m_recording(client) {}

    const std::vector<RecordedUpdate>& Records()
    {
        for (RecordedUpdate& record : m_recording.Take())
            m_records.push_back(std::move(record));
        return m_records;
    }
    std::vector<uint32_t> Ids()
    {
        std::vector<uint32_t> ids;
        for (const RecordedUpdate& record : Records())
            ids.push_back(record.id);
        return ids;
    }
    size_t Count(uint32_t id)
    {
        size_t count = 0;
        for (const RecordedUpdate& record : Records())
            count += record.id == id;
        return count;
    }
    bool Empty() { return Records().empty(); }
    void Clear()
    {
        m_recording.Clear();
        m_records.clear();
    }

private:
    ClientRecording m_recording;
    std::vector<RecordedUpdate> m_records;
};

// Brings `client` into `state` as the application does: Offline by Disconnect and Deinit, Initialized by
// Init, Connected by Init and Connect to an open room at `server`, Paused by then pausing, Recording by
// Record into a scratch file. Init resets the live world state.
inline void EnterClientState(MultiplayerClient& client, MultiplayerClient::State state, uint32_t server = 0x7F000001)
{
    switch (state)
    {
    case MultiplayerClient::Offline:
        client.Disconnect();
        client.Deinit();
        break;
    case MultiplayerClient::Initialized:
        client.Init();
        break;
    case MultiplayerClient::Connected:
    case MultiplayerClient::Paused:
    {
        client.Init();
        ServerInfo room;
        room.address = server;
        room.name = "room";
        client.Connect(room, "");
        if (state == MultiplayerClient::Paused)
            client.Pause();
        break;
    }
    case MultiplayerClient::Recording:
        client.Record(QV::FileHandle(new MemoryFileAppenable(), {}));
        break;
    }
}

// The platform clock held still while it lives. A connected client hears nothing from a room (its receiving half
// is not built), so it gives the room up 5 s after joining by the clock: a test that joins a room and then works
// longer than that on a loaded machine holds the clock for as long as it needs the room.
class HeldClock
{
public:
    HeldClock() { Platform::SetManualClockSource(&m_source); }
    ~HeldClock() { Platform::SetManualClockSource(nullptr); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

private:
    Platform::ManualClockSource m_source{uint64_t(1) << 40};
};

// EnterClientState for the client of `world` in a scene test: the world state keeps what the test arranged
// (as if the room's server had sent it), where entering a room would reset it.
inline void EnterClientStateKeepingWorld(MultiplayerClient& client, StateSync::WorldState& world,
                                         MultiplayerClient::State state, uint32_t server = 0x7F000001)
{
    const StateSync::WorldState kept = world.Clone();
    EnterClientState(client, state, server);
    std::memcpy(world.GetGlobalBytes(), kept.GetGlobalBytes(), StateSync::k_globalBlockSize);
    world.GetSlots() = StateSync::StateSlotTable(kept.GetSlots());
    world.SetSupplementalImage(kept.GetSupplementalImageName(), kept.GetSupplementalImage());
}

} // namespace TestSupport
