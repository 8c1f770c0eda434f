// The GLFW window placement on a real (hidden) window under the X server: full screen is an undecorated window
// at (0, 0) with the primary monitor's size, and leaving it puts the window back where and as large as it was
// (a window made undecorated is not full screen);
// embedding is refused; the swap interval is what was set.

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
    glfwSetWindowSize(window, 300, 200);
    glfwSetWindowPos(window, 40, 30);
    // The X server applies the geometry asynchronously.
    const auto settle = [window](int wantWidth, int wantHeight, int wantX, int wantY, int& width, int& height, int& x, int& y)
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            glfwPollEvents();
            glfwGetWindowSize(window, &width, &height);
            glfwGetWindowPos(window, &x, &y);
            if (width == wantWidth && height == wantHeight && x == wantX && y == wantY)
                break;
            glfwWaitEventsTimeout(0.01);
        }
    };
    int width = 0, height = 0, x = -1, y = -1;
    settle(300, 200, 40, 30, width, height, x, y);
    // Made without decorations, the window is not full screen: leaving full screen leaves it as it is (it
    // once took the monitor's size).
    EXPECT_FALSE(placement.GetFullscreen());
    placement.SetFullscreen(false);
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_FALSE);
    settle(300, 200, 40, 30, width, height, x, y);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    placement.SetFullscreen(true);
    EXPECT_TRUE(placement.GetFullscreen());
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_FALSE);
    settle(mode->width, mode->height, 0, 0, width, height, x, y);
    EXPECT_EQ(width, mode->width);
    EXPECT_EQ(height, mode->height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    placement.SetFullscreen(false);
    EXPECT_FALSE(placement.GetFullscreen());
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_TRUE);
    settle(300, 200, 40, 30, width, height, x, y);
    EXPECT_EQ(width, 300) << "left at the monitor's size";
    EXPECT_EQ(height, 200);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);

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
