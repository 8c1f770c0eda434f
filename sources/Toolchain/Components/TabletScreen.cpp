#include "Toolchain/Components/TabletScreen.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{
// Clears the bound target to black, whatever clear colour and scissor the caller had (both are kept).
void ClearToBlack(GLbitfield buffers)
{
    GLfloat clearColour[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(buffers);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
}
} // namespace

TabletScreen::~TabletScreen() = default;

bool TabletScreen::CreateGLObjects()
{
    if (m_created)
        return true;
    if (!glfwGetCurrentContext())
        return false;
    // A failed creation has been logged by the frame buffer; the screen then shows what the texture holds and
    // the creation is not tried again every frame.
    if (m_frameBuffer.Init(m_width, m_height, false, true, false, false) == 0)
    {
        // Black until the first text: a screen that is drawn before its scene writes (another user's tool)
        // must not show what the new texture happened to hold.
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        m_frameBuffer.BindForDraw();
        ClearToBlack(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(bound));
    }
    m_shader = QV::ShaderManager::GetInstance().GetShader(k_fragmentShader, k_vertexShader);
    m_created = true;
    return true;
}

void TabletScreen::Setup()
{
    m_width = k_width;
    m_height = k_height;
    m_setUp = true;
    CreateGLObjects();
}

void TabletScreen::FindNodes(QV::SceneNode* root, bool withDial)
{
    m_displayNode = root ? root->FindNode(k_displayNode) : nullptr;
    m_trackpadNode = root && withDial ? root->FindNode(k_trackpadNode) : nullptr;
    m_arrowNode = root && withDial ? root->FindNode(k_arrowNode) : nullptr;
    // The screen's mesh is drawn with the text only (Draw); the controller's own drawing leaves it out.
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void TabletScreen::BeginText()
{
    if (m_observer)
        m_observer->OnBeginText();
    m_writing = m_setUp && CreateGLObjects() && m_frameBuffer.GetFramebuffer() != 0;
    if (!m_writing)
        return;
    m_frameBuffer.Bind();
    glViewport(0, 0, m_width, m_height);
    // A fixed black background.
    ClearToBlack(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    TextEngine* text = TextEngine::GetInstance();
    text->SetDPI(72, 72);
    text->SetScreenSize({m_width, m_height});
}

void TabletScreen::DrawLine(const std::string& text, const std::string& style, int x, int y, const glm::ivec4& colour,
                            int flags)
{
    if (m_observer)
        m_observer->OnLine({text, style, x, y, colour, flags});
    if (!m_writing)
        return;
    TextEngine* engine = TextEngine::GetInstance();
    engine->DrawText(text, colour, engine->GetStyleIndex(style), glm::vec2(float(x), float(y)), flags, true);
}

void TabletScreen::EndText()
{
    if (m_writing)
    {
        TextEngine::GetInstance()->Flush();
        QV::FBO::BindDefault();
        m_writing = false;
    }
    if (m_observer)
        m_observer->OnEndText();
}

void TabletScreen::Draw(QV::Camera* camera)
{
    if (!camera || !m_displayNode || !m_created || !m_shader)
        return;
    m_shader->Use();
    const GLint sampler = m_shader->GetUniformLocation(QV::Shader::u_texture);
    if (sampler >= 0)
        glUniform1i(sampler, 0);
    m_frameBuffer.BindColorTexture(0);
    // Shown for this draw only, so that the controller's own drawing keeps leaving it out.
    m_displayNode->m_visible = true;
    QV::Model screen;
    screen.AddNode(m_displayNode);
    screen.DrawWithShader(*camera, m_shader, true);
    m_displayNode->m_visible = false;
}

void TabletScreen::SetDialPose(float arrowAngle, float dialAngle)
{
    const glm::mat4 arrow = glm::rotate(glm::mat4(1.0f), arrowAngle, glm::vec3(1, 0, 0));
    if (m_arrowNode)
    {
        m_arrowNode->SetLocalMatrix(arrow);
        m_arrowNode->MarkDirty();
    }
    if (m_trackpadNode)
    {
        m_trackpadNode->SetLocalMatrix(arrow * glm::rotate(glm::mat4(1.0f), dialAngle, glm::vec3(0, 0, 1)));
        m_trackpadNode->MarkDirty();
    }
}

void TabletScreen::Release()
{
    m_frameBuffer.Release();
    m_shader = nullptr;
    m_created = false;
}
