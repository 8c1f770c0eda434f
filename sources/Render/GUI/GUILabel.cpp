/*
 * Measures and draws a text element through the shared text engine. Sizing and drawing both take
 * their text from the same wrapping helper, so the reported size and the drawn lines agree.
 * Drawing picks an anchor on the layout rectangle from the alignment, carries it through the
 * transform to screen pixels, and hands it to the renderer in points.
 */
#include "Render/GUI/GUILabel.h"

#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/TextEngine.h"

namespace QV
{
void GUILabel::SetText(const std::string& text, bool changed)
{
    m_text = text;
    // A change still pending stays raised when a later call passes false.
    m_changed = m_changed || changed;
}

void GUILabel::SetTextAndFormat(const std::string& text, int style, bool changed)
{
    m_style = style;
    SetText(text, changed);
}

std::string GUILabel::ShownText(TextEngine& engine) const
{
    if (!(m_wrapPoints > 0.0f) || m_text.empty())
        return m_text;
    // At 96 DPI, 144 points become 144 * 96 / 72 = 192 pixels.
    const int pixels = static_cast<int>(m_wrapPoints * static_cast<float>(engine.GetDPI().x) / 72.0f);
    return engine.GetWordWrappedString(m_text, std::max(pixels, 1), m_style);
}

glm::vec2 GUILabel::GetNaturalSizePixels()
{
    TextEngine* engine = GUIServices::GetTextEngine();
    return engine != nullptr ? glm::vec2(engine->MeasureText(ShownText(*engine), m_style)) : glm::vec2(0.0f);
}

void GUILabel::DrawSelf(const glm::mat4& transform)
{
    GUIElement::DrawSelf(transform);
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    TextEngine* engine = GUIServices::GetTextEngine();
    if (renderer == nullptr || engine == nullptr || m_text.empty())
        return;
    const std::string text = ShownText(*engine);
    const glm::vec2 centre = GetLayoutCentre();
    const glm::vec2 half = GetLayoutHalfSize();
    // The anchor in view units, then through the transform to the target's pixels and points.
    glm::vec2 anchor = centre;
    int flags = 0;
    // HCENTER wins over RIGHT when both bits are set; with neither, the text starts at the left
    // edge and no horizontal flag is passed on.
    if (m_alignment & HCENTER)
    {
        flags |= TextEngine::HCENTER;
    }
    else if (m_alignment & RIGHT)
    {
        anchor.x = centre.x + half.x;
        flags |= TextEngine::RIGHT;
    }
    else
    {
        anchor.x = centre.x - half.x;
    }
    if (m_alignment & TOP)
    {
        anchor.y = centre.y + half.y;
        flags |= TextEngine::TOP;
    }
    else if (m_alignment & VCENTER)
    {
        flags |= TextEngine::VCENTER;
    }
    else
    {
        anchor.y = centre.y - half.y;
    }
    const glm::vec4 clip = transform * glm::vec4(anchor, 0.0f, 1.0f);
    const glm::vec2 ndc = clip.w != 0.0f ? glm::vec2(clip) / clip.w : glm::vec2(clip);
    const glm::vec2 screen(engine->GetScreenSize());
    // NDC y points up and pixel y points down, hence 1 - ndc.y: ndc (0, 0.5) on a 1920 x 1080
    // screen gives pixel (960, 270).
    glm::vec2 pixels((ndc.x + 1.0f) * 0.5f * screen.x, (1.0f - ndc.y) * 0.5f * screen.y);
    if (!(flags & (TextEngine::TOP | TextEngine::VCENTER)))
    {
        // The bottom edge holds the lowest descent: the baseline sits that far above it.
        int descent = 0;
        engine->MeasureText(text, m_textColor, m_style, &descent);
        pixels.y -= static_cast<float>(descent);
    }
    const glm::vec2 dpi(engine->GetDPI());
    renderer->DrawText(text, m_textColor, m_style, pixels * 72.0f / dpi, flags, m_localeText);
}
}  // namespace QV
