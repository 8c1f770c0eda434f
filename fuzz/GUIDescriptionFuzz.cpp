// Arbitrary bytes as a GUI description file: loading, laying out and drawing the tree must neither crash nor
// read out of bounds, whatever the tags, attributes, numbers and nesting.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"

namespace GUIDescriptionFuzzLocal
{
// Each input is parsed into a tree of GUI elements, which is laid out, drawn and searched once.
// The renderer registered for drawing has empty methods, so its calls produce no output. Loader,
// renderer and text engine are set up on the first input and shared by later ones, while the tree
// and its surface are made anew each time.
class NullRenderer : public QV::IGUIRenderer
{
public:
    void DrawQuad(const glm::mat4&, const glm::vec2&, const glm::vec2&, const glm::vec4&, const std::string&,
                  const QV::TexturePtr&) override
    {
    }
    void DrawText(const std::string&, const glm::ivec4&, int, const glm::vec2&, int, bool) override {}
    void DrawDrawable(const QV::GUIElement&, int, const glm::mat4&) override {}
};

QV::GUILoader& Loader()
{
    // The initialiser runs only on the first call; the static pointer keeps the undeleted loader
    // reachable until the process ends.
    static QV::GUILoader* const s_loader = []
    {
        LoggingFunc = nullptr;
        static NullRenderer s_renderer;
        QV::GUIServices::SetRenderer(&s_renderer);
        static TextEngine s_engine;
        TypefaceEntry entry;
        entry.paths = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "", "", ""};
        s_engine.Init({entry});
        s_engine.AddStyle("Regular", 12, 0, 0);
        QV::GUIServices::SetTextEngine(&s_engine);
        auto* loader = new QV::GUILoader();
        const char variables[] = "<ColorVariables><Color name=\"White\" value=\"FFFFFFFF\"/></ColorVariables>";
        // sizeof counts the terminating NUL, so one is subtracted to pass the text alone.
        loader->ParseColorVariables(variables, sizeof(variables) - 1);
        return loader;
    }();
    return *s_loader;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace GUIDescriptionFuzzLocal;
    // The unique_ptr frees the tree on return, so elements do not pile up across inputs.
    std::unique_ptr<QV::GUIElement> root(Loader().LoadFromMemory(reinterpret_cast<const char*>(data), size));
    if (!root)
        return 0;
    QV::GUISurface surface;
    // Agrees with the size below: 640 / 480 = 4 / 3.
    surface.aspect = 4.0f / 3.0f;
    surface.width = 640;
    surface.height = 480;
    root->Layout(surface, 0.016f, false);
    root->Draw(glm::mat4(1.0f), false);
    root->GetElement("x");
    return 0;
}
