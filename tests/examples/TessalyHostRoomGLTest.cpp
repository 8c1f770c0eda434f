// Two users in one room, as they would sit at two windows of one machine: `tessaly-host room serve` with an
// access code, one `tessaly-host view --join 127.0.0.1 --code` and one `view --join --code` that finds the room on
// the local network, each with a home of its own and its own copy of the project. Checked on the windows' pictures
// (written to build/room-windows/) and on what the programs print: both are in the room and each window shows who
// is in it; a render mode chosen in one window's menus appears in the other's picture, which then matches the first
// one's; a user who walks forward appears in the other's view, both ways. On a network of the test's own (the
// room's ports are fixed) and an X server of its own, with input through the X server's test extension (xdotool).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "Support/TestNetwork.h"
#include "examples/HostTestSupport.h"
#include "examples/RoomTestSupport.h"
#include "examples/ViewTestSupport.h"

namespace TessalyHostRoomGLTestLocal
{
using HostTestSupport::Picture;
using RoomTestSupport::HostProcess;

bool Xdo(const std::vector<std::string>& arguments)
{
    std::string command = "xdotool";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    return std::system(command.c_str()) == 0;
}

// The mean of |a - b| over every channel of a grid of samples in the box (fractions of the picture); pictures of
// different sizes differ by 255.
double Difference(const Picture& a, const Picture& b, double x0 = 0.0, double y0 = 0.0, double x1 = 1.0,
                  double y1 = 1.0)
{
    if (a.width != b.width || a.height != b.height || a.width == 0)
        return 255.0;
    double sum = 0.0;
    long count = 0;
    for (int row = int(y0 * a.height); row < int(y1 * a.height); row += 3)
        for (int column = int(x0 * a.width); column < int(x1 * a.width); column += 3)
        {
            const unsigned char *p = a.At(column, row), *q = b.At(column, row);
            sum += std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) + std::abs(int(p[2]) - int(q[2]));
            count += 3;
        }
    return count ? sum / double(count) : 255.0;
}

// The view's middle, clear of the head-up display's panel at the top and the overlay's buttons at the sides.
double MiddleDifference(const Picture& a, const Picture& b)
{
    return Difference(a, b, 0.2, 0.2, 0.8, 0.8);
}

// Whether someone new stands in the view's middle: how many of its pixels differ by more than 40 in a channel.
// An avatar across the room covers a couple of thousand pixels and moves the mean difference by less than one
// step, while two pictures of a settled view differ in none.
bool ShowsSomeoneNew(const Picture& before, const Picture& now)
{
    if (before.width != now.width || before.height != now.height || now.width == 0)
        return false;
    int changed = 0;
    for (int row = int(0.2 * now.height); row < int(0.8 * now.height); ++row)
        for (int column = int(0.2 * now.width); column < int(0.8 * now.width); ++column)
        {
            const unsigned char *p = before.At(column, row), *q = now.At(column, row);
            changed += std::max({std::abs(int(p[0]) - int(q[0])), std::abs(int(p[1]) - int(q[1])),
                                 std::abs(int(p[2]) - int(q[2]))}) > 40;
        }
    return changed >= 400;
}

// The room panel at the top right: light text on a dark panel.
bool ShowsRoomPanel(const Picture& picture)
{
    int dark = 0, light = 0;
    for (int row = int(0.03 * picture.height); row < int(0.14 * picture.height); ++row)
        for (int column = int(0.5 * picture.width); column < int(0.97 * picture.width); ++column)
        {
            const int most = picture.Max(column, row);
            dark += most < 45;
            light += most > 200;
        }
    return dark > 2000 && light > 80;
}

class Window
{
public:
    Window(ViewTestSupport::Xlib& x, Display* display, HostProcess& view, const std::string& name)
        : m_x(x), m_display(display), m_view(view), m_name(name)
    {
    }
    bool Find()
    {
        return m_view.WaitFor([&] {
            return m_view.Error().find("viewing ") != std::string::npos &&
                   (m_window = ViewTestSupport::FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), m_view.Pid()));
        });
    }
    bool MoveTo(int left) { return Xdo({"windowmove", std::to_string(m_window), std::to_string(left), "0"}); }
    std::string Id() const { return std::to_string(m_window); }
    HostProcess& View() { return m_view; }

    // The window's picture once `done` holds of it, written as `<name>-<step>.png`; empty when it did not come about.
    Picture WaitForPicture(const std::string& step, const std::function<bool(const Picture&)>& done)
    {
        Picture picture;
        const bool ok = m_view.WaitFor([&] {
            picture = ViewTestSupport::Screenshot(m_x, m_display, m_window);
            return picture.width > 0 && done(picture);
        });
        if (picture.width > 0)
        {
            std::filesystem::create_directories(TS_BINARY_DIR "/room-windows");
            ViewTestSupport::WritePng(std::filesystem::path(TS_BINARY_DIR "/room-windows") / (m_name + "-" + step + ".png"),
                                      picture);
        }
        return ok ? picture : Picture();
    }
    // Ten pictures running that differ by less than a step, also with `more` holding of the last: the view has
    // settled.
    Picture Settled(const std::string& step, const std::function<bool(const Picture&)>& more = {})
    {
        auto last = std::make_shared<Picture>();
        auto same = std::make_shared<int>(0);
        return WaitForPicture(step, [last, same, more](const Picture& picture) {
            *same = Difference(*last, picture) < 0.5 ? *same + 1 : 0;
            *last = picture;
            return *same >= 10 && (!more || more(picture));
        });
    }
    bool Key(const std::string& key) { return Xdo({"key", "--window", Id(), key}); }
    // The key held down for `ms` milliseconds: how far the view walks. One xdotool run presses, waits and lets go,
    // so that the time a loaded machine takes to start a second one does not lengthen the walk (Ada walked into
    // the room's wall that way, where Bob could not pass her).
    bool Hold(const std::string& key, int ms)
    {
        const std::string seconds = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) +
                                    std::to_string(ms % 100 / 10) + std::to_string(ms % 10);
        return Xdo({"keydown", "--window", Id(), key, "sleep", seconds, "keyup", "--window", Id(), key});
    }
    bool Click(int x, int y) { return Xdo({"mousemove", "--window", Id(), std::to_string(x), std::to_string(y), "click", "1"}); }

private:
    ViewTestSupport::Xlib& m_x;
    Display* m_display;
    HostProcess& m_view;
    std::string m_name;
    ::Window m_window = 0;
};
} // namespace TessalyHostRoomGLTestLocal

TEST(TessalyHostRoomGLTest, TwoWindowsInOneRoomSeeEachOthersRenderModeAndAvatar)
{
    TS_RUN_IN_TEST_NETWORK();
    namespace L = TessalyHostRoomGLTestLocal;
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/packages.txt)";
    // Two 1200 x 800 windows side by side.
    ViewTestSupport::PrivateXServer server("2560x1024x24");
    if (!server.Ok())
        GTEST_SKIP() << "no Xvfb to run an X server of the test's own";
    ViewTestSupport::Xlib x;
    ASSERT_TRUE(x.ok) << "libX11 is not at hand";
    x.setErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = x.openDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    TIFFTestFiles::TempFolder folder;
    HostTestSupport::UsePrivateHome(folder.Path());
    const HostTestSupport::HostRun sample = HostTestSupport::Host(folder.Path(), {"sample", "sample.tif", "64", "96", "96"});
    ASSERT_EQ(sample.exitCode, 0) << sample.error;
    for (const char* user : {"ada", "bob"})
    {
        const HostTestSupport::HostRun convert =
            HostTestSupport::Host(folder.Path(), {"convert", "sample.tif", std::string(user) + "/projects", "sample"});
        ASSERT_EQ(convert.exitCode, 0) << convert.error;
    }
    const auto project = [&](const char* user) {
        return (folder.Path() / user / "projects" / "sample" / "sample.tsj").string();
    };
    const auto environment = [&](const char* user) {
        auto variables = RoomTestSupport::UserEnvironment(folder.Path() / user);
        variables["DISPLAY"] = std::getenv("DISPLAY");
        return variables;
    };

    RoomTestSupport::HostProcess serve(folder.Path() / "room", {"room", "serve", "--code", "lab42"}, RoomTestSupport::UserEnvironment(folder.Path() / "room"));
    ASSERT_TRUE(serve.WaitForOut("0 users in the room\n")) << serve.Error();
    RoomTestSupport::HostProcess adaView(folder.Path() / "ada", {"view", project("ada"), "--join", "127.0.0.1", "--code", "lab42"},
                        environment("ada"));
    L::Window ada(x, display, adaView, "ada");
    ASSERT_TRUE(ada.Find()) << adaView.Error();
    ASSERT_TRUE(adaView.WaitForError("in the room \"")) << adaView.Error();
    RoomTestSupport::HostProcess bobView(folder.Path() / "bob", {"view", project("bob"), "--join", "--code", "lab42"}, environment("bob"));
    L::Window bob(x, display, bobView, "bob");
    ASSERT_TRUE(bob.Find()) << bobView.Error();
    ASSERT_TRUE(ada.MoveTo(0) && bob.MoveTo(1280));

    // Both are in the room, and each window says who is there.
    ASSERT_TRUE(serve.WaitForOut("2 users in the room\n")) << serve.Out();
    EXPECT_NE(adaView.Error().find(" as user 1\n"), std::string::npos) << adaView.Error();
    EXPECT_TRUE(bobView.WaitForError(" as user 2\n")) << bobView.Error();
    EXPECT_TRUE(adaView.WaitForError("with you in the room: ")) << adaView.Error();
    const HostTestSupport::Picture adaStart = ada.Settled("1-start", L::ShowsRoomPanel);
    const HostTestSupport::Picture bobStart = bob.Settled("1-start", L::ShowsRoomPanel);
    ASSERT_GT(adaStart.width, 0) << "Ada's window did not settle with the room's users shown";
    ASSERT_GT(bobStart.width, 0) << "Bob's window did not settle with the room's users shown";
    // The same project from the same place: the same picture.
    EXPECT_LT(L::MiddleDifference(adaStart, bobStart), 3.0);

    // Ada picks the Surface mode in her volume menu (its caption at 518-554 x 480-498 on a 1200 x 800 window);
    // Bob's window takes it, and shows what Ada's shows.
    ASSERT_EQ(adaStart.width, 1200);
    ASSERT_TRUE(ada.Key("Control_L"));
    ASSERT_GT(ada.WaitForPicture("2-menus", [&](const HostTestSupport::Picture& p) { return L::MiddleDifference(adaStart, p) > 8.0; }).width, 0);
    ASSERT_TRUE(ada.Click(536, 470));
    ASSERT_TRUE(ada.Key("Control_L"));
    const HostTestSupport::Picture adaSurface = ada.Settled("3-surface", [&](const HostTestSupport::Picture& p) {
        return L::MiddleDifference(adaStart, p) > 5.0 && L::ShowsRoomPanel(p);
    });
    ASSERT_GT(adaSurface.width, 0) << "the render mode did not change in Ada's window";
    const HostTestSupport::Picture bobSurface = bob.Settled("3-surface", [&](const HostTestSupport::Picture& p) { return L::MiddleDifference(adaSurface, p) < 3.0; });
    EXPECT_GT(bobSurface.width, 0) << "Bob's window did not take Ada's render mode";
    EXPECT_GT(L::MiddleDifference(bobStart, bobSurface), 5.0);

    // Ada walks forward: her avatar appears before Bob. Then Bob walks past her: his appears before Ada.
    ASSERT_TRUE(ada.Hold("w", 700));
    const HostTestSupport::Picture adaAhead = ada.Settled("4-walked", [&](const HostTestSupport::Picture& p) { return L::MiddleDifference(adaSurface, p) > 5.0; });
    ASSERT_GT(adaAhead.width, 0) << "Ada's view did not walk";
    const HostTestSupport::Picture bobSeesAda = bob.Settled("4-sees-ada", [&](const HostTestSupport::Picture& p) { return L::ShowsSomeoneNew(bobSurface, p); });
    EXPECT_GT(bobSeesAda.width, 0) << "Ada's avatar did not appear in Bob's view";
    // How far a hold takes him depends on how many frames a loaded machine draws meanwhile, so he walks on in
    // steps until he is past her (or has walked three times as far as she did and still is not).
    ASSERT_TRUE(bob.Hold("w", 1400));
    const HostTestSupport::Picture bobAhead = bob.Settled("5-walked", [&](const HostTestSupport::Picture& p) { return L::MiddleDifference(bobSeesAda, p) > 5.0; });
    ASSERT_GT(bobAhead.width, 0) << "Bob's view did not walk";
    HostTestSupport::Picture adaSeesBob = ada.Settled("5-sees-bob", [&](const HostTestSupport::Picture& p) { return L::ShowsSomeoneNew(adaAhead, p); });
    for (int step = 0; step < 4 && adaSeesBob.width == 0; ++step)
    {
        ASSERT_TRUE(bob.Hold("w", 350));
        const HostTestSupport::Picture now = ada.Settled("5-sees-bob");
        if (L::ShowsSomeoneNew(adaAhead, now))
            adaSeesBob = now;
    }
    EXPECT_GT(adaSeesBob.width, 0) << "Bob's avatar did not appear in Ada's view";

    // Both end cleanly, and the room lets them go.
    adaView.Signal(SIGTERM);
    bobView.Signal(SIGTERM);
    EXPECT_EQ(adaView.Finish(), 0) << adaView.Error();
    EXPECT_EQ(bobView.Finish(), 0) << bobView.Error();
    serve.Signal(SIGINT);
    EXPECT_TRUE(serve.WaitForOut("room closed\n")) << serve.Error();
    EXPECT_EQ(serve.Finish(), 0) << serve.Error();
    x.closeDisplay(display);
}
