// Whole buffers written to a descriptor whatever the kernel takes per call: a pipe whose reader lags and a
// signal during a blocked write give short writes and EINTR; a file size limit, a closed descriptor and a pipe
// without a reader fail with the error the callers report.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/WriteAll.h"
#include "Support/ChildProcess.h"
#include "Support/ScratchFolder.h"

namespace
{
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed + 1u;
    for (uint8_t& byte : bytes)
    {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return bytes;
}

std::atomic<int> s_signals{0};
void CountSignal(int)
{
    s_signals.fetch_add(1);
}

// True once the thread `tid` of this process sleeps inside a write(2) to `fd` (its /proc syscall line names the
// call and its first argument while it is blocked, "running" while it is not).
bool BlockedInWrite(pid_t tid, int fd)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string argument;
    file >> number >> argument;
    std::ostringstream expected;
    expected << "0x" << std::hex << fd;
    return file && number == SYS_write && argument == expected.str();
}

// Waits until the handler has run `count` times in all.
void WaitForHandler(int count)
{
    while (s_signals.load() < count)
        std::this_thread::yield();
}

// False when the writer finished first (the writes it should have gone on with were given up).
bool WaitUntilBlockedInWrite(pid_t tid, int fd, const std::atomic<bool>& finished)
{
    while (!BlockedInWrite(tid, fd))
    {
        if (finished)
            return false;
        std::this_thread::yield();
    }
    return true;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(WriteAllTest, ALaggingReaderAndSignalsDuringTheBlockedWriteLoseNoByte)
{
    // A handler without SA_RESTART: a signal during a blocked write ends the call, with EINTR when nothing went
    // yet and with a short count when some did.
    struct sigaction action{}, previous{};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    s_signals = 0;

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const long page = ::sysconf(_SC_PAGESIZE);
    const int capacity = ::fcntl(ends[1], F_SETPIPE_SZ, int(page));
    ASSERT_GT(capacity, 0);
    // Filled before the writer starts, so that its first call blocks before it has written anything.
    const std::vector<uint8_t> filler(size_t(capacity), 0xEE);
    ASSERT_EQ(::write(ends[1], filler.data(), filler.size()), ssize_t(filler.size()));

    const std::vector<uint8_t> bytes = Pattern(size_t(capacity) * 16 + 123, 7);
    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> finished{false};
    bool written = false;
    int error = 0;
    std::thread writer(
        [&]
        {
            writerTid = pid_t(::syscall(SYS_gettid));
            written = Platform::WriteAll(ends[1], bytes.data(), bytes.size());
            error = written ? 0 : errno;
            // The reader then sees the end of what was written.
            ::close(ends[1]);
            finished = true;
        });
    while (writerTid == 0)
        std::this_thread::yield();

    std::vector<uint8_t> received;
    std::vector<uint8_t> chunk(static_cast<size_t>(capacity));
    // One page, or nothing at the end of the writes.
    auto readChunk = [&]
    {
        const ssize_t n = ::read(ends[0], chunk.data(), chunk.size());
        if (n > 0)
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        return n > 0;
    };
    // Each round: a signal while the call has written nothing (EINTR), then the reader takes one page, the call
    // fills it and blocks again, and a signal ends it with a short count.
    const int rounds = 6;
    int signals = 0;
    for (int round = 0; round < rounds; ++round)
    {
        if (!WaitUntilBlockedInWrite(writerTid, ends[1], finished))
            break;
        ASSERT_EQ(::pthread_kill(writer.native_handle(), SIGUSR1), 0);
        ++signals;
        // The thread still shows as blocked until the signal is taken; a second signal sent before then would
        // merge with the pending one.
        WaitForHandler(signals);
        if (!WaitUntilBlockedInWrite(writerTid, ends[1], finished))
            break;
        readChunk();
        if (!WaitUntilBlockedInWrite(writerTid, ends[1], finished))
            break;
        ASSERT_EQ(::pthread_kill(writer.native_handle(), SIGUSR1), 0);
        ++signals;
        WaitForHandler(signals);
    }
    // Then the reader takes whatever comes, a page at a time, to the end.
    while (readChunk())
        ;
    writer.join();
    ::close(ends[0]);
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(written) << std::strerror(error);
    EXPECT_EQ(signals, 2 * rounds) << "the writer stopped during the signals";
    EXPECT_EQ(s_signals.load(), signals);
    ASSERT_EQ(received.size(), filler.size() + bytes.size());
    EXPECT_TRUE(std::equal(filler.begin(), filler.end(), received.begin()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), received.begin() + filler.size()));
}

// What reaches the file when the limit cuts a write: the bytes below the limit, and EFBIG, as on a full disk.
TEST(WriteAllTest, AFileSizeLimitStopsTheWriteWithEFBIGAfterTheBytesThatFit)
{
    TestSupport::ScratchFolder folder("write-all");
    struct Case
    {
        const char* name;
        bool positioned; // WriteAllAt at `offset`, else WriteAll after `offset` bytes already written
        uint64_t offset;
        size_t size;
        uint64_t limit;
    };
    const Case cases[] = {
        {"sequential, cut inside", false, 0, 300000, 100000},
        {"sequential, already at the limit", false, 100000, 5000, 100000},
        {"positioned, cut inside", true, 4096, 300000, 100000},
        {"positioned, past the limit", true, 200000, 10, 100000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        const std::vector<uint8_t> head = Pattern(size_t(c.offset), 1);
        const std::vector<uint8_t> bytes = Pattern(c.size, 2);
        TestSupport::RunWithFileSizeLimit(
            c.limit,
            [&]
            {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                if (!c.positioned)
                {
                    ASSERT_TRUE(Platform::WriteAll(fd, head.data(), head.size()));
                }
                errno = 0;
                const bool written = c.positioned ? Platform::WriteAllAt(fd, bytes.data(), bytes.size(), c.offset)
                                                  : Platform::WriteAll(fd, bytes.data(), bytes.size());
                EXPECT_FALSE(written);
                EXPECT_EQ(errno, EFBIG) << std::strerror(errno);
                ::close(fd);
            });
        const std::vector<uint8_t> file = FileBytes(path);
        const uint64_t expectedSize = c.offset < c.limit ? c.limit : (c.positioned ? 0 : c.offset);
        ASSERT_EQ(file.size(), expectedSize);
        if (c.offset < c.limit)
        {
            EXPECT_TRUE(std::equal(file.begin() + ptrdiff_t(c.offset), file.end(), bytes.begin()));
        }
    }
}

TEST(WriteAllTest, ADescriptorThatCannotTakeBytesFailsWithItsError)
{
    TestSupport::ScratchFolder folder("write-all");
    const std::vector<uint8_t> bytes = Pattern(1000, 3);

    const int closed = ::open((folder / "closed").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(::close(closed), 0);
    errno = 0;
    EXPECT_FALSE(Platform::WriteAll(closed, bytes.data(), bytes.size()));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(Platform::WriteAllAt(closed, bytes.data(), bytes.size(), 0));
    EXPECT_EQ(errno, EBADF);

    const int readOnly = ::open((folder / "closed").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    errno = 0;
    EXPECT_FALSE(Platform::WriteAll(readOnly, bytes.data(), bytes.size()));
    EXPECT_EQ(errno, EBADF);
    ::close(readOnly);

    // A pipe whose reader is gone (SIGPIPE ignored, as the engine does).
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    void (*previous)(int) = ::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(Platform::WriteAll(ends[1], bytes.data(), bytes.size()));
    EXPECT_EQ(errno, EPIPE);
    ::signal(SIGPIPE, previous);
    ::close(ends[1]);

    // A full non-blocking pipe is the caller's to wait on: the bytes that fit, then EAGAIN.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    const std::vector<uint8_t> more = Pattern(size_t(capacity) * 2, 4);
    errno = 0;
    EXPECT_FALSE(Platform::WriteAll(ends[1], more.data(), more.size()));
    EXPECT_EQ(errno, EAGAIN);
    int queued = 0;
    ASSERT_EQ(::ioctl(ends[0], FIONREAD, &queued), 0);
    EXPECT_EQ(queued, capacity);
    ::close(ends[0]);
    ::close(ends[1]);
}
} // namespace
