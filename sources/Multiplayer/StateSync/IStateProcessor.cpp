// The register of state processors and the dispatch of one update record. The processors themselves are in
// StateProcessors.cpp.

#include "Multiplayer/StateSync/IStateProcessor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Framework/QVAssert.h"
#include "Framework/QVSerialisation.h"
#include "Framework/SHA256.h"
#include "Multiplayer/StateSync/PlainRecords.h"
#include "Multiplayer/StateSync/StateProcessors.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

struct Registry
{
    std::map<IStateProcessor::Types, const IStateProcessor*> processors;
    // Indexed by id, for the dispatch of every record.
    std::array<const IStateProcessor*, 701> byId{};
    std::array<const StateSync::FixedRecordProcessor*, 701> fixedById{};
    // The records that are plain copies, applied from bytes in memory without a call per record.
    StateSync::PlainRecordTable plain;
    std::string text;
    std::string hash;
};

Registry Build()
{
    Registry registry;
    for (const StateSync::ProcessorEntry& entry : StateSync::RegisteredProcessors())
    {
        registry.processors[entry.id] = entry.processor;
        registry.byId[entry.id] = entry.processor;
        registry.fixedById[entry.id] = entry.fixed;
        registry.plain.Add(entry.id, entry.plain, entry.processor->IsGlobalState());
        registry.text += entry.name;
    }
    registry.text += "12";
    registry.hash = sha256(registry.text);
    return registry;
}

const Registry& TheRegistry()
{
    static const Registry registry = Build();
    return registry;
}

// A record of an id this build does not know: its length is unknown, so it and what follows it in its frame
// are skipped. It may come from a peer of another build, so it is logged (once per id, and for a bounded set of
// ids, so that a peer cannot fill the log) and never shown in a box.
void ReportUnknownType(uint32_t id)
{
    static std::mutex mutex;
    static std::vector<uint32_t> logged;
    constexpr size_t k_loggedIds = 32;
    {
        std::lock_guard lock(mutex);
        if (std::find(logged.begin(), logged.end(), id) != logged.end() || logged.size() > k_loggedIds)
            return;
        logged.push_back(id);
        if (logged.size() > k_loggedIds)
        {
            Print(1, "Skipped world-state records of further unknown types; they are no longer logged.");
            return;
        }
    }
    Print(1, "Unknown state processor type: skipped a world-state record of unknown type %u (and the records after "
             "it in its frame).",
          id);
}

} // namespace

StateProcessorRegister::StateProcessorRegister()
{
    TheRegistry();
}

const std::string& StateProcessorRegister::GetRegistrationText()
{
    return TheRegistry().text;
}

std::string StateProcessorRegister::GetProcessorHash()
{
    return TheRegistry().hash;
}

const std::map<IStateProcessor::Types, const IStateProcessor*>& StateProcessorRegister::GetProcessors()
{
    return TheRegistry().processors;
}

const IStateProcessor* StateProcessorRegister::GetProcessor(uint32_t id)
{
    const Registry& registry = TheRegistry();
    return id < registry.byId.size() ? registry.byId[id] : nullptr;
}

namespace
{

struct Applied
{
    size_t next;  // the position after the record (after the id of an unknown one)
    bool known;   // false: an unknown id
    bool changed; // the target was written
};

// Applies the record at `position` of `bytes`, the memory of `record` (`size` bytes); `block` is the target's
// global block. A record that ends early throws; the caller then leaves the file at its end.
Applied ApplyInMemory(const Registry& registry, StateSync::WorldState* target, char* block,
                      const QV::FileHandle& record, const char* bytes, size_t size, size_t position, bool skipGlobal)
{
    uint32_t id = 0;
    if (size - position < sizeof(id))
        QVSerialisation::ThrowIOError("ReadUInt", QVSerialisation::ErrorLine::k_readUInt);
    std::memcpy(&id, bytes + position, sizeof(id));
    position += sizeof(id);
    // A plain record that ends early goes its processor's way, which names the value it ends in.
    if (const uint16_t plain = registry.plain.PayloadSize(id); plain != 0 && size - position >= plain)
    {
        bool apply = false;
        // The loop over plain records, given exactly this one.
        registry.plain.ApplyOne(block, bytes, position - sizeof(id), sizeof(id) + plain, block && !skipGlobal,
                                block != nullptr, apply);
        return {position + plain, true, apply};
    }
    const IStateProcessor* processor = id < registry.byId.size() ? registry.byId[id] : nullptr;
    if (!processor)
    {
        ReportUnknownType(id);
        return {position, false, false};
    }
    const bool apply = target && !(skipGlobal && processor->IsGlobalState());
    if (const StateSync::FixedRecordProcessor* fixed = registry.fixedById[id])
        return {position + fixed->ApplyBytes(apply ? block : nullptr, bytes + position, size - position), true, apply};
    record.Seek(position);
    processor->UpdateState(apply ? target : nullptr, record);
    return {record.Tell(), true, apply};
}

} // namespace

bool StateProcessorRegister::ProcessState(StateSync::WorldState* target, const QV::FileHandle& record,
                                          bool skipGlobal)
{
    const Registry& registry = TheRegistry();
    // Records in memory (datagrams, recordings) are read in place.
    if (const char* bytes = record.GetPointerConst())
    {
        const size_t position = record.Tell();
        const size_t size = std::max(position, record.GetSize());
        Applied applied{};
        try
        {
            applied = ApplyInMemory(registry, target, target ? target->GetGlobalBytes() : nullptr, record, bytes,
                                    size, position, skipGlobal);
        }
        catch (...)
        {
            record.Seek(size);
            throw;
        }
        record.Seek(applied.next);
        if (applied.changed)
            target->SetChanged(true);
        return applied.known;
    }

    uint32_t id = 0;
    if (!record.Read(reinterpret_cast<char*>(&id), sizeof(id)))
        QVSerialisation::ThrowIOError("ReadUInt", QVSerialisation::ErrorLine::k_readUInt);
    const IStateProcessor* processor = id < registry.byId.size() ? registry.byId[id] : nullptr;
    if (!processor)
    {
        ReportUnknownType(id);
        return false;
    }
    const bool apply = target && !(skipGlobal && processor->IsGlobalState());
    processor->UpdateState(apply ? target : nullptr, record);
    if (apply)
        target->SetChanged(true);
    return true;
}

bool StateProcessorRegister::ProcessStates(StateSync::WorldState* target, const QV::FileHandle& records,
                                           bool skipGlobal)
{
    const Registry& registry = TheRegistry();
    const char* bytes = records.GetPointerConst();
    if (!bytes)
    {
        while (records.GetBytesLeft() != 0)
            if (!ProcessState(target, records, skipGlobal))
                return false;
        return true;
    }
    size_t position = records.Tell();
    const size_t size = std::max(position, records.GetSize());
    char* block = target ? target->GetGlobalBytes() : nullptr;
    bool changed = false;
    bool known = true;
    try
    {
        while (known && position < size)
        {
            // A run of plain records in one loop; the record after it (if any) by ApplyInMemory.
            const size_t start = position;
            position = registry.plain.ApplyRun(block, bytes, size, position, block && !skipGlobal, block != nullptr,
                                               changed);
            if (position == size)
                break;
            if (position != start)
                continue;
            const Applied applied = ApplyInMemory(registry, target, block, records, bytes, size, position, skipGlobal);
            position = applied.next;
            known = applied.known;
            changed = changed || applied.changed;
        }
    }
    catch (...)
    {
        records.Seek(size);
        if (changed)
            target->SetChanged(true);
        throw;
    }
    records.Seek(position);
    if (changed)
        target->SetChanged(true);
    return known;
}

// Built when the library is loaded, as the front end expects.
static const StateProcessorRegister s_register;
