/*
 * Smooths a region of a volume texture and turns the result into a distance field, both with
 * compute programs. A caller sets a filter's inputs and calls Apply, which uploads fresh targets,
 * dispatches the passes and copies the last one back into a raster. The passes share fixed slots:
 * the sampled source sits on texture unit 6 and the targets on image units 1 and 2. Because a pass
 * cannot sample the texture it writes, both filters alternate between two textures. Uniforms go to
 * the current program, so a program must be in use before its values are set.
 */
#include "Annotations/AutoCounter/ImageFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Framework/QVAssert.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{

// Makes the program current through the shared current-program cache; null when the manager has none.
GLuint UseFilterProgram(const char* name)
{
    QV::Shader* program = QV::ShaderManager::GetInstance().GetShaderWithDefines(name);
    if (!program || !program->IsValid())
        return 0;
    program->Use();
    return program->GetProgram();
}

// A location of -1 means the linked program has no active uniform of that name, and the value is
// then skipped.
void FilterUniform(GLuint program, const char* name, const glm::ivec3& value)
{
    const GLint at = glGetUniformLocation(program, name);
    if (at != -1)
        glUniform3iv(at, 1, &value.x);
}
void FilterUniform(GLuint program, const char* name, const glm::vec3& value)
{
    const GLint at = glGetUniformLocation(program, name);
    if (at != -1)
        glUniform3fv(at, 1, &value.x);
}
void FilterUniform(GLuint program, const char* name, int value)
{
    const GLint at = glGetUniformLocation(program, name);
    if (at != -1)
        glUniform1iv(at, 1, &value);
}
void FilterUniform(GLuint program, const char* name, float value)
{
    const GLint at = glGetUniformLocation(program, name);
    if (at != -1)
        glUniform1fv(at, 1, &value);
}

// Rounds up to whole groups of 4 voxels per axis, so a side of 10 gives (10 + 3) / 4 = 3 groups
// and a side of 8 gives 2. The barrier's image bit covers later image loads, its texture-update
// bit the glGetTexImage of the read-back.
void DispatchRegion(const glm::ivec3& size)
{
    const glm::ivec3 groups = (size + 3) / 4;
    glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
}

// GL_TRUE binds the whole 3D texture as layers; otherwise a program could reach a single slice
// only.
void BindImage(GLuint unit, const VolumeTexture& texture, GLenum access, GLenum format)
{
    glBindImageTexture(unit, texture.GetTextureID(), 0, GL_TRUE, 0, access, format);
}

// The texture's level 0 as bytes into the raster (rows padded to 4 bytes on both sides).
void ReadBackBytes(const VolumeTexture& texture, Raster& raster)
{
    // The raster must already be allocated with the texture's size, since glGetTexImage writes a
    // full level without knowing the buffer's length.
    glBindTexture(GL_TEXTURE_3D, texture.GetTextureID());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_BYTE, raster.m_data.get());
    glBindTexture(GL_TEXTURE_3D, 0);
}

// An image binding needs a texture that already has its size and format; the upload supplies both.
std::shared_ptr<VolumeTexture> ZeroTexture(Raster::DataType type, const glm::ivec3& size)
{
    auto texture = std::make_shared<VolumeTexture>();
    texture->Init();
    texture->Upload(Raster::ConstructEmpty(type, size));
    return texture;
}

} // namespace

void IFilter::StartAsync()
{
    TSASSERT(false, "No async implemented");
}

bool IFilter::IsAsyncDone()
{
    TSASSERT(false, "No asyc implemented");
    return false;
}

void IFilter::FetchAsyncResult(Raster&)
{
    TSASSERT(false, "No async implemented");
}

glm::ivec3 SeparableConvFilter::KernelExtent(const glm::vec3& kernel, const glm::vec3& scale)
{
    glm::ivec3 extent;
    for (int a = 0; a < 3; ++a)
    {
        // A kernel or scale that is not a positive number spans one voxel; a huge one the largest region.
        const float s = scale[a] > 0.0f && std::isfinite(scale[a]) ? scale[a] : 1.0f;
        // The comparison is false for NaN too, so such a kernel also becomes 1.
        const float k = kernel[a] > 0.0f ? kernel[a] : 1.0f;
        // Taking the larger of k and s keeps the quotient at 1 or more, and the cap comes before
        // the cast so that an infinite kernel still converts. Kernel 10 at scale 1 gives n = 10
        // and an extent of 11; at scale 2, n = 5 and an extent of 5; kernel 3 at scale 4 gives 1.
        const int n = int(std::min(std::max(k, s) / s, 256.0f));
        extent[a] = 2 * (n / 2) + 1;
    }
    return extent;
}

void SeparableConvFilter::Apply(Raster& result)
{
    // Returns before `result` is touched, so the caller's raster keeps what it held.
    if (!m_input || !m_output || glm::any(glm::lessThanEqual(m_regionSize, glm::ivec3(0))))
        return;
    const glm::ivec3 inputSize = m_input->GetSize();
    result = Raster::ConstructEmpty(Raster::R8, m_regionSize);
    m_output->Upload(result);

    BindImage(1, *m_output, GL_WRITE_ONLY, GL_R8);
    m_input->Bind(6);
    const GLuint program = UseFilterProgram("SeparableConv.cs");
    // `result` has been replaced by now: without the program the caller receives the newly
    // constructed raster of the region's size.
    if (program == 0)
    {
        m_input->Unbind();
        return;
    }
    // Pass 0 is the one that reads the octree node's texture, so it alone needs the region's
    // offset, the chosen channel and the real threshold.
    FilterUniform(program, "u_kernelSize", KernelExtent(m_kernelSize, m_scale));
    FilterUniform(program, "u_resultSize", m_regionSize);
    FilterUniform(program, "u_inputSize", inputSize);
    FilterUniform(program, "u_min", m_regionOffset);
    FilterUniform(program, "u_channel", m_channel);
    FilterUniform(program, "u_pass", 0);
    FilterUniform(program, "u_threshold", m_threshold);
    FilterUniform(program, "u_voxels", 6);
    DispatchRegion(m_regionSize);
    m_input->Unbind();

    const std::shared_ptr<VolumeTexture> between = ZeroTexture(Raster::R8, m_regionSize);
    BindImage(1, *between, GL_WRITE_ONLY, GL_R8);
    m_output->Bind(6);
    // From here the source is a result of the previous pass: region-sized, starting at voxel 0,
    // with one channel and already thresholded. The input uniforms are reset to match, and pass 2
    // reuses them.
    FilterUniform(program, "u_inputSize", m_regionSize);
    FilterUniform(program, "u_min", glm::ivec3(0));
    FilterUniform(program, "u_channel", 0);
    FilterUniform(program, "u_pass", 1);
    FilterUniform(program, "u_threshold", 0.0f);
    DispatchRegion(m_regionSize);
    m_output->Unbind();

    // The third pass writes into the output texture again, so the final result ends up in the
    // texture the caller passed in and the temporary one can go.
    BindImage(1, *m_output, GL_WRITE_ONLY, GL_R8);
    between->Bind(6);
    FilterUniform(program, "u_pass", 2);
    DispatchRegion(m_regionSize);
    between->Unbind();
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R8);

    ReadBackBytes(*m_output, result);
}

// Halves each axis, rounding up, until all are 1: (10, 4, 1) gives (5, 2, 1), (3, 1, 1), (2, 1,
// 1), (1, 1, 1). Rounding up keeps an axis from reaching 0, and the last stride is 1 on every
// axis. A region of a single voxel gives no strides and so no flooding pass.
std::vector<glm::ivec3> DistanceFieldFilter::FloodStrides(const glm::ivec3& size)
{
    std::vector<glm::ivec3> strides;
    glm::ivec3 s = glm::max(size, glm::ivec3(1));
    while (s.x + s.y + s.z > 3)
    {
        s = (s + 1) / 2;
        strides.push_back(s);
    }
    return strides;
}

void DistanceFieldFilter::Apply(Raster& result)
{
    if (!m_texture || !m_raster.Valid())
        return;
    const glm::ivec3 size = m_raster.GetSize();
    // The smoothed texture is only read until the flooding is done; a missing program up to then
    // leaves the texture, the raster and `result` as they were.
    std::shared_ptr<VolumeTexture> written = ZeroTexture(Raster::RGBA8, size);
    BindImage(1, *m_texture, GL_READ_ONLY, GL_R8);
    BindImage(2, *written, GL_WRITE_ONLY, GL_RGBA8);
    GLuint program = UseFilterProgram("ProcessDF.cs");
    if (program == 0)
        return;
    FilterUniform(program, "u_resultSize", size);
    FilterUniform(program, "u_threshold", m_threshold);
    FilterUniform(program, "u_preProcess", 1);
    DispatchRegion(size);
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);

    std::shared_ptr<VolumeTexture> other = ZeroTexture(Raster::RGBA8, size);
    program = UseFilterProgram("DistanceField.cs");
    if (program == 0)
        return;
    FilterUniform(program, "u_resultSize", size);
    FilterUniform(program, "u_voxelSize", m_voxelSize);
    // Each pass samples `written` and writes `other`, and the swap makes the newest field
    // `written` again. With no strides, `written` is still the output of the preparing pass, so
    // the code after the loop works for either case.
    for (const glm::ivec3& stride : FloodStrides(size))
    {
        written->Bind(6);
        BindImage(1, *other, GL_WRITE_ONLY, GL_RGBA8);
        FilterUniform(program, "u_neighborStride", stride);
        FilterUniform(program, "u_voxels", 6);
        DispatchRegion(size);
        std::swap(written, other);
    }
    written->Unbind();

    // The roles turn round: the flooded field is now read and the input texture is overwritten
    // with the distances. The threshold set in the preparing pass still applies, because uniforms
    // stay with their program.
    BindImage(1, *m_texture, GL_WRITE_ONLY, GL_R8);
    BindImage(2, *written, GL_READ_ONLY, GL_RGBA8);
    program = UseFilterProgram("ProcessDF.cs");
    FilterUniform(program, "u_resultSize", size);
    FilterUniform(program, "u_preProcess", 0);
    DispatchRegion(size);
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R8);
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);

    // The raster given to SetRaster is the buffer filled here, so it needs the texture's size and
    // one byte per voxel.
    ReadBackBytes(*m_texture, m_raster);
    result = m_raster;
}
