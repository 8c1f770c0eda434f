// Arbitrary bytes as the records of an update packet or a narration's recording stream, applied one after
// another to a world state through the register, as the client, the server and narration playback do.
//
// Input: one byte of flags (bit 0: skip world-wide records, as the server does for a listener while a
// presenter leads; bit 1: also apply them all in one call, as a datagram's records are), then the records.
// Applying stops at the end, at an unknown id or at the IO error of a record that ends early. Bad bytes may only
// end in that error; afterwards the world state must still be whole: its blocks keep their sizes and its stored
// form reads back. With bit 1, the records in memory applied in one call (the fast road of plain records) must
// give the same bytes and the same error as the records applied one by one from a file that is not in memory.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace StateRecordsFuzzLocal
{
void Quiet(const char*, va_list) {}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace StateRecordsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace StateRecordsFuzzLocal;
    // The first unknown id is answered Ignore: the report of unknown ids is then skipped for the whole run.
    static const bool quiet = []
    {
        LoggingFunc = Quiet;
        auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        presenter->QueueAnswer(Platform::MessageBoxAnswer::No);
        Platform::SetMessageBoxPresenter(presenter);
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;

    const bool skipGlobal = (data[0] & 1) != 0;
    // An exact-size copy, so that the sanitizer sees any read past the records.
    std::unique_ptr<char[]> bytes(new char[size - 1]);
    std::copy(data + 1, data + size, bytes.get());
    const QV::FileHandle records(new MemoryFileNoCopy(bytes.get(), size - 1), {});

    StateSync::WorldState world;
    try
    {
        while (records.GetBytesLeft() != 0 && StateProcessorRegister::ProcessState(&world, records, skipGlobal))
        {
        }
    }
    catch (const std::runtime_error&)
    {
    }

    if ((data[0] & 2) != 0)
    {
        StateSync::WorldState whole;
        std::string wholeError, streamedError;
        try
        {
            const QV::FileHandle all(new MemoryFileNoCopy(bytes.get(), size - 1), {});
            StateProcessorRegister::ProcessStates(&whole, all, skipGlobal);
        }
        catch (const std::runtime_error& error)
        {
            wholeError = error.what();
        }
        StateSync::WorldState streamed;
        FILE* stream = fmemopen(bytes.get(), size - 1, "rb");
        if (size > 1 && stream)
        {
            const QV::FileHandle file(new QV::StdioFile(stream), {});
            try
            {
                while (file.GetBytesLeft() != 0 && StateProcessorRegister::ProcessState(&streamed, file, skipGlobal))
                {
                }
            }
            catch (const std::runtime_error& error)
            {
                streamedError = error.what();
            }
            Check(wholeError == streamedError);
            Check(std::memcmp(whole.GetGlobalBytes(), streamed.GetGlobalBytes(), StateSync::k_globalBlockSize) == 0);
            Check(std::memcmp(whole.GetUserAudioBytes(), streamed.GetUserAudioBytes(),
                              StateSync::k_userAudioBlockSize) == 0);
            Check(whole.GetSlots().GetOffsets() == streamed.GetSlots().GetOffsets());
            Check(whole.GetSlots().GetDataSize() == streamed.GetSlots().GetDataSize());
            Check(std::memcmp(whole.GetSlots().GetData().GetPointerConst(),
                              streamed.GetSlots().GetData().GetPointerConst(), whole.GetSlots().GetDataSize()) == 0);
            Check(whole.GetSupplementalImageName() == streamed.GetSupplementalImageName());
        }
    }

    Check(world.GetGlobalBlock().GetSize() == StateSync::k_globalBlockSize);
    Check(world.GetUserAudioBlock().GetSize() == StateSync::k_userAudioBlockSize);
    QV::FileHandle stored(new MemoryFileAppenable(), {});
    QVSerialisation::Write(stored, world);
    stored.Seek(0);
    StateSync::WorldState back;
    QVSerialisation::Read(stored, back);
    return 0;
}
