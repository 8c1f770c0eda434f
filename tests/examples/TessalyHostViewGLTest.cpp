// `tessaly-host view` as a user runs it: the project shows in a window, framed as `render` frames it, until the
// window manager closes the window or the process gets SIGTERM or SIGINT (Ctrl+C); either way the engine shuts
// down and the process ends with 0. The window is found and closed, and its picture read, through the X server
// (libX11 is looked up at run time: GLFW's own copy is not linked into this test).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "examples/HostTestSupport.h"
#include "examples/ViewTestSupport.h"

using namespace HostTestSupport;
using namespace ViewTestSupport;
using TIFFTestFiles::TempFolder;

namespace
{
class TessalyHostViewGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An X server of its own where Xvfb is at hand: no other test's window can lie over the view's.
        m_server = std::make_unique<PrivateXServer>();
        if (!m_server->Ok())
            m_server.reset();
        if (!HasDisplay())
            GTEST_SKIP() << "no display";
        UsePrivateHome(m_folder.Path());
        // Thinnest across x: the project is framed from the side, level with it.
        const HostRun sample = Host(m_folder.Path(), {"sample", "sample.tif", "32", "96", "96"});
        ASSERT_EQ(sample.exitCode, 0) << sample.error;
        const HostRun convert = Host(m_folder.Path(), {"convert", "sample.tif", "projects", "sample"});
        ASSERT_EQ(convert.exitCode, 0) << convert.error;
        m_project = (m_folder.Path() / "projects" / "sample" / "sample.tsj").string();
    }
    void TearDown() override { ::unsetenv("TESSALY_VERBOSE"); }

    TempFolder m_folder;
    std::unique_ptr<PrivateXServer> m_server;
    std::string m_project;
};
} // namespace

TEST_F(TessalyHostViewGLTest, TheViewEndsWithZeroOnCloseSigtermAndSigint)
{
    Xlib x;
    ASSERT_TRUE(x.ok) << "libX11 is not at hand";
    Display* display = x.openDisplay(nullptr);
    // Other tests' windows on the same X server come and go while the tree is walked: a request about a window
    // that has just gone fails with BadWindow, which must not end the test process (Xlib's default handler exits).
    x.setErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_NE(display, nullptr);

    enum class End
    {
        CloseWindow,
        Terminate,
        Interrupt,
    };
    struct Case
    {
        const char* what;
        End end;
        const char* said;
    };
    const Case cases[] = {
        {"the window manager closes the window", End::CloseWindow, "window closed: shutting down"},
        {"SIGTERM", End::Terminate, "interrupted: shutting down"},
        {"SIGINT", End::Interrupt, "interrupted: shutting down"},
    };
    Picture shown;
    // The whole log on standard error: the octree says there when the view has settled.
    ::setenv("TESSALY_VERBOSE", "1", 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ViewRun run(m_folder.Path(), m_project);
        Window window = 0;
        ASSERT_TRUE(run.WaitFor(
            [&] { return Has(run.Error(), "viewing ") && (window = FindWindowOf(x, display, DefaultRootWindow(display), run.Pid())); },
            std::chrono::seconds(180)))
            << run.Error();
        if (c.end == End::CloseWindow)
        {
            // Until the view has settled: the blocks it wants have arrived. The X server may be shared with the
            // other drawing tests, whose windows may lie over this one for a moment: the picture is taken again until
            // it shows something other than one flat colour, and the view's own overlay buttons (the microphone's
            // white at the lower right), which another program's room does not draw.
            EXPECT_TRUE(run.WaitFor([&] { return Has(run.Error(), "the view has settled"); }, std::chrono::seconds(180)))
                << run.Error();
            const auto flat = [](const Picture& picture)
            {
                int least = 3 * 255, most = 0;
                for (int row = 0; row < picture.height; row += 4)
                    for (int column = 0; column < picture.width; column += 4)
                    {
                        const unsigned char* p = picture.At(column, row);
                        const int value = int(p[0]) + int(p[1]) + int(p[2]);
                        least = std::min(least, value);
                        most = std::max(most, value);
                    }
                return most - least <= 30;
            };
            const auto overlay = [](const Picture& picture)
            {
                int brightest = 0;
                for (int row = picture.height - 60; row < picture.height - 20; ++row)
                    for (int column = picture.width - 60; column < picture.width - 20; ++column)
                        brightest = std::max(brightest, picture.Max(column, row));
                return brightest > 230;
            };
            shown = Screenshot(x, display, window);
            for (int attempt = 0; attempt < 240 && (flat(shown) || !overlay(shown)); ++attempt)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                shown = Screenshot(x, display, window);
            }
            std::filesystem::create_directories(TS_BINARY_DIR "/desktop-view");
            WritePng(TS_BINARY_DIR "/desktop-view/host-view.png", shown);
            CloseWindow(x, display, window);
        }
        else
        {
            ::kill(run.Pid(), c.end == End::Terminate ? SIGTERM : SIGINT);
        }
        EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
        const std::string error = run.Error();
        EXPECT_TRUE(Has(error, c.said)) << error;
        EXPECT_FALSE(Has(error, "LeakSanitizer")) << error;
        EXPECT_FALSE(Has(error, "AddressSanitizer")) << error;
        EXPECT_EQ(ReadText(m_folder.Path() / "view.out"), "") << "view writes nothing to standard output";
    }
    ::unsetenv("TESSALY_VERBOSE");
    x.closeDisplay(display);

    // Framed as render frames the same project at the window's size: the brightest spot of that picture (a
    // sphere of the sample) is bright in the window too, against the window's typical brightness.
    ASSERT_GT(shown.width, 0);
    Picture rendered;
    const HostRun render = Host(m_folder.Path(), {"render", m_project, "render.png", std::to_string(shown.width),
                                                  std::to_string(shown.height)});
    ASSERT_EQ(render.exitCode, 0) << render.error;
    ASSERT_TRUE(ReadRgbPng(m_folder.Path() / "render.png", rendered));
    WritePng(TS_BINARY_DIR "/desktop-view/host-render.png", rendered);
    const auto brightness = [](const Picture& picture, int column, int row)
    {
        const unsigned char* p = picture.At(column, row);
        return int(p[0]) + int(p[1]) + int(p[2]);
    };
    int spotX = 0, spotY = 0;
    for (int row = 0; row < rendered.height; ++row)
        for (int column = 0; column < rendered.width; ++column)
            if (brightness(rendered, column, row) > brightness(rendered, spotX, spotY))
            {
                spotX = column;
                spotY = row;
            }
    const int shownRow = spotY;
    int spot = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            spot = std::max(spot, brightness(shown, std::clamp(spotX + dx, 0, shown.width - 1),
                                             std::clamp(shownRow + dy, 0, shown.height - 1)));
    std::vector<int> all;
    for (int row = 0; row < shown.height; row += 7)
        for (int column = 0; column < shown.width; column += 7)
            all.push_back(brightness(shown, column, row));
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    EXPECT_GT(spot, all[all.size() / 2] + 30) << "spot at " << spotX << ", " << shownRow;
}

TEST_F(TessalyHostViewGLTest, ViewNeedsAReadableProjectAndADisplay)
{
    const HostRun notProject = Host(m_folder.Path(), {"view", "sample.tif"});
    EXPECT_EQ(notProject.exitCode, 1);
    EXPECT_TRUE(Has(notProject.error, "not a project")) << notProject.error;

    const std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    const HostRun noDisplay = Host(m_folder.Path(), {"view", m_project});
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(noDisplay.exitCode, 1);
    EXPECT_TRUE(Has(noDisplay.error, "view needs a display")) << noDisplay.error;

    // Without a project, view shows the library's main menu: it needs a display all the same.
    ::unsetenv("DISPLAY");
    const HostRun libraryNoDisplay = Host(m_folder.Path(), {"view"});
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(libraryNoDisplay.exitCode, 1);
    EXPECT_TRUE(Has(libraryNoDisplay.error, "view needs a display")) << libraryNoDisplay.error;

    const HostRun usage = Host(m_folder.Path(), {"view", m_project, "extra"});
    EXPECT_EQ(usage.exitCode, 2);
}
