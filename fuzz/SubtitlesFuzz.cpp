// Arbitrary bytes as a presentation's subtitle file and as the speech runner's per-narration transcriptions: the
// narration player's subtitles load them and step through them on a clock that runs forward (in steps the first
// byte chooses) with a seek back halfway, and the merge of transcriptions joins the text, cut in two, as the
// transcriptions of two narrations. A crash, a throw, a read past the input, an index that runs backwards
// without a seek, a negative display time or a merge that writes something other than a segment object is a
// fault.
//
// Seeds: fuzz/corpus/Subtitles (subtitle files as the tests write them, nested and damaged ones).

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Media/Narration/NarrationSubtitles.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace SubtitlesFuzzLocal
{
void SubtitlesFuzzCheck(bool condition)
{
    if (!condition)
        std::abort();
}

void SubtitlesFuzzQuiet(const char*, va_list)
{
}

void SubtitlesFuzzStep(NarrationSubtitles& subtitles, std::string_view text, uint8_t pace)
{
    const bool loaded = subtitles.Load(text);
    SubtitlesFuzzCheck(loaded == subtitles.HasSubtitles());
    const double step = 0.05 + double(pace % 32) * 0.25;
    int32_t lastIndex = 0;
    for (int frame = 0; frame < 200; ++frame)
    {
        const double t = step * frame;
        if (frame == 100)
        {
            subtitles.Resync(t / 2.0);
            lastIndex = subtitles.GetSubtitleIndex();
        }
        const auto shown = subtitles.Update(t, (frame + pace) % 3 == 0);
        SubtitlesFuzzCheck(subtitles.GetSubtitleIndex() >= lastIndex);
        lastIndex = subtitles.GetSubtitleIndex();
        if (shown)
            SubtitlesFuzzCheck(shown->durationMs >= 0);
    }
}
} // namespace SubtitlesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace SubtitlesFuzzLocal;
    if (size == 0)
        return 0;
    static const bool quiet = [] {
        LoggingFunc = &SubtitlesFuzzQuiet;
        return true;
    }();
    (void)quiet;
    // An exact-size copy, so that the sanitizer sees any read past the input.
    std::unique_ptr<char[]> bytes(new char[size - 1]);
    std::copy(data + 1, data + size, bytes.get());
    const std::string_view text(bytes.get(), size - 1);
    NarrationSubtitles subtitles;
    SubtitlesFuzzStep(subtitles, text, data[0]);

    const size_t half = text.size() / 2;
    std::string merged;
    NarrationSubtitles::Merge({std::string(text.substr(0, half)), std::string(text.substr(half))},
                                             {float(data[0]), 1.5f}, merged);
    Json::Value value;
    SubtitlesFuzzCheck(QV::ParseJson(merged, value) && value.isObject());
    return 0;
}
