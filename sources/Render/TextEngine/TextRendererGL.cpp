/*
 * Draws a batch of glyph quads with a single draw call. The constructor creates the GL objects and
 * records the vertex layout once, so a draw only has to refill the buffer. DrawQuads first brings
 * the atlas texture up to date, then expands the quads into triangles and draws them with blending
 * on and depth test and culling off. The last uploaded version and size are kept between calls to
 * decide whether the texture needs new pixels.
 */
#include "Render/TextEngine/TextRendererGL.h"

#include <epoxy/gl.h>

#include <cstddef>

#include "Framework/RenderStats.h"
#include "Render/Shader/QVShader.h"

namespace QV
{
namespace
{
// Interleaved layout handed to GL as it lies in memory. A changed member type needs the matching
// type and count in the constructor's EnableAttribute calls.
struct Vertex
{
    float x, y;
    float u, v;
    uint8_t r, g, b, a;
};

void EnableAttribute(GLint location, GLint components, GLenum type, GLboolean normalised, size_t offset)
{
    // A negative location means that the linked program has no such active attribute; cast to
    // unsigned it would be an invalid index.
    if (location < 0)
        return;
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    glVertexAttribPointer(static_cast<GLuint>(location), components, type, normalised, sizeof(Vertex),
                          reinterpret_cast<const void*>(offset));
}
}  // namespace

TextRendererGL::TextRendererGL(Shader* shader) : m_shader(shader)
{
    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(1, &m_buffer);
    glGenTextures(1, &m_texture);
    // Both must be bound before the attributes are set: the vertex array records each pointer
    // together with the buffer bound at that moment.
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    if (m_shader != nullptr)
    {
        EnableAttribute(m_shader->GetAttributeLocation(Shader::a_pos), 2, GL_FLOAT, GL_FALSE, offsetof(Vertex, x));
        EnableAttribute(m_shader->GetAttributeLocation(Shader::a_uv), 2, GL_FLOAT, GL_FALSE, offsetof(Vertex, u));
        // GL_TRUE scales the bytes to 0..1, so 255 reaches the shader as 1.0.
        EnableAttribute(m_shader->GetAttributeLocation(Shader::a_color), 4, GL_UNSIGNED_BYTE, GL_TRUE,
                        offsetof(Vertex, r));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

TextRendererGL::~TextRendererGL()
{
    glDeleteTextures(1, &m_texture);
    glDeleteBuffers(1, &m_buffer);
    glDeleteVertexArrays(1, &m_vertexArray);
}

void TextRendererGL::DrawQuads(const GlyphAtlasImage& atlas, const std::vector<TextQuad>& quads,
                               const glm::ivec2& screenSize)
{
    // Leaving here also skips the atlas upload. The stored version stays old, so the next real
    // draw catches up.
    if (m_shader == nullptr || !m_shader->IsValid() || quads.empty() || screenSize.x <= 0 || screenSize.y <= 0)
        return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    if (atlas.version != m_uploadedVersion || atlas.size != m_textureSize)
    {
        // Atlas rows are packed without padding. With the default alignment of 4, a row length
        // that is not a multiple of 4 would be read skewed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A new size needs new storage; the same size only replaces the pixels. The size starts at
        // 0, so the first real atlas takes this branch.
        if (atlas.size != m_textureSize)
        {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.size, atlas.size, 0, GL_RED, GL_UNSIGNED_BYTE, atlas.pixels);
            // The texture has a single level, and the default minifying filter expects mip-maps,
            // without which the texture would be incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            m_textureSize = atlas.size;
        }
        else
        {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, atlas.size, atlas.size, GL_RED, GL_UNSIGNED_BYTE, atlas.pixels);
        }
        m_uploadedVersion = atlas.version;
    }

    std::vector<Vertex> vertices;
    vertices.reserve(quads.size() * 6);
    for (const TextQuad& q : quads)
    {
        const Vertex topLeft{q.p0.x, q.p0.y, q.uv0.x, q.uv0.y, q.colour.r, q.colour.g, q.colour.b, q.colour.a};
        const Vertex topRight{q.p1.x, q.p0.y, q.uv1.x, q.uv0.y, q.colour.r, q.colour.g, q.colour.b, q.colour.a};
        const Vertex bottomLeft{q.p0.x, q.p1.y, q.uv0.x, q.uv1.y, q.colour.r, q.colour.g, q.colour.b, q.colour.a};
        const Vertex bottomRight{q.p1.x, q.p1.y, q.uv1.x, q.uv1.y, q.colour.r, q.colour.g, q.colour.b, q.colour.a};
        // Two triangles share the diagonal from top right to bottom left. Ten quads give 60
        // vertices and count as 20 triangles.
        vertices.insert(vertices.end(), {topLeft, bottomLeft, topRight, topRight, bottomLeft, bottomRight});
    }
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    // Replaces the whole store each time, so a batch may be larger than the one before.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STREAM_DRAW);

    // Read before the changes below, so that the end of the method can put these three switches
    // back. The blend function is not saved.
    const GLboolean blend = glIsEnabled(GL_BLEND);
    const GLboolean depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    m_shader->Use();
    const Shader::Uniform screen = m_shader->GetUniform("u_screenSize");
    if (screen.location >= 0)
        glUniform2f(screen.location, static_cast<float>(screenSize.x), static_cast<float>(screenSize.y));
    const GLint texture = m_shader->GetUniformLocation(Shader::u_texture);
    if (texture >= 0)
        glUniform1i(texture, 0);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    RenderStats::GetInstance()->AddDrawCall();
    RenderStats::GetInstance()->AddTriangles(static_cast<int>(vertices.size() / 3));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (!blend)
        glDisable(GL_BLEND);
    if (depth)
        glEnable(GL_DEPTH_TEST);
    if (cull)
        glEnable(GL_CULL_FACE);
}
}  // namespace QV
