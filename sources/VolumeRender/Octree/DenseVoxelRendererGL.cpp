// The GL half of DenseVoxelRenderer: programs, targets, grids and the volume and slice passes.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <glm/gtc/type_ptr.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Render/Shader/QVProgramUniforms.h"

namespace
{
// Compute programs come with the mask and analysis work; until their files exist each is absent (one log
// line), its getter answers null and no pass runs it.
std::unique_ptr<QV::Shader> LoadComputeIfPresent(const char* name, const char* file)
{
    QV::FileHandle handle = QV::FileSystem::OpenFile(file);
    if (!handle.Valid())
    {
        Print(0, "Compute program %s not loaded: %s is missing", name, file);
        return nullptr;
    }
    auto program = std::make_unique<QV::Shader>();
    program->LoadCompute("", name, handle);
    return program;
}

// Whether unit 0 interpolates between the texels of its 3-D texture: the sampler bound there decides, or without
// one the texture's own filters.
} // namespace

void SetBlendMode(int mode)
{
    switch (mode)
    {
    case 0:
        glDisable(GL_BLEND);
        break;
    case 1:
        glEnable(GL_BLEND);
        glBlendEquation(GL_MAX);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 2:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 3:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case 4:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case 5:
        // Premultiplied "under": what is drawn goes behind what is there (front to back).
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
        break;
    default:
        break;
    }
}

DenseVoxelRenderer::~DenseVoxelRenderer()
{
    // The cached programs belong to the shader cache; the compute programs are ours.
    for (std::unique_ptr<QV::Shader>& program : m_computePrograms)
        if (program)
            program->Release();
    if (m_gridBuffers[0] != 0)
    {
        glDeleteBuffers(3, m_gridBuffers.data());
        glDeleteBuffers(1, &m_cornerIndexBuffer);
        glDeleteVertexArrays(1, &m_gridVertexArray);
        m_colorTarget.Release();
        m_depthTarget.Release();
        m_hitTarget.Release();
        m_planeTarget.Release();
    }
}

bool DenseVoxelRenderer::UnitZeroFilters()
{
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    GLint sampler = 0, magnify = GL_NEAREST, minify = GL_NEAREST;
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    if (sampler != 0)
    {
        glGetSamplerParameteriv(GLuint(sampler), GL_TEXTURE_MAG_FILTER, &magnify);
        glGetSamplerParameteriv(GLuint(sampler), GL_TEXTURE_MIN_FILTER, &minify);
    }
    else
    {
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &magnify);
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minify);
    }
    glActiveTexture(GLenum(active));
    return magnify != GL_NEAREST || (minify != GL_NEAREST && minify != GL_NEAREST_MIPMAP_NEAREST);
}
std::vector<DenseVoxelRenderer::BlitVertex> DenseVoxelRenderer::BuildBlitGrid(int gridWidth, int gridHeight,
                                                                              float distortion)
{
    std::vector<BlitVertex> grid;
    if (gridWidth < 2 || gridHeight < 2)
        return grid;
    grid.reserve(size_t(gridWidth) * gridHeight);
    const float cellX = 2.0f / float(gridWidth - 1);
    const float cellY = 2.0f / float(gridHeight - 1);
    for (int i = 0; i < gridHeight; ++i)
        for (int j = 0; j < gridWidth; ++j)
        {
            BlitVertex vertex;
            vertex.uv = glm::vec2(2.0f * float(j) / float(gridWidth - 1) - 1.0f,
                                  2.0f * float(i) / float(gridHeight - 1) - 1.0f);
            const float r = glm::length(vertex.uv);
            const float s = 1.0f / ((1.0f - r) / distortion + r);
            vertex.pos = vertex.uv * s;
            if (distortion != 1.0f)
            {
                if (j == 0)
                    vertex.pos.x -= cellX;
                if (j == gridWidth - 1)
                    vertex.pos.x += cellX;
                if (i == 0)
                    vertex.pos.y -= cellY;
                if (i == gridHeight - 1)
                    vertex.pos.y += cellY;
            }
            else
            {
                // Exactly on the edges, whatever the rounding of the scale.
                if (j == 0 || j == gridWidth - 1)
                    vertex.pos.x = vertex.uv.x = j == 0 ? -1.0f : 1.0f;
                if (i == 0 || i == gridHeight - 1)
                    vertex.pos.y = vertex.uv.y = i == 0 ? -1.0f : 1.0f;
            }
            grid.push_back(vertex);
        }
    return grid;
}

std::vector<uint16_t> DenseVoxelRenderer::BuildGridIndices(int gridWidth, int gridHeight)
{
    std::vector<uint16_t> indices;
    if (gridWidth < 2 || gridHeight < 2)
        return indices;
    indices.reserve(size_t(6) * (gridWidth - 1) * (gridHeight - 1));
    for (int i = 0; i < gridHeight - 1; ++i)
        for (int c = 0; c < gridWidth - 1; ++c)
        {
            const int k = i * gridWidth + c;
            for (int index : {k, k + 1, k + gridWidth, k + 1, k + gridWidth + 1, k + gridWidth})
                indices.push_back(static_cast<uint16_t>(index));
        }
    return indices;
}

QV::Shader* DenseVoxelRenderer::GetMarchingCubesShader() const
{
    // Surfaces are made rarely: the program is built at the first request, not with every renderer.
    if (!m_marchingCubesRequested)
    {
        m_marchingCubesRequested = true;
        QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
        if (QV::FileSystem::OpenFile(shaders.GetResourcePath() + "ClassifyBlock.cs").Valid())
            m_marchingCubesProgram = shaders.GetShaderWithDefines("ClassifyBlock.cs");
        else
            Print(0, "Compute program ClassifyBlock not loaded: ClassifyBlock.cs is missing");
    }
    return m_marchingCubesProgram && m_marchingCubesProgram->IsValid() ? m_marchingCubesProgram : nullptr;
}

void DenseVoxelRenderer::Init(int gridWidth, int gridHeight)
{
    QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
    m_voxelBlitProgram = shaders.GetShader("DVR/voxelBlit.fs", "DVR/voxelBlit.vs");
    const char* computeNames[] = {"Mask", "Count", "Histogram", "Colocal", "IntenVsDis", "Dilate"};
    for (size_t i = 0; i < m_computePrograms.size(); ++i)
        m_computePrograms[i] =
            LoadComputeIfPresent(computeNames[i], ("shaders/" + std::string(computeNames[i]) + ".cs").c_str());
    if (QV::FileSystem::OpenFile(shaders.GetResourcePath() + "MaskOctree.cs").Valid())
    {
        m_maskOctreeProgram = shaders.GetShaderWithDefines("MaskOctree.cs");
        m_maskRebuildProgram = shaders.GetShaderWithDefines("MaskOctree.cs MASK_REBUILD");
        m_maskPlainStrokeProgram = shaders.GetShaderWithDefines("MaskOctree.cs MASK_PLAIN_STROKE");
    }
    else
        Print(0, "Compute program MaskOctree not loaded: MaskOctree.cs is missing");
    m_maskedVolumeTexture.Init();
    m_maskedVolumeTexture.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4)));

    m_volumePassBlendMode = 0;
    m_blitBlendMode = 4;
    m_gridWidth = static_cast<int16_t>(gridWidth);
    m_gridHeight = static_cast<int16_t>(gridHeight);
    m_noiseTexture = QV::TextureManager::GetInstance().GetTexture("noise.pvr", false);
    // Every block composites into the target over what the nearer ones left there: with 8 bits the rounding of
    // each step adds up, and rays that cross more blocks show it as seams at the block faces.
    m_colorTarget.SetSixteenBit(true);
    m_colorTarget.Init(512, 512, false, true, true, false);

    const std::vector<BlitVertex> distorted = BuildBlitGrid(gridWidth, gridHeight, 4.0f);
    const std::vector<BlitVertex> regular = BuildBlitGrid(gridWidth, gridHeight, 1.0f);
    const std::vector<uint16_t> indices = BuildGridIndices(gridWidth, gridHeight);
    m_gridIndexCount = static_cast<int32_t>(indices.size());
    if (m_gridBuffers[0] == 0)
    {
        glGenBuffers(3, m_gridBuffers.data());
        glGenBuffers(1, &m_cornerIndexBuffer);
        glGenVertexArrays(1, &m_gridVertexArray);
    }
    // The index list is bound inside our own vertex array, so that no other vertex array keeps it.
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glBindVertexArray(m_gridVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_gridBuffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(distorted.size() * sizeof(BlitVertex)), distorted.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridBuffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_gridBuffers[2]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(regular.size() * sizeof(BlitVertex)), regular.data(),
                 GL_STATIC_DRAW);
    if (gridWidth >= 2 && gridHeight >= 2)
    {
        const uint16_t last = static_cast<uint16_t>(gridWidth * gridHeight - 1);
        const uint16_t right = static_cast<uint16_t>(gridWidth - 1), top = static_cast<uint16_t>(last - right);
        const uint16_t corners[6] = {0, right, top, right, last, top};
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_cornerIndexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray(GLuint(previousArray));

    m_depthTarget.Init(512, 512);
    m_depthBlitProgram = shaders.GetShader("DVR/depthBlit.fs", "DVR/depthBlit.vs");
    m_depthBlitMSProgram = shaders.GetShader("DVR/depthBlitMS.fs", "DVR/depthBlit.vs");
}

void DenseVoxelRenderer::DrawGrid(const QV::Shader& program) const
{
    if (m_gridIndexCount == 0)
        return;
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glBindVertexArray(m_gridVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_foveated ? m_gridBuffers[0] : m_gridBuffers[2]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_foveated ? m_gridBuffers[1] : m_cornerIndexBuffer);
    const GLint pos = program.GetAttributeLocation(QV::Shader::a_pos);
    const GLint uv = program.GetAttributeLocation(QV::Shader::a_uv);
    if (pos >= 0)
    {
        glEnableVertexAttribArray(GLuint(pos));
        glVertexAttribPointer(GLuint(pos), 2, GL_FLOAT, GL_FALSE, sizeof(BlitVertex), nullptr);
        glVertexAttribDivisor(GLuint(pos), 0);
    }
    if (uv >= 0)
    {
        glEnableVertexAttribArray(GLuint(uv));
        glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, sizeof(BlitVertex),
                              reinterpret_cast<const void*>(sizeof(glm::vec2)));
        glVertexAttribDivisor(GLuint(uv), 0);
    }
    glDrawElements(GL_TRIANGLES, m_foveated ? m_gridIndexCount : 6, GL_UNSIGNED_SHORT, nullptr);
    RenderStats::GetInstance()->AddDrawCall();
    RenderStats::GetInstance()->AddTriangles(int(m_foveated ? m_gridIndexCount / 3 : 2));
    if (pos >= 0)
        glDisableVertexAttribArray(GLuint(pos));
    if (uv >= 0)
        glDisableVertexAttribArray(GLuint(uv));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray(GLuint(previousArray));
}

glm::ivec2 DenseVoxelRenderer::TargetSize(glm::ivec2 requested) const
{
    if (m_foveated)
    {
        const int side = ConfigManager::GetIntVariable("voxel_render_target_size");
        return glm::ivec2(side);
    }
    if (requested.x != 0 || requested.y != 0)
        return requested;
    return glm::ivec2(m_savedViewport[2], m_savedViewport[3]);
}

void DenseVoxelRenderer::BeginVolumePass(const QV::Camera& camera, bool multisampledDepth, glm::ivec2 requestedSize)
{
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    m_savedFramebuffer = GLuint(framebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport.data());
    glGetBooleanv(GL_DEPTH_WRITEMASK, &m_savedDepthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &m_savedDepthFunc);
    SuspendCallerScissor();
    GLint savedProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);

    m_targetSize = glm::max(TargetSize(requestedSize), glm::ivec2(1));
    m_depthTarget.Resize(m_targetSize.x, m_targetSize.y);
    m_planeTargetInUse = m_opaquePlanePass &&
                         (m_planeTarget.GetFramebuffer() != 0 ||
                          m_planeTarget.Init(m_targetSize.x, m_targetSize.y, false, true, true, false) == 0);
    GetColorTarget().Resize(m_targetSize.x, m_targetSize.y);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Only the pixels the volume can cover need the scene's depth, and only they change in the composite. (With
    // foveation the target is not a linear image of the screen: no rectangle there.)
    m_passBounded = m_passBounds.set && !m_foveated &&
                    BoxRectangle(m_passBounds.clipFromBox, m_passBounds.min, m_passBounds.max, m_passRectangle);
    m_passBounds.set = false;

    // A single-sampled scene depth is read by the volume programs where they need it (the same conversion as the
    // depth blit's, only at the pixels a block covers); a multisampled one is reduced into the depth target here.
    m_depthFromScene = !multisampledDepth;
    m_sceneInverseProjection = glm::inverse(*camera.GetProjectionMatrix());
    QV::Shader* depthBlit = multisampledDepth ? m_depthBlitMSProgram : nullptr;
    if (depthBlit && depthBlit->IsValid())
    {
        depthBlit->Use();
        ProgramUniforms::Set(*depthBlit, "u_texture", 4);
        ProgramUniforms::Set(*depthBlit, "u_offset", glm::vec2(m_savedViewport[0], m_savedViewport[1]));
        ProgramUniforms::Set(*depthBlit, "u_size", glm::vec2(m_savedViewport[2], m_savedViewport[3]));
        const glm::mat4 view = *camera.GetViewProjectionMatrix();
        ProgramUniforms::Set(*depthBlit, "u_IWV", glm::inverse(view * m_worldMatrix));
        ProgramUniforms::Set(*depthBlit, "u_IP", glm::inverse(*camera.GetProjectionMatrix()));
    }
    glDisable(GL_BLEND);
    if (depthBlit && depthBlit->IsValid())
    {
        m_depthTarget.Bind();
        glViewport(0, 0, m_targetSize.x, m_targetSize.y);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        Scissored(m_passBounded, m_passRectangle, [&] { DrawGrid(*depthBlit); });
    }

    glUseProgram(GLuint(savedProgram));
    QV::Shader::SetCurrentProgram(savedProgram);
    GetColorTarget().Bind();
    glViewport(0, 0, m_targetSize.x, m_targetSize.y);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // The blocks write inside the pass's rectangle and the composite reads only that: the rest is not cleared
    // (a whole-target clear is a fixed cost of every frame, large beside the slice mode's one sample per pixel).
    Scissored(m_passBounded, m_passRectangle,
              [] { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT); });
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (!m_depthFromScene)
        m_depthTarget.BindTexture(4);
    SetBlendMode(m_volumePassBlendMode);
    if (m_maskPreviewEnabled && m_maskColorTexture)
        m_maskColorTexture->Bind(7);
    glActiveTexture(GL_TEXTURE0);
}

void DenseVoxelRenderer::AttachHitTarget()
{
    if (m_hitTargetAttached)
        return;
    if (m_hitTarget.Resize(m_targetSize.x, m_targetSize.y) != 0)
        return;
    GLint drawFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    GetColorTarget().BindForDraw();
    // No ray has met anything yet: 0, the eye's own view-space z (every sample lies in front of it).
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                           m_hitTarget.GetTexture()->GetName(), 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    const GLboolean scissorWas = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 1, none);
    if (scissorWas)
        glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
    m_hitTarget.BindTexture(8);
    glActiveTexture(GL_TEXTURE0);
    m_hitTargetAttached = true;
}

void DenseVoxelRenderer::DetachHitTarget()
{
    if (!m_hitTargetAttached)
        return;
    // The colour target alone again, for the slices and the next pass.
    GetColorTarget().BindForDraw();
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &buffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    glActiveTexture(GL_TEXTURE8);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    m_hitTargetAttached = false;
}

void DenseVoxelRenderer::EndVolumePass()
{
    DetachHitTarget();
    SetBlendMode(m_blitBlendMode);
    glBindFramebuffer(GL_FRAMEBUFFER, m_savedFramebuffer);
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    RestoreCallerScissor();
    if (m_voxelBlitProgram && m_voxelBlitProgram->IsValid())
    {
        m_voxelBlitProgram->Use();
        ProgramUniforms::Set(*m_voxelBlitProgram, "u_texture", 0);
        ProgramUniforms::Set(*m_voxelBlitProgram, "u_distortion", m_foveated ? 4.0f : 1.0f);
        GetColorTarget().BindColorTexture(0);
        // Without foveation, at the viewport's size, the target is the viewport's own image: each pixel takes its
        // texel, and a filtered fetch (four texels of 16-bit colour) would only cost. The target's filter is kept
        // for its other readers.
        const bool ownImage = !m_foveated && m_targetSize == glm::ivec2(m_savedViewport[2], m_savedViewport[3]);
        if (ownImage)
        {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        // The target is a linear image of the viewport here when the pass is bounded.
        glm::ivec4 onScreen = m_passRectangle;
        if (m_passBounded)
        {
            const glm::vec2 scale = glm::vec2(m_savedViewport[2], m_savedViewport[3]) / glm::vec2(m_targetSize);
            const glm::ivec2 from = glm::ivec2(glm::floor(glm::vec2(m_passRectangle.x, m_passRectangle.y) * scale));
            const glm::ivec2 to = glm::ivec2(
                glm::ceil(glm::vec2(m_passRectangle.x + m_passRectangle.z, m_passRectangle.y + m_passRectangle.w) * scale));
            onScreen = glm::ivec4(glm::ivec2(m_savedViewport[0], m_savedViewport[1]) + from, to - from);
        }
        Scissored(m_passBounded, onScreen, [&] { DrawGrid(*m_voxelBlitProgram); });
        if (ownImage)
        {
            glActiveTexture(GL_TEXTURE0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
    }
    m_passBounded = false;
    m_slicePlane.reset();
    m_depthFromScene = false;
    glDepthMask(m_savedDepthMask);
    glDepthFunc(GLenum(m_savedDepthFunc));
    glEnable(GL_DEPTH_TEST);
    if (m_maskPreviewEnabled && m_maskColorTexture)
    {
        glActiveTexture(GL_TEXTURE7);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
}

void DenseVoxelRenderer::BeginSlicePass(glm::ivec2 requestedSize)
{
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    m_savedFramebuffer = GLuint(framebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport.data());
    m_savedSRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &m_savedDepthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &m_savedDepthFunc);
    SuspendCallerScissor();
    m_targetSize = glm::max(TargetSize(requestedSize), glm::ivec2(1));
    m_planeTargetInUse = false;
    m_colorTarget.Resize(m_targetSize.x, m_targetSize.y);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    // A slice has no scene in front of it: its depth target (unit 4) lies beyond every plane.
    m_depthTarget.Resize(m_targetSize.x, m_targetSize.y);
    m_depthTarget.Bind();
    glViewport(0, 0, m_targetSize.x, m_targetSize.y);
    glClearColor(1.0e30f, 1.0e30f, 1.0e30f, 1.0e30f);
    glClear(GL_COLOR_BUFFER_BIT);
    m_depthTarget.BindTexture(4);
    glActiveTexture(GL_TEXTURE0);
    m_colorTarget.Bind();
    glViewport(0, 0, m_targetSize.x, m_targetSize.y);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    SetBlendMode(m_volumePassBlendMode);
}

void DenseVoxelRenderer::EndSlicePass()
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_savedFramebuffer);
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    RestoreCallerScissor();
    glDepthMask(m_savedDepthMask);
    glDepthFunc(GLenum(m_savedDepthFunc));
    glEnable(GL_DEPTH_TEST);
    if (m_savedSRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
    m_savedSRGB = false;
}

void DenseVoxelRenderer::BindColorTargetTexture() const
{
    PassTarget().BindColorTexture(3);
    glActiveTexture(GL_TEXTURE0);
}

void DenseVoxelRenderer::SuspendCallerScissor()
{
    m_savedScissor = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_SCISSOR_BOX, m_savedScissorBox.data());
    glDisable(GL_SCISSOR_TEST);
}

void DenseVoxelRenderer::RestoreCallerScissor() const
{
    glScissor(m_savedScissorBox[0], m_savedScissorBox[1], m_savedScissorBox[2], m_savedScissorBox[3]);
    if (m_savedScissor)
        glEnable(GL_SCISSOR_TEST);
}

template <typename Draw>
void DenseVoxelRenderer::Scissored(bool bounded, const glm::ivec4& rectangle, const Draw& draw)
{
    if (!bounded)
    {
        draw();
        return;
    }
    const GLboolean scissorWas = glIsEnabled(GL_SCISSOR_TEST);
    std::array<GLint, 4> scissorBox{};
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox.data());
    glEnable(GL_SCISSOR_TEST);
    glScissor(rectangle.x, rectangle.y, rectangle.z, rectangle.w);
    draw();
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    if (!scissorWas)
        glDisable(GL_SCISSOR_TEST);
}

bool DenseVoxelRenderer::BlockRectangle(const glm::mat4& clipFromBlock, glm::ivec4& rectangle) const
{
    return BoxRectangle(clipFromBlock, m_validMin, m_validMax, rectangle);
}

bool DenseVoxelRenderer::BoxRectangle(const glm::mat4& clipFromBox, const glm::vec3& min, const glm::vec3& max,
                                      glm::ivec4& rectangle) const
{
    const auto corner = [&](int i)
    { return glm::vec3((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z); };
    glm::vec2 low(1e30f), high(-1e30f);
    // A point at or behind the eye plane projects nowhere useful: no bound.
    const auto add = [&](const glm::vec3& p)
    {
        const glm::vec4 clip = clipFromBox * glm::vec4(p, 1.0f);
        if (clip.w <= 1e-6f)
            return false;
        low = glm::min(low, glm::vec2(clip) / clip.w);
        high = glm::max(high, glm::vec2(clip) / clip.w);
        return true;
    };
    if (m_slicePlane)
    {
        // The plane's section of the box: where it crosses the box's twelve edges. The plane a·x + b·y − z + c·w = 0
        // of clip space is (a, b, −1, c) · clipFromBox in the box's space.
        const glm::vec4 plane = glm::vec4(m_slicePlane->x, m_slicePlane->y, -1.0f, m_slicePlane->z) * clipFromBox;
        const auto side = [&](const glm::vec3& p) { return glm::dot(plane, glm::vec4(p, 1.0f)); };
        bool crossed = false;
        for (int from = 0; from < 8; ++from)
            for (int axis = 0; axis < 3; ++axis)
            {
                const int to = from | (1 << axis);
                if (to == from)
                    continue;
                const float a = side(corner(from)), b = side(corner(to));
                if ((a > 0.0f && b > 0.0f) || (a < 0.0f && b < 0.0f))
                    continue;
                const float t = a == b ? 0.0f : a / (a - b);
                if (!add(glm::mix(corner(from), corner(to), t)))
                    return false;
                crossed = true;
            }
        rectangle = crossed ? NdcRectangle(low, high) : glm::ivec4(0);
        return true;
    }
    for (int i = 0; i < 8; ++i)
        if (!add(corner(i)))
            return false;
    rectangle = NdcRectangle(low, high);
    return true;
}

glm::ivec4 DenseVoxelRenderer::NdcRectangle(const glm::vec2& low, const glm::vec2& high) const
{
    const glm::vec2 size(m_targetSize);
    // One pixel of margin for the rasteriser's rounding.
    const glm::ivec2 from = glm::clamp(glm::ivec2(glm::floor((low * 0.5f + 0.5f) * size)) - 1, glm::ivec2(0),
                                       m_targetSize);
    const glm::ivec2 to = glm::clamp(glm::ivec2(glm::ceil((high * 0.5f + 0.5f) * size)) + 1, glm::ivec2(0),
                                     m_targetSize);
    return glm::ivec4(from, glm::max(to - from, glm::ivec2(0)));
}

void DenseVoxelRenderer::SetVolumeUniforms(const QV::Camera& camera, QV::Shader* program,
                                           const glm::vec3& headPosition)
{
    if (!program || !program->IsValid())
        return;
    const QV::Shader& p = *program;
    const float scale = (glm::length(glm::vec3(m_worldMatrix[0])) + glm::length(glm::vec3(m_worldMatrix[1])) +
                         glm::length(glm::vec3(m_worldMatrix[2]))) /
                        3.0f;
    const glm::vec4 headLocal = m_inverseWorldMatrix * glm::vec4(headPosition, 1.0f);
    const glm::mat4 view = *camera.GetViewProjectionMatrix();
    ProgramUniforms::Set(p, "u_cameraTransform", m_inverseWorldMatrix * *camera.GetViewMatrix());
    ProgramUniforms::Set(p, "u_View", view);
    ProgramUniforms::Set(p, "u_voxels", 0);
    ProgramUniforms::Set(p, "u_voxelsG", 1);
    ProgramUniforms::Set(p, "u_noise", 2);
    ProgramUniforms::Set(p, "u_texture", 3);
    ProgramUniforms::Set(p, "u_depth", 4);
    ProgramUniforms::Set(p, "u_depthIsWindow", m_depthFromScene ? 1 : 0);
    ProgramUniforms::Set(p, "u_depthIP", m_sceneInverseProjection);
    ProgramUniforms::Set(p, "u_depthOffset", glm::vec2(m_savedViewport[0], m_savedViewport[1]));
    ProgramUniforms::Set(p, "u_depthSize", glm::vec2(m_savedViewport[2], m_savedViewport[3]));
    ProgramUniforms::Set(p, "u_colormap", 5);
    ProgramUniforms::Set(p, "u_mask", 6);
    ProgramUniforms::Set(p, "u_maskColors", 7);
    // The mask on unit 6 and the colour table on unit 7 are only there while the mask preview is on.
    ProgramUniforms::Set(p, "u_maskPreview", SamplesMask() ? 1 : 0);
    ProgramUniforms::Set(p, "u_map", m_blockExtent * 0.5f);
    ProgramUniforms::Set(p, "u_validMin", m_validMin);
    ProgramUniforms::Set(p, "u_validMax", m_validMax);
    ProgramUniforms::Set(p, "u_voxelScale", m_useV2Preset ? m_voxelScale : 1.0f);
    ProgramUniforms::Set(p, "u_colorMatrix", m_colorMatrix);
    ProgramUniforms::Set(p, "u_roiITransform", m_maskedVolumeInverseBox);
    ProgramUniforms::Set(p, "u_maskSampleTransform", m_maskSampleTransform);
    ProgramUniforms::Set(p, "u_maskBlank", ConfigManager::GetBoolVariable("showThresholdedMasks") ? 1.0e-11f : 0.0f);
    ProgramUniforms::Set(p, "u_showMaskedVoxels", m_showMaskedVoxels ? 1u : 0u);
    ProgramUniforms::Set(p, "u_showInvisiblyMaskedVoxels", m_showInvisiblyMaskedVoxels ? 1u : 0u);
    ProgramUniforms::Set(p, "u_showUnmaskedVoxels", m_showUnmaskedVoxels ? 1u : 0u);
    ProgramUniforms::Set(p, "u_showMaskLayer", m_showMaskColors ? 1u : 0u);
    ProgramUniforms::Set(p, "u_distanceFade", ConfigManager::GetBoolVariable("distanceFade") ? 1 : 0);
    ProgramUniforms::Set(p, "u_planeSize", m_cutPlaneCount);
    const GLint planes = ProgramUniforms::Location(p, "u_planeList");
    if (planes >= 0)
        glUniform4fv(planes, k_cutPlaneSlots, glm::value_ptr(m_cutPlanes[0]));
    ProgramUniforms::Set(p, "u_zRange", m_depthRange);
    if (ProgramUniforms::Location(p, "u_hitDepth") >= 0)
    {
        AttachHitTarget();
        ProgramUniforms::Set(p, "u_hitDepth", 8);
    }
    const glm::mat4 clipFromBlock = *camera.GetProjectionMatrix() * view * m_worldMatrix;
    ProgramUniforms::Set(p, "u_IWVP", glm::inverse(clipFromBlock));
    ProgramUniforms::Set(p, "u_W", m_worldMatrix);
    ProgramUniforms::Set(p, "u_IW", m_inverseWorldMatrix);
    ProgramUniforms::Set(p, "u_scale", scale);
    const QV::Shader::Uniform head = p.GetUniform("u_headPosition");
    if (head.location >= 0)
    {
        if (head.type == GL_FLOAT_VEC4)
            glUniform4fv(head.location, 1, glm::value_ptr(headLocal));
        else
            glUniform3fv(head.location, 1, glm::value_ptr(headLocal));
    }
    ProgramUniforms::Set(p, "u_headClippingRadius", ConfigManager::GetFloatVariable("headClippingRadius"));
    ProgramUniforms::Set(p, "u_noise_vec2", glm::vec2(float(std::rand() % 1024) / 1024.0f, float(std::rand() % 1024) / 1024.0f));
    if (m_noiseTexture)
        m_noiseTexture->Bind(2);
    glActiveTexture(GL_TEXTURE0);
    // A program that reads what the nearer blocks left (the target on unit 3, the first-hit depth) waits for their
    // writes. The slice mode's reads neither (the blender composites it): it does not wait, which on a software
    // renderer would drain every thread once per block.
    if (ProgramUniforms::Location(p, "u_texture") >= 0 || ProgramUniforms::Location(p, "u_hitDepth") >= 0)
        glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);

    // The block is ray-cast over a grid that covers the whole target; only its projected rectangle can change.
    // (With foveation the target is not a linear image of the screen, so no rectangle is taken there.)
    glm::ivec4 rectangle;
    const bool scissor = m_blockScissor && !m_foveated && BlockRectangle(clipFromBlock, rectangle);
    GLboolean scissorWas = GL_FALSE;
    std::array<GLint, 4> scissorBox{};
    if (scissor)
    {
        scissorWas = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, scissorBox.data());
        glEnable(GL_SCISSOR_TEST);
        glScissor(rectangle.x, rectangle.y, rectangle.z, rectangle.w);
    }
    // Drawing into a texture that the same draw samples is undefined unless a barrier separates the draws that
    // wrote it; each block reads what the nearer blocks composited.
    if (m_textureBarrier == TextureBarrierKind::NotAsked)
    {
        if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_texture_barrier"))
            m_textureBarrier = TextureBarrierKind::Core;
        else if (epoxy_has_gl_extension("GL_NV_texture_barrier"))
            m_textureBarrier = TextureBarrierKind::NV;
        else
            m_textureBarrier = TextureBarrierKind::None;
    }
    // A program that does not read the target (the blender composites for it) needs none: the blocks' draws
    // then go on without waiting for each other.
    const bool readsTarget = ProgramUniforms::Location(p, "u_texture") >= 0;
    SetBlendMode(readsTarget ? 0 : (m_volumePassBlendMode != 0 ? m_volumePassBlendMode : 5));
    if (readsTarget && m_textureBarrier == TextureBarrierKind::Core)
        glTextureBarrier();
    else if (readsTarget && m_textureBarrier == TextureBarrierKind::NV)
        glTextureBarrierNV();
    // (An empty rectangle: the slice's plane misses the block.)
    if (!scissor || (rectangle.z > 0 && rectangle.w > 0))
        DrawGrid(p);
    if (scissor)
    {
        glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
        if (!scissorWas)
            glDisable(GL_SCISSOR_TEST);
    }
}

