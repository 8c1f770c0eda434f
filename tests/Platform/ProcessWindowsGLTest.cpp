// The GLFW window layer on real windows under the X server: the engine's windows are listed while they live,
// the console pair hides a shown window and shows it again, leaves a hidden one hidden, and a window destroyed
// during the job is not touched.

#include "GLTestSupport.h"

#include <algorithm>

#include <GLFW/glfw3.h>

#include "Platform/ProcessWindows.h"
#include "Platform/ToolConsole.h"

namespace
{
class ProcessWindowsGLTest : public TestSupport::GLTest
{
};

bool Visible(GLFWwindow* window)
{
    return glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
}

bool Listed(GLFWwindow* window)
{
    const std::vector<Platform::WindowHandle> windows = Platform::GetProcessWindows().List();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

TEST_F(ProcessWindowsGLTest, TheConsolePairHidesTheShownWindowsAndBringsBackOnlyThose)
{
    GLFWwindow* hidden = Context().GetWindow();
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(Listed(hidden));
    glfwHideWindow(hidden);

    QV::GLContext::Options options;
    options.width = 64;
    options.height = 48;
    options.visible = true;
    QV::GLContext shownContext;
    ASSERT_TRUE(shownContext.Create(options));
    GLFWwindow* shown = shownContext.GetWindow();
    ASSERT_TRUE(Listed(shown));
    ASSERT_TRUE(Visible(shown));

    Platform::ToolConsole::Show();
    EXPECT_FALSE(Visible(shown));
    EXPECT_FALSE(Visible(hidden));
    Platform::ToolConsole::Hide();
    EXPECT_TRUE(Visible(shown));
    EXPECT_FALSE(Visible(hidden));

    // Closed while the job runs: Hide skips it (a freed handle would crash GLFW).
    Platform::ToolConsole::Show();
    shownContext.Destroy();
    EXPECT_FALSE(Listed(shown));
    Platform::ToolConsole::Hide();
    EXPECT_FALSE(Visible(hidden));
    Context().MakeCurrent();
}
} // namespace
