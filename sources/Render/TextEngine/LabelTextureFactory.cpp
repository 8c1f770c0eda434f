/*
 * Draws a text through the shared TextEngine into a fresh texture attached to one frame buffer,
 * and remembers the result by text. GetLabelTexture answers from the map or calls RenderLabel,
 * then queues the new entry's map iterator, which gives the eviction order. RenderLabel sets up
 * the frame buffer on first use.
 */
#include "Render/TextEngine/LabelTextureFactory.h"

#include <algorithm>

#include <epoxy/gl.h>

#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"

void LabelTextureFactory::Init()
{
    m_frameBuffer.Init(128, 128, false, true, true, false);
    m_initialised = true;
}

std::shared_ptr<QV::Texture> LabelTextureFactory::GetLabelTexture(const std::string& text,
                                                                  const glm::vec4& textColour,
                                                                  const glm::vec4& backgroundColour, int style,
                                                                  glm::ivec2* size, bool localeText)
{
    if (const auto found = m_cache.find(text); found != m_cache.end())
        return found->second;
    std::shared_ptr<QV::Texture> texture = RenderLabel(text, textColour, backgroundColour, style, size, localeText);
    const auto inserted = m_cache.emplace(text, texture).first;
    // Map iterators survive the insertion and removal of other entries, so the queue can hold
    // them; one push per insertion keeps both containers the same length.
    m_ages.push_back(inserted);
    // One insertion puts the map at most one over, 1501 against 1500, so a single removal is
    // enough.
    if (m_cache.size() > k_capacity)
    {
        m_cache.erase(m_ages.front());
        m_ages.pop_front();
    }
    return texture;
}

std::shared_ptr<QV::Texture> LabelTextureFactory::RenderLabel(const std::string& text, const glm::vec4& textColour,
                                                              const glm::vec4& backgroundColour, int style,
                                                              glm::ivec2* size, bool localeText)
{
    if (!m_initialised)
        Init();
    // A texture of at least one pixel: GL refuses empty ones.
    const glm::ivec2 pixels = glm::max(size ? *size : glm::ivec2(1), glm::ivec2(1));
    std::shared_ptr<QV::Texture> texture = QV::Texture::Create();
    texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.x, pixels.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 exists, and GL's default minifying filter expects mipmaps; without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    texture->m_width = pixels.x;
    texture->m_height = pixels.y;

    m_frameBuffer.AttachColorTexture(texture);
    m_frameBuffer.Bind();
    glClearColor(backgroundColour.r, backgroundColour.g, backgroundColour.b, backgroundColour.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, pixels.x, pixels.y);
    TextEngine* engine = TextEngine::GetInstance();
    engine->SetDPI(72, 72);
    engine->SetScreenSize(pixels);
    // 36 is VCENTER (4) plus HCENTER (32). At 72 DPI points equal pixels, so half the pixel size
    // is the centre.
    engine->DrawText(text, glm::ivec4(textColour), style, glm::vec2(pixels.x / 2, pixels.y / 2), 36, localeText);
    engine->Flush();
    QV::FBO::BindDefault();
    return texture;
}
