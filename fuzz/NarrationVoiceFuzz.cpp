// Arbitrary bytes as a narration's recording stream (packets of float64 time, uint32 length and update
// records) from which the presenter's voice is gathered, as a presentation's voice file is made for
// transcription: slot-0 voice records are kept, every other record is stepped over through the state
// processors. Bad bytes may only end the walk of a packet or of the stream; every kept block came from a voice
// record of at least 20 bytes.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Audio/WaveWriter.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"

namespace NarrationVoiceFuzzLocal
{
void Quiet(const char*, va_list) {}

class FuzzVoiceWriter : public WaveWriter
{
public:
    using WaveWriter::AppendNarratorVoice;
};
} // namespace NarrationVoiceFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace NarrationVoiceFuzzLocal;
    // The first unknown record id is answered Ignore: its report is then skipped for the whole run.
    static const bool quiet = []
    {
        LoggingFunc = Quiet;
        auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        presenter->QueueAnswer(Platform::MessageBoxAnswer::No);
        Platform::SetMessageBoxPresenter(presenter);
        return true;
    }();
    (void)quiet;
    const QV::FileHandle recording(new QV::MemoryFile(reinterpret_cast<const char*>(data), size), "");
    FuzzVoiceWriter writer;
    writer.AppendNarratorVoice(recording);
    // Id, slot, time and count come before the samples of every kept block.
    if (writer.GetBlockCount() * 20 > size)
        std::abort();
    return 0;
}
