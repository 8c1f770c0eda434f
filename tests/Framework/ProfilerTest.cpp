/*
 * Checks the process-wide Profiler and ProfilerLog. The Profiler tests cover its single instance,
 * thread ids and states, memory figures and the hook behind Open. The log tests write through
 * LogText and compare snapshots, made of the text and the offsets at which its lines start,
 * including under concurrent writers and when the capacity is exceeded. Both objects outlive a
 * single test, so the log fixture clears the log before and after, and the thread-state test looks
 * up its own ids rather than counting entries.
 */
#include "Framework/Profiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdarg>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ProfilerLog.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProfilerTestLocal
{

namespace
{
// Turns variadic arguments into the va_list that ProfilerLog::Log takes.
void LogText(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ProfilerLog::Log(format, arguments);
    va_end(arguments);
}

class ProfilerLogTest : public testing::Test
{
protected:
    void SetUp() override { ProfilerLog::GetInstance()->Clear(); }
    void TearDown() override { ProfilerLog::GetInstance()->Clear(); }
};
}

TEST(ProfilerTest, OneInstanceForEveryThread)
{
    Profiler* const mine = Profiler::GetInstance();
    ASSERT_NE(mine, nullptr);
    std::vector<Profiler*> seen(4, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is already at full size, so no lock
    // is needed; join makes the results visible.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Profiler::GetInstance(); });
    for (std::thread& thread : threads)
        thread.join();
    for (Profiler* other : seen)
        EXPECT_EQ(other, mine);
}

TEST(ProfilerTest, CurrentThreadIdIsTheKernelThreadId)
{
    // On Linux the main thread's kernel id equals the process id, so this holds when the test runs
    // on the main thread.
    EXPECT_EQ(Profiler::CurrentThreadId(), static_cast<int>(getpid()));
    int other = 0;
    std::thread([&other] { other = Profiler::CurrentThreadId(); }).join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, Profiler::CurrentThreadId());
}

// Eight threads update their own id and one shared id at the same time. An update that looked up
// and added an id in two unprotected steps could leave duplicates or lose entries.
TEST(ProfilerTest, ThreadStatesFromManyThreadsKeepOneEntryPerId)
{
    Profiler* const profiler = Profiler::GetInstance();
    constexpr int k_threads = 8;
    constexpr int k_rounds = 2000;
    std::vector<int> ids(k_threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
    {
        threads.emplace_back([profiler, &ids, t] {
            const int id = Profiler::CurrentThreadId();
            ids[static_cast<size_t>(t)] = id;
            for (int round = 0; round < k_rounds; ++round)
            {
                profiler->SetThreadState(id, Profiler::Working);
                profiler->SetThreadState(id, Profiler::WaitingForMemory);
                // Every thread also writes one id shared by all, so new and known ids race.
                profiler->SetThreadState(-12345, static_cast<char>(round % 3));
            }
            // The last write of each thread, so the state checked after the joins is known
            // whatever the order of the threads.
            profiler->SetThreadState(id, Profiler::Idle);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const std::vector<Profiler::ThreadEntry> entries = profiler->GetThreadStates();
    std::set<int> unique;
    // insert reports false in second when the id is already in the set, that is, when two entries
    // share it.
    for (const Profiler::ThreadEntry& entry : entries)
        EXPECT_TRUE(unique.insert(entry.id).second) << "duplicate id " << entry.id;
    for (int id : ids)
    {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [id](const Profiler::ThreadEntry& entry) { return entry.id == id; });
        ASSERT_NE(it, entries.end()) << "missing id " << id;
        EXPECT_EQ(it->state, Profiler::Idle);
    }
    EXPECT_EQ(unique.count(-12345), 1u);
}

TEST(ProfilerTest, RamFigures)
{
    Profiler* const profiler = Profiler::GetInstance();
    // Both figures need more than 32 bits: 8 << 30 is 2^33, and the low 32 bits of either are
    // zero, so a narrowed value would read back as 0.
    profiler->SetRAMLimit(8ull << 30);
    profiler->SetReservedRAM(5ull << 32);
    EXPECT_EQ(profiler->GetRAMLimit(), 8ull << 30);
    EXPECT_EQ(profiler->GetReservedRAM(), 5ull << 32);
}

TEST_F(ProfilerLogTest, RecordsTheStartOfEveryLine)
{
    ProfilerLog* const log = ProfilerLog::GetInstance();
    // An empty log already has one line, which starts at 0.
    EXPECT_EQ(log->GetSnapshot().lineStarts, std::vector<size_t>{0});

    // Three calls build one line: a start is recorded after a newline, not per call. "I: ab1\n" is
    // 7 bytes, so the next line starts at 7.
    LogText("I: ");
    LogText("ab%d", 1);
    LogText("\n");
    ProfilerLog::Snapshot snapshot = log->GetSnapshot();
    EXPECT_EQ(snapshot.text, "I: ab1\n");
    EXPECT_EQ(snapshot.lineStarts, (std::vector<size_t>{0, 7}));

    // x stands at 7 and its newline at 8, so a line starts at 9. That line is only the newline at
    // 9, and y starts the next one at 10.
    LogText("x\n\ny");
    snapshot = log->GetSnapshot();
    EXPECT_EQ(snapshot.text, "I: ab1\nx\n\ny");
    EXPECT_EQ(snapshot.lineStarts, (std::vector<size_t>{0, 7, 9, 10}));

    // Longer than any fixed formatting buffer.
    const std::string longLine(3000, 'z');
    // Continues the line that begins with y at 10. The 3000 characters fill 11 to 3010 and the
    // newline is at 3011, which makes 3012 the next start.
    LogText("%s\n", longLine.c_str());
    snapshot = log->GetSnapshot();
    EXPECT_EQ(snapshot.text, "I: ab1\nx\n\ny" + longLine + "\n");
    EXPECT_EQ(snapshot.lineStarts, (std::vector<size_t>{0, 7, 9, 10, 3012}));

    log->Clear();
    snapshot = log->GetSnapshot();
    EXPECT_EQ(snapshot.text, "");
    EXPECT_EQ(snapshot.lineStarts, std::vector<size_t>{0});
}

TEST_F(ProfilerLogTest, LinesFromManyThreadsStayWhole)
{
    constexpr int k_threads = 6;
    constexpr int k_lines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
    {
        threads.emplace_back([t] {
            for (int i = 0; i < k_lines; ++i)
                LogText("thread %d line %d\n", t, i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const ProfilerLog::Snapshot snapshot = ProfilerLog::GetInstance()->GetSnapshot();
    // 6 * 300 = 1800 lines, plus the start of the empty line after the last newline.
    ASSERT_EQ(snapshot.lineStarts.size(), static_cast<size_t>(k_threads * k_lines) + 1);
    std::set<std::string> lines;
    for (size_t i = 0; i + 1 < snapshot.lineStarts.size(); ++i)
    {
        const size_t start = snapshot.lineStarts[i];
        const size_t end = snapshot.lineStarts[i + 1];
        lines.insert(snapshot.text.substr(start, end - start));
    }
    // If two calls had mixed their text, some of the 1800 distinct lines would be missing from the
    // set, or broken pieces would stand in their place.
    EXPECT_EQ(lines.size(), static_cast<size_t>(k_threads * k_lines));
    EXPECT_EQ(lines.count("thread 5 line 299\n"), 1u);
    EXPECT_EQ(snapshot.lineStarts.back(), snapshot.text.size());
}

namespace
{
// The line starts that the text itself implies.
std::vector<size_t> LineStartsOf(const std::string& text)
{
    // Computed separately from the log's own bookkeeping, as a reference: "a\nb" gives 0 and 2.
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            starts.push_back(i + 1);
    }
    return starts;
}
}

TEST_F(ProfilerLogTest, KeepsTheNewestWholeLinesWithinItsCapacity)
{
    ProfilerLog* const log = ProfilerLog::GetInstance();
    const char* before = nullptr;
    size_t size = 0;
    log->PeekTextUnlocked(&before, &size);

    // Well over twice the capacity, in lines of varying length.
    const std::string padding(200, 'p');
    int written = 0;
    for (size_t total = 0; total < 2 * ProfilerLog::k_capacity + 12345; ++written)
    {
        // The precision cuts the padding to written % 200 characters, so line lengths vary and
        // drops don't fall at regular offsets.
        LogText("line %d %.*s\n", written, written % 200, padding.c_str());
        // Counts one digit per number, so total is never above the real length, and the loop is
        // sure to log more than twice the capacity.
        total += 8 + static_cast<size_t>(written % 200);
    }

    const ProfilerLog::Snapshot snapshot = log->GetSnapshot();
    EXPECT_LE(snapshot.text.size(), ProfilerLog::k_capacity);
    // Making room must not throw away too much: more than half of the capacity is still filled.
    EXPECT_GT(snapshot.text.size(), ProfilerLog::k_capacity / 2);
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    ASSERT_EQ(snapshot.text.rfind(ProfilerLog::k_droppedMarker, 0), 0u);
    EXPECT_EQ(snapshot.text.find("dropped", std::string(ProfilerLog::k_droppedMarker).size()), std::string::npos)
        << "one marker line only";
    EXPECT_EQ(snapshot.lineStarts, LineStartsOf(snapshot.text));

    // Every kept line is whole and they run without a gap up to the newest one.
    const size_t markerLength = std::string(ProfilerLog::k_droppedMarker).size();
    // -1 until the first kept line, whose number isn't known in advance.
    int expected = -1;
    for (size_t i = 1; i + 1 < snapshot.lineStarts.size(); ++i)
    {
        const std::string line =
            snapshot.text.substr(snapshot.lineStarts[i], snapshot.lineStarts[i + 1] - snapshot.lineStarts[i]);
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "line %d ", &number), 1) << line;
        if (expected >= 0)
        {
            ASSERT_EQ(number, expected);
        }
        // "line ", the space and the newline make 7 characters. Number 1234 gives 4 + 7 + 34 = 45,
        // so a line cut at its end would be found here.
        ASSERT_EQ(line.size(), std::to_string(number).size() + 7 + static_cast<size_t>(number % 200)) << line;
        expected = number + 1;
    }
    // One past the last number seen must be the number of lines written, so the newest line was
    // kept.
    EXPECT_EQ(expected, written);
    EXPECT_EQ(snapshot.lineStarts[1], markerLength);

    // The buffer never moved, so the crash path's unlocked read stays on live memory.
    const char* after = nullptr;
    log->PeekTextUnlocked(&after, &size);
    EXPECT_EQ(after, before);
    EXPECT_EQ(size, snapshot.text.size());
}

TEST_F(ProfilerLogTest, ATextLargerThanTheBufferKeepsItsEnd)
{
    ProfilerLog* const log = ProfilerLog::GetInstance();
    LogText("first\n");
    std::string huge(ProfilerLog::k_capacity + 1000, 'a');
    huge.back() = 'z';
    LogText("%s\n", huge.c_str());

    // The text keeps its newest bytes, with room left for the marker line.
    ProfilerLog::Snapshot snapshot = log->GetSnapshot();
    // The 6 bytes of "first\n" stay, and of the huge text only the last k_capacity minus the
    // marker's length are kept. Its front is cut without a marker being added.
    EXPECT_EQ(snapshot.text.size(), 6 + ProfilerLog::k_capacity - std::string(ProfilerLog::k_droppedMarker).size());
    EXPECT_EQ(snapshot.text.rfind("first\naaa", 0), 0u);
    // The z was the last character before the newline, so this shows that the end survived.
    EXPECT_TRUE(snapshot.text.substr(snapshot.text.size() - 3) == "az\n");
    EXPECT_EQ(snapshot.lineStarts, LineStartsOf(snapshot.text));

    // The next line needs room, and the older lines go whole.
    const std::string last(100, 'l');
    LogText("%s\n", last.c_str());
    snapshot = log->GetSnapshot();
    // The huge text is a single line and can't be dropped in part, so only the marker and the new
    // line remain. Comparing inside EXPECT_TRUE keeps a failure from printing the whole text.
    EXPECT_TRUE(snapshot.text == std::string(ProfilerLog::k_droppedMarker) + last + "\n");
    EXPECT_EQ(snapshot.lineStarts, LineStartsOf(snapshot.text));
}

TEST(ProfilerTest, OpenCallsTheInstalledHookAndReturns)
{
    Profiler::GetInstance()->Open();  // no overlay: nothing happens
    int opened = 0;
    Profiler::SetOpenHook([&opened] { ++opened; });
    Profiler::GetInstance()->Open();
    // The hook also runs for a call from another thread. The join orders that increment before the
    // check, so a plain int is enough.
    std::thread([] { Profiler::GetInstance()->Open(); }).join();
    EXPECT_EQ(opened, 2);
    // The hook refers to the local variable opened, so it has to be removed before the test
    // returns; Open then does nothing again.
    Profiler::SetOpenHook(nullptr);
    Profiler::GetInstance()->Open();
    EXPECT_EQ(opened, 2);
}

} // namespace ProfilerTestLocal
