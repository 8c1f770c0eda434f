#pragma once

// The text engine's GL renderer: uploads the glyph atlas as a one-channel texture when it changed and draws the
// flushed quads with the text program ("textShader.vs/.fs") into the bound frame buffer, blended over what is
// there. Needs a current context for its whole life (construction, drawing, destruction).

#include "Render/TextEngine/TextEngine.h"
#include "TsApi.h"

namespace QV
{
class Shader;

class TS_API TextRendererGL final : public ITextRenderer
{
public:
    explicit TextRendererGL(Shader* shader);
    ~TextRendererGL() override;
    TextRendererGL(const TextRendererGL&) = delete;
    TextRendererGL& operator=(const TextRendererGL&) = delete;

    void DrawQuads(const GlyphAtlasImage& atlas, const std::vector<TextQuad>& quads,
                   const glm::ivec2& screenSize) override;

private:
    Shader* m_shader;
    unsigned m_vertexArray = 0;
    unsigned m_buffer = 0;
    unsigned m_texture = 0;
    int m_textureSize = 0;
    uint64_t m_uploadedVersion = 0;
};
}  // namespace QV
