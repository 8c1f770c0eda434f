// Arbitrary bytes as marked-up text (peer names and chat reach the mark-up): parsing, measuring, wrapping and
// queuing glyphs must neither crash nor read out of bounds, and the wrapped text must fit its width.
// The first two bytes choose the wrap width and the style; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"

namespace TextMarkupFuzzLocal
{
TextEngine& Engine()
{
    static TextEngine* const s_engine = []
    {
        LoggingFunc = nullptr;
        auto* engine = new TextEngine();
        const std::string folder = "/usr/share/fonts/truetype/dejavu/";
        TypefaceEntry entry;
        entry.paths = {folder + "DejaVuSans.ttf", folder + "DejaVuSans-Bold.ttf", folder + "DejaVuSans-Oblique.ttf",
                       ""};
        engine->Init({entry});
        engine->AddStyle("Regular", 12, 0, 0);
        engine->AddStyle("Outlined", 20, 2, 2);
        engine->SetCacheLimits(16, 128);
        return engine;
    }();
    return *s_engine;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TextMarkupFuzzLocal;
    if (size < 2)
        return 0;
    TextEngine& engine = Engine();
    const int width = data[0];
    const int style = data[1] % 3;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    engine.MeasureText(text, style);
    const std::string wrapped = engine.GetWordWrappedString(text, width, style);
    // Lines are measured as they are drawn, inside the whole wrapped text: bold, italic and colour carry across
    // "<n>", so a line cut out and measured alone may differ from the same line in place.
    if (wrapped != text && engine.MeasureText(wrapped, style).x > width)
        std::abort();
    engine.DrawText(text, glm::ivec4(255), style, glm::vec2(10.0f, 20.0f), data[0] & 63, true);
    engine.GetQueuedQuads();
    engine.Flush();
    return 0;
}
