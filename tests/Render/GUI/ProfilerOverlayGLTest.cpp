// The profiler overlay: opened through Profiler::Open, drawn on the frame thread inside the test window, fed
// by the engine's events, and leaving the window's callbacks as it found them.

#include "GLTestSupport.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/ProfilerOverlay.h"
#include "Framework/Profiler.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
// The sentinels do nothing; their addresses are what counts. Installed before the overlay exists
// and compared after it is gone, they reveal a callback that was replaced and not restored.
void SentinelKey(GLFWwindow*, int, int, int, int) {}
void SentinelButton(GLFWwindow*, int, int, int) {}
void SentinelCursor(GLFWwindow*, double, double) {}
void SentinelScroll(GLFWwindow*, double, double) {}
void SentinelChar(GLFWwindow*, unsigned int) {}

class ProfilerOverlayGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        // A skip in the base SetUp returns to this function without ending it, so it has to leave
        // by itself before the shader set-up.
        if (IsSkipped())
            return;
        // SetUp runs for each test, but the search path lasts for the whole process, so it is
        // added once.
        static bool s_added = false;
        if (!s_added)
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
        s_added = true;
        m_manager = std::make_unique<QV::ShaderManager>();
        m_manager->SetResourcePath("shaders/");
        m_shader = m_manager->GetShader("ImGui.fs", "ImGui.vs");
        ASSERT_TRUE(m_shader->IsValid());
    }
    void TearDown() override
    {
        // The manager is null when the test was skipped.
        if (m_manager)
            m_manager->Release();
        TestSupport::GLTest::TearDown();
    }

    // How many pixels of the bound frame buffer differ from the clear colour after a frame of the overlay.
    size_t DrawnPixels(ProfilerOverlay& overlay, int width, int height)
    {
        // Black is what the count below compares with, so any other clear colour would make every
        // pixel count as drawn.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        overlay.Draw(0.016f);
        const TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        size_t drawn = 0;
        // Four bytes make a pixel. Alpha is left out, and each comparison adds 0 or 1.
        for (size_t i = 0; i < picture.rgba.size(); i += 4)
            drawn += picture.rgba[i] != 0 || picture.rgba[i + 1] != 0 || picture.rgba[i + 2] != 0;
        return drawn;
    }

    std::unique_ptr<QV::ShaderManager> m_manager;
    QV::Shader* m_shader = nullptr;
};
}  // namespace

TEST_F(ProfilerOverlayGLTest, OpensThroughTheProfilerDrawsAndKeepsTheWindowCallbacks)
{
    GLFWwindow* window = Context().GetWindow();
    glfwSetKeyCallback(window, &SentinelKey);
    glfwSetMouseButtonCallback(window, &SentinelButton);
    glfwSetCursorPosCallback(window, &SentinelCursor);
    glfwSetScrollCallback(window, &SentinelScroll);
    glfwSetCharCallback(window, &SentinelChar);
    int width = 0, height = 0;
    // The size is taken in pixels, not in window coordinates, because it is used to read pixels
    // back; the two can differ on scaled displays.
    glfwGetFramebufferSize(window, &width, &height);
    ASSERT_GT(width, 0);

    Profiler::GetInstance()->SetReservedRAM(uint64_t{512} << 20);
    // The 64-bit type matters: 2048 << 20 is 2^31, which does not fit a signed 32-bit int.
    Profiler::GetInstance()->SetRAMLimit(uint64_t{2048} << 20);
    Profiler::GetInstance()->SetThreadState(Profiler::CurrentThreadId(), Profiler::Working);
    {
        // The scope destroys the overlay before the callbacks are compared at the end.
        ProfilerOverlay overlay(window, m_shader);
        QV::EventManager events;
        overlay.RegisterEvents(&events);
        // DrawnPixels clears and counts in whatever is bound, so the window's own frame buffer is
        // bound first.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_FALSE(overlay.IsOpen());
        EXPECT_EQ(DrawnPixels(overlay, width, height), 0u);  // closed: nothing

        Profiler::GetInstance()->Open();  // returns at once; the next frame shows the overlay
        EXPECT_TRUE(overlay.IsOpen());
        // At least a twentieth of the window must change, so a few stray pixels do not pass for an
        // overlay.
        EXPECT_GT(DrawnPixels(overlay, width, height), size_t(width * height / 20));

        events.Dispatch(QV::BasicEvents::OnMouseMoveEvent{123.0f, 45.0f, width, height}, 1);
        // Press and release each get a Draw of their own, so the overlay handles a frame with the
        // button down and one after it is up.
        events.Dispatch(QV::BasicEvents::OnMouseButtonEvent{0, int(QV::InputPhase::Press)}, 1);
        ImGuiContext* previous = ImGui::GetCurrentContext();
        overlay.Draw(0.016f);
        EXPECT_EQ(ImGui::GetCurrentContext(), previous);  // the overlay's context is its own
        events.Dispatch(QV::BasicEvents::OnMouseButtonEvent{0, int(QV::InputPhase::Release)}, 1);
        overlay.Draw(0.016f);

        overlay.Close();
        EXPECT_EQ(DrawnPixels(overlay, width, height), 0u);
    }
    // The overlay is gone: Open is harmless again.
    Profiler::GetInstance()->Open();
    // GLFW's setters return the previous callback, so passing null both reads the installed one
    // and clears it for later tests.
    EXPECT_EQ(glfwSetKeyCallback(window, nullptr), &SentinelKey);
    EXPECT_EQ(glfwSetMouseButtonCallback(window, nullptr), &SentinelButton);
    EXPECT_EQ(glfwSetCursorPosCallback(window, nullptr), &SentinelCursor);
    EXPECT_EQ(glfwSetScrollCallback(window, nullptr), &SentinelScroll);
    EXPECT_EQ(glfwSetCharCallback(window, nullptr), &SentinelChar);
}

TEST(ProfilerOverlayTest, LogFilterKeepsMatchingLines)
{
    const std::string text = "I: loading volume\nW: slow frame\nI: volume ready\npartial";
    // Offsets of the first character of each line: the first line has 17 characters and a newline,
    // so the second starts at 18. The last line has no newline and must still be returned.
    const std::vector<size_t> starts = {0, 18, 32, 48};
    EXPECT_EQ(ProfilerOverlay::FilterLines(text, starts, ""),
              (std::vector<std::string>{"I: loading volume", "W: slow frame", "I: volume ready", "partial"}));
    // A plain word keeps the lines that contain it, a leading minus drops them, and a comma
    // accepts either word.
    EXPECT_EQ(ProfilerOverlay::FilterLines(text, starts, "volume"),
              (std::vector<std::string>{"I: loading volume", "I: volume ready"}));
    EXPECT_EQ(ProfilerOverlay::FilterLines(text, starts, "-volume"),
              (std::vector<std::string>{"W: slow frame", "partial"}));
    EXPECT_EQ(ProfilerOverlay::FilterLines(text, starts, "slow,ready"),
              (std::vector<std::string>{"W: slow frame", "I: volume ready"}));
    // A line start past the text (a snapshot taken while appending) yields nothing, not a read beyond.
    EXPECT_EQ(ProfilerOverlay::FilterLines("a\n", {0, 2, 9}, ""), (std::vector<std::string>{"a"}));
}
