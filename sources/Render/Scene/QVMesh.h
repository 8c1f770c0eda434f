#pragma once

// A triangle mesh in GL buffers.
//
// Vertices are interleaved floats: position (3), normal (3), texture coordinates (2). Indices are kept as
// 16-bit values, or 32-bit when the mesh has more than 65,535 vertices.
//
// Instancing: every mesh draws with per-instance attributes "a_instanceMatrix" (mat4) and "a_instanceColor"
// (vec4). A mesh that is not instanced holds one instance (identity, white). An instanced mesh draws
// GetInstanceCount() instances from the arrays its owner hands over:
//   SetInstanceMatrices / SetInstanceColors KEEP THE POINTER, not the values: the array must stay alive and
//   hold at least the instance count of entries until UploadInstanceMatrices / UploadInstanceColors copies
//   it into the mesh's buffer. After the upload the mesh no longer reads it.
//
// GL objects are made by Upload() and deleted by Release() or the destructor, while the context they were made
// in is current; under any other context (or none) Release only forgets them, since their names are not that
// context's objects.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>

#include "Render/Shader/QVShader.h"
#include "TsApi.h"

namespace QV
{

class TS_API Mesh
{
public:
    static constexpr int k_floatsPerVertex = 8;

    Mesh() = default;
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // `vertices` holds k_floatsPerVertex floats per vertex. Every index must name a vertex (checked by the
    // caller; out-of-range indices make Upload refuse the mesh).
    void SetGeometry(std::vector<float> vertices, const std::vector<uint32_t>& indices);
    void SetInstanced(bool instanced) { m_instanced = instanced; }
    bool IsInstanced() const { return m_instanced; }

    // Sends vertices and indices to GL buffers. False, logged, for a mesh whose indices leave its vertices.
    bool Upload();
    bool IsUploaded() const { return m_vao != 0; }
    // The serial (GLContext::GetCurrentSerial) of the context of the last Upload; 0 when not uploaded.
    uint64_t GetContextSerial() const { return m_vao ? m_contextSerial : 0; }
    // Draws every triangle, once per instance, with the program's attribute locations; counts the draw call
    // and its triangles in RenderStats. The program must be current.
    void Draw(const Shader& shader);
    void Release();

    void SetInstanceMatrices(const glm::mat4* matrices) { m_instanceMatrices = matrices; }
    void SetInstanceColors(const glm::vec4* colors) { m_instanceColors = colors; }
    // Clamped to at least 1; meshes that are not instanced always draw one instance.
    void SetInstanceCount(int count);
    int GetInstanceCount() const { return m_instanced ? m_instanceCount : 1; }
    void UploadInstanceMatrices();
    void UploadInstanceColors();
    // Uploads only the first `count` colours (at most the instance count).
    void UploadInstanceColors(int count);

    size_t GetVertexCount() const { return m_vertices.size() / k_floatsPerVertex; }
    size_t GetIndexCount() const { return m_indexCount; }
    // GL_UNSIGNED_SHORT or GL_UNSIGNED_INT.
    GLenum GetIndexType() const { return m_indexType; }
    const std::vector<float>& GetVertices() const { return m_vertices; }
    GLuint GetVertexArray() const { return m_vao; }

private:
    void BindAttributes(const Shader& shader);
    void EnsureInstanceCapacity(int count);

    std::vector<float> m_vertices;
    std::vector<uint16_t> m_indices16;
    std::vector<uint32_t> m_indices32;
    size_t m_indexCount = 0;
    GLenum m_indexType = GL_UNSIGNED_SHORT;
    bool m_instanced = false;

    const glm::mat4* m_instanceMatrices = nullptr;
    const glm::vec4* m_instanceColors = nullptr;
    int m_instanceCount = 1;
    int m_instanceCapacity = 0;

    GLuint m_vao = 0;
    GLuint m_vertexBuffer = 0;
    GLuint m_indexBuffer = 0;
    GLuint m_matrixBuffer = 0;
    GLuint m_colorBuffer = 0;
    GLuint m_boundProgram = 0;
    uint64_t m_contextSerial = 0;
};

} // namespace QV
