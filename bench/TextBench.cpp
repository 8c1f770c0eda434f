// The text engine's CPU side beside bare FreeType: DrawText of a 2,000-character marked-up text with a layout
// cache miss every time (a new text each iteration) and with a hit (the same text), next to a loop of
// FT_Load_Char and advance over the same characters, same face and size (the reference row). Then GUI Layout
// of 1,000 labelled rows beside a loop that computes the same rectangles directly.

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIRenderer.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{
const char* const k_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const k_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr int k_points = 14;

// About 2,000 characters: words with bold, colour and line-break tags among them.
std::string MarkedUpText()
{
    std::string text;
    int word = 0;
    while (text.size() < 2000)
    {
        switch (word % 9)
        {
        case 0: text += "<b>bold words</b> "; break;
        case 3: text += "<c#ff8040ff>coloured</c> "; break;
        case 7: text += "line<n>"; break;
        default: text += "plain text " + std::to_string(word) + " "; break;
        }
        ++word;
    }
    return text;
}

std::unique_ptr<TextEngine> MakeEngine()
{
    LoggingFunc = nullptr;
    auto engine = std::make_unique<TextEngine>();
    TypefaceEntry entry;
    entry.paths = {k_font, k_bold, "", ""};
    engine->Init({entry});
    engine->AddStyle("Regular", k_points, 0, 0);
    engine->SetScreenSize(glm::ivec2(1920, 1080));
    return engine;
}

void BM_DrawTextUncached(benchmark::State& state)
{
    const auto engine = MakeEngine();
    const std::string text = MarkedUpText();
    int round = 0;
    for (auto _ : state)
    {
        // A different first word each time: the layout cache never has it.
        engine->DrawText(std::to_string(round++) + text, glm::ivec4(255), 0, glm::vec2(10, 20), 0, false);
        engine->Flush();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DrawTextCached(benchmark::State& state)
{
    const auto engine = MakeEngine();
    const std::string text = MarkedUpText();
    for (auto _ : state)
    {
        engine->DrawText(text, glm::ivec4(255), 0, glm::vec2(10, 20), 0, false);
        engine->Flush();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReferenceFreeTypeAdvances(benchmark::State& state)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    FT_New_Face(library, k_font, 0, &face);
    FT_Set_Char_Size(face, 0, k_points * 64, 72, 72);
    const std::string text = MarkedUpText();
    for (auto _ : state)
    {
        FT_Pos pen = 0;
        for (const char c : text)
        {
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT) == 0)
                pen += face->glyph->advance.x;
        }
        benchmark::DoNotOptimize(pen);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

constexpr int k_rows = 1000;

QV::GUISurface Surface()
{
    QV::GUISurface surface;
    surface.aspect = 16.0f / 9.0f;
    surface.width = 1920;
    surface.height = 1080;
    return surface;
}

void BM_LayoutThousandElements(benchmark::State& state)
{
    QV::GUIElement root;
    for (int i = 0; i < k_rows; ++i)
    {
        auto* row = new QV::GUIElement();
        row->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0);
        row->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, 85.0f * (i % 12));
        row->AddConstraint(QV::ConstraintKind::right, QV::ConstraintUnit::abs, 0);
        row->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, 80);
        root.AddChild(row);
    }
    const QV::GUISurface surface = Surface();
    for (auto _ : state)
    {
        root.Layout(surface, 0.016f, false);
        benchmark::DoNotOptimize(root.GetChildren().back()->GetLayoutCentre());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k_rows));
}

// The same rectangles written out: full width, top at 85 (i mod 12) points, 80 points high.
void BM_ReferenceRectLoop(benchmark::State& state)
{
    const QV::GUISurface surface = Surface();
    std::vector<glm::vec4> rects(k_rows);
    for (auto _ : state)
    {
        const float unitsPerPoint = 2.0f / static_cast<float>(surface.height) / surface.pointScale.y;
        for (int i = 0; i < k_rows; ++i)
        {
            const float top = 1.0f - 85.0f * static_cast<float>(i % 12) * unitsPerPoint;
            const float height = 80.0f * unitsPerPoint;
            rects[i] = glm::vec4(0.0f, top - height * 0.5f, surface.aspect, height * 0.5f);
        }
        benchmark::DoNotOptimize(rects.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k_rows));
}
}  // namespace

BENCHMARK(BM_DrawTextUncached);
BENCHMARK(BM_DrawTextCached);
BENCHMARK(BM_ReferenceFreeTypeAdvances);
BENCHMARK(BM_LayoutThousandElements);
BENCHMARK(BM_ReferenceRectLoop);

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_DrawTextUncached", "BM_ReferenceFreeTypeAdvances", true},
                                        {"BM_DrawTextCached", "BM_ReferenceFreeTypeAdvances", true},
                                        {"BM_LayoutThousandElements", "BM_ReferenceRectLoop", true}});
}
