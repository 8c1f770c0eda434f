// Two `tessaly-host view` of one user at once: the second says once, in words, that the control channel and the saved
// views (the card store) belong to the first, and goes on: it shows its window, prints nothing that reads as a
// failure and ends with 0 when it is closed. Scripts still reach the first over the channel.
//
// Both views run on an X server of the test's own.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "App/IPC/IpcTestKit.h"
#include "examples/HostTestSupport.h"
#include "examples/ViewTestSupport.h"

using namespace HostTestSupport;
using namespace ViewTestSupport;
using TIFFTestFiles::TempFolder;

namespace
{
// Counts the places where `piece` starts in `text`. The search resumes one character after each
// hit, so overlapping hits count too: "aa" is in "aaa" twice.
size_t Count(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Gives the test a home, a runtime folder and an X server of its own, plus a converted sample
// project. The environment is changed for the whole process, so the views started later run with
// it, and TearDown must put XDG_RUNTIME_DIR back.
class TessalyHostSecondViewGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before openDisplay(nullptr) below, which takes its display from DISPLAY.
        m_server = std::make_unique<PrivateXServer>();
        if (!m_server->Ok())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";
        UsePrivateHome(m_folder.Path());
        m_runtime = m_folder.Path() / "runtime";
        std::filesystem::create_directories(m_runtime);
        // The XDG convention wants the runtime folder open to its owner alone.
        std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
        // Copied into a string because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_oldRuntime = old;
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        m_runtimeSet = true;
        const HostRun sample = Host(m_folder.Path(), {"sample", "sample.tif", "32", "96", "96"});
        ASSERT_EQ(sample.exitCode, 0) << sample.error;
        const HostRun convert = Host(m_folder.Path(), {"convert", "sample.tif", "projects", "sample"});
        ASSERT_EQ(convert.exitCode, 0) << convert.error;
        m_project = (m_folder.Path() / "projects" / "sample" / "sample.tsj").string();
        ASSERT_TRUE(m_x.ok) << "libX11 is not at hand";
        m_display = m_x.openDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
    }

    // Runs also when SetUp skipped or failed half way, so each step checks that its counterpart
    // took place. The connection is closed here, while m_server still lives.
    void TearDown() override
    {
        if (m_display)
            m_x.closeDisplay(m_display);
        if (m_runtimeSet && m_oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else if (m_runtimeSet)
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Polls until the run has printed `said` and its process has a window; the window is looked up
    // only once the text is there. Returns 0 when that takes longer than 240 s, which the callers
    // assert on.
    Window WaitForWindow(ViewRun& run, const std::string& said)
    {
        Window window = 0;
        run.WaitFor([&] { return Has(run.Error(), said) && (window = FindWindowOf(m_x, m_display, DefaultRootWindow(m_display), run.Pid())); },
                    std::chrono::seconds(240));
        return window;
    }

    TempFolder m_folder;
    std::filesystem::path m_runtime;
    // Empty when the variable was not set before; TearDown then unsets it instead of leaving an
    // empty value.
    std::optional<std::string> m_oldRuntime;
    bool m_runtimeSet = false;
    std::unique_ptr<PrivateXServer> m_server;
    std::string m_project;
    Xlib m_x;
    Display* m_display = nullptr;
};
} // namespace

TEST_F(TessalyHostSecondViewGLTest, TheSecondViewSaysOnceWhatBelongsToTheFirstAndGoesOn)
{
    const std::filesystem::path firstFolder = m_folder.Path() / "first";
    const std::filesystem::path secondFolder = m_folder.Path() / "second";
    std::filesystem::create_directories(firstFolder);
    std::filesystem::create_directories(secondFolder);
    ViewRun first(firstFolder, m_project);
    // The second view starts only after this wait, so that the first already holds the channel and
    // the cards.
    const Window firstWindow = WaitForWindow(first, "viewing ");
    ASSERT_NE(firstWindow, Window(0)) << first.Error();

    ViewRun second(secondFolder, "");
    const Window secondWindow = WaitForWindow(second, "showing the project library");
    ASSERT_NE(secondWindow, Window(0)) << second.Error();
    const std::string channel = "W: The control channel (" + (m_runtime / "Tessaly").string() +
                                ") belongs to another Tessaly, started before this one: scripts (tessaly-ipc) reach "
                                "that one; this one runs without it.";
    const std::string cards = "W: The saved views (cards) are in use by another Tessaly, started before this one: this "
                              "one lists none and keeps none; its screenshots are saved as pictures only.";

    // A script's message goes to the first.
    const std::vector<std::string> answer = IpcTest::RunClient(
        {"message", "from a script"}, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    // Asked while both views run, before the second is ended.
    EXPECT_EQ(answer, std::vector<std::string>{"Message displayed."});

    ::kill(second.Pid(), SIGTERM);
    EXPECT_EQ(second.Finish(std::chrono::seconds(120)), 0) << second.Error();
    // Read after Finish, so that the lines printed while shutting down are included.
    const std::string said = second.Error();
    EXPECT_EQ(Count(said, channel), 1u) << said;
    EXPECT_EQ(Count(said, cards), 1u) << said;
    // Every line it printed: its own state, the machine without sound, and the two.
    std::istringstream lines(said);
    // getline drops the line break, so the messages are compared as whole lines; text added to
    // either one makes its line unknown.
    for (std::string line; std::getline(lines, line);)
    {
        // The library line is matched by its beginning only, as rfind from position 0 can match
        // nowhere else.
        const bool known = line == channel || line == cards || line == "W: no sound device; sound is off" ||
                           line.rfind("showing the project library; ", 0) == 0 || line == "interrupted: shutting down";
        EXPECT_TRUE(known) << "the second view printed: " << line;
    }

    // The first ends through its window, the second by SIGTERM above: both ways must give status
    // 0.
    CloseWindow(m_x, m_display, firstWindow);
    EXPECT_EQ(first.Finish(std::chrono::seconds(120)), 0) << first.Error();
    EXPECT_FALSE(Has(first.Error(), "The control channel")) << first.Error();
}
