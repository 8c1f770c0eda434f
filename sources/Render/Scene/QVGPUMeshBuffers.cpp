/*
 * Creates, draws, reads back and deletes the GL objects of one indexed mesh. Upload fills both
 * buffers and records the counts and sizes on which drawing and the read-back calls depend. Bind
 * keeps the caller's bindings in members until Unbind restores them, so the two must come in pairs
 * and cannot be nested.
 */
#include "Render/Scene/QVGPUMeshBuffers.h"

#include "Framework/RenderStats.h"

namespace QV
{

void GPUMeshBuffers::Upload(const void* vertices, size_t vertexCount, size_t stride, const void* indices,
                            size_t indexCount, size_t indexSize)
{
    Release();
    GLint previousVao = 0;
    GLint previousArrayBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousArrayBuffer);
    glGenVertexArrays(1, &m_vao);
    glGenBuffers(1, &m_vertexBuffer);
    glGenBuffers(1, &m_indexBuffer);
    // Bound before the index buffer, because the element buffer binding is recorded in whichever
    // vertex array object is current.
    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount * stride), vertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount * indexSize), indices, GL_STATIC_DRAW);
    // The element buffer belongs to our vertex array object; the caller's bindings come back.
    glBindVertexArray(GLuint(previousVao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(previousArrayBuffer));
    m_stride = stride;
    m_vertexCount = vertexCount;
    m_indexCount = indexCount;
    m_indexSize = indexSize;
}

void GPUMeshBuffers::Bind() const
{
    // A second Bind before Unbind would overwrite these with our own objects and lose the
    // caller's.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_previousVao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_previousArrayBuffer);
    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
}

void GPUMeshBuffers::Unbind() const
{
    glBindVertexArray(GLuint(m_previousVao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_previousArrayBuffer));
    m_previousVao = 0;
    m_previousArrayBuffer = 0;
}

void GPUMeshBuffers::DrawTriangles() const
{
    if (m_vao == 0 || m_indexCount == 0)
        return;
    // The null pointer is an offset of 0 into the bound index buffer, not client memory.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m_indexCount),
                   m_indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
    RenderStats* stats = RenderStats::GetInstance();
    stats->AddDrawCall();
    stats->AddTriangles(static_cast<int>(m_indexCount / 3));
}

void GPUMeshBuffers::ReadVertices(void* out) const
{
    if (m_vertexBuffer == 0)
        return;
    // The copy-read target leaves the array buffer and vertex array bindings undisturbed.
    glBindBuffer(GL_COPY_READ_BUFFER, m_vertexBuffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(m_vertexCount * m_stride), out);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
}

void GPUMeshBuffers::ReadIndices(void* out) const
{
    if (m_indexBuffer == 0)
        return;
    glBindBuffer(GL_COPY_READ_BUFFER, m_indexBuffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(m_indexCount * m_indexSize), out);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
}

void GPUMeshBuffers::Release()
{
    // Nothing was created or it is already released, so no GL call is made.
    if (m_vao == 0 && m_vertexBuffer == 0 && m_indexBuffer == 0)
        return;
    glDeleteVertexArrays(1, &m_vao);
    glDeleteBuffers(1, &m_vertexBuffer);
    glDeleteBuffers(1, &m_indexBuffer);
    // Zeroed names make a repeated Release, such as the destructor's, return early.
    m_vao = m_vertexBuffer = m_indexBuffer = 0;
    m_stride = m_vertexCount = m_indexCount = m_indexSize = 0;
}

} // namespace QV
