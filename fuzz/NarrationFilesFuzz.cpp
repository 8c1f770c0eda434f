// Arbitrary bytes as a narration file (first byte even) or a presentation file (first byte odd), then every
// recording that was read goes through the scans and rewrites of the narration editor, and the model is written
// again. Bad bytes may only end in the codecs' own errors (std::runtime_error for a stream that cannot deliver
// or a damaged snapshot, std::length_error for a negative count); a crash, a read past the input or an
// allocation beyond the input's size is a fault. Rewrites never drop bytes: a recording rewritten to the same
// project name keeps its length.
//
// Seeds: fuzz/make_narration_seeds.py.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Media/Narration/NarrationFile.h"
#include "Platform/MessageBox.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Presentations/PresentationFile.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"

namespace NarrationFilesFuzzLocal
{
void NarrationFuzzCheck(bool condition)
{
    if (!condition)
        std::abort();
}

void NarrationFuzzQuiet(const char*, va_list)
{
}

void NarrationFuzzRecording(const QV::FileHandle& recording)
{
    NarrationFileWriter::GetNarrationProjects(recording);
    NarrationFileWriter::GetNarrationFiles(recording);
    NarrationFileWriter::GetNarrationLabels(recording);
    NarrationFileWriter::GetMeshNamesAndOpacities(recording);

    NarrationFile narration;
    narration.narration.recording = recording;
    NarrationFileWriter::ChangeSceneAvatar(narration, "fuzz.glb", 3);
    NarrationFileWriter::SwapProjectReference(narration, "fuzz");
    // Swapping a name for itself keeps every byte count (records that cannot be framed are kept as they are).
    NarrationFile again;
    again.narration.recording = recording;
    NarrationFileWriter::SwapProjectReference(again, "");
    NarrationFile same;
    same.narration.recording = again.narration.recording;
    NarrationFileWriter::SwapProjectReference(same, "");
    NarrationFuzzCheck(same.narration.recording.GetSize() == again.narration.recording.GetSize());
}

void NarrationFuzzNarration(const char* bytes, size_t size)
{
    const QV::FileHandle file(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
    NarrationFile narration;
    try
    {
        QVSerialisation::ReadFromFile(file, narration);
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }
    NarrationFuzzRecording(narration.narration.recording);
    QV::FileHandle out(new MemoryFileAppenable(), {});
    QVSerialisation::WriteToFile(out, narration);
}

void NarrationFuzzPresentation(const char* bytes, size_t size)
{
    const QV::FileHandle file(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
    PresentationFile presentation;
    try
    {
        presentation.ReadFromHandle(file);
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }
    for (const PresentationFile::Narration& narration : presentation.narrations)
    {
        NarrationFuzzRecording(narration.narrationRecording);
        try
        {
            narration.GetRaster();
        }
        catch (const std::runtime_error&)
        {
        }
    }
    QV::FileHandle out(new MemoryFileAppenable(), {});
    presentation.WriteToHandle(out);

    const QV::FileHandle again(new MemoryFileNoCopy(const_cast<char*>(bytes), size), {});
    QVSerialisation::Stream stream(again, QVSerialisation::Stream::Direction::Reading);
    QV::FileHandle preview(new MemoryFileAppenable(), {});
    try
    {
        QVSerialisation::ReadPresentationPreview(stream, preview);
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }
}
} // namespace NarrationFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace NarrationFilesFuzzLocal;
    if (size == 0)
        return 0;
    // Refused records log; the log is not what is tested here.
    static const bool quiet = [] {
        LoggingFunc = &NarrationFuzzQuiet;
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        return true;
    }();
    (void)quiet;
    // An exact-size copy, so that the sanitizer sees any read past the input.
    std::unique_ptr<char[]> bytes(new char[size - 1]);
    std::copy(data + 1, data + size, bytes.get());
    if (data[0] % 2 == 0)
        NarrationFuzzNarration(bytes.get(), size - 1);
    else
        NarrationFuzzPresentation(bytes.get(), size - 1);
    return 0;
}
