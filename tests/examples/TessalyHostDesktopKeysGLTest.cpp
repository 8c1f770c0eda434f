// The desktop window's keys and mouse as the README gives them, each through real input of the X server's test
// extension (xdotool) on `tessaly-host view PROJECT`, checked on the window's picture (written to
// build/desktop-keys/) and on what the run leaves behind: a right drag turns the head (pitched down, with the menus
// open, without roll) and the menus then open facing the camera, also after the window was resized, inside the window with texts large enough to read; Backspace brings the start picture back after an orbit
// and a zoom; either Ctrl key opens the menus (the right one pressed alone); "Colours" opens the channel colour page, whose close button brings back a
// volume menu that answers; Alt+P opens the profiler
// and closes it; the Brightness knob stays where a drag leaves it; O and R say what they did on the head-up display, R writes a movie and the encoder prints
// nothing; Escape leaves the full screen the window's overlay button entered. One view runs all rows in turn; each row starts from the start view with the menus closed.
// A second view opens the menus at two window sizes: the panels show the GUI's colours, and outside them the
// picture stays as it was without them.
//
// The view runs on an X server of its own (Xvfb picks a free display), so that no other test's window lies over
// it and takes its input.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

namespace TessalyHostDesktopKeysGLTestLocal
{
namespace
{
bool Xdo(const std::vector<std::string>& arguments)
{
    std::string command = "xdotool";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    return std::system(command.c_str()) == 0;
}

// The mean of |a - b| over every channel of a grid of samples; pictures of different sizes differ by 255.
double Difference(const Picture& a, const Picture& b, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1)
{
    if (a.width != b.width || a.height != b.height || a.width == 0)
        return 255.0;
    x1 = x1 < 0 ? a.width : x1;
    y1 = y1 < 0 ? a.height : y1;
    double sum = 0.0;
    long count = 0;
    for (int row = y0; row < y1; row += 3)
        for (int column = x0; column < x1; column += 3)
        {
            const unsigned char *p = a.At(column, row), *q = b.At(column, row);
            sum += std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) + std::abs(int(p[2]) - int(q[2]));
            count += 3;
        }
    return count ? sum / double(count) : 255.0;
}

// The menus' page panel: dark grey, its three channels within a few steps of each other (its buttons' grey leans
// to blue by up to 17).
bool IsPanel(const unsigned char* p)
{
    const int most = std::max({p[0], p[1], p[2]}), least = std::min({p[0], p[1], p[2]});
    return most < 90 && most - least < 20;
}

// The first row from the top at column x where the page's panel begins (ten panel pixels running), or -1.
int PanelTop(const Picture& picture, int x)
{
    int run = 0;
    for (int row = 0; row < picture.height; ++row)
    {
        run = IsPanel(picture.At(x, row)) ? run + 1 : 0;
        if (run == 10)
            return row - 9;
    }
    return -1;
}

// The first row from the top where `rgb` shows (to within 5) in 6 pixels running between columns x0 and x1, or -1.
int FirstRowOf(const Picture& picture, unsigned rgb, int x0, int x1)
{
    for (int row = 0; row < picture.height; ++row)
        for (int column = x0, run = 0; column < x1; ++column)
            if ((run = ShowsColour(picture.At(column, row), rgb, 5) ? run + 1 : 0) == 6)
                return row;
    return -1;
}

// The page faces the camera: its title bar is level, in the window's upper half, the project's icon at its left end
// (a dark blue-grey square, in the window's left half) on the row of its buttons (the buttons' grey, in the right
// half). Opaque, they show the same whatever lies behind the translucent panel, which the head's turn changes.
bool PageFacesTheCamera(const Picture& picture)
{
    const int w = picture.width;
    const int icon = FirstRowOf(picture, 0x1E232A, w / 5, w / 2), buttons = FirstRowOf(picture, 0x2E353D, w / 2, 4 * w / 5);
    return icon > 0 && buttons > 0 && std::abs(icon - buttons) <= 3 && icon < picture.height / 2;
}

// The in-room screen lies inside the window: no panel runs along any of the window's four edges (a panel that
// runs out of the window shows there), while the tool menu at the right, beside the page, is in the picture.
bool PanelsInsideTheWindow(const Picture& picture)
{
    const auto along = [&](bool vertical, int at)
    {
        int run = 0;
        for (int i = 0; i < (vertical ? picture.height : picture.width); ++i)
        {
            run = IsPanel(vertical ? picture.At(at, i) : picture.At(i, at)) ? run + 1 : 0;
            if (run == 10)
                return true;
        }
        return false;
    };
    return !along(true, 1) && !along(true, picture.width - 2) && !along(false, 1) && !along(false, picture.height - 2) &&
           PanelTop(picture, picture.width - picture.width / 10) > 0;
}

// The rows of the tallest run of light ink (a text's letters, pale on a dark panel) in a box of the picture.
int InkHeight(const Picture& picture, int x0, int y0, int x1, int y1)
{
    int tallest = 0, run = 0;
    for (int row = y0; row < y1; ++row)
    {
        bool ink = false;
        for (int column = x0; column < x1 && !ink; ++column)
        {
            const unsigned char* p = picture.At(column, row);
            ink = std::min({p[0], p[1], p[2]}) > 64 && std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 40;
        }
        run = ink ? run + 1 : 0;
        tallest = std::max(tallest, run);
    }
    return tallest;
}

// A box of the window, x0 and y0 in it, x1 and y1 past it.
struct WindowBox
{
    int x0, y0, x1, y1;
    bool Holds(int x, int y, int margin) const { return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin; }
};

// The pixels outside every box that differ between two pictures of one size by more than a few steps in a channel,
// and the box round them (for the failure's message).
struct Changes
{
    long count = 0;
    WindowBox around{1 << 30, 1 << 30, -1, -1};
};
Changes ChangesOutside(const Picture& a, const Picture& b, const std::vector<WindowBox>& boxes, int margin)
{
    Changes changes;
    for (int row = 0; row < a.height; ++row)
        for (int column = 0; column < a.width; ++column)
        {
            if (std::any_of(boxes.begin(), boxes.end(), [&](const WindowBox& box) { return box.Holds(column, row, margin); }))
                continue;
            const unsigned char *p = a.At(column, row), *q = b.At(column, row);
            if (std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])}) <= 16)
                continue;
            ++changes.count;
            changes.around = {std::min(changes.around.x0, column), std::min(changes.around.y0, row),
                              std::max(changes.around.x1, column + 1), std::max(changes.around.y1, row + 1)};
        }
    return changes;
}

// A text's ink: light and nearly grey (the panels' texts are white, smoothed at their edges).
bool IsInk(const unsigned char* p)
{
    return std::min({p[0], p[1], p[2]}) >= 150 && std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 40;
}

// The buttons of a box of the window: rectangles of the buttons' grey at least 8 pixels wide and 6 high, each found
// from its top row (a row of the grey with no text on it) down as far as both its sides stay grey.
std::vector<WindowBox> ButtonsIn(const Picture& picture, const WindowBox& area)
{
    const auto grey = [&](int x, int y) { return ShowsColour(picture.At(x, y), 0x2E353D, 6); };
    const auto runs = [&](int y)
    {
        std::vector<std::pair<int, int>> found;
        for (int x = area.x0, start = -1; x <= area.x1; ++x)
        {
            const bool on = x < area.x1 && grey(x, y);
            if (on && start < 0)
                start = x;
            if (!on && start >= 0)
            {
                if (x - start >= 8)
                    found.emplace_back(start, x);
                start = -1;
            }
        }
        return found;
    };
    std::vector<WindowBox> buttons;
    std::vector<std::pair<int, int>> above;
    for (int y = area.y0; y < area.y1; ++y)
    {
        const std::vector<std::pair<int, int>> row = runs(y);
        for (const auto& [x0, x1] : row)
        {
            if (std::any_of(above.begin(), above.end(),
                            [&](const std::pair<int, int>& a) { return std::abs(a.first - x0) <= 1 && std::abs(a.second - x1) <= 1; }))
                continue;
            int bottom = y + 1;
            while (bottom < area.y1 && grey(x0, bottom) && grey(x1 - 1, bottom))
                ++bottom;
            if (bottom - y >= 6)
                buttons.push_back({x0, y, x1, bottom});
        }
        above = row;
    }
    return buttons;
}

// A button whose text runs over its edge or that a text outside it touches: ink on the button's left or right edge
// or within two pixels outside it (where no other button lies). The first such button, if any.
std::optional<WindowBox> TextAcrossAButtonsEdge(const Picture& picture, const std::vector<WindowBox>& buttons)
{
    for (const WindowBox& button : buttons)
        for (int y = button.y0; y < button.y1; ++y)
            for (const int x : {button.x0 - 2, button.x0 - 1, button.x0, button.x1 - 1, button.x1, button.x1 + 1})
            {
                const bool inOther = std::any_of(buttons.begin(), buttons.end(), [&](const WindowBox& other)
                                                 { return &other != &button && x > other.x0 && x < other.x1 - 1 && y >= other.y0 && y < other.y1; });
                if (IsInk(picture.At(x, y)) && !inOther)
                    return button;
            }
    return std::nullopt;
}

// The overlay's buttons at the lower right and their hints, in window pixels (a point is a pixel here). Below 1280
// the screenshot button and the full-screen toggle with its hint stand above the microphone; from 1280 on all
// three are in a row. The hints' texts end at their anchors.
struct OverlayBoxes
{
    WindowBox camera, fullscreen, fullscreenHint, microphone, microphoneHint;
    std::vector<WindowBox> All() const { return {camera, fullscreen, fullscreenHint, microphone, microphoneHint}; }
};

OverlayBoxes OverlayAt(int w, int h)
{
    const auto button = [&](int right, int bottom) { return WindowBox{w - right - 44, h - bottom - 44, w - right, h - bottom}; };
    const auto hint = [&](int right, int bottom, int width) { return WindowBox{w - right - width, h - bottom - 16, w - right, h - bottom}; };
    if (w < 1280)
        return {button(16, 152), button(16, 84), hint(38, 132, 72), button(16, 16), hint(38, 64, 80)};
    return {button(190, 16), button(96, 16), hint(118, 64, 72), button(16, 16), hint(38, 64, 80)};
}

// The palette column: the box of the page's opaque dark background, as the window shows it (the columns of the page where most of the
// pixels show it, and the rows where most of those do), or nothing.
std::optional<WindowBox> DarkColumn(const Picture& picture, const WindowBox& page)
{
    const auto dark = [&](int x, int y) { return ShowsColour(picture.At(x, y), 0x0C1014, 4); };
    std::vector<int> counts(size_t(page.x1 - page.x0), 0);
    for (int x = page.x0; x < page.x1; ++x)
        for (int y = page.y0; y < page.y1; ++y)
            counts[size_t(x - page.x0)] += dark(x, y);
    const int most = *std::max_element(counts.begin(), counts.end());
    if (most < 40)
        return std::nullopt;
    WindowBox box{page.x1, page.y1, -1, -1};
    for (int x = page.x0; x < page.x1; ++x)
        if (counts[size_t(x - page.x0)] * 5 >= most * 2)
            box.x0 = std::min(box.x0, x), box.x1 = std::max(box.x1, x + 1);
    for (int y = page.y0; y < page.y1; ++y)
    {
        int row = 0;
        for (int x = box.x0; x < box.x1; ++x)
            row += dark(x, y);
        if (row * 10 >= (box.x1 - box.x0) * 3)
            box.y0 = std::min(box.y0, y), box.y1 = std::max(box.y1, y + 1);
    }
    return box;
}

// The palette column's rows (the Transfer box and the maps' boxes, in the buttons' grey or, chosen, the accent
// blue): each row of pixels with such a colour between the column's sides belongs to one, down to 40 pixels below
// the column (a row drawn past its bottom edge shows there); a box spans the rows it runs over and the columns
// its colour reaches.
std::vector<WindowBox> ColumnRows(const Picture& picture, const WindowBox& column)
{
    const auto filled = [&](int x, int y)
    { return ShowsColour(picture.At(x, y), 0x2E353D, 6) || ShowsColour(picture.At(x, y), k_accent, 6); };
    std::vector<WindowBox> rows;
    std::optional<WindowBox> open;
    for (int y = column.y0; y <= std::min(column.y1 + 40, picture.height); ++y)
    {
        int count = 0, x0 = column.x1, x1 = -1;
        for (int x = column.x0; y < picture.height && x < column.x1; ++x)
            if (filled(x, y))
                ++count, x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        if (count >= 4)
        {
            if (!open)
                open = WindowBox{x0, y, x1, y + 1};
            open->x0 = std::min(open->x0, x0), open->x1 = std::max(open->x1, x1), open->y1 = y + 1;
        }
        else if (open)
        {
            if (open->y1 - open->y0 >= 6)
                rows.push_back(*open);
            open.reset();
        }
    }
    return rows;
}

// Whether row y of a picture shows a run of a column's row's colour from its left side to its right one (to within
// a pixel): a part of that row, not a key or a button of the keypad that lies over the column.
bool ShowsRowSpan(const Picture& picture, const WindowBox& row, int y)
{
    const auto filled = [&](int x)
    { return ShowsColour(picture.At(x, y), 0x2E353D, 6) || ShowsColour(picture.At(x, y), k_accent, 6); };
    for (int x = row.x0 + 1; x < row.x1 - 1; ++x)
        if (!filled(x))
            return false;
    return !filled(row.x0 - 2) && !filled(row.x1 + 1);
}

// A window size for the palette column's rows: the page's box on it, where the "Colours from the palette" mode's
// icon stands, and once the mode shows, Brightness's value button and the keypad's Cancel.
struct PaletteSize
{
    int width, height;
    WindowBox page;
    int modeX, modeY, valueX, valueY, cancelX, cancelY;
};
const PaletteSize k_paletteSizes[] = {
    {1000, 700, {250, 108, 750, 463}, 338, 392, 465, 192, 428, 334},
    {1200, 800, {300, 110, 900, 536}, 405, 465, 571, 198, 500, 384},
    {1920, 1080, {481, 76, 1437, 756}, 647, 645, 919, 216, 789, 516},
};

class TessalyHostDesktopKeysGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (scripts/packages.txt)";
        // A screen that holds a 1920 x 1080 window.
        m_server = std::make_unique<PrivateXServer>("1920x1200x24");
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
        // The view's splash window comes and goes while the tree is walked for the view's window: a request
        // about a window just gone fails with BadWindow, which must not end the test (Xlib's default handler
        // exits).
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

    // The window's picture once `done` holds of it (frames are slow on a software renderer), written as
    // `name`.png; an empty picture when it did not come about in time.
    Picture WaitForPicture(ViewRun& run, const std::string& name, const std::function<bool(const Picture&)>& done)
    {
        Picture picture;
        const bool ok = run.WaitFor(
            [&]
            {
                picture = Screenshot(m_x, m_display, m_window);
                return picture.width > 0 && done(picture);
            },
            std::chrono::seconds(120));
        if (picture.width > 0)
            WritePng(m_pictures / (name + ".png"), picture);
        return ok ? picture : Picture();
    }

    // Ten pictures running that differ by less than a step, and with `overlay` the window's overlay buttons
    // drawn (the microphone's white at the lower right; they hide while the menus show): the view has settled,
    // the project's blocks arrived.
    std::function<bool(const Picture&)> Settled(bool overlay = true)
    {
        auto last = std::make_shared<Picture>();
        auto same = std::make_shared<int>(0);
        return [last, same, overlay](const Picture& picture)
        {
            *same = Difference(*last, picture) < 0.5 ? *same + 1 : 0;
            *last = picture;
            int brightest = 0;
            for (int row = picture.height - 60; row < picture.height - 20; ++row)
                for (int column = picture.width - 60; column < picture.width - 20; ++column)
                    brightest = std::max(brightest, picture.Max(column, row));
            return *same >= 10 && (!overlay || brightest > 230);
        };
    }

    bool Move(int x, int y) { return Xdo({"mousemove", "--window", std::to_string(m_window), std::to_string(x), std::to_string(y)}); }
    // A drag with `button` from (x, y) by (dx, dy), either way, in steps of 30 pixels along the longer of the two,
    // the button held throughout.
    bool Drag(int button, int x, int y, int dx, int dy = 0)
    {
        bool ok = Move(x, y) && Xdo({"mousedown", std::to_string(button)});
        const int length = std::max(std::abs(dx), std::abs(dy));
        for (int done = 0; ok && done < length;)
        {
            done = std::min(length, done + 30);
            ok = Move(x + dx * done / length, y + dy * done / length);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return Xdo({"mouseup", std::to_string(button)}) && ok;
    }

    // The palette column's rows at one window size (see the test that opens the menus at several sizes).
    void CheckPaletteColumn(ViewRun& run, const PaletteSize& size)
    {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE("palette column at " + name);
        ASSERT_TRUE(Xdo({"windowsize", std::to_string(m_window), std::to_string(size.width), std::to_string(size.height)}));
        ASSERT_TRUE(Move(size.width / 2, 20));
        ASSERT_FALSE(WaitForPicture(run, "palette-" + name + "-closed",
                                    [&, settled = Settled()](const Picture& p)
                                    { return p.width == size.width && p.height == size.height && settled(p); })
                         .rgb.empty());
        ASSERT_TRUE(Xdo({"key", "Control_L"}));
        const Picture open = WaitForPicture(run, "palette-" + name + "-open",
                                            [settled = Settled(false)](const Picture& p) { return settled(p) && PanelsInsideTheWindow(p); });
        ASSERT_FALSE(open.rgb.empty());
        // The mode chosen once stays chosen at the next size; a click on its lit icon would leave it.
        const auto lit = [&](const Picture& p)
        {
            int count = 0;
            for (int y = size.modeY - 12; y < size.modeY + 12; ++y)
                for (int x = size.modeX - 12; x < size.modeX + 12; ++x)
                    count += ShowsColour(p.At(x, y), k_accent, 24);
            return count >= 10;
        };
        Picture colours = open;
        if (!lit(open))
        {
            ASSERT_TRUE(Move(size.modeX, size.modeY) && Xdo({"click", "1"}) && Move(size.width / 2, 20));
            colours = WaitForPicture(run, "palette-" + name + "-colours",
                                     [&, settled = Settled(false)](const Picture& p) { return lit(p) && settled(p); });
            ASSERT_FALSE(colours.rgb.empty()) << "the Colours mode was not chosen";
        }
        const std::optional<WindowBox> column = DarkColumn(colours, size.page);
        ASSERT_TRUE(column) << "no palette column on the page";
        const std::vector<WindowBox> rows = ColumnRows(colours, *column);
        ASSERT_GE(rows.size(), 3u) << "the column shows fewer than the Transfer box and two maps";
        for (const WindowBox& row : rows)
        {
            EXPECT_LE(row.y1, column->y1 - 2) << "the column's row at y " << row.y0 << " .. " << row.y1
                                              << " reaches past the column's bottom edge (y " << column->y1 << ")";
            // Ink on the row's two outer pixels on either side, or outside every row.
            for (int y = row.y0; y < row.y1; ++y)
                for (const int x : {row.x0, row.x0 + 1, row.x1 - 2, row.x1 - 1})
                    if (IsInk(colours.At(x, y)))
                    {
                        ADD_FAILURE() << "a text touches the side of the column's row at y " << row.y0 << " .. " << row.y1 << " (x " << x << ", y " << y << ")";
                        y = row.y1;
                        break;
                    }
        }
        const auto inARow = [&](int x, int y)
        { return std::any_of(rows.begin(), rows.end(), [&](const WindowBox& r) { return r.Holds(x, y, 0); }); };
        for (int y = column->y0; y < column->y1 + 40; ++y)
            for (int x = column->x0 - 3; x < column->x1 + 3; ++x)
                if (IsInk(colours.At(x, y)) && !inARow(x, y))
                {
                    ADD_FAILURE() << "a text of the palette column runs out of its row at x " << x << ", y " << y;
                    y = column->y1 + 40;
                    break;
                }

        // The keypad on Brightness's value: each of the rows shows whole or not at all beside it.
        ASSERT_TRUE(Move(size.valueX, size.valueY) && Xdo({"click", "1"}) && Move(size.width / 2, 20));
        const Picture keypad = WaitForPicture(run, "palette-" + name + "-keypad",
                                              [&, settled = Settled(false)](const Picture& p)
                                              { return Difference(colours, p) > 0.5 && settled(p); });
        ASSERT_FALSE(keypad.rgb.empty()) << "the keypad did not show";
        for (const WindowBox& row : rows)
        {
            int first = -1, last = -1;
            for (int y = row.y0; y < row.y1; ++y)
                if (ShowsRowSpan(keypad, row, y))
                    last = y, first = first < 0 ? y : first;
            const bool hidden = first < 0, whole = first >= 0 && first <= row.y0 + 1 && last >= row.y1 - 2;
            EXPECT_TRUE(hidden || whole) << "beside the keypad the column shows part of its row at y " << row.y0 << " .. "
                                         << row.y1 << ": y " << first << " .. " << last + 1;
        }
        ASSERT_TRUE(Move(size.cancelX, size.cancelY) && Xdo({"click", "1"}) && Move(size.width / 2, 20));
        ASSERT_FALSE(WaitForPicture(run, "palette-" + name + "-keypad-cancelled",
                                    [&, settled = Settled(false)](const Picture& p) { return settled(p) && Difference(colours, p) < 0.5; })
                         .rgb.empty())
            << "the page did not come back as it was before the keypad";
        ASSERT_TRUE(Xdo({"key", "Control_L"}));
    }

    TempFolder m_folder;
    std::optional<std::string> m_oldRuntime;
    bool m_runtimeSet = false;
    std::unique_ptr<PrivateXServer> m_server;
    std::string m_project;
    Xlib m_x;
    Display* m_display = nullptr;
    Window m_window = 0;
    const std::filesystem::path m_pictures = TS_BINARY_DIR "/desktop-keys";
};
} // namespace

TEST_F(TessalyHostDesktopKeysGLTest, EachKeyAndDragDoesWhatTheReadmeSays)
{
    ViewRun run(m_folder.Path(), m_project);
    ASSERT_TRUE(run.WaitFor([&] { return Has(run.Error(), "viewing ") && (m_window = FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), run.Pid())); },
                            std::chrono::seconds(240)))
        << run.Error();
    // Away from the window's overlay buttons and the menus' panels.
    ASSERT_TRUE(Move(600, 60));
    const Picture start = WaitForPicture(run, "0-start", Settled());
    ASSERT_GT(start.width, 0);
    const int w = start.width, h = start.height;
    const auto differs = [&start](double by) { return [&start, by](const Picture& p) { return Difference(start, p) > by; }; };
    const auto backAtStart = [&start](const Picture& p) { return Difference(start, p) < 3.0; };
    const auto key = [](const std::string& name) { return Xdo({"key", name}); };
    const std::string rightControlCode = std::to_string(int(m_x.keysymToKeycode(m_display, XK_Control_R)));
    ASSERT_NE(rightControlCode, "0") << "the X server has no right Ctrl key";
    const auto rightControl = [&] { return Xdo({"keydown", rightControlCode}) && Xdo({"keyup", rightControlCode}); };
    // The middle of the window, where the head-up display's messages show.
    const auto middleChanged = [&start, w, h](const Picture& p) { return Difference(start, p, w / 4, h / 3, 3 * w / 4, 2 * h / 3) > 4.0; };

    // The picture after a turn of the level head, which a turn of the pitched head must come back to.
    const auto levelTurn = std::make_shared<Picture>();
    struct Row
    {
        const char* name;
        std::function<bool()> act;
        std::function<bool(const Picture&)> shows;
        // What has to follow for the next row to start from the start view with the menus closed.
        std::function<bool()> undo;
    };
    const Row rows[] = {
        {"a right drag turns the head", [&] { return Drag(3, 400, 60, 300); }, differs(20.0), [&] { return key("BackSpace"); }},
        {"the menus open facing the camera after a right drag",
         [&] { return Drag(3, 400, 60, 240) && Move(600, 60) && key("Control_L"); }, PageFacesTheCamera,
         [&] { return key("Control_L") && key("BackSpace"); }},
        // The head looking a radian down, the menus open (facing it), a turn in two right drags, one begun over the
        // page and one over the room, the menus closed and the head raised by the radian again: the same picture as
        // the level turn by the same 300 pixels. A turn about any axis but the room's vertical (the head's own up,
        // a rotation composed onto the last) leaves the raised head rolled, the room's edges aslant. Looking down,
        // the turn itself spins the floor and the room-fixed menus round the middle of the picture, as a turn on
        // the spot does.
        {"a right drag with the head pitched down and the menus open turns it without roll",
         [&]
         {
             if (!Drag(3, 400, 60, 300) || !Move(600, 60) || WaitForPicture(run, "3-level-turn", differs(20.0)).rgb.empty())
                 return false;
             *levelTurn = WaitForPicture(run, "3-level-turn-settled", Settled());
             return !levelTurn->rgb.empty() && key("BackSpace") &&
                    !WaitForPicture(run, "3-back-at-start", backAtStart).rgb.empty() && Drag(3, 600, 200, 0, 200) &&
                    Move(600, 60) && key("Control_L") &&
                    !WaitForPicture(run, "3-pitched-menus", PageFacesTheCamera).rgb.empty() &&
                    Drag(3, 600, 300, 150) && Drag(3, 100, 720, 150) && Move(600, 60) &&
                    !WaitForPicture(run, "3-pitched-turn-menus", Settled(false)).rgb.empty() && key("Control_L") &&
                    Drag(3, 600, 400, 0, -200) && Move(600, 60);
         },
         [&](const Picture& p) { return Difference(*levelTurn, p) < 3.0; }, [&] { return key("BackSpace"); }},
        {"Backspace after an orbit and a zoom gives the start picture",
         [&] { return Drag(1, 300, 400, 200) && Xdo({"click", "4"}) && Xdo({"click", "4"}) && Move(600, 60) && key("BackSpace"); },
         backAtStart, [] { return true; }},
        // The right Ctrl by itself, pressed and released by its key code: xdotool's "key Control_R" also holds
        // the left Ctrl for the modifier it thinks the key needs, so that a view deaf to the right Ctrl still
        // opened its menus. The closing tap is the row's undo, which the next row's start picture checks.
        {"the right Ctrl alone opens the menus, and again closes them", [&] { return rightControl(); },
         PageFacesTheCamera, [&] { return rightControl(); }},
        // Closed again by the second Alt+P: the next row starts only from the start picture.
        {"Alt+P opens the profiler, again closes it", [&] { return key("alt+p"); },
         [&](const Picture& p) { return Difference(start, p, 0, 0, w / 4, h / 3) > 8.0; }, [&] { return key("alt+p"); }},
        {"O says that demo mode is on", [&] { return key("o"); }, middleChanged, [&] { return key("o"); }},
        {"R without key frames says what it recorded", [&] { return key("r"); }, middleChanged, [] { return true; }},
    };
    int number = 1;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The start, with nothing on the head-up display.
        ASSERT_FALSE(WaitForPicture(run, std::to_string(number) + "-before", backAtStart).rgb.empty()) << "not back at the start";
        ASSERT_TRUE(row.act());
        EXPECT_FALSE(WaitForPicture(run, std::to_string(number) + "-" + row.name, row.shows).rgb.empty());
        ASSERT_TRUE(row.undo());
        ++number;
    }

    // R wrote a movie of the current view, and the encoder said nothing on standard error.
    bool movie = false;
    run.WaitFor(
        [&]
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Path() / "home"))
                movie = movie || (entry.path().extension() == ".mp4" && entry.file_size() > 0);
            return movie;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(movie) << "no movie in the videos folder";

    // The overlay's full-screen button (above the microphone at 1200 x 800) fills the screen (1920 x 1200 here,
    // without a window manager); Escape puts the window back as it was.
    const auto sized = [&](int width, int height)
    {
        return run.WaitFor([&] { const Picture p = Screenshot(m_x, m_display, m_window); return p.width == width && p.height == height; },
                           std::chrono::seconds(60));
    };
    ASSERT_FALSE(WaitForPicture(run, "8-before-full-screen", backAtStart).rgb.empty());
    ASSERT_TRUE(Move(1162, 694) && Xdo({"click", "1"}));
    EXPECT_TRUE(sized(1920, 1200)) << "the full-screen button did nothing";
    ASSERT_TRUE(Move(600, 60) && key("Escape"));
    EXPECT_TRUE(sized(1200, 800)) << "Escape did not leave full screen";

    // "Colours" in the volume menu's title bar: the channel colour page; its close button brings the volume menu
    // back, and it still answers (Save shows its question).
    ASSERT_FALSE(WaitForPicture(run, "9-before-colours", backAtStart).rgb.empty());
    ASSERT_TRUE(key("Control_L"));
    ASSERT_FALSE(WaitForPicture(run, "9-volume-menu", PageFacesTheCamera).rgb.empty());
    // Faded in and laid out.
    const Picture page = WaitForPicture(run, "9-volume-menu-settled", Settled(false));
    ASSERT_FALSE(page.rgb.empty());
    // The page, the tool menus beside it and the bars below it all inside the window, and the smallest texts on
    // them readable: a text of 9 pixels to the em has capitals and ascenders 7 pixels high or more (the smallest
    // style used to be drawn with capitals of 3 to 5). Each box holds one line of its text, at its place on a
    // 1200 x 800 window.
    EXPECT_TRUE(PanelsInsideTheWindow(page)) << "a panel runs out of the window";
    struct Text
    {
        const char* name;
        int x0, y0, x1, y1;
    };
    const Text texts[] = {
        {"a render mode's caption (Surface)", 518, 480, 554, 498},
        {"a mask-data label (Mask colours)", 692, 208, 770, 222},
        {"the tool bar's label (Transform)", 930, 604, 976, 620},
        {"the tool menu's check box label", 946, 408, 1080, 422},
    };
    for (const Text& text : texts)
        EXPECT_GE(InkHeight(page, text.x0, text.y0, text.x1, text.y1), 7) << text.name;
    // The title bar's buttons, at their place on a 1200 x 800 window's page: "Colours", then "Save"; the button
    // under the pointer lights up in the menus' accent blue before it is pressed.
    ASSERT_EQ(w, 1200);
    const auto lit = [](int x, int y) { return [x, y](const Picture& p) { return ShowsColour(p.At(x, y), k_accent); }; };
    // The colour page and the question show before the middle of the page.
    const auto prompt = [](const Picture& a, const Picture& b) { return Difference(a, b, 400, 200, 800, 390); };
    ASSERT_TRUE(Move(691, 131));
    ASSERT_FALSE(WaitForPicture(run, "10-colours-hovered", lit(676, 124)).rgb.empty()) << "the pointer does not reach Colours";
    ASSERT_TRUE(Xdo({"click", "1"}));
    EXPECT_FALSE(WaitForPicture(run, "11-colour-page", [&](const Picture& p) { return prompt(page, p) > 8.0; }).rgb.empty())
        << "nothing answered the press";
    // The colour page's close button, level with the title bar's buttons at its right end (about 0.41 pixels a
    // point here: Save's centre stands 300 points from the page's right edge, the close button's 50).
    ASSERT_TRUE(Move(883, 131));
    ASSERT_FALSE(WaitForPicture(run, "12-colour-page-close-hovered", lit(876, 124)).rgb.empty())
        << "the pointer does not reach the colour page's close button";
    ASSERT_TRUE(Xdo({"click", "1"}));
    const Picture afterColours = WaitForPicture(run, "12-volume-menu-again", [&](const Picture& p) { return prompt(page, p) < 3.0; });
    ASSERT_FALSE(afterColours.rgb.empty()) << "the volume menu did not come back";
    ASSERT_TRUE(Move(781, 131));
    ASSERT_FALSE(WaitForPicture(run, "13-save-hovered", lit(790, 124)).rgb.empty()) << "the page does not answer the pointer";
    ASSERT_TRUE(Xdo({"click", "1"}));
    EXPECT_FALSE(WaitForPicture(run, "14-save-question", [&](const Picture& p) { return prompt(afterColours, p) > 8.0; }).rgb.empty())
        << "the volume menu did not answer after the colour page";
    // Cancel, then the menus close.
    ASSERT_TRUE(Move(494, 363) && Xdo({"click", "1"}));
    ASSERT_FALSE(WaitForPicture(run, "15-question-cancelled", [&](const Picture& p) { return prompt(page, p) < 3.0; }).rgb.empty());

    // The Brightness knob dragged from 85 % of its bar (where it stands, at 1.000) to 30 % stays under the
    // pointer and is left there on release (it used to land at the bar's minimum). The bar runs from x 408 to
    // 600 on row 198; the knob is the menus' accent blue.
    const auto knobCentre = [](const Picture& p)
    {
        int sum = 0, count = 0;
        for (int x = 404; x < 604; ++x)
        {
            const unsigned char* c = p.At(x, 198);
            if (ShowsColour(c, k_accent))
                sum += x, ++count;
        }
        return count > 3 ? sum / count : -1;
    };
    const int from = 408 + 192 * 85 / 100, to = 408 + 192 * 30 / 100;
    ASSERT_NEAR(knobCentre(page), from, 6) << "the Brightness knob is not where the test expects it";
    bool dragged = Move(from, 198) && Xdo({"mousedown", "1"});
    for (int x = from - 15; dragged && x > to; x -= 15)
        dragged = Move(x, 198);
    dragged = dragged && Move(to, 198);
    ASSERT_TRUE(Xdo({"mouseup", "1"}) && dragged);
    ASSERT_TRUE(Move(480, 420));
    // Released, the page's other rows back (they hide during a drag) and settled. Under load ten pictures can
    // stand still before the view has drawn the drag at all, so the wait also goes on until the knob has left
    // where it stood (a knob that never follows the pointer still fails, at the wait).
    const Picture released = WaitForPicture(run, "15-brightness-dragged",
                                            [&, settled = Settled(false)](const Picture& p)
                                            { return std::abs(knobCentre(p) - from) > 6 && settled(p); });
    ASSERT_FALSE(released.rgb.empty()) << "the knob did not leave its place";
    EXPECT_NEAR(knobCentre(released), to, 6) << "the knob did not stay where it was dragged to";
    ASSERT_TRUE(Move(600, 60) && key("Control_L"));

    // A resized window: the menus open facing the camera again.
    ASSERT_TRUE(Xdo({"windowsize", std::to_string(m_window), "1000", "700"}));
    ASSERT_TRUE(sized(1000, 700));
    ASSERT_TRUE(key("Control_L"));
    ASSERT_FALSE(WaitForPicture(run, "16-resized-menus", PageFacesTheCamera).rgb.empty());
    // Faded in and laid out for the new size, as at 1200 x 800 above: the page shows facing the camera while it
    // still comes into place, and a slow frame's picture of that showed a panel outside the window.
    // Under load the pictures can stand still for ten grabs while a slow frame is still fading the page in, so the
    // wait goes on until the page lies inside the window (a layout that never fits still fails, at the wait).
    const Picture resized = WaitForPicture(run, "16-resized-menus-settled",
                                           [settled = Settled(false)](const Picture& picture)
                                           { return settled(picture) && PanelsInsideTheWindow(picture); });
    ASSERT_FALSE(resized.rgb.empty());
    EXPECT_TRUE(PanelsInsideTheWindow(resized)) << "a panel runs out of the resized window";

    CloseWindow(m_x, m_display, m_window);
    EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
    std::istringstream lines(run.Error());
    std::string line;
    while (std::getline(lines, line))
        EXPECT_TRUE(line == "W: no sound device; sound is off" || line.rfind("viewing ", 0) == 0 ||
                    line == "window closed: shutting down")
            << "the view printed: " << line;
}

// The menus add their panels and nothing else: outside the panels' boxes the window shows the room and the volume
// as it did with the menus closed (the room's back wall and windows show through the panels themselves, which are
// translucent), at the window's first size and at a smaller one of another shape. The boxes are the panels' places
// on each window: the tool menus and the page in a row, the tool bars and the navigation bar below them. The
// overlay's buttons in the lower corners hide while the menus show. Drawn over the volume, the panels' opaque
// parts show the colours of the GUI's colour table: the tool menu's "Delete points" button the accent blue, the
// navigation bar's buttons their grey (they used to come out far darker over a volume than over the library). The
// volume menu's page lays its texts out within their buttons and its captions within the page at both sizes. A
// head-up message (O's) shows over the open menus and leaves the rest of the picture as it was. First, with the
// menus closed, the overlay's buttons and the scale bar keep apart at four sizes.
TEST_F(TessalyHostDesktopKeysGLTest, TheMenusAddTheirPanelsInTheirColoursAndNothingElse)
{
    ViewRun run(m_folder.Path(), m_project);
    ASSERT_TRUE(run.WaitFor([&] { return Has(run.Error(), "viewing ") && (m_window = FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), run.Pid())); },
                            std::chrono::seconds(240)))
        << run.Error();
    struct Size
    {
        int width, height;
        std::vector<WindowBox> panels;
        // A corner of the "Delete points" button and of the navigation bar's Projects button, away from their texts.
        int accentX, accentY, buttonX, buttonY;
    };
    const Size sizes[] = {
        {1200, 800, {{36, 110, 284, 536}, {300, 110, 900, 536}, {916, 110, 1164, 536}, {36, 552, 284, 637}, {916, 552, 1164, 637}, {412, 562, 788, 690}},
         65, 308, 425, 585},
        {1000, 700, {{30, 108, 237, 463}, {250, 108, 750, 463}, {763, 108, 970, 463}, {30, 476, 237, 547}, {763, 476, 970, 547}, {343, 485, 657, 592}},
         52, 275, 352, 505},
    };
    // With the menus closed, the overlay's buttons and hints keep a clear distance from the scale bar at the
    // volume's lower corner, at the window's first size and at three others: each button's icon (the camera's pale
    // grey, the full-screen and microphone icons' white) shows in its box, the bar's axes (yellow, magenta and teal:
    // two channels alike and the third far below, unlike anything else the window shows with the menus closed) are
    // in the picture, and none of them lies within 12 pixels of a button or a hint. At 1000 x 700 the screenshot button used to lie over the bar's axes, and then the
    // full-screen toggle's hint touched them; at 1200 x 800 the button stood 10 pixels from them.
    const struct
    {
        int width, height;
    } overlaySizes[] = {{1200, 800}, {1000, 700}, {1920, 1080}, {1280, 720}};
    for (const auto& size : overlaySizes)
    {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        ASSERT_TRUE(Xdo({"windowsize", std::to_string(m_window), std::to_string(size.width), std::to_string(size.height)}));
        ASSERT_TRUE(Move(600, 60));
        const Picture closed = WaitForPicture(run, "overlay-" + name,
                                              [&, settled = Settled()](const Picture& p)
                                              { return p.width == size.width && p.height == size.height && settled(p); });
        ASSERT_FALSE(closed.rgb.empty()) << "the window did not settle at its size";
        const OverlayBoxes overlay = OverlayAt(size.width, size.height);
        const auto icon = [&](const WindowBox& box, int least)
        {
            int count = 0;
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x)
                {
                    const unsigned char* p = closed.At(x, y);
                    count += std::min({p[0], p[1], p[2]}) > least && std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 30;
                }
            return count;
        };
        EXPECT_GT(icon(overlay.camera, 150), 100) << "no camera icon in the screenshot button's box";
        EXPECT_GT(icon(overlay.fullscreen, 200), 60) << "no full-screen icon in its box";
        EXPECT_GT(icon(overlay.microphone, 200), 60) << "no microphone icon in its box";
        int axes = 0, near = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
            {
                const unsigned char* p = closed.At(x, y);
                const auto axis = [p](int a, int b, int other) { return std::abs(p[a] - p[b]) < 12 && std::min(p[a], p[b]) - p[other] > 50; };
                if (!axis(0, 1, 2) && !axis(0, 2, 1) && !axis(1, 2, 0))
                    continue;
                ++axes;
                const std::vector<WindowBox> all = overlay.All();
                near += std::any_of(all.begin(), all.end(), [&](const WindowBox& box) { return box.Holds(x, y, 12); });
            }
        EXPECT_GT(axes, 60) << "the scale bar is not in the picture";
        EXPECT_EQ(near, 0) << "the scale bar's axes come within 12 pixels of the overlay's buttons or hints";
    }

    for (const Size& size : sizes)
    {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        ASSERT_TRUE(Xdo({"windowsize", std::to_string(m_window), std::to_string(size.width), std::to_string(size.height)}));
        // Away from the overlay's buttons and the panels.
        ASSERT_TRUE(Move(600, 60));
        const Picture closed = WaitForPicture(run, "panels-" + name + "-closed",
                                              [&, settled = Settled()](const Picture& p)
                                              { return p.width == size.width && p.height == size.height && settled(p); });
        ASSERT_FALSE(closed.rgb.empty()) << "the window did not settle at its size";
        ASSERT_TRUE(Xdo({"key", "Control_L"}));
        const Picture open = WaitForPicture(run, "panels-" + name + "-open",
                                            [settled = Settled(false)](const Picture& p)
                                            { return settled(p) && PanelsInsideTheWindow(p); });
        ASSERT_FALSE(open.rgb.empty()) << "the menus did not open inside the window";
        // Each tool menu's caption (the tool's name, "Transform") begins where its box does, 16 % into the menu
        // beside the icon: the box is as wide as the text drawn in it and holds the text at its right end, so a
        // box measured at another DPI than the text is drawn at (the engine's leftover from the frame's last
        // target) put the caption about 15 pixels further right, and it moved again whenever the leftover changed.
        for (const WindowBox& menu : {size.panels[0], size.panels[2]})
        {
            const int width = menu.x1 - menu.x0, expected = menu.x0 + 16 * width / 100;
            int first = -1;
            for (int x = menu.x0 + 14 * width / 100; x < menu.x0 + 70 * width / 100 && first < 0; ++x)
                for (int y = menu.y0 + 3; y < menu.y0 + 14 * (menu.y1 - menu.y0) / 100 && first < 0; ++y)
                    if (IsInk(open.At(x, y)))
                        first = x;
            EXPECT_NEAR(first, expected, 4) << "the caption of the tool menu at x " << menu.x0 << " .. " << menu.x1
                                            << " begins at x " << first << ", not where its box does";
        }
        std::vector<WindowBox> boxes = size.panels;
        boxes.push_back({0, size.height - 60, 70, size.height});
        boxes.push_back({size.width - 235, size.height - 85, size.width, size.height});
        for (const WindowBox& box : OverlayAt(size.width, size.height).All())
            boxes.push_back({box.x0 - 2, box.y0 - 2, box.x1 + 2, box.y1 + 2});
        const Changes changes = ChangesOutside(closed, open, boxes, 3);
        EXPECT_EQ(changes.count, 0) << "outside the panels the menus changed the picture within x " << changes.around.x0
                                    << " .. " << changes.around.x1 << ", y " << changes.around.y0 << " .. "
                                    << changes.around.y1;
        const auto colour = [&](int x, int y)
        {
            const unsigned char* c = open.At(x, y);
            return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
        };
        EXPECT_TRUE(ShowsColour(open.At(size.accentX, size.accentY), k_accent, 6))
            << "the Delete points button shows " << colour(size.accentX, size.accentY) << ", not the accent blue (58, 155, 220)";
        EXPECT_TRUE(ShowsColour(open.At(size.buttonX, size.buttonY), 0x2E353D, 6))
            << "the Projects button shows " << colour(size.buttonX, size.buttonY) << ", not the buttons' grey (46, 53, 61)";
        // The volume menu's page holds its texts within their buttons and clear of them (the title bar's "Save" and
        // "Close project", "Threshold" and its "Auto", the ranges' values and their "- +"), and the render modes'
        // captions end above the page's bottom edge: the window smaller than 1200 x 800 raises the text to the
        // same floor, and the page's boxes grow with it.
        const WindowBox page = size.panels[1];
        const std::vector<WindowBox> buttons = ButtonsIn(open, {page.x0 + 3, page.y0 + 3, page.x1 - 3, page.y1 - 3});
        EXPECT_GE(buttons.size(), 20u) << "the page's buttons were not found";
        if (const std::optional<WindowBox> crossed = TextAcrossAButtonsEdge(open, buttons))
            ADD_FAILURE() << "a text runs across the edge of the button at x " << crossed->x0 << " .. " << crossed->x1
                          << ", y " << crossed->y0 << " .. " << crossed->y1;
        int lowestInk = -1;
        for (int y = page.y1 - 40; y < page.y1; ++y)
            for (int x = page.x0 + 3; x < page.x1 - 3; ++x)
                if (IsInk(open.At(x, y)))
                    lowestInk = y;
        EXPECT_LT(lowestInk, page.y1 - 6) << "a caption's text reaches the page's bottom edge (y " << page.y1 << ")";

        // O with the menus open: the head-up display's message shows in the window's middle, its text a line of
        // ink across most of it, and everywhere else the panels and the volume stay as they were (the message's
        // plane used to hide everything drawn after it in the frame: the volume and all the panels).
        const int w = size.width, h = size.height;
        const WindowBox message{w / 2 - 45 * h / 100, h / 2 - 6 * h / 100, w / 2 + 45 * h / 100, h / 2 + 6 * h / 100};
        const auto messageInk = [&](const Picture& p)
        {
            int count = 0, left = w, right = -1;
            for (int y = h / 2 - 10; y < h / 2 + 10; ++y)
                for (int x = message.x0; x < message.x1; ++x)
                    if (IsInk(p.At(x, y)))
                        ++count, left = std::min(left, x), right = std::max(right, x);
            return count >= 500 && right - left >= h / 2;
        };
        ASSERT_FALSE(messageInk(open)) << "the test's message box holds ink without a message";
        ASSERT_TRUE(Xdo({"key", "o"}));
        const Picture shown = WaitForPicture(run, "panels-" + name + "-message", messageInk);
        EXPECT_FALSE(shown.rgb.empty()) << "no message over the open menus";
        if (!shown.rgb.empty())
        {
            const Changes covered = ChangesOutside(open, shown, {message}, 3);
            EXPECT_EQ(covered.count, 0) << "beside the message the picture changed within x " << covered.around.x0
                                        << " .. " << covered.around.x1 << ", y " << covered.around.y0 << " .. "
                                        << covered.around.y1;
        }
        // Demo mode off again (that says nothing), and the message gone before the menus close.
        ASSERT_TRUE(Xdo({"key", "o"}));
        ASSERT_FALSE(WaitForPicture(run, "panels-" + name + "-message-gone",
                                    [&](const Picture& p) { return Difference(open, p) < 0.5; })
                         .rgb.empty());
        ASSERT_TRUE(Xdo({"key", "Control_L"}));
    }

    // The palette column beside the sliders, in "Colours from the palette", from 1000 x 700 to 1920 x 1080: every
    // text of the column (the Transfer box's, the maps' names) lies inside its own row, two pixels clear of both its
    // sides (the column was a tenth of the panel while its texts keep their size, and they ran over it, Transfer up
    // to the Presets' "3"); every row ends two pixels above the column's bottom edge (the list drew a map it cut
    // whole, hanging onto the render modes' row); and with the keypad open on Brightness's value, each row shows
    // whole beside it or not at all (a map at the keypad's lower edge showed half of itself).
    for (const PaletteSize& size : k_paletteSizes)
        CheckPaletteColumn(run, size);
    CloseWindow(m_x, m_display, m_window);
    EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
}

// The panels lie over the project in every render mode. The head goes close to the project (nine wheel steps),
// so that with the menus open the project fills the view behind the panels; then the menus show in the default
// mode and in Surface. Every pixel of the menus' accent blue in the default
// mode's picture (the buttons, the knobs and the marks of the tool menus, the page and the navigation bar, but the row of
// render modes, whose lit icon goes with the mode) shows the same in Surface, over a project that looks different
// there: a surface that wrote a depth the panels then failed, or a project drawn after the panels, shows through
// their opaque parts in one mode and not in the other. (The panels' backgrounds are translucent: the project
// shows through them in both.)
TEST_F(TessalyHostDesktopKeysGLTest, ThePanelsLieOverTheProjectInEveryRenderMode)
{
    ViewRun run(m_folder.Path(), m_project);
    ASSERT_TRUE(run.WaitFor([&] { return Has(run.Error(), "viewing ") && (m_window = FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), run.Pid())); },
                            std::chrono::seconds(240)))
        << run.Error();
    ASSERT_TRUE(Move(600, 60));
    const Picture start = WaitForPicture(run, "modes-start", Settled());
    ASSERT_EQ(start.width, 1200);
    ASSERT_TRUE(Move(600, 400));
    for (int step = 0; step < 9; ++step)
        ASSERT_TRUE(Xdo({"click", "4"}));
    ASSERT_TRUE(Move(600, 60));
    const Picture closedDefault = WaitForPicture(run, "modes-default-closed",
                                                 [&, settled = Settled()](const Picture& p) { return Difference(start, p) > 10.0 && settled(p); });
    ASSERT_FALSE(closedDefault.rgb.empty()) << "the wheel did not bring the head closer";
    ASSERT_TRUE(Xdo({"key", "Control_L"}));
    ASSERT_FALSE(WaitForPicture(run, "modes-default-opening", PageFacesTheCamera).rgb.empty());
    const Picture openDefault = WaitForPicture(run, "modes-default-open", Settled(false));
    ASSERT_FALSE(openDefault.rgb.empty());
    // Surface, the fourth of the render modes; its icon lights up in the accent blue.
    ASSERT_TRUE(Move(536, 462) && Xdo({"click", "1"}) && Move(600, 60));
    const Picture openSurface = WaitForPicture(run, "modes-surface-open",
                                               [settled = Settled(false)](const Picture& p) { return ShowsColour(p.At(535, 464), k_accent) && settled(p); });
    ASSERT_FALSE(openSurface.rgb.empty()) << "Surface was not chosen";
    ASSERT_TRUE(Xdo({"key", "Control_L"}));
    const Picture closedSurface = WaitForPicture(run, "modes-surface-closed", Settled());
    ASSERT_FALSE(closedSurface.rgb.empty());

    const WindowBox modeRow{300, 440, 900, 532};
    const auto apart = [](const unsigned char* a, const unsigned char* b)
    { return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}); };
    long opaque = 0, overProject = 0, changed = 0;
    WindowBox around{openDefault.width, openDefault.height, -1, -1};
    for (int y = 0; y < openDefault.height; ++y)
        for (int x = 0; x < openDefault.width; ++x)
        {
            if (modeRow.Holds(x, y, 0) || !ShowsColour(openDefault.At(x, y), k_accent, 6))
                continue;
            ++opaque;
            // The project is there behind the panel: with the menus closed the two modes draw it unlike.
            if (apart(closedDefault.At(x, y), closedSurface.At(x, y)) <= 20)
                continue;
            ++overProject;
            if (apart(openDefault.At(x, y), openSurface.At(x, y)) > 8)
            {
                ++changed;
                around = {std::min(around.x0, x), std::min(around.y0, y), std::max(around.x1, x), std::max(around.y1, y)};
            }
        }
    EXPECT_GT(opaque, 5000) << "the menus' accent blue is not in the picture";
    EXPECT_GT(overProject, opaque / 2) << "the project does not lie behind the panels";
    EXPECT_EQ(changed, 0) << "in Surface the project shows through the panels' opaque parts within x " << around.x0
                          << " .. " << around.x1 << ", y " << around.y0 << " .. " << around.y1;
    CloseWindow(m_x, m_display, m_window);
    EXPECT_EQ(run.Finish(std::chrono::seconds(120)), 0) << run.Error();
}
} // namespace TessalyHostDesktopKeysGLTestLocal
