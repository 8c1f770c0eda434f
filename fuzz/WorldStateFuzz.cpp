// Arbitrary bytes as a stored world state (a narration's or an exercise's snapshot), and as a slot table alone
// (as a world-state delta carries it). Bad bytes may only end in the serialisation's IO error or the refusals
// of a newer or damaged state (std::runtime_error). A state that is read must be whole: every slot reads as a
// value of its type, and writing it, reading that back and writing again gives the same bytes.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace WorldStateFuzzLocal
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<char> Stored(const StateSync::WorldState& world)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, world);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

template<int S> void ReadSlot(const StateSync::StateSlotTable& table)
{
    typename StateSync::SlotValue<S>::Type value{};
    Check(table.GetSlot(S, value));
}

template<size_t... S> void ReadEverySlot(const StateSync::StateSlotTable& table, std::index_sequence<S...>)
{
    (ReadSlot<int(S)>(table), ...);
}

void ReadWorldState(const char* bytes, size_t size)
{
    const QV::FileHandle file(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
    StateSync::WorldState world;
    try
    {
        QVSerialisation::Read(file, world);
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    ReadEverySlot(world.GetSlots(), std::make_index_sequence<StateSync::k_slotCount>());
    const std::vector<char> first = Stored(world);
    StateSync::WorldState back;
    QV::FileHandle again(new MemoryFileNoCopy(const_cast<char*>(first.data()), first.size()), {});
    QVSerialisation::Read(again, back);
    Check(Stored(back) == first);
}

void ReadSlotTable(const char* bytes, size_t size)
{
    const QV::FileHandle file(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
    StateSync::StateSlotTable table;
    try
    {
        QVSerialisation::Read(file, table);
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    ReadEverySlot(table, std::make_index_sequence<StateSync::k_slotCount>());
}
} // namespace WorldStateFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace WorldStateFuzzLocal;
    // An exact-size copy, so that the sanitizer sees any read past the input.
    std::unique_ptr<char[]> bytes(new char[size]);
    std::copy(data, data + size, bytes.get());
    ReadWorldState(bytes.get(), size);
    ReadSlotTable(bytes.get(), size);
    return 0;
}
