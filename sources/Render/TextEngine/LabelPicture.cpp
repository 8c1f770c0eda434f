/*
 * Draws a name into a texture of its own, using a GUI tree loaded once as a template. Render()
 * wraps and measures the text, sizes the picture from that, then lays out and draws a copy of the
 * tree into an off-screen frame buffer. The frame buffer is kept between calls, while each call
 * creates a new texture, so earlier pictures are not overwritten. It needs a current GL context
 * and the text engine of the GUI services.
 */
#include "Render/TextEngine/LabelPicture.h"

#include <algorithm>

#include <epoxy/gl.h>

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{

// Gives an empty string when the text is all blanks, where the search for the last character would
// find nothing.
std::string LabelPictureTrim(const std::string& text)
{
    const char* blanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

LabelPictureRenderer::LabelPictureRenderer(const std::string& templateFile)
    : m_template(QV::GUILoader::GetInstance()->LoadDOC(templateFile))
{
}

LabelPictureRenderer::~LabelPictureRenderer()
{
    // The frame buffer is set up by the first Render() that gets past the template check; before
    // that there is nothing to release.
    if (m_frameBufferReady)
        m_frameBuffer.Release();
}

glm::ivec2 LabelPictureRenderer::PictureSize(const glm::ivec2& measured)
{
    // Margins around the text, with its height counted twice: a measured 200 by 30 gives 240 by
    // 120. The width never exceeds k_maxTextWidth + 40.
    return glm::ivec2(std::min(measured.x, k_maxTextWidth) + 40, 2 * measured.y + 60);
}

// Line breaks become the text engine's "<n>" tag and carriage returns are dropped, so "A\r\nB"
// gives "A<n>B" with a single break.
std::string LabelPictureRenderer::PictureText(const std::string& name)
{
    std::string text;
    for (char c : name)
    {
        if (c == '\n')
            text += "<n>";
        else if (c != '\r')
            text += c;
    }
    return text;
}

LabelTextureRef LabelPictureRenderer::Render(const std::string& name, bool leader)
{
    if (!m_template)
        return LabelTextureRef();
    TextEngine* engine = QV::GUIServices::GetTextEngine();
    // Set before wrapping and measuring, so that these use the same resolution as the drawing
    // below.
    engine->SetDPI(72, 72);
    const int style = engine->GetStyleIndex("Large");
    const std::string wrapped = engine->GetWordWrappedString(PictureText(name), k_maxTextWidth, style);
    const glm::ivec2 measured = engine->MeasureText(wrapped, style);
    const std::string trimmed = LabelPictureTrim(wrapped);
    // A name of very many lines is cut at the bottom rather than asking for a texture GL refuses.
    glm::ivec2 size = glm::min(PictureSize(measured), glm::ivec2(k_maxTextWidth + 40, k_maxPictureHeight));

    // A copy takes the text and the hidden circles, so the template is unchanged for the next
    // name.
    std::unique_ptr<QV::GUIElement> tree(m_template->CloneTree());
    if (auto* text = dynamic_cast<QV::GUILabel*>(tree->GetElement("Text")))
        text->SetTextAndFormat("<c#E1E0E0FF>" + trimmed + "</c>", style);
    if (leader)
        for (const char* circle : {"InnerCircle", "OuterCircle"})
            if (QV::GUIElement* element = tree->GetElement(circle))
                element->SetVisible(false);

    if (!m_frameBufferReady)
    {
        // The size is a placeholder; Resize() below sets the real one on every call.
        m_frameBuffer.Init(1, 1, false, true, true, false);
        m_frameBufferReady = true;
    }
    QV::TexturePtr texture = QV::Texture::Create();
    texture->Bind(0);
    // Reserves storage without contents; the clear below fills it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 exists, and GL's default minifying filter expects mipmaps: without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    texture->m_width = size.x;
    texture->m_height = size.y;
    m_frameBuffer.AttachColorTexture(texture);
    m_frameBuffer.Resize(size.x, size.y);

    glDisable(GL_CULL_FACE);
    // Reads the size back, so the layout, viewport and returned size all follow the frame buffer.
    m_frameBuffer.GetSize(size.x, size.y);
    QV::GUISurface surface;
    surface.scale = 1.0f;
    surface.aspect = float(size.x) / float(size.y);
    surface.width = size.x;
    surface.height = size.y;
    surface.pointScale = glm::vec2(1.0f);
    tree->Layout(surface, 0.0f, false);

    m_frameBuffer.Bind();
    glViewport(0, 0, size.x, size.y);
    // Zero alpha leaves the picture transparent wherever the tree draws nothing.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    engine->SetScreenSize(size);
    engine->SetDPI(72, 72);
    glm::mat4 transform(1.0f);
    // The inverse of the aspect given to the layout: a 240 by 120 picture has aspect 2, and x is
    // scaled by 0.5.
    transform[0][0] = float(size.y) / float(size.x);
    tree->Draw(transform, false);
    // Must come before the default frame buffer is bound, so that text still queued lands in this
    // picture.
    engine->Flush();
    QV::FBO::BindDefault();
    return LabelTextureRef{texture, size};
}
