/*
 * Gathers copies of render proxies from node trees and draws them in the order they were gathered,
 * either with their materials or with one shader for all. The gathered list is the state shared by
 * the adding and drawing methods, and Draw consumes it, so nodes are added again for each such
 * pass. The sky is separate: SetUpSkybox must run before DrawSkybox can show a texture, since it
 * alone fetches the program and builds the cube.
 */
#include "Render/Scene/QVModel.h"

#include <string>

#include <glm/gtc/type_ptr.hpp>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace QV
{
namespace
{
constexpr float k_skyTranslationScale = 0.025f;
}

Model::Model()
    : m_shaders(&ShaderManager::GetInstance()), m_textures(&TextureManager::GetInstance()),
      m_lastTickUs(GetTimeUs())
{
}

Model::~Model()
{
    m_proxies.clear();
    if (m_skyVao && glfwGetCurrentContext())
    {
        glDeleteBuffers(1, &m_skyBuffer);
        glDeleteVertexArrays(1, &m_skyVao);
    }
}

// Null shaders or textures keep the manager already set, but materials are replaced even by null.
// The pointers are borrowed: the managers must outlive their use here.
void Model::SetManagers(ShaderManager* shaders, TextureManager* textures, const MaterialManager* materials)
{
    if (shaders)
        m_shaders = shaders;
    if (textures)
        m_textures = textures;
    m_materials = materials;
}

Model& Model::AddNode(SceneNode* node)
{
    // Passing true gathers the starting node even when it is hidden; the visibility flag counts
    // only for the nodes below it.
    if (node)
        Gather(node, true);
    return *this;
}

// Walks the tree depth first, parent before children. A hidden node ends its branch, so visible
// nodes beneath it are skipped as well.
void Model::Gather(SceneNode* node, bool root)
{
    if (!root && !node->m_visible)
        return;
    if (!node->m_renderProxies.empty())
    {
        // The parent's world matrix is combined with every local matrix of this node, giving one
        // instance for each. With a parent at x = 10 and locals at x = 1 and x = 2, the instances
        // land at x = 11 and x = 12.
        const glm::mat4 parent = node->GetParent() ? node->GetParent()->GetWorldMatrix() : glm::mat4(1.0f);
        for (const auto& proxy : node->m_renderProxies)
        {
            if (!proxy)
                continue;
            // The world matrices are written to the copy, so the node's own proxy stays unchanged.
            // The reference taken next is valid only until m_proxies grows again.
            m_proxies.push_back(*proxy);
            std::vector<glm::mat4>& worlds = m_proxies.back().m_worldMatrices;
            worlds.clear();
            for (const glm::mat4& local : node->m_localMatrices)
                worlds.push_back(parent * local);
        }
    }
    for (size_t i = 0; i < node->GetChildCount(); ++i)
        Gather(node->GetChild(i), false);
}

void Model::Draw(const Camera& camera)
{
    for (RenderProxy& proxy : m_proxies)
        proxy.Draw(camera, m_materials);
    m_proxies.clear();
}

// Passing clear as false keeps the list for a further pass over the same proxies. A null shader
// draws nothing, yet the list is still emptied when asked.
void Model::DrawWithShader(const Camera& camera, Shader* shader, bool clear)
{
    if (shader)
        for (RenderProxy& proxy : m_proxies)
            proxy.DrawWithShader(camera, *shader);
    if (clear)
        m_proxies.clear();
}

void Model::Tick()
{
    const uint64_t now = GetTimeUs();
    // Microseconds become seconds: a step of 20,000 adds 0.02. Subtracting as integers first keeps
    // the step exact however large the clock value is.
    m_elapsed += double(now - m_lastTickUs) * 1e-6;
    m_lastTickUs = now;
}

bool Model::SetUpSkybox(bool enable, int sky)
{
    m_skyShader = m_shaders->GetShader("skybox.fs", "skybox.vs");
    // The cube is built once; later calls only fetch the program again and possibly load a sky.
    if (!m_skyVao)
    {
        // Two triangles per face of the cube with corners at +-1, wound to face inwards.
        static const float k_corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        static const int k_faces[6][4] = {{1, 5, 6, 2}, {0, 3, 7, 4}, {3, 2, 6, 7},
                                          {0, 4, 5, 1}, {4, 7, 6, 5}, {0, 1, 2, 3}};
        std::vector<float> vertices;
        // Each face is split along the diagonal between its first and third corner: face {1, 5, 6,
        // 2} gives triangles 1-5-6 and 1-6-2. Six faces of six vertices make the 36 that
        // DrawSkybox draws.
        for (const auto& face : k_faces)
            for (int corner : {0, 1, 2, 0, 2, 3})
                vertices.insert(vertices.end(), k_corners[face[corner]], k_corners[face[corner]] + 3);
        glGenVertexArrays(1, &m_skyVao);
        glGenBuffers(1, &m_skyBuffer);
        glBindVertexArray(m_skyVao);
        glBindBuffer(GL_ARRAY_BUFFER, m_skyBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
        const GLint position = m_skyShader->GetAttributeLocation(Shader::a_pos);
        if (position >= 0)
        {
            glEnableVertexAttribArray(GLuint(position));
            glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
        }
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (enable && sky >= 0)
        LoadSky(sky);
    return m_skyShader->IsValid();
}

void Model::LoadSky(int sky)
{
    m_skyTexture = m_textures->GetTexture("Skybox_" + std::to_string(sky) + ".pvr", true);
    // The id is recorded even if the texture proves unusable, so DrawSkybox does not request it
    // again every frame. Switching to another id and back does request it again.
    m_lastSkyId = sky;
    m_skyLoaded = true;
}

void Model::DrawSkybox(const Camera& camera, int skyboxId)
{
    if (skyboxId == -1)
        return;
    if (skyboxId == -2)
    {
        const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("greenScreenColorARGB"));
        const GLboolean sRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        // With sRGB writes on, the clear colour would be converted and the stored bytes would
        // differ from the configured ones. For example, 0xFF00FF00 clears to red 0, green 1, blue
        // 0, alpha 1.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                     float(argb & 0xFF) / 255.0f, float((argb >> 24) & 0xFF) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (sRGB)
            glEnable(GL_FRAMEBUFFER_SRGB);
        return;
    }
    if (skyboxId < 0)
        return;
    if (!m_skyLoaded || skyboxId != m_lastSkyId)
        LoadSky(skyboxId);
    if (!m_skyShader || !m_skyShader->IsValid() || !m_skyVao)
        return;
    if (!m_skyTexture || m_skyTexture->m_width == 0 || m_skyTexture->GetTarget() != GL_TEXTURE_CUBE_MAP)
    {
        // insert reports true only the first time an id is added, which limits the message to one
        // per id.
        if (m_missingSkies.insert(skyboxId).second)
            Print(2, "Skybox %d has no cube texture", skyboxId);
        return;
    }
    glm::mat4 view = *camera.GetViewProjectionMatrix();
    // Only the fourth column is scaled, so an offset of 40 shrinks to 1 and the sky shifts just
    // slightly as the camera moves.
    view[3] = glm::vec4(glm::vec3(view[3]) * k_skyTranslationScale, 1.0f);
    const glm::mat4 viewProjection = *camera.GetProjectionMatrix() * view;

    m_skyShader->Use();
    if (m_skyShader->GetUniformLocation(Shader::u_VP) >= 0)
        glUniformMatrix4fv(m_skyShader->GetUniformLocation(Shader::u_VP), 1, GL_FALSE, glm::value_ptr(viewProjection));
    if (m_skyShader->GetUniformLocation(Shader::u_brightness) >= 0)
        glUniform1f(m_skyShader->GetUniformLocation(Shader::u_brightness),
                    ConfigManager::GetFloatVariable("skyboxBrightness"));
    if (m_skyShader->GetUniformLocation(Shader::u_texture) >= 0)
        glUniform1i(m_skyShader->GetUniformLocation(Shader::u_texture), 0);
    m_skyTexture->BindTarget(0);

    // The caller's depth mask and depth function are saved here and restored after the draw, so
    // later passes find them unchanged.
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    GLint depthFunc = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glDepthMask(GL_FALSE);
    // The sky sits on the far plane, which a cleared depth buffer holds exactly.
    glDepthFunc(GL_LEQUAL);
    glBindVertexArray(m_skyVao);
    glDrawArrays(GL_TRIANGLES, 0, 36);
    glBindVertexArray(0);
    glDepthFunc(GLenum(depthFunc));
    glDepthMask(depthMask);
    RenderStats::GetInstance()->AddDrawCall();
    RenderStats::GetInstance()->AddTriangles(12);
}

} // namespace QV
