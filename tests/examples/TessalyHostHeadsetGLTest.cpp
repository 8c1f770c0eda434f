// The simulated headset (TESSALY_VR_RUNTIME=simulated) chosen in `tessaly-host view` as a user chooses it, with real
// input through the X server's test extension (xdotool): the device window's VR button, then its second button. The
// headset's view is mirrored into the window at the size of a headset's eye, not a test eye's few pixels blown up
// into blocks, and it shows the project before the head; its tutorial leaves the project open; the VR button brings
// the window back to the desktop view it had, without the tutorial's hint. Every step is checked on the window's
// picture (written to build/desktop-headset/).
//
// The view runs on an X server of its own (Xvfb picks a free display), so that no other test's window lies over it
// and takes its clicks.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "examples/HostTestSupport.h"
#include "examples/ViewTestSupport.h"

using namespace HostTestSupport;
using namespace ViewTestSupport;
using TIFFTestFiles::TempFolder;

namespace
{
bool Xdo(const std::vector<std::string>& arguments)
{
    std::string command = "xdotool";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    return std::system(command.c_str()) == 0;
}

// The device window's buttons at the lower left of a 1200 x 800 window, each with a pixel that shows the menus'
// accent blue while the pointer is over the button.
struct ButtonPlace
{
    int x, y;           // where the click goes
    int hoverX, hoverY; // the pixel that turns blue
};
constexpr ButtonPlace k_vrButton{43, 756, 40, 744};
constexpr ButtonPlace k_secondButton{237, 756, 196, 745};
// The first device button, which a headset's "Tutorial" takes the place of.
constexpr ButtonPlace k_firstButton{117, 756, 100, 745};

// A device button at rest: a light grey.
bool IsGreyButton(const unsigned char* p)
{
    const int low = std::min({p[0], p[1], p[2]}), high = std::max({p[0], p[1], p[2]});
    return low > 150 && high < 220 && high - low < 25;
}

bool IsWhite(const unsigned char* p)
{
    return p[0] > 240 && p[1] > 240 && p[2] > 240;
}

// The columns at which some row of the picture (above the buttons) changes colour. A mirror of a 64-pixel eye
// changes at most some 64 columns; a headset eye's, at hundreds.
int ChangingColumns(const Picture& picture)
{
    std::set<int> columns;
    for (int row = 0; row < picture.height - 120; row += 4)
        for (int x = 1; x < picture.width; ++x)
        {
            const unsigned char* a = picture.At(x, row);
            const unsigned char* b = picture.At(x - 1, row);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 12)
                columns.insert(x);
        }
    return int(columns.size());
}

// The sample stack before the head: its bright spheres on its dark inside, in the middle of the picture (right of
// the room's board), where the room alone shows its plain wall.
bool ShowsTheStack(const Picture& picture)
{
    int bright = 0, dark = 0;
    for (int row = 160; row < 640; ++row)
        for (int x = 600; x < 720; ++x)
        {
            const unsigned char* p = picture.At(x, row);
            bright += std::min({p[0], p[1], p[2]}) > 170;
            dark += std::max({p[0], p[1], p[2]}) < 90;
        }
    return bright >= 200 && dark >= 2000;
}

// The window's own overlay buttons are drawn (the microphone's white at the lower right): a picture of the view,
// not the first frame the window showed before the view was framed.
bool ShowsOverlay(const Picture& picture)
{
    int brightest = 0;
    for (int row = picture.height - 60; row < picture.height - 20; ++row)
        for (int x = picture.width - 60; x < picture.width - 20; ++x)
            brightest = std::max(brightest, picture.Max(x, row));
    return brightest > 230;
}

// The mean difference of two pictures of one size in each channel, outside the device window's corner.
double MeanDifference(const Picture& a, const Picture& b)
{
    double sum = 0.0;
    size_t count = 0;
    for (int row = 0; row < a.height; ++row)
        for (int x = 0; x < a.width; ++x)
        {
            if (x < 450 && row > a.height - 110)
                continue;
            const unsigned char* p = a.At(x, row);
            const unsigned char* q = b.At(x, row);
            sum += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            count += 3;
        }
    return count ? sum / double(count) : 0.0;
}

class TessalyHostHeadsetGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (scripts/packages.txt)";
        m_server = std::make_unique<PrivateXServer>();
        if (!m_server->Ok())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";
        UsePrivateHome(m_folder.Path());
        const std::filesystem::path runtime = m_folder.Path() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_oldRuntime = old;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        m_runtimeSet = true;
        const HostRun sample = Host(m_folder.Path(), {"sample", "sample.tif", "32", "96", "96"});
        ASSERT_EQ(sample.exitCode, 0) << sample.error;
        const HostRun convert = Host(m_folder.Path(), {"convert", "sample.tif", "projects", "sample"});
        ASSERT_EQ(convert.exitCode, 0) << convert.error;
        m_project = (m_folder.Path() / "projects" / "sample" / "sample.tsj").string();
        ASSERT_TRUE(m_x.ok) << "libX11 is not at hand";
        m_display = m_x.openDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        std::filesystem::create_directories(m_pictures);
        ::setenv("TESSALY_VR_RUNTIME", "simulated", 1);
        // The whole log: the octree says there when the view has settled.
        ::setenv("TESSALY_VERBOSE", "1", 1);
    }

    void TearDown() override
    {
        ::unsetenv("TESSALY_VR_RUNTIME");
        ::unsetenv("TESSALY_VERBOSE");
        if (m_display)
            m_x.closeDisplay(m_display);
        if (m_runtimeSet && m_oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else if (m_runtimeSet)
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Takes the window's picture until `done` holds of it, and writes the last one as `name`.png; false when it did
    // not come about in time.
    bool WaitForPicture(ViewRun& run, Window window, const std::string& name,
                        const std::function<bool(const Picture&)>& done, Picture* shown = nullptr)
    {
        Picture picture;
        const bool ok = run.WaitFor(
            [&]
            {
                picture = Screenshot(m_x, m_display, window);
                return picture.width == 1200 && picture.height == 800 && done(picture);
            },
            std::chrono::seconds(240));
        if (picture.width > 0)
            WritePng(m_pictures / (name + ".png"), picture);
        if (shown)
            *shown = picture;
        return ok;
    }

    // The same picture twice running: the view has come to rest (a headset's view too: its head does not move).
    static std::function<bool(const Picture&)> AtRest(std::function<bool(const Picture&)> also)
    {
        auto last = std::make_shared<std::vector<unsigned char>>();
        return [last, also](const Picture& picture)
        {
            const bool same = *last == picture.rgb;
            *last = picture.rgb;
            return same && also(picture);
        };
    }

    // Points at the button until it lights up, then clicks: a click the window has seen the pointer arrive for.
    bool Click(ViewRun& run, Window window, const ButtonPlace& button, const std::string& name)
    {
        if (!Xdo({"mousemove", "--window", std::to_string(window), std::to_string(button.x), std::to_string(button.y)}))
            return false;
        if (!WaitForPicture(run, window, name + "-hovered",
                            [&](const Picture& p) { return ShowsColour(p.At(button.hoverX, button.hoverY), k_accent); }))
            return false;
        return Xdo({"click", "1"});
    }

    TempFolder m_folder;
    std::optional<std::string> m_oldRuntime;
    bool m_runtimeSet = false;
    std::unique_ptr<PrivateXServer> m_server;
    std::string m_project;
    Xlib m_x;
    Display* m_display = nullptr;
    const std::filesystem::path m_pictures = TS_BINARY_DIR "/desktop-headset";
};
} // namespace

TEST_F(TessalyHostHeadsetGLTest, TheSimulatedHeadsetIsDrawnReadablyAndTheWindowComesBackToItsView)
{
    ViewRun run(m_folder.Path(), m_project);
    Window window = 0;
    ASSERT_TRUE(run.WaitFor(
        [&] { return Has(run.Error(), "viewing ") && (window = FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), run.Pid())); },
        std::chrono::seconds(240)))
        << run.Error();
    ASSERT_TRUE(run.WaitFor([&] { return Has(run.Error(), "the view has settled"); }, std::chrono::seconds(240)));
    ASSERT_TRUE(Xdo({"mousemove", "--window", std::to_string(window), "600", "300"}));
    Picture desktop;
    ASSERT_TRUE(WaitForPicture(run, window, "1-desktop", AtRest(ShowsOverlay), &desktop));

    ASSERT_TRUE(Click(run, window, k_vrButton, "2-vr-button"));
    ASSERT_TRUE(WaitForPicture(run, window, "2-devices",
                               [](const Picture& p) { return IsGreyButton(p.At(k_secondButton.hoverX, k_secondButton.hoverY)); }))
        << "the device buttons did not show";

    // The second device button: the OpenVR-style headset, whose first button is its tutorial's.
    ASSERT_TRUE(Click(run, window, k_secondButton, "3-second-button"));
    Picture headset;
    ASSERT_TRUE(WaitForPicture(run, window, "3-headset",
                               AtRest([](const Picture& p) { return IsWhite(p.At(k_firstButton.hoverX, k_firstButton.hoverY)); }),
                               &headset))
        << "the headset did not start: " << run.Error();
    EXPECT_GT(ChangingColumns(headset), 200) << "the headset's view is drawn in blocks";
    EXPECT_TRUE(ShowsTheStack(headset)) << "the project is not before the head";

    ASSERT_TRUE(Click(run, window, k_firstButton, "4-tutorial-button"));
    Picture tutorial;
    ASSERT_TRUE(WaitForPicture(run, window, "4-tutorial", AtRest([](const Picture&) { return true; }), &tutorial));
    EXPECT_TRUE(ShowsTheStack(tutorial)) << "starting the tutorial closed the project";

    // Back to the window: the desktop view it had, with nothing of the headset's before the camera.
    ASSERT_TRUE(Click(run, window, k_vrButton, "5-vr-button"));
    ASSERT_TRUE(Xdo({"mousemove", "--window", std::to_string(window), "600", "300"}));
    Picture back;
    ASSERT_TRUE(WaitForPicture(run, window, "5-back",
                               AtRest([](const Picture& p)
                                      { return ShowsOverlay(p) && !IsWhite(p.At(k_firstButton.hoverX, k_firstButton.hoverY)); }),
                               &back))
        << "the window did not come back from the headset";
    EXPECT_LT(MeanDifference(back, desktop), 1.5) << "the window's view is not the one it had (see build/desktop-headset)";

    CloseWindow(m_x, m_display, window);
    EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
    EXPECT_FALSE(Has(run.Error(), "AddressSanitizer")) << run.Error();
}
