/*
 * Keeps a mesh's geometry in CPU vectors and mirrors it into GL buffers under one vertex array
 * object. SetGeometry changes only the CPU side, Upload checks that data and builds the GL
 * objects, and Draw binds them for the program it is given, so the calls belong in that order. The
 * two instance buffers share one capacity, which the instance uploads raise on demand. Those
 * uploads return silently while there is no vertex array, so they have to follow Upload.
 */
#include "Render/Scene/QVMesh.h"

#include <algorithm>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Framework/QVAssert.h"
#include "Render/GL/QVGLContext.h"
#include "Framework/RenderStats.h"

namespace QV
{

Mesh::~Mesh()
{
    // Release can issue GL deletes, which need a current context. With none, the GL names simply
    // vanish with the object.
    if (glfwGetCurrentContext())
        Release();
}

void Mesh::SetGeometry(std::vector<float> vertices, const std::vector<uint32_t>& indices)
{
    m_vertices = std::move(vertices);
    // Drops a trailing partial vertex so that the size is a multiple of the stride: 20 floats
    // become 16, which is two vertices.
    m_vertices.resize(m_vertices.size() - m_vertices.size() % k_floatsPerVertex);
    m_indices16.clear();
    m_indices32.clear();
    m_indexCount = indices.size();
    // With 65,535 vertices the highest valid index is 65,534, so 0xFFFF never names a vertex of a
    // 16-bit mesh. The clamp below relies on that.
    if (GetVertexCount() > 65535)
    {
        m_indexType = GL_UNSIGNED_INT;
        m_indices32 = indices;
    }
    else
    {
        m_indexType = GL_UNSIGNED_SHORT;
        m_indices16.reserve(indices.size());
        // An index too large for 16 bits is clamped, not truncated. Truncation would turn 65,536
        // into 0, a valid vertex, while the clamped 65,535 fails the range check in Upload.
        for (uint32_t index : indices)
            m_indices16.push_back(uint16_t(std::min<uint32_t>(index, 0xFFFF)));
    }
}

bool Mesh::Upload()
{
    const size_t vertexCount = GetVertexCount();
    // This runs before Release, so a refused mesh keeps the GL objects of its previous upload. An
    // empty index list passes, and Draw then skips the mesh.
    const bool inRange = m_indexType == GL_UNSIGNED_INT
                             ? std::all_of(m_indices32.begin(), m_indices32.end(),
                                           [&](uint32_t i) { return i < vertexCount; })
                             : std::all_of(m_indices16.begin(), m_indices16.end(),
                                           [&](uint16_t i) { return i < vertexCount; });
    if (!inRange)
    {
        Print(2, "Mesh indices leave its %zu vertices; not uploaded", vertexCount);
        return false;
    }
    Release();
    m_contextSerial = GLContext::GetCurrentSerial();
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_vertices.size() * sizeof(float)), m_vertices.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &m_indexBuffer);
    // The element buffer binding is recorded in the bound vertex array, so the array must be bound
    // here and unbound only afterwards. Draw relies on this and never binds the index buffer
    // itself.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    if (m_indexType == GL_UNSIGNED_INT)
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_indices32.size() * 4), m_indices32.data(), GL_STATIC_DRAW);
    else
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_indices16.size() * 2), m_indices16.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &m_matrixBuffer);
    glGenBuffers(1, &m_colorBuffer);
    glBindVertexArray(0);

    // One instance: identity and white, until an instanced owner uploads its own.
    m_instanceCapacity = 0;
    // The capacity was zeroed because the two buffers just generated have no storage yet;
    // otherwise this call could return early and leave them empty.
    EnsureInstanceCapacity(std::max(1, m_instanced ? m_instanceCount : 1));
    const glm::mat4 identity(1.0f);
    const glm::vec4 white(1.0f);
    glBindBuffer(GL_ARRAY_BUFFER, m_matrixBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(identity), &identity);
    glBindBuffer(GL_ARRAY_BUFFER, m_colorBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(white), &white);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_boundProgram = 0;
    return true;
}

// Grows both instance buffers together and never shrinks them. A growth caused by new matrices
// therefore drops the colours too. The buffer names stay the same, so attribute pointers already
// stored in the vertex array remain usable.
void Mesh::EnsureInstanceCapacity(int count)
{
    if (count <= m_instanceCapacity)
        return;
    // Growing a buffer drops its content; the owner re-uploads after changing the count.
    glBindBuffer(GL_ARRAY_BUFFER, m_matrixBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(glm::mat4)), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_colorBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(glm::vec4)), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_instanceCapacity = count;
}

void Mesh::SetInstanceCount(int count)
{
    m_instanceCount = std::max(1, count);
}

void Mesh::UploadInstanceMatrices()
{
    if (!m_vao || !m_instanced || !m_instanceMatrices)
        return;
    EnsureInstanceCapacity(m_instanceCount);
    glBindBuffer(GL_ARRAY_BUFFER, m_matrixBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(m_instanceCount * sizeof(glm::mat4)), m_instanceMatrices);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Mesh::UploadInstanceColors()
{
    UploadInstanceColors(m_instanceCount);
}

void Mesh::UploadInstanceColors(int count)
{
    if (!m_vao || !m_instanceColors)
        return;
    // A mesh that is not instanced has a count of 1 here, so it can still take one colour of its
    // own, whereas UploadInstanceMatrices ignores such a mesh.
    count = std::min(count, GetInstanceCount());
    if (count <= 0)
        return;
    // Room is made for the full instance count even when fewer colours are sent, because a draw
    // reads one colour per instance.
    EnsureInstanceCapacity(GetInstanceCount());
    glBindBuffer(GL_ARRAY_BUFFER, m_colorBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(glm::vec4)), m_instanceColors);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Mesh::BindAttributes(const Shader& shader)
{
    // The VAO remembers the layout for the last program; another program may place attributes elsewhere.
    glBindVertexArray(m_vao);
    if (m_boundProgram == shader.GetProgram())
        return;
    GLint maxAttributes = 16;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes);
    // Arrays enabled for the previous program would otherwise stay enabled at locations the new
    // one does not use. The 16 above stands if the query writes nothing.
    for (GLint i = 0; i < maxAttributes; ++i)
        glDisableVertexAttribArray(GLuint(i));
    const GLsizei stride = k_floatsPerVertex * sizeof(float);
    struct Layout
    {
        Shader::Attribute attribute;
        GLint size;
        size_t offset;
    };
    // glVertexAttribPointer captures the buffer bound to GL_ARRAY_BUFFER at the time of the call,
    // so each group of attributes binds its own buffer first.
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    for (const Layout& layout : {Layout{Shader::a_pos, 3, 0}, Layout{Shader::a_normal, 3, 3}, Layout{Shader::a_uv, 2, 6}})
    {
        const GLint location = shader.GetAttributeLocation(layout.attribute);
        if (location < 0)
            continue;
        glEnableVertexAttribArray(GLuint(location));
        glVertexAttribPointer(GLuint(location), layout.size, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(layout.offset * sizeof(float)));
        glVertexAttribDivisor(GLuint(location), 0);
    }
    const GLint matrix = shader.GetAttributeLocation(Shader::a_instanceMatrix);
    if (matrix >= 0)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_matrixBuffer);
        // A mat4 attribute takes four consecutive locations, one per column: at location 3 it
        // fills 3 to 6, with byte offsets 0, 16, 32 and 48. Divisor 1 advances it once per
        // instance, not per vertex.
        for (GLuint column = 0; column < 4; ++column)
        {
            glEnableVertexAttribArray(GLuint(matrix) + column);
            glVertexAttribPointer(GLuint(matrix) + column, 4, GL_FLOAT, GL_FALSE, sizeof(glm::mat4),
                                  reinterpret_cast<const void*>(column * sizeof(glm::vec4)));
            glVertexAttribDivisor(GLuint(matrix) + column, 1);
        }
    }
    const GLint color = shader.GetAttributeLocation(Shader::a_instanceColor);
    if (color >= 0)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_colorBuffer);
        glEnableVertexAttribArray(GLuint(color));
        glVertexAttribPointer(GLuint(color), 4, GL_FLOAT, GL_FALSE, sizeof(glm::vec4), nullptr);
        glVertexAttribDivisor(GLuint(color), 1);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_boundProgram = shader.GetProgram();
}

void Mesh::Draw(const Shader& shader)
{
    if (!m_vao || !shader.IsValid() || m_indexCount == 0)
        return;
    BindAttributes(shader);
    const int instances = GetInstanceCount();
    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(m_indexCount), m_indexType, nullptr, instances);
    glBindVertexArray(0);
    RenderStats* stats = RenderStats::GetInstance();
    stats->AddDrawCall();
    // For example, 36 indices drawn with 5 instances count as 12 * 5 = 60 triangles.
    stats->AddTriangles(int(m_indexCount / 3) * instances);
}

void Mesh::Release()
{
    GLuint buffers[] = {m_vertexBuffer, m_indexBuffer, m_matrixBuffer, m_colorBuffer};
    if (m_vao && m_contextSerial == GLContext::GetCurrentSerial())
    {
        glDeleteBuffers(4, buffers);
        glDeleteVertexArrays(1, &m_vao);
    }
    // The names are cleared even when nothing was deleted, so a later Release under another
    // context cannot delete objects there that happen to have the same names.
    m_vao = m_vertexBuffer = m_indexBuffer = m_matrixBuffer = m_colorBuffer = 0;
    m_contextSerial = 0;
    m_instanceCapacity = 0;
    m_boundProgram = 0;
}

} // namespace QV
