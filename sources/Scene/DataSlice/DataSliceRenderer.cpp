#include "Scene/DataSlice/DataSliceRenderer.h"

#include <epoxy/gl.h>
#include <glm/gtc/type_ptr.hpp>

#include "VolumeRender/Octree/OctreeDriver.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"

namespace
{
using ProgramUniforms::Set;

// The render mode's float parameter of that uniform, else of that name.
RenderSchemes::Render::FloatParameter* FloatByUniform(RenderSchemes::Render& render, const char* uniform,
                                                      const char* name)
{
    for (RenderSchemes::Render::FloatParameter& parameter : render.GetFloatVect())
        if (parameter.uniform == uniform)
            return &parameter;
    return render.FindFloatParameter(name);
}
} // namespace

DataSliceRenderer::~DataSliceRenderer()
{
    if (m_vertexArray != 0)
    {
        glDeleteBuffers(2, m_buffers);
        glDeleteVertexArrays(1, &m_vertexArray);
    }
}

DataSliceRenderer::Modes DataSliceRenderer::ModesFor(RenderSchemes::Render* render, const glm::mat4& colorMatrix)
{
    Modes modes;
    if (!render)
        return modes;
    const bool zmap = render->IsOptionEnabled("ZMAP");
    if (render->IsOptionEnabled("COLORMAP"))
        modes.mapMode = 1;
    else if (zmap)
        modes.mapMode = 2;
    else
        modes.colorMatrix = colorMatrix;
    if (render->IsOptionEnabled("GRAD"))
        modes.gradMode = 1;
    if (render->IsOptionEnabled("COLORRGB") && !zmap)
    {
        modes.rgbaMode = 1;
        if (auto* channels = render->FindVect3Parameter("Brightness"))
            modes.intensityRGBA = glm::vec4(channels->GetValue(), 0.0f);
        // Our scheme file names the fourth channel's brightness "Brightness  Ch. 4".
        if (auto* alpha = FloatByUniform(*render, "u_intensity_alpha", "Brightness  Ch. 4"))
            modes.intensityRGBA.w = alpha->GetValue();
    }
    if (auto* brightness = render->FindFloatParameter("Brightness"))
        modes.intensity = brightness->GetValue();
    return modes;
}

void DataSliceRenderer::Init()
{
    m_program = QV::ShaderManager::GetInstance().GetShader("Slice.fs", "GlowGeometry.vs", "GeometryPlane.gs");
}

void DataSliceRenderer::AddVertex(const glm::vec3& position, float value, const glm::ivec4& flags)
{
    DataSliceVertex vertex;
    vertex.position = position;
    vertex.value = value;
    for (int i = 0; i < 4; ++i)
        vertex.flags[i] = static_cast<uint8_t>(flags[i] & 0xFF);
    m_vertices.push_back(vertex);
}

void DataSliceRenderer::SetTexture(const std::shared_ptr<QV::Texture>& texture)
{
    m_currentTexture = texture;
}

void DataSliceRenderer::CommitVertices()
{
    for (int32_t i = m_committedVertexCount; i < int32_t(m_vertices.size()); ++i)
        m_commits.push_back(DataSliceCommit{i, m_currentTexture});
    m_committedVertexCount = int32_t(m_vertices.size());
}

void DataSliceRenderer::Reset()
{
    m_vertices.clear();
    m_commits.clear();
    m_committedVertexCount = 0;
}

void DataSliceRenderer::OnNonUIRender(QV::Camera* camera, VoxelProject* project)
{
    Draw(camera, glm::mat4(1.0f), project);
}

void DataSliceRenderer::Draw(QV::Camera* camera, const glm::mat4& model, VoxelProject* project)
{
    ++m_drawCount;
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_CULL_FACE);
    const size_t triangles = m_commits.size() / 3;
    if (triangles > 0 && camera && m_program && m_program->IsValid())
    {
        const QV::Shader& program = *m_program;
        program.Use();
        const glm::mat4 modelView = *camera->GetViewProjectionMatrix() * model;
        if (const GLint location = program.GetUniformLocation(QV::Shader::u_WV); location >= 0)
            glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(modelView));
        if (const GLint location = program.GetUniformLocation(QV::Shader::u_P); location >= 0)
            glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(*camera->GetProjectionMatrix()));
        if (program.GetUniform("u_texture").location >= 0)
        {
            Set(program, "u_texture", 0);
            Set(program, "u_colormap", 5);
            RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
            const glm::mat4 colorMatrix =
                project && project->GetOctree() ? project->GetOctree()->GetColorMatrix() : glm::mat4(1.0f);
            const Modes modes = ModesFor(schemes ? schemes->GetCurrentRender() : nullptr, colorMatrix);
            Set(program, "u_mapMode", modes.mapMode);
            Set(program, "u_gradMode", modes.gradMode);
            Set(program, "u_rgbaMode", modes.rgbaMode);
            Set(program, "u_colorMatrix", modes.colorMatrix);
            Set(program, "u_intensity_rgba", modes.intensityRGBA);
            Set(program, "u_intensity", modes.intensity);
        }

        // The queue in buffers of our own vertex array; the indices of each triangle are its commits' vertices.
        if (m_vertexArray == 0)
        {
            glGenVertexArrays(1, &m_vertexArray);
            glGenBuffers(2, m_buffers);
        }
        std::vector<uint32_t> indices(triangles * 3);
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint32_t(m_commits[i].vertex);
        GLint previousArray = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
        glBindVertexArray(m_vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_vertices.size() * sizeof(DataSliceVertex)), m_vertices.data(),
                     GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                     GL_STREAM_DRAW);
        const GLint position = program.GetAttributeLocation(QV::Shader::a_pos);
        const GLint value = program.GetAttributeLocation(QV::Shader::a_weight);
        const GLint flags = program.GetAttributeLocation(QV::Shader::a_color);
        if (position >= 0)
        {
            glEnableVertexAttribArray(GLuint(position));
            glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, sizeof(DataSliceVertex), nullptr);
        }
        if (value >= 0)
        {
            glEnableVertexAttribArray(GLuint(value));
            glVertexAttribPointer(GLuint(value), 1, GL_FLOAT, GL_FALSE, sizeof(DataSliceVertex),
                                  reinterpret_cast<const void*>(offsetof(DataSliceVertex, value)));
        }
        if (flags >= 0)
        {
            glEnableVertexAttribArray(GLuint(flags));
            glVertexAttribPointer(GLuint(flags), 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(DataSliceVertex),
                                  reinterpret_cast<const void*>(offsetof(DataSliceVertex, flags)));
        }
        for (size_t t = 0; t < triangles; ++t)
        {
            if (const std::shared_ptr<QV::Texture>& texture = m_commits[3 * t].texture)
                texture->Bind(0);
            else
            {
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(3 * t * sizeof(uint32_t)));
            RenderStats::GetInstance()->AddDrawCall();
            RenderStats::GetInstance()->AddTriangles(2);
        }
        for (GLint attribute : {position, value, flags})
            if (attribute >= 0)
                glDisableVertexAttribArray(GLuint(attribute));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(GLuint(previousArray));
    }
    glEnable(GL_CULL_FACE);
}
