// The GL half of SurfaceMesh: GPU buffers, drawing with the stored vertex layout, read-back and the material
// texture. Everything here runs on the thread of the GL context.

#include <cstring>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCollisionMesh.h"
#include "Render/Scene/QVGPUMeshBuffers.h"
#include "Render/Shader/QVShader.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Render/Shader/QVProgramUniforms.h"

namespace
{

// The texture unit of the material texture (the mesh program's "u_texture").
constexpr int k_surfaceMeshMaterialUnit = 10;
// The edit pass's bindings and group size ("EditMesh.cs").
constexpr GLuint k_surfaceMeshCounterBinding = 2;
constexpr GLuint k_surfaceMeshVertexBinding = 3;
constexpr GLuint k_surfaceMeshEditGroupSize = 64;

// Disables the attribute arrays a draw enabled, also when the draw leaves by an exception.
class SurfaceMeshAttributeGuard
{
public:
    // Remembers the location so that the destructor switches off just the arrays this draw
    // switched on.
    void Enable(GLint location)
    {
        glEnableVertexAttribArray(GLuint(location));
        m_enabled.push_back(GLuint(location));
    }
    ~SurfaceMeshAttributeGuard()
    {
        for (GLuint location : m_enabled)
            glDisableVertexAttribArray(location);
    }

private:
    std::vector<GLuint> m_enabled;
};

struct SurfaceMeshTextureFormat
{
    // The first three values go to glTexImage3D as they are; bytesPerTexel serves the size check
    // made before the upload.
    GLint internalFormat;
    GLenum format;
    GLenum type;
    size_t bytesPerTexel;
};

// The 8-bit types get sRGB internal formats, so the sampler hands the shader linear values; the
// 16-bit types are sampled as stored. For an unlisted type `out` is left untouched and the caller
// picks a fallback.
bool SurfaceMeshMaterialFormat(int32_t type, SurfaceMeshTextureFormat& out)
{
    switch (type)
    {
    case Raster::RGB8: out = {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, 3}; return true;
    case Raster::RGB16: out = {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, 6}; return true;
    case Raster::RGBA8: out = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
    case Raster::RGBA16: out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8}; return true;
    default: return false;
    }
}

} // namespace

bool SurfaceMesh::IsUploaded() const
{
    return m_gpu && m_gpu->IsCreated();
}

bool SurfaceMesh::HasShortIndices() const
{
    return m_gpu && m_gpu->GetIndexSize() == 2;
}

// Uploads whichever index array is filled, the 16-bit one first. With `release` the CPU arrays are
// dropped at the end even when nothing was uploaded, so a refused mesh cannot be retried from
// them.
void SurfaceMesh::Upload(bool release)
{
    if (m_vertexCount != 0 && m_indexCount != 0)
    {
        const bool shortIndices = !m_indices16.empty();
        const void* indices = shortIndices ? static_cast<const void*>(m_indices16.data())
                                           : static_cast<const void*>(m_indices32.data());
        const size_t held = shortIndices ? m_indices16.size() : m_indices32.size();
        // In bytes. The vertex array is typed as floats, but normals and colours are packed bytes
        // inside 4-byte slots.
        const size_t stride = size_t(m_floatsPerVertex) * 4;
        // Only what the arrays hold goes to the GPU: counts that outgrow them would read past their ends.
        if (m_vertices.size() >= size_t(m_vertexCount) * size_t(m_floatsPerVertex) && held >= size_t(m_indexCount))
        {
            // The buffer object is made once and reused by later uploads.
            if (!m_gpu)
                m_gpu = std::make_unique<QV::GPUMeshBuffers>();
            m_gpu->Upload(m_vertices.data(), size_t(m_vertexCount), stride, indices, size_t(m_indexCount),
                          shortIndices ? 2 : 4);
        }
        else
        {
            Print(1, "Mesh %s: its arrays hold fewer vertices or indices than its counts, not uploaded\n",
                  m_name.c_str());
        }
    }
    if (release)
        ReleaseBuffers();
}

// Needs `shader` to be the current program: glUniform writes to the program in use, and nothing
// here calls Use(). The two uniforms are set before the upload test, so they change even when
// nothing is drawn.
void SurfaceMesh::Draw(const QV::Shader& shader)
{
    const QV::Shader::Uniform layers = shader.GetUniform("u_mtlCount");
    if (layers.location != -1)
        glUniform1f(layers.location, m_materialLayerCount);
    const QV::Shader::Uniform marks = shader.GetUniform("u_brushMarks");
    if (marks.location != -1)
        glUniform1i(marks.location, m_affectedCount != 0 ? 1 : 0);
    if (!IsUploaded())
        return;

    const GLsizei stride = GLsizei(m_floatsPerVertex * 4);
    m_gpu->Bind();
    {
        // The inner scope ends before Unbind(), so the guard disables the arrays while the mesh's
        // buffers are still bound.
        SurfaceMeshAttributeGuard attributes;
        // Attributes the shader does not use have location -1 and are skipped. `offset` is a byte
        // offset into the bound vertex buffer, not an address.
        auto point = [&](QV::Shader::Attribute attribute, GLint size, GLenum type, size_t offset) {
            const GLint location = shader.GetAttributeLocation(attribute);
            if (location == -1)
                return;
            attributes.Enable(location);
            glVertexAttribPointer(GLuint(location), size, type, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(offset));
            // A divisor left on this location by an instanced draw would otherwise make the
            // attribute advance per instance instead of per vertex.
            glVertexAttribDivisor(GLuint(location), 0);
        };
        point(QV::Shader::a_pos, 3, GL_FLOAT, 0);
        // Not normalised (GL_FALSE above): the shader receives -128 to 127 and has to scale the
        // normal itself.
        point(QV::Shader::a_normal, 4, GL_BYTE, 12);
        if (m_hasColor)
            point(QV::Shader::a_color, 3, GL_UNSIGNED_BYTE, 16);
        const bool textured = m_hasTexture;
        if (textured)
        {
            if (m_materialTexture)
                m_materialTexture->Bind3D(k_surfaceMeshMaterialUnit);
            // Position takes bytes 0-11, the normal 12-15, and an optional colour 16-18 plus one
            // byte of padding. Texture coordinates therefore start at 20 after a colour and at 16
            // without one; with both, a vertex is 28 bytes, or 7 floats.
            point(QV::Shader::a_uv, 2, GL_FLOAT, m_hasColor ? 20 : 16);
        }
        m_gpu->DrawTriangles();
        if (textured && m_materialTexture)
            m_materialTexture->Unbind3D();
    }
    m_gpu->Unbind();
}

// Runs the edit shader over the vertex buffer on the GPU and reads the number of marked vertices
// back into m_affectedCount, which Draw() turns into "u_brushMarks". The CPU arrays are not
// updated; ReadBackGeometry() fetches the result.
void SurfaceMesh::RunEditPass(const QV::Shader& program, const glm::vec4& stroke, unsigned int counterBuffer,
                              bool reset)
{
    // Cleared before the early returns, so a stroke that cannot run is dropped rather than kept
    // pending.
    m_strokePending = false;
    if (reset && m_affectedCount == 0)
        return;
    if (!IsUploaded() || !program.IsValid() || counterBuffer == 0)
        return;
    const GLuint vertices = GLuint(m_gpu->GetVertexCount());
    if (vertices == 0)
        return;

    // The counter starts from the marks the mesh already has.
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counterBuffer);
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, k_surfaceMeshCounterBinding, counterBuffer);
    glBufferData(GL_ATOMIC_COUNTER_BUFFER, sizeof(uint32_t), &m_affectedCount, GL_DYNAMIC_DRAW);

    // n x n x n groups of 64 cover every vertex.
    const GLuint groups = (vertices + k_surfaceMeshEditGroupSize - 1) / k_surfaceMeshEditGroupSize;
    // Spreading the groups over a cube keeps each dimension far below the 65,535 groups GL
    // guarantees. For 100,000 vertices, groups is 1,563 and n becomes 12 (11 cubed is 1,331, 12
    // cubed 1,728). That starts 110,592 invocations, more than there are vertices, which is why
    // the shader is given "u_vertexCount".
    GLuint n = 1;
    while (uint64_t(n) * n * n < groups)
        ++n;

    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, k_surfaceMeshVertexBinding, m_gpu->GetVertexBuffer());
    program.Use();
    ProgramUniforms::Set(program, "u_vertexCount", unsigned(vertices));
    // The stride is passed in 4-byte words, not bytes.
    ProgramUniforms::Set(program, "u_stride", unsigned(m_gpu->GetStride() / 4));
    ProgramUniforms::Set(program, "u_hide", stroke.w > 0.0f && !reset ? 1u : 0u);
    ProgramUniforms::Set(program, "u_reset", reset ? 1u : 0u);
    ProgramUniforms::Set(program, "u_partition", reset ? 0u : unsigned(m_partition));
    ProgramUniforms::Set(program, "u_stroke", stroke);

    glDispatchCompute(n, n, n);
    // The vertex buffer is next read as vertex attributes and by read-backs, the counter by the read below.
    glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT |
                    GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, k_surfaceMeshVertexBinding, 0);
    // Waits for the GPU to finish the pass. It must come before the unbinding below, since
    // glBindBufferBase also replaces the general binding this read goes through.
    glGetBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof(uint32_t), &m_affectedCount);
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, k_surfaceMeshCounterBinding, 0);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
}

// Refills the CPU arrays from the GPU. With `positionsOnly` each vertex keeps 4 floats: x, y, z
// and the word holding the packed normal. m_vertices then no longer has m_floatsPerVertex floats
// per vertex: 10 vertices of 7 floats come back as 40 floats, not 70, and Upload() would refuse
// them.
void SurfaceMesh::ReadBackGeometry(bool positionsOnly)
{
    if (!IsUploaded())
        return;
    const size_t perVertex = size_t(m_floatsPerVertex);
    const size_t wanted = positionsOnly ? 4 : perVertex;
    const size_t vertices = m_gpu->GetVertexCount();
    m_vertices.assign(vertices * wanted, 0.0f);
    if (wanted < perVertex)
    {
        std::vector<float> all(vertices * perVertex);
        m_gpu->ReadVertices(all.data());
        for (size_t v = 0; v < vertices; ++v)
            std::memcpy(&m_vertices[v * wanted], &all[v * perVertex], wanted * sizeof(float));
    }
    else
    {
        m_gpu->ReadVertices(m_vertices.data());
    }
    const size_t indices = m_gpu->GetIndexCount();
    if (m_gpu->GetIndexSize() == 2)
    {
        // Swapping with an empty vector frees the memory, which clear() would not, and leaves one
        // index array filled.
        std::vector<uint32_t>().swap(m_indices32);
        m_indices16.assign(indices, 0);
        m_gpu->ReadIndices(m_indices16.data());
    }
    else
    {
        // Emptying this one matters most: Upload() prefers the 16-bit array whenever it holds
        // anything, so old contents would win over the indices read here.
        std::vector<uint16_t>().swap(m_indices16);
        m_indices32.assign(indices, 0);
        m_gpu->ReadIndices(m_indices32.data());
    }
}

// Where the image is absent, undecodable or too short, m_hasTexture is cleared and Draw() leaves
// out the texture coordinates. They stay in the vertex buffer, and the stride is unchanged.
void SurfaceMesh::CreateMaterialTexture(MeshMaterialRecord record)
{
    if (record.imageBlock.empty())
    {
        Print(0, "texture image not found, rendering without material\n");
        m_hasTexture = false;
        return;
    }
    Print(0, "creating texture image for %s\n", m_name.c_str());
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ProjectIO::DecodeMeshMaterial(record, bytes, error))
    {
        // A damaged block is not guessed at: the mesh is drawn without its material.
        TSASSERT_TEXT("uncompressedSize == compSize", false, "Error while decompressing the material of %s: %s\n",
                      m_name.c_str(), error.c_str());
        m_hasTexture = false;
        return;
    }
    // The block's first word is its compressed size, -1 for bytes stored as they are.
    int32_t compressedSize = 0;
    // Chooses the log message only; the bytes were already decoded above.
    std::memcpy(&compressedSize, record.imageBlock.data(), sizeof(compressedSize));
    Print(0, compressedSize == -1 ? "texture image loaded\n" : "texture image decompressed\n");

    SurfaceMeshTextureFormat format{};
    if (!SurfaceMeshMaterialFormat(record.type, format))
    {
        // An unknown pixel type gets a stock texture with one layer, and m_hasTexture keeps its
        // value.
        m_materialTexture = QV::TextureManager::GetInstance().GetTexture("noise.pvr", false);
        m_materialLayerCount = 1.0f;
        return;
    }
    // Rows are padded to 4 bytes, as the image class lays them out.
    const size_t row = (size_t(record.width) * format.bytesPerTexel + 3) / 4 * 4;
    const size_t needed = row * size_t(record.height) * size_t(record.depth);
    // The sign tests come first, so a `needed` computed from a negative size is not relied on.
    if (record.width <= 0 || record.height <= 0 || record.depth <= 0 || bytes.size() < needed)
    {
        Print(1, "The material of %s holds fewer bytes than its size, rendering without material\n",
              m_name.c_str());
        m_hasTexture = false;
        return;
    }
    // A new name, bound first as a 3-D texture (Texture::Create would make it a 2-D one).
    GLuint name = 0;
    glGenTextures(1, &name);
    m_materialTexture = std::make_shared<QV::Texture>(name, GL_TEXTURE_3D);
    m_materialTexture->m_width = record.width;
    m_materialTexture->m_height = record.height;
    m_materialTexture->Bind3D(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage3D(GL_TEXTURE_3D, 0, format.internalFormat, record.width, record.height, record.depth, 0,
                 format.format, format.type, bytes.data());
    // GL's default minifying filter expects mipmaps; with only level 0 supplied, the texture would
    // be incomplete and not sample properly. Linear filtering in 3-D also blends neighbouring
    // layers.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    m_materialTexture->Unbind3D();
    // Draw() passes this on as "u_mtlCount".
    m_materialLayerCount = float(record.depth);
    Print(0, "texture created\n");
}

// Shares the other mesh's texture rather than duplicating it. The two flags also decide the
// attribute offsets in Draw(), while m_floatsPerVertex is not copied, so both meshes need the same
// vertex layout.
void SurfaceMesh::CopyMaterialFrom(const std::shared_ptr<SurfaceMesh>& other)
{
    if (!other)
        return;
    m_materialTexture = other->m_materialTexture;
    m_materialLayerCount = other->m_materialLayerCount;
    m_hasColor = other->m_hasColor;
    m_hasTexture = other->m_hasTexture;
}
