#pragma once

// The product's GUI renderer: element rectangles with the program "GUIQuad.vs/.fs" (colour, and the picture
// from the texture manager), text runs queued on the GUI's text engine (drawn by its Flush). Drawables draw
// themselves. The element classes that draw with a program of their own get it through DrawMaterialQuad. Needs a current context for its whole life.

#include <epoxy/gl.h>

#include "Render/GUI/GUIRenderer.h"
#include "TsApi.h"

namespace QV
{
class Shader;

class TS_API GUIRendererGL final : public IGUIRenderer
{
public:
    explicit GUIRendererGL(Shader* quadShader);
    ~GUIRendererGL() override;
    GUIRendererGL(const GUIRendererGL&) = delete;
    GUIRendererGL& operator=(const GUIRendererGL&) = delete;

    void DrawQuad(const glm::mat4& transform, const glm::vec2& centre, const glm::vec2& halfSize,
                  const glm::vec4& colour, const std::string& picture, const TexturePtr& texture) override;
    void DrawMaterialQuad(const glm::mat4& transform, const glm::vec2& centre, const glm::vec2& halfSize,
                          const glm::vec4& colour, const MaterialPtr& material) override;
    void DrawText(const std::string& text, const glm::ivec4& colour, int style, const glm::vec2& positionPt,
                  int flags, bool localeText) override;
    void DrawDrawable(const GUIElement& element, int slot, const glm::mat4& placement) override;

private:
    // Blending on, depth test and culling off, as GUI quads are drawn; the old state is put back by Restore.
    struct SavedState
    {
        GLboolean blend, depth, cull;
    };
    static SavedState Begin();
    static void Restore(const SavedState& state);

    Shader* m_shader;
    unsigned m_vertexArray = 0;
    unsigned m_buffer = 0;
};
}  // namespace QV
