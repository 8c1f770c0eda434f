/*
 * Copies one state packet from a recording into another file, finding its length by letting the
 * state parser run over it from its start.
 */
#include <vector>

#include "Narration/NarrationPlayer.h"
#include "StateSync/IStateProcessor.h"
#include "StateSync/WorldState.h"

bool NarrationPlayer::CopyStatePacket(const QV::FileHandle& source, QV::FileHandle& destination, size_t position,
                                      StateSync::WorldState& world)
{
    source.Seek(position);
    if (!StateProcessorRegister::ProcessState(&world, source, false))
        return false;
    const size_t end = source.Tell();
    const size_t size = end - position;
    // A source with no view in memory gives null here and is read through a buffer instead.
    if (const char* bytes = source.GetPointerConst())
        return destination.Write(bytes + position, size);
    std::vector<char> buffer(size);
    source.Seek(position);
    if (!source.Read(buffer.data(), size))
        return false;
    return destination.Write(buffer.data(), size);
}
