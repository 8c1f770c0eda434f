/*
 * Appends each request, repeated texts included, to a growing list and returns null, so callers
 * must manage without a texture.
 */
#include "QV/TextEngine/LabelTextureFactory.h"

std::shared_ptr<QV::Texture> LabelTextureFactory::GetLabelTexture(const std::string& text,
                                                                  const glm::vec4& textColour,
                                                                  const glm::vec4& backgroundColour, int style,
                                                                  glm::ivec2* size, bool flag)
{
    // A null size is recorded as (0, 0).
    m_requests.push_back({text, textColour, backgroundColour, style, size ? *size : glm::ivec2(0), flag});
    return nullptr;
}
