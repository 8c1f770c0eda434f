/*
 * Checks the process-wide Profiler and ProfilerLog, largely under concurrent use. Worker threads
 * write to slots of their own or to the shared singletons, and the test thread joins them before
 * it compares results, so the checks need no locks. Profiler state outlasts a single test, which
 * is why the open hook is taken out again by the test that installs it. The log tests use a
 * fixture that clears the shared log around each of them and compare its text with the recorded
 * line starts.
 */
#include "QV/Profiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QV/ProfilerLog.h"

namespace
{
// Turns a variable argument list into the va_list that ProfilerLog::Log takes, so the tests can
// log with printf-style calls.
void LogText(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ProfilerLog::Log(format, arguments);
    va_end(arguments);
}

// The log is one shared object, so it is emptied before and after each test; the exact offsets
// below hold only when the text starts empty.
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
    // Sized before the threads start: each thread writes one element and the vector never
    // reallocates under them.
    std::vector<Profiler*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Profiler::GetInstance(); });
    for (std::thread& thread : threads)
        thread.join();
    for (Profiler* other : seen)
        EXPECT_EQ(other, mine);
}

TEST(ProfilerTest, CurrentThreadIdIsTheKernelThreadId)
{
    // On Linux the main thread's kernel id equals the process id, so this holds because the test
    // body runs on the main thread.
    EXPECT_EQ(Profiler::CurrentThreadId(), static_cast<int>(getpid()));
    int other = 0;
    std::thread([&other] { other = Profiler::CurrentThreadId(); }).join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, Profiler::CurrentThreadId());
}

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
            // The last write per thread is Idle, so the state is predictable after the join
            // however the rounds interleaved.
            profiler->SetThreadState(id, Profiler::Idle);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const std::vector<Profiler::ThreadEntry> entries = profiler->GetThreadStates();
    std::set<int> unique;
    for (const Profiler::ThreadEntry& entry : entries)
        EXPECT_TRUE(unique.insert(entry.id).second) << "duplicate id " << entry.id;
    for (int id : ids)
    {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [id](const Profiler::ThreadEntry& entry) { return entry.id == id; });
        ASSERT_NE(it, entries.end()) << "missing id " << id;
        EXPECT_EQ(it->state, Profiler::Idle);
    }
    // 8 threads times 2000 rounds make 16000 writes to this id, which must still leave a single
    // entry.
    EXPECT_EQ(unique.count(-12345), 1u);
}

TEST(ProfilerTest, RamFigures)
{
    Profiler* const profiler = Profiler::GetInstance();
    // Both figures need more than 32 bits: 8 << 30 is 2^33, and cut to 32 bits either would read
    // back as 0.
    profiler->SetRAMLimit(8ull << 30);
    profiler->SetReservedRAM(5ull << 32);
    EXPECT_EQ(profiler->GetRAMLimit(), 8ull << 30);
    EXPECT_EQ(profiler->GetReservedRAM(), 5ull << 32);
}

TEST_F(ProfilerLogTest, RecordsTheStartOfEveryLine)
{
    ProfilerLog* const log = ProfilerLog::GetInstance();
    EXPECT_EQ(log->GetSnapshot().lineStarts, std::vector<size_t>{0});

    LogText("I: ");
    LogText("ab%d", 1);
    LogText("\n");
    // The three pieces form one line of 3 + 3 + 1 = 7 characters, so the next line starts at 7.
    ProfilerLog::Snapshot snapshot = log->GetSnapshot();
    EXPECT_EQ(snapshot.text, "I: ab1\n");
    EXPECT_EQ(snapshot.lineStarts, (std::vector<size_t>{0, 7}));

    LogText("x\n\ny");
    snapshot = log->GetSnapshot();
    EXPECT_EQ(snapshot.text, "I: ab1\nx\n\ny");
    // The line breaks at 8 and 9 open lines at 9 and 10; the y at 10 has no break after it and
    // adds no start.
    EXPECT_EQ(snapshot.lineStarts, (std::vector<size_t>{0, 7, 9, 10}));

    // Longer than any fixed formatting buffer.
    const std::string longLine(3000, 'z');
    LogText("%s\n", longLine.c_str());
    snapshot = log->GetSnapshot();
    EXPECT_EQ(snapshot.text, "I: ab1\nx\n\ny" + longLine + "\n");
    // The text was 11 long and 3000 more put the line break at 3011, hence the start at 3012.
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
    ASSERT_EQ(snapshot.lineStarts.size(), static_cast<size_t>(k_threads * k_lines) + 1);
    std::set<std::string> lines;
    // Stops one short because the last start only marks the end of the text: 1800 line breaks give
    // 1801 starts.
    for (size_t i = 0; i + 1 < snapshot.lineStarts.size(); ++i)
    {
        const size_t start = snapshot.lineStarts[i];
        const size_t end = snapshot.lineStarts[i + 1];
        lines.insert(snapshot.text.substr(start, end - start));
    }
    // A set drops repeats, so 1800 distinct lines mean that none was lost or doubled.
    EXPECT_EQ(lines.size(), static_cast<size_t>(k_threads * k_lines));
    EXPECT_EQ(lines.count("thread 5 line 299\n"), 1u);
    EXPECT_EQ(snapshot.lineStarts.back(), snapshot.text.size());
}

TEST(ProfilerTest, OpenCallsTheInstalledHookAndReturns)
{
    Profiler::GetInstance()->Open();  // no overlay: nothing happens
    int opened = 0;
    Profiler::SetOpenHook([&opened] { ++opened; });
    Profiler::GetInstance()->Open();
    std::thread([] { Profiler::GetInstance()->Open(); }).join();
    EXPECT_EQ(opened, 2);
    // The hook refers to a local variable, so it has to go before this test returns.
    Profiler::SetOpenHook(nullptr);
    Profiler::GetInstance()->Open();
    EXPECT_EQ(opened, 2);
}
