/*
 * Lets tests observe logging and GUI drawing without a screen. One class redirects the global log
 * hook into a string shared by all its instances; the other registers itself as the global GUI
 * renderer and stores the draw calls it receives. Both take effect on construction and end on
 * destruction, so the code under test must run within their scope. On destruction the log capture
 * puts back the hook it found, while the renderer leaves null set.
 */
#pragma once

// What the text and GUI tests share: a log capture, and a text engine on the DejaVu fonts installed on the
// machine (the same files the data archive ships).

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "QV/QVAssert.h"
#include "QV/TextEngine/TextEngine.h"

namespace TestSupport
{
// Collects everything logged through LoggingFunc while it lives.
class LogLines
{
public:
    // The old hook is saved before the body replaces it, so the destructor can restore it. The
    // text is static and outlives each instance, hence the clearing here.
    LogLines() : m_previous(LoggingFunc)
    {
        std::lock_guard lock(Mutex());
        Text().clear();
        LoggingFunc = &Append;
    }
    ~LogLines() { LoggingFunc = m_previous; }

    std::string Get() const
    {
        std::lock_guard lock(Mutex());
        return Text();
    }
    size_t Count(const std::string& needle) const
    {
        // Get locks and returns a copy, so the search runs without the mutex. Holding the lock
        // here as well would deadlock, since std::mutex is not recursive.
        const std::string text = Get();
        size_t count = 0;
        // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }

private:
    static void Append(const char* format, va_list arguments)
    {
        // Longer messages are cut to 2047 characters plus the terminator.
        char buffer[2048];
        va_list copy;
        // vsnprintf consumes the list it is given, so the caller's own stays usable.
        va_copy(copy, arguments);
        std::vsnprintf(buffer, sizeof(buffer), format, copy);
        va_end(copy);
        std::lock_guard lock(Mutex());
        Text() += buffer;
        Text() += "\n";
    }
    static std::mutex& Mutex()
    {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static std::string& Text()
    {
        static std::string s_text;
        return s_text;
    }

    LogHook m_previous;
};

inline const char* k_dejaVuFolder = "/usr/share/fonts/truetype/dejavu/";

inline TypefaceEntry DejaVuSans()
{
    const std::string folder = k_dejaVuFolder;
    TypefaceEntry entry;
    entry.paths = {folder + "DejaVuSans.ttf", folder + "DejaVuSans-Bold.ttf", folder + "DejaVuSans-Oblique.ttf",
                   folder + "DejaVuSans-BoldOblique.ttf"};
    return entry;
}

// An engine with the styles "Regular" (index 0, 12 pt), "Large" (1, 24 pt), "Outlined" (2, 16 pt, stroke 2,
// shadow 2), at 72 DPI.
inline std::unique_ptr<TextEngine> MakeTextEngine()
{
    auto engine = std::make_unique<TextEngine>();
    engine->Init({DejaVuSans()});
    // The order of these calls gives the style indices, so a new style belongs at the end.
    engine->AddStyle("Regular", 12, 0, 0);
    engine->AddStyle("Large", 24, 0, 0);
    engine->AddStyle("Outlined", 16, 2, 2);
    return engine;
}
}  // namespace TestSupport

#include <sstream>
#include <vector>

#include "QV/GUI/GUIElement.h"
#include "QV/GUI/GUIRenderer.h"

namespace TestSupport
{
// Records what GUI elements draw, as lines of text and as structures.
class RecordingGUIRenderer : public QV::IGUIRenderer
{
public:
    struct Quad
    {
        glm::vec2 centre, halfSize;
        glm::vec4 colour;
        std::string picture;
    };
    struct TextRun
    {
        std::string text;
        glm::ivec4 colour;
        int style;
        glm::vec2 positionPt;
        int flags;
        bool localeText;
    };

    RecordingGUIRenderer() { QV::GUIServices::SetRenderer(this); }
    ~RecordingGUIRenderer() override { QV::GUIServices::SetRenderer(nullptr); }

    void DrawQuad(const glm::mat4&, const glm::vec2& centre, const glm::vec2& halfSize, const glm::vec4& colour,
                  const std::string& picture, const QV::TexturePtr&) override
    {
        // The matrix and the texture are not recorded.
        quads.push_back({centre, halfSize, colour, picture});
        calls.push_back("quad");
    }
    void DrawText(const std::string& text, const glm::ivec4& colour, int style, const glm::vec2& positionPt,
                  int flags, bool localeText) override
    {
        texts.push_back({text, colour, style, positionPt, flags, localeText});
        calls.push_back("text " + text);
    }
    void DrawDrawable(const QV::GUIElement& element, int slot, const glm::mat4&) override
    {
        calls.push_back("drawable " + element.GetName() + " " + std::to_string(slot));
    }

    std::vector<Quad> quads;
    std::vector<TextRun> texts;
    // Keeps the order across all kinds of call, which the separate lists lose: a quad followed by
    // the text OK gives "quad", "text OK".
    std::vector<std::string> calls;
};
}  // namespace TestSupport
