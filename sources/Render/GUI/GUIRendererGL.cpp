/*
 * Draws GUI rectangles from one shared unit square held in a vertex array, and passes text on to
 * the GUI's text engine. Each quad call builds a matrix that stretches the square to the element's
 * size, multiplies it by the caller's transform, turns the colour linear and draws a four-corner
 * strip. Blending, depth test and culling are switched for the draw and put back afterwards.
 * Material quads use the same corners with the material's own program, and become plain quads when
 * it has no valid one.
 */
#include "Render/GUI/GUIRendererGL.h"

#include <epoxy/gl.h>

#include <cmath>

#include <glm/gtc/type_ptr.hpp>

#include "Render/Shader/QVShader.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"

namespace QV
{
// The shader is borrowed: the destructor frees just the vertex array and buffer, so the shader
// must outlive this object.
GUIRendererGL::GUIRendererGL(Shader* quadShader) : m_shader(quadShader)
{
    // Corners run from -1 to 1, so scaling by a half size gives the full rectangle; their order
    // suits a triangle strip.
    const float corners[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(1, &m_buffer);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    const GLint position = m_shader != nullptr ? m_shader->GetAttributeLocation(Shader::a_pos) : -1;
    if (position >= 0)
    {
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    // The vertex array is unbound first. It has recorded the buffer for the attribute, so clearing
    // the array buffer binding afterwards does not detach the corners.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

GUIRendererGL::~GUIRendererGL()
{
    glDeleteBuffers(1, &m_buffer);
    glDeleteVertexArrays(1, &m_vertexArray);
}

void GUIRendererGL::DrawQuad(const glm::mat4& transform, const glm::vec2& centre, const glm::vec2& halfSize,
                             const glm::vec4& colour, const std::string& picture, const TexturePtr& proxyTexture)
{
    if (m_shader == nullptr || !m_shader->IsValid())
        return;
    TexturePtr texture = proxyTexture;
    if (!texture && !picture.empty())
        texture = TextureManager::GetInstance().GetTexture(picture, true);
    // The matrix is given by columns: scale, then centre. With centre.x 0.2 and halfSize.x 0.5,
    // the corners at -1 and 1 land at -0.3 and 0.7.
    const glm::mat4 placement(glm::vec4(halfSize.x, 0, 0, 0), glm::vec4(0, halfSize.y, 0, 0),
                              glm::vec4(0, 0, 1, 0), glm::vec4(centre, 0, 1));
    const glm::mat4 wvp = transform * placement;
    // Colours are sRGB; the program works in linear colour and the frame buffer converts back.
    const glm::vec4 linear(std::pow(colour.r, 2.2f), std::pow(colour.g, 2.2f), std::pow(colour.b, 2.2f), colour.a);

    const GLboolean blend = glIsEnabled(GL_BLEND);
    const GLboolean depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // glUniform calls act on the current program, so this has to precede them.
    m_shader->Use();
    glUniformMatrix4fv(m_shader->GetUniformLocation(Shader::u_WVP), 1, GL_FALSE, glm::value_ptr(wvp));
    glUniform4fv(m_shader->GetUniformLocation(Shader::u_color), 1, glm::value_ptr(linear));
    const Shader::Uniform hasTexture = m_shader->GetUniform("u_hasTexture");
    // A texture without a GL name or width counts as none, and the quad is drawn in its plain
    // colour.
    const bool textured = texture && texture->GetName() != 0 && texture->m_width > 0;
    if (hasTexture.location >= 0)
        glUniform1i(hasTexture.location, textured ? 1 : 0);
    if (textured)
    {
        texture->Bind(0);
        glUniform1i(m_shader->GetUniformLocation(Shader::u_texture), 0);
    }
    glBindVertexArray(m_vertexArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    // Blending was switched on, so it needs undoing just where it was off; depth test and culling
    // are the reverse.
    if (!blend)
        glDisable(GL_BLEND);
    if (depth)
        glEnable(GL_DEPTH_TEST);
    if (cull)
        glEnable(GL_CULL_FACE);
}

GUIRendererGL::SavedState GUIRendererGL::Begin()
{
    const SavedState state{glIsEnabled(GL_BLEND), glIsEnabled(GL_DEPTH_TEST), glIsEnabled(GL_CULL_FACE)};
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    return state;
}

void GUIRendererGL::Restore(const SavedState& state)
{
    if (!state.blend)
        glDisable(GL_BLEND);
    if (state.depth)
        glEnable(GL_DEPTH_TEST);
    if (state.cull)
        glEnable(GL_CULL_FACE);
}

void GUIRendererGL::DrawMaterialQuad(const glm::mat4& transform, const glm::vec2& centre, const glm::vec2& halfSize,
                                     const glm::vec4& colour, const MaterialPtr& material)
{
    Shader* shader = material ? material->GetShader() : nullptr;
    if (shader == nullptr || !shader->IsValid())
        return DrawQuad(transform, centre, halfSize, colour, std::string(), nullptr);
    const glm::mat4 placement(glm::vec4(halfSize.x, 0, 0, 0), glm::vec4(0, halfSize.y, 0, 0),
                              glm::vec4(0, 0, 1, 0), glm::vec4(centre, 0, 1));
    const glm::mat4 wvp = transform * placement;
    const glm::vec4 linear(std::pow(colour.r, 2.2f), std::pow(colour.g, 2.2f), std::pow(colour.b, 2.2f), colour.a);
    const SavedState state = Begin();
    // No other call here selects the program, so Apply must come before the uniforms; coming
    // later, they also win over values the material sets for the same names.
    material->Apply();
    glUniformMatrix4fv(shader->GetUniformLocation(Shader::u_WVP), 1, GL_FALSE, glm::value_ptr(wvp));
    glUniform4fv(shader->GetUniformLocation(Shader::u_color), 1, glm::value_ptr(linear));
    glBindVertexArray(m_vertexArray);
    // The corners stand at the material program's own position attribute.
    const GLint position = shader->GetAttributeLocation(Shader::a_pos);
    if (position >= 0)
    {
        // The vertex array is shared between programs whose position attribute may have another
        // location, so the pointer is set on each call. glVertexAttribPointer takes the buffer
        // bound at that moment, and the constructor left none bound.
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glBindVertexArray(0);
    Restore(state);
}

void GUIRendererGL::DrawText(const std::string& text, const glm::ivec4& colour, int style, const glm::vec2& positionPt,
                             int flags, bool localeText)
{
    if (TextEngine* engine = GUIServices::GetTextEngine())
        engine->DrawText(text, colour, style, positionPt, flags, localeText);
}

void GUIRendererGL::DrawDrawable(const GUIElement&, int, const glm::mat4&) {}
}  // namespace QV
