/*
 * Draws one mesh with either its material's program or a program from the caller. Both entry
 * points check what they need, get the program ready and end in Submit, which sets the camera and
 * proxy uniforms once and then the world uniforms for each matrix. Proxy values are written after
 * the material's, so they win where both set the same one.
 */
#include "Render/Scene/QVRenderProxy.h"

#include <glm/gtc/type_ptr.hpp>

#include "Render/Scene/QVCamera.h"

namespace QV
{

RenderProxy::RenderProxy(std::shared_ptr<Mesh> mesh, MaterialPtr material)
    : m_mesh(std::move(mesh)), m_material(std::move(material))
{
}

void RenderProxy::Draw(const Camera& camera, const MaterialManager* globals)
{
    if (!m_material || !m_mesh)
        return;
    Shader* shader = m_material->GetShader();
    if (!shader || !shader->IsValid())
        return;
    // Submit writes uniforms to the current program. This path makes no Use call of its own and
    // relies on Apply for that, whereas DrawWithShader calls Use itself.
    if (globals)
        m_material->Apply(*globals);
    else
        m_material->Apply();
    Submit(camera, *shader);
}

void RenderProxy::DrawWithShader(const Camera& camera, Shader& shader)
{
    if (!m_mesh || !shader.IsValid())
        return;
    shader.Use();
    Submit(camera, shader);
}

void RenderProxy::Submit(const Camera& camera, Shader& shader)
{
    const glm::mat4 viewProjection = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix();
    // A program need not have every uniform: a negative location means it is absent, and the write
    // is skipped.
    auto set = [&](Shader::StandardUniform uniform, const glm::mat4& value) {
        const GLint location = shader.GetUniformLocation(uniform);
        if (location >= 0)
            glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
    };
    set(Shader::u_VP, viewProjection);
    set(Shader::u_P, *camera.GetProjectionMatrix());
    if (shader.GetUniformLocation(Shader::u_eyePosition) >= 0)
        glUniform3fv(shader.GetUniformLocation(Shader::u_eyePosition), 1, glm::value_ptr(camera.GetPosition()));
    if (shader.GetUniformLocation(Shader::u_color) >= 0)
        glUniform4fv(shader.GetUniformLocation(Shader::u_color), 1, glm::value_ptr(m_color));
    if (m_fullyLit && shader.GetUniformLocation(Shader::u_fullyLit) >= 0)
        glUniform1i(shader.GetUniformLocation(Shader::u_fullyLit), 1);
    // This must follow Apply, so that the proxy's texture takes the place of the material's on
    // unit 0.
    if (m_texture && m_texture->m_width > 0)
    {
        m_texture->BindTarget(0);
        if (shader.GetUniformLocation(Shader::u_texture) >= 0)
            glUniform1i(shader.GetUniformLocation(Shader::u_texture), 0);
        const GLint hasTexture = shader.GetUniform("u_hasTexture").location;
        if (hasTexture >= 0)
            glUniform1i(hasTexture, 1);
    }
    // The mesh may be shared with other proxies, so the colours are uploaded again at each draw
    // instead of once.
    if (m_worldMatrices.size() == 1 && !m_colors.empty())
    {
        m_mesh->SetInstanceColors(m_colors.data());
        m_mesh->UploadInstanceColors(int(m_colors.size()));
        // The pointer is not kept past the upload.
        m_mesh->SetInstanceColors(nullptr);
    }
    // Three matrices give three draws, and an empty list draws nothing.
    for (const glm::mat4& world : m_worldMatrices)
    {
        set(Shader::u_W, world);
        set(Shader::u_WVP, viewProjection * world);
        m_mesh->Draw(shader);
    }
}

} // namespace QV
