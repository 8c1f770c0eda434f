// A task done at the desktop as a new user does it, with real input through the X server's test extension
// (xdotool): `tessaly-host view` shows the library; the mouse opens a project from it, opens the volume menu's
// page and drags the window slider's lower knob; the window manager closes the window; `view PROJECT` opens it
// again and the menu shows the knob where it was left. Every step is checked on the window's picture (written to
// build/desktop-task/), and neither run prints a line that is not about the user's data.
//
// The view runs on an X server of its own (Xvfb picks a free display), so that no other test's window lies over
// it and takes its clicks.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "examples/HostTestSupport.h"
#include "examples/ViewTestSupport.h"

using namespace HostTestSupport;
using namespace ViewTestSupport;
using TIFFTestFiles::TempFolder;

namespace
{
// One xdotool command; true when it succeeded.
bool Xdo(const std::vector<std::string>& arguments)
{
    std::string command = "xdotool";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    return std::system(command.c_str()) == 0;
}

bool HaveXdotool()
{
    return std::system("command -v xdotool > /dev/null 2>&1") == 0;
}

// The lower window knob's colour (the menus' accent blue), to within a little.
bool IsKnob(const unsigned char* p)
{
    return ShowsColour(p, k_accent);
}

bool IsHighlight(const unsigned char* p)
{
    return p[0] < 90 && p[1] > 130 && p[2] > 190;
}

// The leftmost knob pixel of the window slider's row (x from 400 to 610 of a 1200 x 800 window), or -1.
int LowerKnob(const Picture& picture)
{
    for (int x = 400; x < 610; ++x)
        for (int row = 296; row <= 304; ++row)
            if (IsKnob(picture.At(x, row)))
                return x;
    return -1;
}

// The page's other rows are back (they hide while a slider is dragged): the brightness knob shows.
bool RowsShown(const Picture& picture)
{
    for (int x = 540; x < 600; ++x)
        for (int row = 195; row <= 201; ++row)
            if (IsKnob(picture.At(x, row)))
                return true;
    return false;
}

// The laser's cursor dot (white within a blue ring) drawn at a window point: the view has taken the pointer's moves
// up to there, and what came before them in the window's input.
bool CursorDotAt(const Picture& picture, int x, int y)
{
    const unsigned char* c = picture.At(x, y);
    return c[0] > 230 && c[1] > 230 && c[2] > 230;
}

// The page has faded in whole: a knob of the Brightness row shows in `colour` (the knobs' colour on a page at rest)
// to within 3. A page still fading in lets some of its knobs through IsKnob and not others.
bool FadedIn(const Picture& picture, const unsigned char* colour)
{
    for (int x = 540; x < 600; ++x)
        for (int row = 195; row <= 201; ++row)
        {
            const unsigned char* p = picture.At(x, row);
            if (std::abs(p[0] - colour[0]) <= 3 && std::abs(p[1] - colour[1]) <= 3 && std::abs(p[2] - colour[2]) <= 3)
                return true;
        }
    return false;
}

// True once the knob shows at the same place in two pictures running (the page fades in and settles).
std::function<bool(const Picture&)> KnobSettled()
{
    auto last = std::make_shared<int>(-2);
    return [last](const Picture& picture)
    {
        const int knob = LowerKnob(picture);
        const bool settled = knob > 0 && knob == *last;
        *last = knob;
        return settled;
    };
}

// Every line a view run may print: its own state and the one line about a machine without sound.
void ExpectOnlyTheViewsOwnLines(const std::string& error)
{
    std::istringstream lines(error);
    std::string line;
    while (std::getline(lines, line))
    {
        const bool known = line == "W: no sound device; sound is off" ||
                           line.rfind("showing the project library; ", 0) == 0 || line.rfind("viewing ", 0) == 0 ||
                           line == "window closed: shutting down";
        EXPECT_TRUE(known) << "the view printed: " << line;
    }
}

class TessalyHostDesktopTaskGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveXdotool())
            GTEST_SKIP() << "xdotool is not installed (scripts/packages.txt)";
        m_server = std::make_unique<PrivateXServer>();
        if (!m_server->Ok())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";
        UsePrivateHome(m_folder.Path());
        // A runtime folder of its own: the control channel listens there, and another engine running beside
        // the test (another test's view) would hold the shared one.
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
        const HostRun add = Host(m_folder.Path(), {"library", "add", m_project});
        ASSERT_EQ(add.exitCode, 0) << add.error;
        ASSERT_TRUE(m_x.ok) << "libX11 is not at hand";
        // A request about the window of a view that has ended fails with BadWindow, which must fail the test at its
        // assertion, not end it (Xlib's default handler exits).
        m_x.setErrorHandler([](Display*, XErrorEvent*) { return 0; });
        m_display = m_x.openDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        std::filesystem::create_directories(m_pictures);
    }

    void TearDown() override
    {
        if (m_display)
            m_x.closeDisplay(m_display);
        if (m_runtimeSet && m_oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else if (m_runtimeSet)
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The window of the run once it shows, or 0.
    Window WaitForWindow(ViewRun& run, const std::string& said)
    {
        Window window = 0;
        run.WaitFor([&] { return Has(run.Error(), said) && (window = FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), run.Pid())); },
                    std::chrono::seconds(240));
        return window;
    }

    // Takes the window's picture until `done` holds of it (the frames are slow under a software renderer), and
    // writes the last one as `name`.png; false when it did not come about in time.
    bool WaitForPicture(ViewRun& run, Window window, const std::string& name, const std::function<bool(const Picture&)>& done,
                        Picture* shown = nullptr)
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

    bool Move(Window window, int x, int y)
    {
        return Xdo({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
    }

    TempFolder m_folder;
    std::optional<std::string> m_oldRuntime;
    bool m_runtimeSet = false;
    std::unique_ptr<PrivateXServer> m_server;
    std::string m_project;
    Xlib m_x;
    Display* m_display = nullptr;
    const std::filesystem::path m_pictures = TS_BINARY_DIR "/desktop-task";
};
} // namespace

TEST_F(TessalyHostDesktopTaskGLTest, TheMouseOpensAProjectMovesTheWindowSliderAndTheSettingIsKeptAfterClosing)
{
    int movedKnob = -1;
    unsigned char knobColour[3] = {};
    {
        ViewRun run(m_folder.Path(), "");
        const Window window = WaitForWindow(run, "showing the project library");
        ASSERT_NE(window, Window(0)) << run.Error();

        // The library's one entry, under the mouse, lights up: the mouse reaches the in-room screen. (The
        // entry's colour is read beside the laser's cursor dot.)
        constexpr int entryX = 600, entryY = 163, besideX = entryX - 60;
        ASSERT_TRUE(WaitForPicture(run, window, "1-library",
                                   [&](const Picture& p) { const unsigned char* c = p.At(besideX, entryY); return c[0] < 60 && c[2] > 45 && c[2] < 75; }))
            << "the library's entry is not where it was expected";
        ASSERT_TRUE(Move(window, entryX, entryY));
        ASSERT_TRUE(WaitForPicture(run, window, "2-entry-hovered", [&](const Picture& p) { return IsHighlight(p.At(besideX, entryY)); }))
            << "the entry under the mouse did not light up";

        // A click opens the project: the library's page leaves (its letter column with it).
        ASSERT_TRUE(Xdo({"click", "1"}));
        ASSERT_TRUE(WaitForPicture(run, window, "3-project-opened",
                                   [&](const Picture& p) { return !IsHighlight(p.At(besideX, entryY)) && p.At(320, 500)[0] != 55; }))
            << "the project did not open";

        // The project opens with the navigation bar and without a page: the menu button (Ctrl) shows the volume
        // menu's page before the camera (it does not close the menus, which would leave neither).
        ASSERT_TRUE(Xdo({"key", "ctrl"}));
        constexpr int imageX = 487, imageY = 615;
        const auto imageIconLit = [&](const Picture& p)
        {
            int most = 0;
            for (int dy = -12; dy <= 12; ++dy)
                for (int dx = -12; dx <= 12; ++dx)
                    most = std::max(most, int(p.At(imageX + dx, imageY + dy)[0]));
            return most > 200;
        };
        ASSERT_TRUE(WaitForPicture(run, window, "4-navigation-bar", imageIconLit))
            << "the navigation bar is not shown";
        Picture page;
        ASSERT_TRUE(WaitForPicture(run, window, "5-volume-menu", [settled = KnobSettled()](const Picture& p) { return settled(p) && RowsShown(p); }, &page))
            << "the volume menu's window slider did not show";
        const int knob = LowerKnob(page);

        // A drag of the lower knob moves it (and not the camera); the release brings the page's other rows back.
        ASSERT_TRUE(Move(window, knob + 2, 300));
        ASSERT_TRUE(Xdo({"mousedown", "1"}));
        ASSERT_TRUE(Move(window, knob + 30, 300));
        ASSERT_TRUE(Move(window, knob + 60, 300));
        ASSERT_TRUE(Move(window, knob + 72, 300));
        ASSERT_TRUE(Xdo({"mouseup", "1"}));
        ASSERT_TRUE(Move(window, 480, 420));
        // The room's ceiling lamp stands where it stood: the drag did not turn the camera.
        const auto lampLit = [](const Picture& p) { return p.Max(230, 30) > 230; };
        EXPECT_TRUE(lampLit(page)) << "the lamp is not where the test expects it";
        Picture dragged;
        const auto settled = KnobSettled();
        ASSERT_TRUE(WaitForPicture(run, window, "6-slider-moved",
                                   [&](const Picture& p) { return settled(p) && LowerKnob(p) >= knob + 40 && RowsShown(p); }, &dragged))
            << "the knob stayed at " << knob;
        // Slow frames can show the knob several times at a step of its way to the release point (a frame of a
        // loaded machine outlasts many pictures): the setting kept is where it comes to rest, so read it once the
        // view has drawn the cursor dot where the pointer went after the release (it has then taken the whole
        // drag and the release) and the knob has stood still over three pictures since.
        const auto resting = [last = -2, count = 0](const Picture& p) mutable
        {
            const int at = CursorDotAt(p, 480, 420) ? LowerKnob(p) : -1;
            count = (at > 0 && at == last) ? count + 1 : 0;
            last = at;
            return count >= 2 && RowsShown(p);
        };
        ASSERT_TRUE(WaitForPicture(run, window, "6-slider-at-rest", resting, &dragged)) << "the knob did not come to rest";
        movedKnob = LowerKnob(dragged);
        std::copy_n(dragged.At(movedKnob + 2, 300), 3, knobColour);
        EXPECT_TRUE(lampLit(dragged)) << "the view moved with the drag";

        CloseWindow(m_x, m_display, window);
        EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
        ExpectOnlyTheViewsOwnLines(run.Error());
    }

    // Opened again: the volume menu shows the knob where the drag left it.
    ViewRun again(m_folder.Path(), m_project);
    const Window window = WaitForWindow(again, "viewing ");
    ASSERT_NE(window, Window(0)) << again.Error();
    ASSERT_TRUE(Move(window, 600, 60));
    ASSERT_TRUE(Xdo({"key", "ctrl"}));
    Picture reopened;
    // Read once the page has faded in: while it still fades in on slow frames, two pictures running can show the
    // lower knob too faint to be taken for one and the upper knob passing for it.
    ASSERT_TRUE(WaitForPicture(again, window, "7-reopened",
                               [&, settled = KnobSettled()](const Picture& p) { return settled(p) && FadedIn(p, knobColour); },
                               &reopened))
        << "the volume menu did not open";
    EXPECT_NEAR(LowerKnob(reopened), movedKnob, 4) << "the window setting was not kept";
    CloseWindow(m_x, m_display, window);
    EXPECT_EQ(again.Finish(std::chrono::seconds(120)), 0) << again.Error();
    ExpectOnlyTheViewsOwnLines(again.Error());
}

// A second view of a project another view has open is refused it: that window shows the library (what is open
// there: no project) instead of a volume menu and "Close project" for a volume it does not have, stays until it is
// closed, and then ends with the failure.
TEST_F(TessalyHostDesktopTaskGLTest, ASecondViewOfAProjectInUseShowsTheLibraryAndEndsWithTheFailure)
{
    ViewRun holder(m_folder.Path(), m_project);
    const Window held = WaitForWindow(holder, "viewing ");
    ASSERT_NE(held, Window(0)) << holder.Error();

    // The second run writes its streams in a folder of its own.
    const std::filesystem::path secondFolder = m_folder.Path() / "second";
    std::filesystem::create_directories(secondFolder);
    ViewRun second(secondFolder, m_project);
    const Window window = WaitForWindow(second, "showing the project library");
    ASSERT_NE(window, Window(0)) << second.Error();
    EXPECT_TRUE(Has(second.Error(), "Volume file " + m_project +
                                        " is in use by another process: another program has this project open, or "
                                        "is closing it; try again once that program has closed it."))
        << second.Error();
    EXPECT_TRUE(Has(second.Error(), m_project + " did not open")) << second.Error();
    EXPECT_FALSE(Has(second.Error(), "viewing ")) << second.Error();

    // The library's page with its one entry, as `view` without a project shows it.
    constexpr int entryX = 600, entryY = 163, besideX = entryX - 60;
    ASSERT_TRUE(WaitForPicture(second, window, "in-use-library",
                               [&](const Picture& p) { const unsigned char* c = p.At(besideX, entryY); return c[0] < 60 && c[2] > 45 && c[2] < 75; }))
        << "the refused view does not show the library";

    // Its entry clicked while the other view still holds the project: refused again, and the library stays. The
    // picture is read once the view has drawn the cursor where the pointer went after the click.
    const auto refusals = [&] {
        const std::string error = second.Error();
        int count = 0;
        for (size_t at = error.find("is in use by another process"); at != std::string::npos;
             at = error.find("is in use by another process", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(Move(window, entryX, entryY));
    ASSERT_TRUE(WaitForPicture(second, window, "in-use-entry-hovered", [&](const Picture& p) { return IsHighlight(p.At(besideX, entryY)); }))
        << "the entry under the mouse did not light up";
    ASSERT_TRUE(Xdo({"click", "1"}));
    ASSERT_TRUE(second.WaitFor([&] { return refusals() >= 2; }, std::chrono::seconds(240))) << second.Error();
    ASSERT_TRUE(Move(window, 480, 420));
    Picture after;
    ASSERT_TRUE(WaitForPicture(second, window, "in-use-clicked", [](const Picture& p) { return CursorDotAt(p, 480, 420); }, &after));
    const unsigned char* entry = after.At(besideX, entryY);
    EXPECT_TRUE(entry[0] < 60 && entry[2] > 45 && entry[2] < 75) << "the library left after a refused click";

    // Once the other view has closed, the same click opens the project: the library's page leaves.
    CloseWindow(m_x, m_display, held);
    EXPECT_EQ(holder.Finish(std::chrono::seconds(120)), 0) << holder.Error();
    ASSERT_TRUE(Move(window, entryX, entryY));
    ASSERT_TRUE(WaitForPicture(second, window, "in-use-freed-hovered", [&](const Picture& p) { return IsHighlight(p.At(besideX, entryY)); }));
    ASSERT_TRUE(Xdo({"click", "1"}));
    ASSERT_TRUE(WaitForPicture(second, window, "in-use-freed-opened",
                               [&](const Picture& p) { return !IsHighlight(p.At(besideX, entryY)) && p.At(320, 500)[0] != 55; }))
        << "the project did not open once it was free";
    EXPECT_EQ(refusals(), 2) << second.Error();

    CloseWindow(m_x, m_display, window);
    EXPECT_EQ(second.Finish(std::chrono::seconds(120)), 1) << second.Error();
}

// The steps that ended the view once in three runs, replayed as a user takes them: the library's project opened,
// the volume menu, its colour page with the channel's wire dragged to green, the palette's colours with one map
// chosen, a drag of Brightness, the value typed on the keypad, Surface, Save. Clicking Surface rebuilds the row of
// render options under the pointer from the click's own handler; the page's pointer routing kept the clicked box,
// which the rebuild had deleted, and the move to Save reached it (the sanitized suite reports the use after free).
// The view goes on, saves, and ends cleanly when its window is closed.
TEST_F(TessalyHostDesktopTaskGLTest, TheColourPaletteBrightnessSurfaceAndSaveStepsKeepTheViewRunning)
{
    ViewRun run(m_folder.Path(), "");
    const Window window = WaitForWindow(run, "showing the project library");
    ASSERT_NE(window, Window(0)) << run.Error();
    // Each step: the pointer to (x, y) and a click, the pointer left there as a user's hand leaves it until the view
    // has drawn what the click did (the pictures stand still), then parked where the view draws its cursor dot once
    // it has taken everything before (the picture is read from there on): on the page, or inside a prompt while one
    // shows (the page draws no cursor under a prompt). A pointer moved on at once reached the next element before
    // the click's rebuild, which then left nothing hovered behind.
    int step = 0;
    const auto clickAt = [&](int x, int y, bool prompt = false)
    {
        ++step;
        const int parkX = (prompt ? 600 : 480) + (step % 2) * 8, parkY = prompt ? 320 : 420;
        const auto still = [last = Picture(), count = 0](const Picture& p) mutable
        {
            count = last.rgb == p.rgb ? count + 1 : 0;
            last = p;
            return count >= 3;
        };
        return Move(window, x, y) && Xdo({"click", "1"}) &&
               WaitForPicture(run, window, "replay-" + std::to_string(step) + "-clicked", still) &&
               Move(window, parkX, parkY) &&
               WaitForPicture(run, window, "replay-" + std::to_string(step), [&](const Picture& p) { return CursorDotAt(p, parkX, parkY); });
    };
    const auto brightnessKnobShown = [](const Picture& p)
    {
        for (int x = 400; x < 600; ++x)
            if (IsKnob(p.At(x, 198)))
                return true;
        return false;
    };
    constexpr int entryX = 600, entryY = 163, besideX = entryX - 60;
    ASSERT_TRUE(WaitForPicture(run, window, "replay-library",
                               [&](const Picture& p) { const unsigned char* c = p.At(besideX, entryY); return c[0] < 60 && c[2] > 45 && c[2] < 75; }));
    // The project opens without a page, where no cursor dot is drawn.
    ASSERT_TRUE(Move(window, entryX, entryY) && Xdo({"click", "1"}));
    ASSERT_TRUE(WaitForPicture(run, window, "replay-opened", [&](const Picture& p) { return !IsHighlight(p.At(besideX, entryY)) && p.At(320, 500)[0] != 55; }));
    // Image, then Colours in the volume menu's title bar: the colour page with its green swatch.
    ASSERT_TRUE(clickAt(487, 620));
    ASSERT_TRUE(WaitForPicture(run, window, "replay-volume-menu", brightnessKnobShown)) << "the volume menu did not show";
    ASSERT_TRUE(clickAt(684, 130));
    const auto green = [](const Picture& p) { const unsigned char* c = p.At(692, 289); return c[1] > 200 && c[0] < 60 && c[2] < 60; };
    ASSERT_TRUE(WaitForPicture(run, window, "replay-colours", green)) << "the colour page did not show";
    // The wire's end, at white, dragged onto green; the page closed.
    ASSERT_TRUE(Move(window, 665, 425) && Xdo({"mousedown", "1"}));
    for (int y = 400; y >= 290; y -= 30)
        ASSERT_TRUE(Move(window, 680, y));
    ASSERT_TRUE(Move(window, 692, 289) && Xdo({"mouseup", "1"}));
    ASSERT_TRUE(clickAt(879, 131));
    ASSERT_TRUE(WaitForPicture(run, window, "replay-back", brightnessKnobShown));
    // Colours from the palette, then its ninth map (its column beside the sliders).
    ASSERT_TRUE(clickAt(405, 480));
    ASSERT_TRUE(clickAt(650, 258));
    // Brightness dragged from its knob to the left.
    Picture page;
    ASSERT_TRUE(WaitForPicture(run, window, "replay-palette", brightnessKnobShown, &page));
    int knob = -1;
    for (int x = 400; x < 600 && knob < 0; ++x)
        if (IsKnob(page.At(x, 198)))
            knob = x + 4;
    ASSERT_TRUE(Move(window, knob, 198) && Xdo({"mousedown", "1"}));
    for (int dx = 10; dx <= 60; dx += 10)
        ASSERT_TRUE(Move(window, knob - dx, 198));
    ASSERT_TRUE(Xdo({"mouseup", "1"}));
    // 1.5 typed on the keypad of the value's button, and confirmed.
    ASSERT_TRUE(clickAt(588, 198, true));
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{422, 234}, {720, 234}, {541, 234}})
        ASSERT_TRUE(clickAt(x, y, true));
    ASSERT_TRUE(clickAt(690, 385));
    // Surface, then Save and the question's Save; the pointer goes on moving over the page.
    ASSERT_TRUE(clickAt(535, 470));
    ASSERT_TRUE(clickAt(770, 130, true));
    ASSERT_TRUE(clickAt(690, 363));
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{600, 300}, {540, 200}, {700, 150}, {535, 470}, {650, 250}})
        ASSERT_TRUE(Move(window, x, y));
    ASSERT_TRUE(Move(window, 480, 420));
    ASSERT_TRUE(WaitForPicture(run, window, "replay-saved", [](const Picture& p) { return CursorDotAt(p, 480, 420); }))
        << "the view did not go on after Save: " << run.Error();

    CloseWindow(m_x, m_display, window);
    EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
    EXPECT_FALSE(Has(run.Error(), "E: ")) << run.Error();
    EXPECT_FALSE(Has(run.Error(), "Unknown event")) << run.Error();
}
