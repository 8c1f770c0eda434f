#pragma once

// The GL side of an indexed triangle mesh whose vertex layout its owner describes: one vertex array object,
// one vertex buffer and one index buffer of 16- or 32-bit indices.
//
// The owner binds the buffers, points its attributes (the vertex array object records them), draws and
// unbinds. Every call needs the GL context of the thread that made the buffers, except Release() on buffers
// that were never created, which makes no GL call (so a mesh that never reached the GPU may die anywhere).

#include <cstddef>
#include <cstdint>

#include <epoxy/gl.h>

#include "TsApi.h"

namespace QV
{

class TS_API GPUMeshBuffers
{
public:
    GPUMeshBuffers() = default;
    ~GPUMeshBuffers() { Release(); }
    GPUMeshBuffers(const GPUMeshBuffers&) = delete;
    GPUMeshBuffers& operator=(const GPUMeshBuffers&) = delete;

    // Deletes the previous buffers and makes new ones holding `vertexCount` vertices of `stride` bytes and
    // `indexCount` indices of `indexSize` bytes (2 or 4). Leaves the caller's bindings as they were.
    void Upload(const void* vertices, size_t vertexCount, size_t stride, const void* indices, size_t indexCount,
                size_t indexSize);
    bool IsCreated() const { return m_vao != 0; }

    // Binds the vertex array object with both buffers (the vertex buffer as GL_ARRAY_BUFFER); Unbind puts back
    // the vertex array object and array buffer that were bound before.
    void Bind() const;
    void Unbind() const;
    // glDrawElements over every index; the buffers must be bound.
    void DrawTriangles() const;

    // Copies the whole vertex buffer (vertex count x stride bytes) or index buffer (index count x index size
    // bytes) into `out`, which must hold that much.
    void ReadVertices(void* out) const;
    void ReadIndices(void* out) const;

    GLuint GetVertexBuffer() const { return m_vertexBuffer; }
    size_t GetStride() const { return m_stride; }
    size_t GetVertexCount() const { return m_vertexCount; }
    size_t GetIndexCount() const { return m_indexCount; }
    // 2 or 4; 0 before the first upload.
    size_t GetIndexSize() const { return m_indexSize; }

    void Release();

private:
    GLuint m_vao = 0;
    GLuint m_vertexBuffer = 0;
    GLuint m_indexBuffer = 0;
    size_t m_stride = 0;
    size_t m_vertexCount = 0;
    size_t m_indexCount = 0;
    size_t m_indexSize = 0;
    mutable GLint m_previousVao = 0;
    mutable GLint m_previousArrayBuffer = 0;
};

} // namespace QV
