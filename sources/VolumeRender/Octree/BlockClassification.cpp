/*
 * Classifies one block with a compute program and returns the result in the caller's raster.
 * ClassifyBlock binds the volume and mask textures to fixed units, uploads the raster's buffer
 * into a temporary texture, lets the program write to that texture as an image and reads it back
 * into the same buffer. The program's threshold uniforms must be set before the call; on success
 * no program is left current.
 */
#include "VolumeRender/Octree/BlockClassification.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Render/Shader/QVShader.h"

namespace MarchingCubes
{

bool ClassifyBlock(Raster& raster, QV::Shader* program, const std::array<TexturePair, 8>& pairs,
                   const glm::ivec3& rangeMin, const glm::ivec3& rangeMax, const ClassifyOptions& options)
{
    const glm::ivec3 size = raster.GetSize();
    // Checked before the first GL call, so a refusal changes neither the raster nor the GL state;
    // bytesPerChannel is a divisor further down.
    if (!program || !program->IsValid() || !raster.Valid() || glm::any(glm::lessThanEqual(size, glm::ivec3(0))) ||
        options.bytesPerChannel <= 0)
        return false;
    // With positive masks and no cullOnly the mask textures suffice, so volume units 6 to 13 are
    // neither bound here nor cleared at the end.
    const bool withVolumes = options.cullOnly || !options.positiveMask;
    for (int k = 0; k < 8; ++k)
    {
        if (withVolumes)
        {
            glActiveTexture(GLenum(GL_TEXTURE6 + k));
            glBindTexture(GL_TEXTURE_3D, pairs[size_t(k)].volume);
        }
        glActiveTexture(GLenum(GL_TEXTURE14 + k));
        glBindTexture(GL_TEXTURE_3D, pairs[size_t(k)].mask);
    }
    glActiveTexture(GL_TEXTURE0);

    // One texel per raster byte (or per 16-bit id): the raster's rows are padded to 4 bytes, as GL's default
    // pack and unpack alignment pads them, so the raster's buffer goes up and comes back as it is.
    const int bytesPerVoxel = int(raster.GetBytesPerVoxel());
    const bool ids = options.splitByID;
    const GLenum internal = ids ? GL_R16 : GL_R8;
    const GLenum type = ids ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    const int texelsPerVoxel = ids ? std::max(1, bytesPerVoxel / 2) : bytesPerVoxel;
    GLuint output = 0;
    glGenTextures(1, &output);
    glBindTexture(GL_TEXTURE_3D, output);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The upload does more than allocate storage: a texel the program does not write comes back
    // with the raster's earlier value.
    glTexImage3D(GL_TEXTURE_3D, 0, GLint(internal), size.x * texelsPerVoxel, size.y, size.z, 0, GL_RED, type,
                 raster.m_data.get());
    glBindTexture(GL_TEXTURE_3D, 0);
    // GL_TRUE binds all layers; otherwise the program could reach only one slice.
    glBindImageTexture(ids ? 2 : 1, output, 0, GL_TRUE, 0, GL_WRITE_ONLY, internal);

    const GLuint name = program->GetProgram();
    glUseProgram(name);
    QV::Shader::SetCurrentProgram(GLint(name));
    const auto at = [name](const char* uniform) { return glGetUniformLocation(name, uniform); };
    glUniform3i(at("u_rasterSize"), size.x, size.y, size.z);
    glUniform1i(at("u_channelCount"), bytesPerVoxel / options.bytesPerChannel);
    glUniform3i(at("u_rangeMin"), rangeMin.x, rangeMin.y, rangeMin.z);
    glUniform3i(at("u_rangeMax"), rangeMax.x, rangeMax.y, rangeMax.z);
    glUniform1i(at("u_colormap"), 5);
    glUniform1i(at("u_voxels"), 6);
    glUniform1i(at("u_mask"), 14);
    for (int k = 0; k < 7; ++k)
    {
        const std::string n = std::to_string(k);
        // u_v0 to u_v6 are pairs 1 to 7, because pair 0 has u_voxels and u_mask; 7 + k matches the
        // units bound above.
        glUniform1i(at(("u_v" + n).c_str()), 7 + k);
        glUniform1i(at(("u_m" + n).c_str()), 15 + k);
    }
    glUniform1f(at("u_positiveMask"), options.positiveMask ? 1.0f : 0.0f);
    glUniform1i(at("u_channel"), options.channel);
    glUniform1i(at("u_bpChn"), options.bytesPerChannel);
    glUniform1i(at("u_splitByID"), ids ? 1 : 0);
    glUniform1i(at("u_cullOnly"), options.cullOnly ? 1 : 0);

    // Rounded up: 33 voxels give 36 / 4 = 9 groups, where plain division would give 8 and miss the
    // last voxel.
    const glm::ivec3 groups = (size + 3) / 4;
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
    // Without this barrier glGetTexImage could read texels from before the program's image writes.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);

    for (int unit = withVolumes ? 6 : 14; unit <= 21; ++unit)
    {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_3D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindImageTexture(ids ? 2 : 1, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, internal);

    // The two bytes now hold an id, not a half float; the voxel size stays the same.
    if (ids && raster.GetDataType() == Raster::RHF)
        raster.SetDataType(Raster::R16);
    glBindTexture(GL_TEXTURE_3D, output);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The texture was made from the raster's size, so its texels fill the raster's bytes exactly.
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, type, raster.m_data.get());
    glBindTexture(GL_TEXTURE_3D, 0);
    glDeleteTextures(1, &output);
    glUseProgram(0);
    QV::Shader::ResetCurrentProgram();
    return true;
}

} // namespace MarchingCubes
