#include "Render/GUI/ProfilerOverlay.h"

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstddef>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Framework/Profiler.h"
#include "Framework/ProfilerLog.h"
#include "Framework/RenderStats.h"
#include "Render/Shader/QVShader.h"

namespace
{
// Makes the overlay's ImGui context current for the scope and restores the previous one.
class ContextScope
{
public:
    explicit ContextScope(ImGuiContext* context) : m_previous(ImGui::GetCurrentContext())
    {
        ImGui::SetCurrentContext(context);
    }
    ~ContextScope() { ImGui::SetCurrentContext(m_previous); }

private:
    ImGuiContext* m_previous;
};

void EnableAttribute(GLint location, GLint components, GLenum type, GLboolean normalised, size_t offset)
{
    if (location < 0)
        return;
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    glVertexAttribPointer(static_cast<GLuint>(location), components, type, normalised, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offset));
}

const char* StateText(char state)
{
    switch (state)
    {
    case Profiler::Idle: return "idle";
    case Profiler::Working: return "working";
    case Profiler::WaitingForMemory: return "waiting for memory";
    default: return "?";
    }
}
}  // namespace

ProfilerOverlay::ProfilerOverlay(GLFWwindow* window, QV::Shader* shader) : m_window(window), m_shader(shader)
{
    ImGuiContext* const previous = ImGui::GetCurrentContext();
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing written next to the program
    io.LogFilename = nullptr;
    io.BackendRendererName = "tessaly";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    const std::pair<ImGuiKey_, int> keys[] = {
        {ImGuiKey_Tab, -1},           {ImGuiKey_LeftArrow, QV::KEY_LEFT},   {ImGuiKey_RightArrow, QV::KEY_RIGHT},
        {ImGuiKey_UpArrow, QV::KEY_UP}, {ImGuiKey_DownArrow, QV::KEY_DOWN}, {ImGuiKey_PageUp, QV::KEY_PAGE_UP},
        {ImGuiKey_PageDown, QV::KEY_PAGE_DOWN}, {ImGuiKey_Backspace, QV::KEY_BACKSPACE},
        {ImGuiKey_Space, QV::KEY_SPACE},  {ImGuiKey_Escape, QV::KEY_ESCAPE},
    };
    for (const auto& [imguiKey, engineKey] : keys)
        io.KeyMap[imguiKey] = engineKey;
    ImGui::StyleColorsDark();

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    glGenTextures(1, &m_fontTexture);
    glBindTexture(GL_TEXTURE_2D, m_fontTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(m_fontTexture)));

    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(1, &m_vertexBuffer);
    glGenBuffers(1, &m_indexBuffer);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    if (m_shader != nullptr)
    {
        EnableAttribute(m_shader->GetAttributeLocation(QV::Shader::a_pos), 2, GL_FLOAT, GL_FALSE,
                        offsetof(ImDrawVert, pos));
        EnableAttribute(m_shader->GetAttributeLocation(QV::Shader::a_uv), 2, GL_FLOAT, GL_FALSE,
                        offsetof(ImDrawVert, uv));
        EnableAttribute(m_shader->GetAttributeLocation(QV::Shader::a_color), 4, GL_UNSIGNED_BYTE, GL_TRUE,
                        offsetof(ImDrawVert, col));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ImGui::SetCurrentContext(previous);

    Profiler::SetOpenHook([this] { m_open = true; });
}

ProfilerOverlay::~ProfilerOverlay()
{
    Profiler::SetOpenHook(nullptr);
    glDeleteTextures(1, &m_fontTexture);
    glDeleteBuffers(1, &m_vertexBuffer);
    glDeleteBuffers(1, &m_indexBuffer);
    glDeleteVertexArrays(1, &m_vertexArray);
    if (ImGui::GetCurrentContext() == m_context)
        ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(m_context);
}

void ProfilerOverlay::RegisterEvents(QV::EventManager* manager)
{
    manager->Subscribe<QV::BasicEvents::OnMouseMoveEvent>(this, QV::k_allEventsMask);
    manager->Subscribe<QV::BasicEvents::OnMouseButtonEvent>(this, QV::k_allEventsMask);
    manager->Subscribe<QV::BasicEvents::OnScrollEvent>(this, QV::k_allEventsMask);
    manager->Subscribe<QV::BasicEvents::OnKeyEvent>(this, QV::k_allEventsMask);
    manager->Subscribe<QV::BasicEvents::OnCharEvent>(this, QV::k_allEventsMask);
}

void ProfilerOverlay::Draw(float dt)
{
    if (!m_open || m_window == nullptr)
        return;
    ContextScope scope(m_context);
    ImGuiIO& io = ImGui::GetIO();
    int windowWidth = 0, windowHeight = 0, bufferWidth = 0, bufferHeight = 0;
    glfwGetWindowSize(m_window, &windowWidth, &windowHeight);
    glfwGetFramebufferSize(m_window, &bufferWidth, &bufferHeight);
    if (windowWidth <= 0 || windowHeight <= 0)
        return;
    io.DisplaySize = ImVec2(static_cast<float>(windowWidth), static_cast<float>(windowHeight));
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(bufferWidth) / static_cast<float>(windowWidth),
                                        static_cast<float>(bufferHeight) / static_cast<float>(windowHeight));
    io.DeltaTime = dt > 0.0f ? dt : 1.0f / 60.0f;
    ImGui::NewFrame();
    BuildWindows();
    ImGui::Render();
    RenderDrawData();
    // A wheel step counts for one frame.
    io.MouseWheel = 0.0f;
}

void ProfilerOverlay::BuildWindows()
{
    bool open = true;
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(360, 260), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Profiler", &open))
    {
        const RenderStats* stats = RenderStats::GetInstance();
        ImGui::Text("%.1f frames per second", stats->GetFPS());
        ImGui::Text("%d draw calls, %d triangles", stats->GetLastFrameDrawCalls(), stats->GetLastFrameTriangles());
        const Profiler* profiler = Profiler::GetInstance();
        const double reserved = static_cast<double>(profiler->GetReservedRAM()) / (1024.0 * 1024.0);
        const double limit = static_cast<double>(profiler->GetRAMLimit()) / (1024.0 * 1024.0);
        ImGui::TextUnformatted("RAM reserved, MB");
        char overlay[64];
        std::snprintf(overlay, sizeof(overlay), "%.0f / %.0f", reserved, limit);
        ImGui::ProgressBar(limit > 0.0 ? static_cast<float>(reserved / limit) : 0.0f, ImVec2(-1, 0), overlay);
        ImGui::Separator();
        for (const Profiler::ThreadEntry& thread : profiler->GetThreadStates())
        {
            const ImVec4 colour = thread.state == Profiler::Working            ? ImVec4(0.4f, 0.9f, 0.4f, 1)
                                  : thread.state == Profiler::WaitingForMemory ? ImVec4(1.0f, 0.5f, 0.3f, 1)
                                                                              : ImVec4(0.7f, 0.7f, 0.7f, 1);
            ImGui::TextColored(colour, "thread %d: %s", thread.id, StateText(thread.state));
        }
    }
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(10, 280), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(520, 300), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("ProfilerLog", &open))
    {
        ImGui::InputText("Filter", m_filter, sizeof(m_filter));
        ImGui::Separator();
        ImGui::BeginChild("lines");
        const ProfilerLog::Snapshot snapshot = ProfilerLog::GetInstance()->GetSnapshot();
        for (const std::string& line : FilterLines(snapshot.text, snapshot.lineStarts, m_filter))
            ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
        ImGui::EndChild();
    }
    ImGui::End();
    if (!open)
        m_open = false;
}

std::vector<std::string> ProfilerOverlay::FilterLines(const std::string& text, const std::vector<size_t>& lineStarts,
                                                      const std::string& filter)
{
    ImGuiTextFilter textFilter(filter.c_str());
    std::vector<std::string> lines;
    for (size_t i = 0; i < lineStarts.size(); ++i)
    {
        const size_t start = std::min(lineStarts[i], text.size());
        size_t end = i + 1 < lineStarts.size() ? std::min(lineStarts[i + 1], text.size()) : text.size();
        if (end > start && text[end - 1] == '\n')
            --end;
        if (start >= text.size())
            continue;  // the empty line after the last newline, or a start recorded past the copied text
        if (textFilter.PassFilter(text.data() + start, text.data() + end))
            lines.emplace_back(text, start, end - start);
    }
    return lines;
}

void ProfilerOverlay::RenderDrawData()
{
    ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || m_shader == nullptr || !m_shader->IsValid())
        return;
    const int width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
    const int height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
    if (width <= 0 || height <= 0)
        return;
    const GLboolean blend = glIsEnabled(GL_BLEND);
    const GLboolean depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glViewport(0, 0, width, height);

    const float left = data->DisplayPos.x, right = data->DisplayPos.x + data->DisplaySize.x;
    const float top = data->DisplayPos.y, bottom = data->DisplayPos.y + data->DisplaySize.y;
    const glm::mat4 projection(glm::vec4(2.0f / (right - left), 0, 0, 0), glm::vec4(0, 2.0f / (top - bottom), 0, 0),
                               glm::vec4(0, 0, -1, 0),
                               glm::vec4((right + left) / (left - right), (top + bottom) / (bottom - top), 0, 1));
    m_shader->Use();
    glUniformMatrix4fv(m_shader->GetUniformLocation(QV::Shader::u_P), 1, GL_FALSE, glm::value_ptr(projection));
    glUniform1i(m_shader->GetUniformLocation(QV::Shader::u_texture), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    const ImVec2 clipOffset = data->DisplayPos;
    const ImVec2 clipScale = data->FramebufferScale;
    for (int n = 0; n < data->CmdListsCount; ++n)
    {
        const ImDrawList* list = data->CmdLists[n];
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                     list->IdxBuffer.Data, GL_STREAM_DRAW);
        for (int c = 0; c < list->CmdBuffer.Size; ++c)
        {
            const ImDrawCmd& command = list->CmdBuffer[c];
            if (command.UserCallback != nullptr)
                continue;  // the overlay adds none
            const ImVec2 clipMin((command.ClipRect.x - clipOffset.x) * clipScale.x,
                                 (command.ClipRect.y - clipOffset.y) * clipScale.y);
            const ImVec2 clipMax((command.ClipRect.z - clipOffset.x) * clipScale.x,
                                 (command.ClipRect.w - clipOffset.y) * clipScale.y);
            if (clipMax.x <= clipMin.x || clipMax.y <= clipMin.y)
                continue;
            glScissor(static_cast<GLint>(clipMin.x), static_cast<GLint>(static_cast<float>(height) - clipMax.y),
                      static_cast<GLsizei>(clipMax.x - clipMin.x), static_cast<GLsizei>(clipMax.y - clipMin.y));
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(command.GetTexID())));
            glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount),
                                     sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                     reinterpret_cast<const void*>(command.IdxOffset * sizeof(ImDrawIdx)),
                                     static_cast<GLint>(command.VtxOffset));
        }
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!blend)
        glDisable(GL_BLEND);
    if (depth)
        glEnable(GL_DEPTH_TEST);
    if (cull)
        glEnable(GL_CULL_FACE);
    if (!scissor)
        glDisable(GL_SCISSOR_TEST);
    if (srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
}

void ProfilerOverlay::OnEvent(const QV::BasicEvents::OnMouseMoveEvent& event)
{
    ContextScope scope(m_context);
    ImGui::GetIO().MousePos = ImVec2(event.x, event.y);
}

void ProfilerOverlay::OnEvent(const QV::BasicEvents::OnMouseButtonEvent& event)
{
    if (event.button < 0 || event.button > 2)
        return;
    ContextScope scope(m_context);
    if (event.phase == static_cast<int>(QV::InputPhase::Press))
        ImGui::GetIO().MouseDown[event.button] = true;
    else if (event.phase == static_cast<int>(QV::InputPhase::Release))
        ImGui::GetIO().MouseDown[event.button] = false;
}

void ProfilerOverlay::OnEvent(const QV::BasicEvents::OnScrollEvent& event)
{
    ContextScope scope(m_context);
    ImGui::GetIO().MouseWheel += event.amount;
}

void ProfilerOverlay::OnEvent(const QV::BasicEvents::OnKeyEvent& event)
{
    if (event.key < 0 || event.key >= static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown)))
        return;
    ContextScope scope(m_context);
    ImGuiIO& io = ImGui::GetIO();
    if (event.phase == static_cast<int>(QV::InputPhase::Press) || event.phase == static_cast<int>(QV::InputPhase::Repeat))
        io.KeysDown[event.key] = true;
    else if (event.phase == static_cast<int>(QV::InputPhase::Release))
        io.KeysDown[event.key] = false;
    io.KeyCtrl = io.KeysDown[QV::KEY_LEFT_CONTROL] || io.KeysDown[QV::KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[QV::KEY_LEFT_SHIFT];
}

void ProfilerOverlay::OnEvent(const QV::BasicEvents::OnCharEvent& event)
{
    ContextScope scope(m_context);
    ImGui::GetIO().AddInputCharacter(event.codePoint);
}
