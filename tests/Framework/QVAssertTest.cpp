/*
 * Checks what printing, assertions and question boxes send to their sinks, and in which order. The
 * fixture points the logging, Python and dump hooks at recorders and installs a presenter that
 * plays back queued answers. Recorders and presenter append to one shared event list, so a test
 * can compare a sequence that runs across several sinks. Answers must be queued before the call
 * that shows the box. Hooks and presenter are process-wide, so the fixture saves them and puts
 * them back after each test.
 */
#include "Framework/QVAssert.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MessageBox.h"
#include "Framework/ProfilerLog.h"

using Platform::MessageBoxAnswer;
using Platform::MessageBoxButtons;
using Platform::MessageBoxIcon;
using Platform::MessageBoxRequest;

namespace
{
// One event seen by a sink, the dump hook or the presenter, in the order they happened.
struct Event
{
    std::string who;     // "log", "python", "dump" or "box"
    std::string format;  // the format exactly as handed over
    std::string text;    // the format filled with its arguments
};

// Shared by the recorders and the presenter because the hooks are plain function pointers and
// can't carry a fixture. SetUp empties it, and tests that loop over cases empty it again for each
// case.
std::vector<Event> s_events;

// Formats in two passes: the first only measures, the second writes into a string of exactly that
// length. For "value %d" with 42 the first pass returns 8, the length of "value 42" without its
// terminator.
std::string Format(const char* format, va_list arguments)
{
    va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and leaves the
    // caller's list for the writing pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(length), '\0');
    // The size passed counts the terminator, which lands on the zero that the string already keeps
    // behind its last character.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

// Keeps the raw format beside the finished text, so a test can tell whether the format was handed
// over with its arguments or already filled in.
void RecordLog(const char* format, va_list arguments)
{
    s_events.push_back({"log", format, Format(format, arguments)});
}

void RecordPython(const char* format, va_list arguments)
{
    s_events.push_back({"python", format, Format(format, arguments)});
}

void RecordDump()
{
    s_events.push_back({"dump", "", ""});
}

// Scripted answers, with every box also entered into the event sequence.
class SequencePresenter : public Platform::ScriptedMessageBoxPresenter
{
public:
    // Records before the base class picks the answer, so the box takes its place in the sequence
    // whatever is answered. The caption goes into the format field, which is why expected box
    // events name the caption second.
    MessageBoxAnswer Show(const MessageBoxRequest& request) override
    {
        s_events.push_back({"box", request.caption, request.text});
        return ScriptedMessageBoxPresenter::Show(request);
    }
};

// Gives each test an empty event list, recording hooks and a presenter with no queued answers. The
// hooks' old values must be read before they are overwritten, or TearDown would put the recorders
// back instead.
class AssertTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_events.clear();
        m_savedLogging = LoggingFunc;
        m_savedPython = PythonLoggingFunc;
        m_savedDump = DumpLog;
        LoggingFunc = &RecordLog;
        PythonLoggingFunc = &RecordPython;
        DumpLog = &RecordDump;
        m_presenter = std::make_shared<SequencePresenter>();
        // Setting a presenter hands back the previous one, so saving and replacing are a single
        // step here.
        m_savedPresenter = Platform::SetMessageBoxPresenter(m_presenter);
    }

    // Runs even when a test stops at a failed ASSERT, so tests may null hooks or swap presenters
    // midway without restoring them.
    void TearDown() override
    {
        LoggingFunc = m_savedLogging;
        PythonLoggingFunc = m_savedPython;
        DumpLog = m_savedDump;
        Platform::SetMessageBoxPresenter(m_savedPresenter);
    }

    // Picks out one source and keeps the order, for tests that count boxes or dumps and don't care
    // about the log lines in between.
    std::vector<Event> EventsOf(const std::string& who) const
    {
        std::vector<Event> found;
        for (const Event& event : s_events)
            if (event.who == who)
                found.push_back(event);
        return found;
    }

    std::shared_ptr<SequencePresenter> m_presenter;

private:
    LogHook m_savedLogging = nullptr;
    LogHook m_savedPython = nullptr;
    DumpLogHook m_savedDump = nullptr;
    std::shared_ptr<Platform::IMessageBoxPresenter> m_savedPresenter;
};

// Compares event by event. The size check must come first and must be an ASSERT, since it leaves
// this helper before the loop can index past a shorter list. It does not end the calling test.
void ExpectEvents(const std::vector<Event>& actual, const std::vector<Event>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(actual[i].who, expected[i].who);
        EXPECT_EQ(actual[i].format, expected[i].format);
        EXPECT_EQ(actual[i].text, expected[i].text);
    }
}

// Returns true so that it leaves the outcome to the rest of the condition, while the counter shows
// how often the condition was evaluated at all. That is how a silenced site is told apart from one
// that merely shows no box.
bool Count(int* evaluations)
{
    ++*evaluations;
    return true;
}

// Each TSASSERT site owns its ignore flag for the whole run, so every test uses sites of its own.
int s_sequenceLine = 0;
void SequenceSite(int value, int* evaluations)
{
    // Must stay directly above the assertion. __LINE__ + 1 is the line of the TSASSERT, which the
    // test expects in the log and in the caption; even a blank line between the two would make
    // them differ.
    s_sequenceLine = __LINE__ + 1;
    TSASSERT(Count(evaluations) && value < 0, "value was %d", value);
}

// Two expansions in one function, to show that the ignore flag belongs to the single assertion and
// not to the function around it.
void TwoSites(int* firstEvaluations, int* secondEvaluations)
{
    TSASSERT(Count(firstEvaluations) && false, "first site");
    TSASSERT(Count(secondEvaluations) && false, "second site");
}

void ContinueSite(int* evaluations)
{
    TSASSERT(Count(evaluations) && false, "continue site");
}

void DebugSite(int* evaluations)
{
    TSASSERT(Count(evaluations) && false, "debug site");
}

// Has no counter because it runs in a forked child, whose changes to memory the parent would not
// see.
void TracedDebugSite()
{
    TSASSERT(false, "traced debug site");
}

void PassingSite(int* evaluations)
{
    TSASSERT(Count(evaluations), "never shown");
}
}

// Prefix, message and line end arrive as separate calls, so a sink must join them itself to get a
// whole line. The message keeps its own format and arguments.
TEST_F(AssertTest, PrintAtLevelZeroHandsTheSinkThreeCalls)
{
    Print(0, "value %d", 42);
    ExpectEvents(s_events, {{"log", "I: ", "I: "}, {"log", "value %d", "value 42"}, {"log", "\n", "\n"}});
}

// Levels 1 to 3 differ only in the prefix. The values 7 and -1 have no prefix, yet the message and
// the line end still come, so an unknown level loses no text. The empty capture shows that these
// levels stay off the console.
TEST_F(AssertTest, PrintPrefixesByLevel)
{
    struct Case
    {
        int level;
        std::vector<Event> expected;
    };
    const std::vector<Case> cases = {
        {1, {{"log", "W: ", "W: "}, {"log", "n=%d", "n=3"}, {"log", "\n", "\n"}}},
        {2, {{"log", "E: ", "E: "}, {"log", "n=%d", "n=3"}, {"log", "\n", "\n"}}},
        {3, {{"log", "GL: ", "GL: "}, {"log", "n=%d", "n=3"}, {"log", "\n", "\n"}}},
        {7, {{"log", "n=%d", "n=3"}, {"log", "\n", "\n"}}},
        {-1, {{"log", "n=%d", "n=3"}, {"log", "\n", "\n"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("level " + std::to_string(c.level));
        s_events.clear();
        testing::internal::CaptureStdout();
        Print(c.level, "n=%d", 3);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ExpectEvents(s_events, c.expected);
    }
}

// Level 4 adds no line end anywhere. The prefix goes to the log alone, while console and Python
// receive just the message.
TEST_F(AssertTest, PrintAtLevelFourReachesConsoleLogAndPython)
{
    testing::internal::CaptureStdout();
    Print(4, "step %d of %s", 2, "five");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "step 2 of five");
    ExpectEvents(s_events, {{"log", "P: ", "P: "},
                            {"log", "step %d of %s", "step 2 of five"},
                            {"python", "step %d of %s", "step 2 of five"}});
}

// A null hook drops that sink only. Level 4 and PrintFuncConsole still write to standard output,
// and the two texts run together as "console 4tool text" because neither adds a line end.
TEST_F(AssertTest, NullSinksAreSkipped)
{
    LoggingFunc = nullptr;
    PythonLoggingFunc = nullptr;
    testing::internal::CaptureStdout();
    Print(0, "a %d", 1);
    Print(7, "b");
    PrintFunc("c %s", "d");
    Print(4, "console %d", 4);
    PrintFuncConsole("tool %s", "text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "console 4tool text");
    EXPECT_TRUE(s_events.empty());
}

// Unlike Print, these two add neither prefix nor line end. PrintFunc stays in the log, and
// PrintFuncConsole also reaches standard output and Python.
TEST_F(AssertTest, PrintFuncAndConsoleForwardTheFormatUnchanged)
{
    testing::internal::CaptureStdout();
    PrintFunc("raw %d", 5);
    PrintFuncConsole("console %s", "line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "console line");
    ExpectEvents(s_events, {{"log", "raw %d", "raw 5"},
                            {"log", "console %s", "console line"},
                            {"python", "console %s", "console line"}});
}

TEST_F(AssertTest, DefaultSinkIsTheProfilerLog)
{
    LoggingFunc = &ProfilerLog::Log;
    // The instance is shared by the whole process and may hold earlier text, so it is emptied
    // before the exact comparison. The separate calls of one Print must come out joined as a
    // single line.
    ProfilerLog::GetInstance()->Clear();
    Print(2, "disk %s", "full");
    EXPECT_EQ(ProfilerLog::GetInstance()->GetText(), "E: disk full\n");
}

// Traces one failure with value 3 through all sinks, then calls the same site with -1, where the
// condition holds.
TEST_F(AssertTest, FailingAssertionLogsDumpsThenShowsTheBox)
{
    int evaluations = 0;
    m_presenter->QueueAnswer(MessageBoxAnswer::Cancel);
    testing::internal::CaptureStdout();
    SequenceSite(3, &evaluations);
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string file = __FILE__;
    const std::string line = std::to_string(s_sequenceLine);
    // Must repeat the condition in SequenceSite character for character, because the assertion
    // reports its source text.
    const std::string condition = "Count(evaluations) && value < 0";
    const std::string where = "File:" + file + "\nline:" + line + "\n";
    const std::string caption = "TSASSERT failed at: " + file + "(" + line + ")";
    const std::string text = "value was 3\n" + condition + " - is false\n";
    // The condition is logged first as a warning, followed by its place, then the message as a
    // second warning, followed by the place again. Dump comes after these lines and before the
    // box, so the dump can include them and exists before anyone has to answer.
    ExpectEvents(s_events, {{"log", "W: ", "W: "},
                            {"log", "%s(%d): %s", file + "(" + line + "): " + condition},
                            {"log", "\n", "\n"},
                            {"log", "File:%s\nline:%d\n", where},
                            {"log", "W: ", "W: "},
                            {"log", "value was %d", "value was 3"},
                            {"log", "\n", "\n"},
                            {"log", "File:%s\nline:%d\n", where},
                            {"dump", "", ""},
                            {"box", caption, text}});
    // The box is echoed to the console as caption and text, with one line end added after each.
    // The text already ends in one, so an empty line follows it.
    EXPECT_EQ(out, caption + "\n" + text + "\n");

    const std::vector<MessageBoxRequest> shown = m_presenter->GetShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].buttons, MessageBoxButtons::YesNoCancel);
    EXPECT_EQ(shown[0].icon, MessageBoxIcon::Warning);
    EXPECT_EQ(shown[0].buttonCaptions, (std::vector<std::string>{"Debug", "Ignore", "Continue"}));
    // The default is Cancel, which carries the caption "Continue", so the default answer neither
    // breaks into the debugger nor silences the site.
    EXPECT_EQ(shown[0].defaultAnswer, MessageBoxAnswer::Cancel);

    // Continue left the site active: the second call evaluates the condition again, which brings
    // the count to 2, but -1 < 0 holds and nothing is reported.
    s_events.clear();
    SequenceSite(-1, &evaluations);
    EXPECT_TRUE(s_events.empty());
    EXPECT_EQ(evaluations, 2);
}

// Runs both sites three times. The first site is ignored in round one and shows a single box; the
// second shows one in each round, which makes 4 boxes in all. Round three finds the queue empty
// and still has to show its box.
TEST_F(AssertTest, IgnoreSilencesOnlyThatSite)
{
    int first = 0;
    int second = 0;
    m_presenter->QueueAnswer(MessageBoxAnswer::No);      // first site: Ignore
    m_presenter->QueueAnswer(MessageBoxAnswer::Cancel);  // second site: Continue
    m_presenter->QueueAnswer(MessageBoxAnswer::Cancel);  // second site again
    testing::internal::CaptureStdout();
    TwoSites(&first, &second);
    TwoSites(&first, &second);
    TwoSites(&first, &second);
    testing::internal::GetCapturedStdout();

    // One evaluation in three rounds: ignoring skips the condition itself, so side effects inside
    // an ignored assertion stop as well.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 3);
    const std::vector<Event> boxes = EventsOf("box");
    ASSERT_EQ(boxes.size(), 4u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(boxes[0].text.rfind("first site\n", 0), 0u);
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i].text.rfind("second site\n", 0), 0u);
    EXPECT_EQ(EventsOf("dump").size(), 4u);
}

// Two answers are queued but three calls made, since only a later call can show that the answer
// before it did not silence the site. The third call checks the effect of closing the box.
TEST_F(AssertTest, ContinueAndCloseBoxKeepTheSiteReporting)
{
    int evaluations = 0;
    m_presenter->QueueAnswer(MessageBoxAnswer::Cancel);
    m_presenter->QueueAnswer(MessageBoxAnswer::Closed);
    testing::internal::CaptureStdout();
    ContinueSite(&evaluations);
    ContinueSite(&evaluations);
    ContinueSite(&evaluations);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(evaluations, 3);
    EXPECT_EQ(EventsOf("box").size(), 3u);
}

// Holds only while nothing traces the test process, since under a tracer the Debug answer raises
// SIGTRAP. A failed box takes the same path because AssertMessage maps both answers to 0.
TEST_F(AssertTest, DebugWithoutDebuggerGoesOnLikeContinue)
{
    int evaluations = 0;
    m_presenter->QueueAnswer(MessageBoxAnswer::Yes);
    m_presenter->QueueAnswer(MessageBoxAnswer::Failed);
    testing::internal::CaptureStdout();
    DebugSite(&evaluations);
    DebugSite(&evaluations);
    DebugSite(&evaluations);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(evaluations, 3);
    EXPECT_EQ(EventsOf("box").size(), 3u);
}

// Forks a child that lets this process trace it and then answers Debug. The parent must see the
// child stop with SIGTRAP, resume it, and see it finish normally.
TEST_F(AssertTest, DebugUnderATracerStopsWithSigtrap)
{
    // Queued before the fork, so the child's copy of the presenter already holds the answer.
    m_presenter->QueueAnswer(MessageBoxAnswer::Yes);
    LoggingFunc = nullptr;
    DumpLog = nullptr;
    // Text still buffered here would be copied into the child and written a second time when
    // freopen flushes the stream there.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        // Makes the parent the tracer. Exit code 3 tells the parent that tracing was refused,
        // which skips the test instead of failing it.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(3);
        std::freopen("/dev/null", "w", stdout);
        TracedDebugSite();
        // Ends the child at once, without exit handlers. Returning instead would let a second
        // process carry on with the remaining tests.
        _exit(0);
    }
    int status = 0;
    // A traced child reports its stops to a plain waitpid, so no extra option is needed to see the
    // trap.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "this environment does not allow tracing";
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTRAP);
    // The last argument is the signal to deliver. Null drops the SIGTRAP; delivering it would kill
    // the child, as it has no handler. Exit code 0 then shows that execution goes on past the
    // assertion.
    ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The condition is evaluated on each call, but a true result reaches no sink, and the message is
// never used.
TEST_F(AssertTest, PassingAssertionDoesNothing)
{
    int evaluations = 0;
    PassingSite(&evaluations);
    PassingSite(&evaluations);
    EXPECT_EQ(evaluations, 2);
    EXPECT_TRUE(s_events.empty());
}

// The numbers are 0 for Debug, 1 for Ignore and 2 for Continue. Closing the box counts as
// Continue, while a failed box and the unexpected Ok fall to 0 along with Debug.
TEST_F(AssertTest, AssertMessageMapsTheAnswers)
{
    const std::vector<std::pair<MessageBoxAnswer, int>> cases = {
        {MessageBoxAnswer::Yes, 0},    {MessageBoxAnswer::No, 1}, {MessageBoxAnswer::Cancel, 2},
        {MessageBoxAnswer::Closed, 2}, {MessageBoxAnswer::Failed, 0}, {MessageBoxAnswer::Ok, 0},
    };
    testing::internal::CaptureStdout();
    for (const auto& [answer, expected] : cases)
    {
        m_presenter->QueueAnswer(answer);
        EXPECT_EQ(AssertMessage("f.cpp", 1, "x", "m"), expected) << static_cast<int>(answer);
    }
    testing::internal::GetCapturedStdout();
}

// Limits apply to the message and to the caption separately. The condition is appended after the
// message has been cut, so it survives however long the message is.
TEST_F(AssertTest, BoxTextsAreCutToTheirBuffers)
{
    testing::internal::CaptureStdout();
    const std::string longMessage(5000, 'm');
    AssertMessage("f.cpp", 9, "c", "%s", longMessage.c_str());

    // Two-byte characters: a cut after 2,047 bytes would split one.
    std::string accents;
    // Makes 3,000 bytes. Byte 2,047 would be the first half of a character, so the cut moves back
    // to 2,046, which is 1,023 whole characters.
    for (int i = 0; i < 1500; ++i)
        accents += "\xC3\xA9";
    AssertMessage("f.cpp", 9, "c", "%s", accents.c_str());

    // This path has 410 characters, too many for a caption of at most 255 bytes. It is shortened
    // at the front and marked with "...", so the file name and the line number stay readable.
    const std::string longPath = "/" + std::string(400, 'd') + "/site.cpp";
    AssertMessage(longPath.c_str(), 1234, "c", "short");
    testing::internal::GetCapturedStdout();

    const std::vector<MessageBoxRequest> shown = m_presenter->GetShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, std::string(2047, 'm') + "\nc - is false\n");
    EXPECT_EQ(shown[1].text, accents.substr(0, 2046) + "\nc - is false\n");
    EXPECT_EQ(shown[1].caption, "TSASSERT failed at: f.cpp(9)");

    const std::string& caption = shown[2].caption;
    EXPECT_LE(caption.size(), 255u);
    EXPECT_EQ(caption.rfind("TSASSERT failed at: ...", 0), 0u);
    const std::string tail = "/site.cpp(1234)";
    ASSERT_GE(caption.size(), tail.size());
    EXPECT_EQ(caption.substr(caption.size() - tail.size()), tail);
}

// The result is the index of the chosen option, or -1 when the box fails. With three options,
// closing the box counts as the last one, so callers should put the harmless choice there.
TEST_F(AssertTest, AskWithTwoOrThreeOptions)
{
    struct Case
    {
        std::vector<std::string> options;
        MessageBoxAnswer answer;
        int expected;
    };
    const std::vector<std::string> two = {"Keep", "Discard"};
    const std::vector<std::string> three = {"Save", "Drop", "Back"};
    const std::vector<Case> cases = {
        {two, MessageBoxAnswer::Yes, 0},      {two, MessageBoxAnswer::No, 1},
        {two, MessageBoxAnswer::Failed, -1},  {three, MessageBoxAnswer::Yes, 0},
        {three, MessageBoxAnswer::No, 1},     {three, MessageBoxAnswer::Cancel, 2},
        {three, MessageBoxAnswer::Closed, 2}, {three, MessageBoxAnswer::Failed, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.options.size()) + " options, answer " +
                     std::to_string(static_cast<int>(c.answer)));
        // A fresh presenter for each case keeps its list of shown boxes at one. It is the plain
        // scripted kind, which does not touch the event list, so the check after the loop proves
        // that Ask itself logs nothing.
        auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        Platform::SetMessageBoxPresenter(presenter);
        presenter->QueueAnswer(c.answer);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Ask(c.options, "Unsaved %s", "changes"), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Question\nUnsaved changes\n\n");

        const std::vector<MessageBoxRequest> shown = presenter->GetShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "Question");
        EXPECT_EQ(shown[0].text, "Unsaved changes\n");
        EXPECT_EQ(shown[0].icon, MessageBoxIcon::Question);
        EXPECT_EQ(shown[0].buttons,
                  c.options.size() == 2 ? MessageBoxButtons::YesNo : MessageBoxButtons::YesNoCancel);
        EXPECT_EQ(shown[0].buttonCaptions, c.options);
    }
    EXPECT_TRUE(s_events.empty());
}

// One option and four options lie just outside the accepted range. Ask then asserts, shows its
// question with a plain OK button, and returns -1 even though that button was answered.
TEST_F(AssertTest, AskWithAWrongCountAssertsThenShowsOneOkButton)
{
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"Only"}, std::vector<std::string>{"A", "B", "C", "D"}})
    {
        SCOPED_TRACE(std::to_string(options.size()) + " options");
        s_events.clear();
        auto presenter = std::make_shared<SequencePresenter>();
        Platform::SetMessageBoxPresenter(presenter);
        // The assertion sits inside Ask, so both rounds share one site and one ignore flag.
        // Answering Ignore here would silence it, and the second round would show one box instead
        // of two.
        presenter->QueueAnswer(MessageBoxAnswer::Cancel);  // the assertion: Continue
        presenter->QueueAnswer(MessageBoxAnswer::Ok);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Ask(options, "Pick"), -1);
        testing::internal::GetCapturedStdout();

        const std::vector<MessageBoxRequest> shown = presenter->GetShown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].caption.rfind("TSASSERT failed at: ", 0), 0u);
        EXPECT_EQ(shown[0].text, "Should be 2 or 3\noptions.size() > 1 && options.size() < 4 - is false\n");
        EXPECT_EQ(shown[1].caption, "Question");
        EXPECT_EQ(shown[1].buttons, MessageBoxButtons::Ok);
        EXPECT_EQ(shown[1].buttonCaptions, std::vector<std::string>{"OK"});
        EXPECT_EQ(EventsOf("dump").size(), 1u);
    }
}

// Both functions add a line end to the message and differ only in the caption; the notification
// carries the warning icon too.
TEST_F(AssertTest, ErrorAndNotificationBoxes)
{
    testing::internal::CaptureStdout();
    ErrorMessage("Cannot open %s", "a.json");
    NotificationMessage("Saved %d files", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error\nCannot open a.json\n\nNotification\nSaved 3 files\n\n");
    const std::vector<MessageBoxRequest> shown = m_presenter->GetShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_EQ(shown[0].text, "Cannot open a.json\n");
    EXPECT_EQ(shown[1].caption, "Notification");
    EXPECT_EQ(shown[1].text, "Saved 3 files\n");
    for (const MessageBoxRequest& request : shown)
    {
        EXPECT_EQ(request.buttons, MessageBoxButtons::Ok);
        EXPECT_EQ(request.icon, MessageBoxIcon::Warning);
    }
}

TEST_F(AssertTest, HeadlessDefaultContinuesAndAnswersTheFirstButton)
{
    // With no presenter set, nobody is asked: the assertion returns 2, its default Continue, and
    // the question returns 0, its first option. Standard error must name the caption and the
    // button taken, so an unattended run leaves a trace of what was decided.
    Platform::SetMessageBoxPresenter(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(AssertMessage("f.cpp", 5, "ok", "headless"), 2);
    EXPECT_EQ(Ask({"Yes please", "No thanks"}, "Proceed?"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("TSASSERT failed at: f.cpp(5)"), std::string::npos);
    EXPECT_NE(err.find("Continue"), std::string::npos);
    EXPECT_NE(err.find("Yes please"), std::string::npos);
}
