// The console pair over a recording window layer: which windows Show hides and Hide brings back, and what a
// second Hide or a new pair does with the lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ToolConsole.h"
#include "Support/RecordingProcessWindows.h"

namespace
{
struct Window
{
    int number;
    bool visible;
};

// One scenario: the windows that exist, the steps taken, and the calls and visibility they must
// lead to. The rows are filled by position, so the order of the fields matters.
struct Case
{
    const char* name;
    std::vector<Window> windows;
    // Windows the console brings up when it opens.
    std::vector<int> console;
    // "show", "hide", or "user hides N" (the user closes a window between pairs).
    std::vector<std::string> steps;
    // Compared in order and in full, so an extra, missing or swapped call fails the row. A "user
    // hides N" step goes through the same layer and is therefore recorded here too, as "hide N".
    std::vector<std::string> calls;
    std::vector<int> visibleAfter;
};

class ToolConsoleTest : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override { Platform::SetProcessWindows(&m_windows); }
    // The layer is registered by address and m_windows dies with the fixture, so the registration
    // has to be taken back before that.
    void TearDown() override { Platform::SetProcessWindows(nullptr); }

    TestSupport::RecordingProcessWindows m_windows;
};

TEST_P(ToolConsoleTest, HidesTheVisibleWindowsAndBringsBackExactlyThose)
{
    const Case& c = GetParam();
    for (const Window& window : c.windows)
        m_windows.Add(window.number, window.visible);
    for (int number : c.console)
        m_windows.AddOnConsole(number);
    // A step that is neither "show" nor "hide" is read as a user's hide, with the number taken
    // from after the last space: "user hides 2" gives 2. A step text without a number there makes
    // std::stoi throw.
    for (const std::string& step : c.steps)
    {
        if (step == "show")
            Platform::ToolConsole::Show();
        else if (step == "hide")
            Platform::ToolConsole::Hide();
        else
            m_windows.Hide(TestSupport::RecordingProcessWindows::Handle(std::stoi(step.substr(step.rfind(' ') + 1))));
    }
    EXPECT_EQ(m_windows.Calls(), c.calls);
    EXPECT_EQ(m_windows.Visible(), c.visibleAfter);
}

// In ANewPairReplacesTheLists the first pair hides and shows 1 and 2, then the user hides 2. The
// second Show finds only 1 visible, so the last Hide shows 1 alone and 2 stays hidden. The row
// names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ToolConsoleTest,
    ::testing::Values(
        Case{"AllVisible", {{1, true}, {2, true}}, {}, {"show", "hide"},
             {"hide 1", "hide 2", "open console", "close console", "show 1", "show 2"}, {1, 2}},
        Case{"AnAlreadyHiddenWindowStaysHidden", {{1, true}, {2, false}, {3, true}}, {}, {"show", "hide"},
             {"hide 1", "hide 3", "open console", "close console", "show 1", "show 3"}, {1, 3}},
        Case{"NoWindowIsVisibleDuringTheJobButTheConsole", {{1, true}, {2, false}}, {7}, {"show"},
             {"hide 1", "open console"}, {7}},
        Case{"TheConsoleWindowGoesAndTheApplicationComesBack", {{1, true}, {2, false}}, {7}, {"show", "hide"},
             {"hide 1", "open console", "close console", "hide 7", "show 1"}, {1}},
        Case{"HideTwiceRepeatsTheSameCalls", {{1, true}, {2, false}, {3, true}}, {7}, {"show", "hide", "hide"},
             {"hide 1", "hide 3", "open console", "close console", "hide 7", "show 1", "show 3", "close console",
              "hide 7", "show 1", "show 3"},
             {1, 3}},
        // A window hidden between two pairs is not in the new pair's list: it is not brought back.
        Case{"ANewPairReplacesTheLists", {{1, true}, {2, true}}, {}, {"show", "hide", "user hides 2", "show", "hide"},
             {"hide 1", "hide 2", "open console", "close console", "show 1", "show 2", "hide 2", "hide 1",
              "open console", "close console", "show 1"},
             {1}},
        Case{"NoWindowsAtAll", {}, {}, {"show", "hide"}, {"open console", "close console"}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Reads the lists themselves instead of the calls. The second Hide is there to show that bringing
// the windows back does not empty them.
TEST(ToolConsoleListsTest, HoldTheHiddenAndTheConsoleWindowsUntilTheNextShow)
{
    TestSupport::RecordingProcessWindows windows;
    windows.Add(1, true);
    windows.Add(2, false);
    windows.Add(3, true);
    windows.AddOnConsole(7);
    Platform::SetProcessWindows(&windows);
    Platform::ToolConsole::Show();
    Platform::ToolConsole::Hide();
    Platform::ToolConsole::Hide();
    // The layer is taken out before the lists are read: they must still hold their handles without
    // it, and the local recorder must not stay registered after the test.
    Platform::SetProcessWindows(nullptr);
    using TestSupport::RecordingProcessWindows;
    // Window 2 was hidden before Show, so it is not in the list.
    EXPECT_EQ(Platform::ToolConsole::HiddenWindows(),
              (std::vector<Platform::WindowHandle>{RecordingProcessWindows::Handle(1), RecordingProcessWindows::Handle(3)}));
    EXPECT_EQ(Platform::ToolConsole::ConsoleWindows(),
              (std::vector<Platform::WindowHandle>{RecordingProcessWindows::Handle(7)}));
}
} // namespace
