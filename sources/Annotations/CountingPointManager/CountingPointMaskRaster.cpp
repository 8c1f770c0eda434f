// The mask raster from counting points: the points inside the region of interest become texels of the
// renderer's masked volume, written by a compute program, so that the histogram and the drawing then see only
// what the points mark.

#include <vector>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Render/Shader/QVShaderManager.h"

glm::uvec3 CountingPointManager::MaskRasterWorkGroups(size_t points)
{
    constexpr size_t k_row = 512;
    size_t grid[3] = {k_row, k_row, k_row};
    size_t remaining = points;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (remaining <= k_row)
        {
            grid[axis] = remaining;
            for (int later = axis + 1; later < 3; ++later)
                grid[later] = 1;
            break;
        }
        remaining = (remaining + k_row - 1) / k_row;
    }
    return glm::uvec3(unsigned((grid[0] + 3) / 4), unsigned((grid[1] + 3) / 4), unsigned((grid[2] + 3) / 4));
}

void CountingPointManager::CreateMaskRasterWithPoints(IAnnotatedProject* project)
{
    IAnnotatedProject* voxels = AnnotatedVoxels(project);
    if (!voxels)
        return;
    const std::shared_ptr<DenseVoxelRenderer> dvr = voxels->GetDVR().lock();
    const ROIManager* roi = voxels->GetROIManager();
    if (!dvr || !roi)
        return;
    const glm::vec3 min = roi->GetMin();
    const glm::vec3 max = roi->GetMax();
    const glm::vec3 blocks(voxels->GetProjectFile().GetBlockSize());
    if (!(blocks.x > 0.0f && blocks.y > 0.0f && blocks.z > 0.0f))
    {
        Print(1, "The mask from the counting points cannot be made: the project has no block size\n");
        return;
    }

    // Points on a face of the box are left out, as is every point of a box without volume.
    std::vector<float> packed;
    packed.reserve(m_points.size() * 3);
    for (const ColorPoint& point : m_points)
    {
        const glm::vec3& p = point.position;
        if (min.x < p.x && p.x < max.x && min.y < p.y && p.y < max.y && min.z < p.z && p.z < max.z)
            packed.insert(packed.end(), {p.x, p.y, p.z});
    }
    const size_t count = packed.size() / 3;
    const glm::uvec3 groups = MaskRasterWorkGroups(count);

    // M takes texel coordinates of the masked volume to positions in the box; the program needs the reverse.
    glm::mat4 toBox = glm::translate(glm::mat4(1.0f), min);
    toBox = glm::scale(toBox, (max - min) / blocks);
    const glm::mat4 toTexels = glm::inverse(toBox);

    // The raster covers the box with one texel per voxel of a block; a renderer whose masked volume was never
    // sized would hold only the smallest raster, and the points beyond it would be lost.
    if (dvr->GetMaskedVolumeSize() == glm::ivec3(0))
        dvr->SetMaskedVolumeSize(glm::ivec3(blocks));
    dvr->ResetMaskedVolume(false);
    QV::Shader* program = QV::ShaderManager::GetInstance().GetShaderWithDefines("Inject.cs");
    if (program && program->IsValid() && count > 0)
    {
        glBindImageTexture(2, dvr->GetMaskedVolumeTexture().GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(packed.size() * sizeof(float)), packed.data(),
                     GL_DYNAMIC_READ);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, buffer);
        program->Use();
        if (const GLint location = program->GetUniform("u_pointCount").location; location >= 0)
        {
            const GLuint n = GLuint(count);
            glUniform1uiv(location, 1, &n);
        }
        if (const GLint location = program->GetUniform("u_iTransform").location; location >= 0)
            glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(toTexels));
        glDispatchCompute(groups.x, groups.y, groups.z);
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glDeleteBuffers(1, &buffer);
        glBindImageTexture(2, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
        QV::Shader::ResetCurrentProgram();
    }
    else if (count > 0)
        Print(1, "The mask from the counting points cannot be made: the program \"Inject.cs\" is not available\n");
    dvr->SetUseMaskedVolume(true);
}
