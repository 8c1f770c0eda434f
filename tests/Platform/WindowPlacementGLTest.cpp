// The GLFW window placement on a real (hidden) window under the X server: full screen is an undecorated window
// at (0, 0) with the primary monitor's size; embedding is refused; the swap interval is what was set.

#include "GLTestSupport.h"

#include <GLFW/glfw3.h>

#include "Platform/WindowPlacement.h"

namespace
{

class WindowPlacementGLTest : public TestSupport::GLTest
{
};

TEST_F(WindowPlacementGLTest, FullScreenCoversThePrimaryMonitorUndecorated)
{
    GLFWwindow* window = Context().GetWindow();
    ASSERT_NE(window, nullptr);
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    Platform::GlfwWindowPlacement placement(window);
    placement.SetFullscreen(true);
    EXPECT_TRUE(placement.GetFullscreen());
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_FALSE);
    // The X server applies the geometry asynchronously.
    int width = 0, height = 0, x = -1, y = -1;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        glfwPollEvents();
        glfwGetWindowSize(window, &width, &height);
        glfwGetWindowPos(window, &x, &y);
        if (width == mode->width && height == mode->height && x == 0 && y == 0)
            break;
        glfwWaitEventsTimeout(0.01);
    }
    EXPECT_EQ(width, mode->width);
    EXPECT_EQ(height, mode->height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    placement.SetFullscreen(false);
    EXPECT_FALSE(placement.GetFullscreen());
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_TRUE);

    EXPECT_FALSE(placement.DetachFromParent());
    EXPECT_FALSE(placement.AttachToParent());
    EXPECT_FALSE(placement.IsDetached());

    EXPECT_EQ(placement.GetSwapInterval(), -1);
    placement.SetSwapInterval(1);
    EXPECT_EQ(placement.GetSwapInterval(), 1);
    placement.SetSwapInterval(0);
    EXPECT_EQ(placement.GetSwapInterval(), 0);
    glfwHideWindow(window);
    glfwSetWindowSize(window, 64, 64);
}

} // namespace
