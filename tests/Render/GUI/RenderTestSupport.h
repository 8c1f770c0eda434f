#pragma once

// What the text and GUI tests share: a log capture, and a text engine on the DejaVu fonts installed on the
// machine (the same files the data archive ships).

#include <memory>
#include <string>

#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/LogCapture.h"

namespace TestSupport
{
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
    engine->AddStyle("Regular", 12, 0, 0);
    engine->AddStyle("Large", 24, 0, 0);
    engine->AddStyle("Outlined", 16, 2, 2);
    return engine;
}
}  // namespace TestSupport

#include <sstream>
#include <vector>

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIRenderer.h"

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
    std::vector<std::string> calls;
};
}  // namespace TestSupport
