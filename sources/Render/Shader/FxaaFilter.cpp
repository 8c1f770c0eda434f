/*
 * Runs FXAA as one full-screen triangle over whatever frame buffer is bound. Setup() has to
 * succeed and ReadSettings() has to find the flag on before Draw() does anything; until then
 * Draw() returns without touching GL. The program belongs to the shader manager and the vertex
 * array to the filter, so Release() deletes only the latter and merely forgets the former.
 */
#include "Render/Shader/FxaaFilter.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/RenderStats.h"
#include "Render/Shader/QVShaderManager.h"

FxaaFilter::~FxaaFilter()
{
    // Nothing to release: GLFW is not asked (it may be terminated already, and would report that as an error).
    if (m_vao && glfwGetCurrentContext())
        Release();
}

bool FxaaFilter::Setup()
{
    return Setup(QV::ShaderManager::GetInstance());
}

bool FxaaFilter::Setup(QV::ShaderManager& shaders)
{
    m_shader = shaders.GetShader("FXAA.fs", "FXAA.vs");
    if (!m_vao)
        glGenVertexArrays(1, &m_vao);
    return m_shader->IsValid();
}

void FxaaFilter::Release()
{
    if (m_vao)
        glDeleteVertexArrays(1, &m_vao);
    m_vao = 0;
    m_shader = nullptr;
}

void FxaaFilter::ReadSettings()
{
    m_enabled = ConfigManager::GetBoolVariable("FXAA");
}

void FxaaFilter::Draw()
{
    if (!m_enabled || !m_shader || !m_shader->IsValid() || !m_vao)
        return;
    m_shader->Use();
    if (m_shader->GetUniformLocation(QV::Shader::u_texture) >= 0)
        glUniform1i(m_shader->GetUniformLocation(QV::Shader::u_texture), 0);
    const GLint resolution = m_shader->GetUniform("u_resolution").location;
    if (resolution >= 0)
        glUniform2f(resolution, m_resolution.x, m_resolution.y);
    // The caller's depth test state is put back after the draw; the program stays current.
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(m_vao);
    // The vertex array has no buffers or attributes, so the vertex stage must work out the three
    // corners itself.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    RenderStats::GetInstance()->AddDrawCall();
    RenderStats::GetInstance()->AddTriangles(1);
}
