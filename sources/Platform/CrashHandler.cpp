#include "Platform/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

#include "Platform/KnownFolders.h"
#include "Platform/WriteAll.h"

namespace Platform
{
namespace
{
constexpr size_t k_maxFolder = 3000;
constexpr size_t k_maxBuildString = 100;
// Folder, '/', both build strings and the fixed part with room to spare.
constexpr size_t k_maxBaseName = k_maxFolder + 2 * k_maxBuildString + 96;
// The base, a "-N" collision suffix and ".txt".
constexpr size_t k_maxReportPath = k_maxBaseName + 16;
constexpr int k_maxNameAttempts = 100;
constexpr int k_maxFrames = 128;
constexpr size_t k_altStackSize = 1024 * 1024;
constexpr size_t k_maxTerminateText = 1024;

constexpr int k_fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int k_fatalSignalCount = sizeof(k_fatalSignals) / sizeof(k_fatalSignals[0]);

const char k_boxCaption[] = "Something went wrong...";
const char k_boxTextBefore[] = "Tessaly encountered an error and is about to close.\n\n"
                               "We have saved debugging information for this crash into a file:\n\n";
const char k_boxTextAfter[] = "\n\nPlease send us that file, along with a detailed description of what you did "
                              "before the crash occurred.\n\nHaving this information will help us make Tessaly "
                              "better. Thanks!";

// Everything the signal handler reads. Plain buffers filled by the setters, so that the handler neither
// allocates nor locks; the atomics are lock-free and therefore safe to read in a handler.
char s_folder[k_maxFolder + 1];
char s_buildNumber[k_maxBuildString + 1];
char s_buildDescription[k_maxBuildString + 1];
std::atomic<int64_t> s_utcOffsetSeconds{0};
std::atomic<CrashHook> s_postMortem{nullptr};
std::atomic<CrashLogSource> s_logSource{nullptr};
std::atomic<unsigned> s_postMortemSeconds{10};

// The thread id that owns the report (0 while no crash is being handled).
std::atomic<pid_t> s_handlingThread{0};
void* s_frames[k_maxFrames];
char s_baseName[k_maxBaseName];
char s_reportPath[k_maxReportPath];
// Written by the terminate handler of a thread just before it aborts, read by that thread's SIGABRT handler.
char s_terminateText[k_maxTerminateText];
std::atomic<pid_t> s_terminateThread{0};

// Installation state, guarded by s_installMutex (never touched by the handlers).
std::mutex s_installMutex;
int s_installCount = 0;
struct sigaction s_previousActions[k_fatalSignalCount];
std::terminate_handler s_previousTerminate = nullptr;
void* s_altStack = nullptr;
stack_t s_previousAltStack{};

// [SECTION] Async-signal-safe text helpers

size_t Length(const char* text)
{
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// Appends to a fixed buffer and remembers when something did not fit.
class Appender
{
public:
    Appender(char* out, size_t capacity)
        : m_out(out), m_capacity(capacity)
    {
        if (m_capacity > 0)
            m_out[0] = '\0';
    }

    void Text(const char* text)
    {
        for (; *text != '\0'; ++text)
            Char(*text);
    }

    void Char(char c)
    {
        if (m_length + 1 >= m_capacity)
        {
            m_overflow = true;
            return;
        }
        m_out[m_length++] = c;
        m_out[m_length] = '\0';
    }

    // Decimal, zero-padded to at least `width` digits.
    void Number(long long value, int width = 1)
    {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        do
        {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            Char('-');
        for (int i = count; i < width; ++i)
            Char('0');
        while (count > 0)
            Char(digits[--count]);
    }

    void Hex(uint64_t value)
    {
        Text("0x");
        bool started = false;
        for (int shift = 60; shift >= 0; shift -= 4)
        {
            const unsigned nibble = static_cast<unsigned>(value >> shift) & 0xF;
            if (nibble != 0 || started || shift == 0)
            {
                Char("0123456789abcdef"[nibble]);
                started = true;
            }
        }
    }

    size_t Size() const { return m_length; }
    bool Overflow() const { return m_overflow; }
    void Truncate(size_t length)
    {
        if (length < m_length)
        {
            m_length = length;
            m_out[m_length] = '\0';
        }
    }

private:
    char* m_out;
    size_t m_capacity;
    size_t m_length = 0;
    bool m_overflow = false;
};

void WriteText(int fd, const char* text)
{
    Platform::WriteAll(fd, text, Length(text));
}

const char* SignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Copies `text` into a fixed buffer, cut to the buffer, with '/' replaced so the name stays in its folder.
void StoreNamePart(char* out, size_t capacity, const std::string& text)
{
    const size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    for (size_t i = 0; i < length; ++i)
        out[i] = text[i] == '/' ? '_' : text[i];
    out[length] = '\0';
}

int64_t CurrentUtcOffset()
{
    const time_t now = time(nullptr);
    struct tm local{};
    if (!localtime_r(&now, &local))
        return 0;
    return local.tm_gmtoff;
}

// [SECTION] The handlers

void OnAlarm(int)
{
    _exit(-1);
}

[[noreturn]] void RunPostMortemAndExit()
{
    struct sigaction alarmAction{};
    alarmAction.sa_handler = OnAlarm;
    sigemptyset(&alarmAction.sa_mask);
    sigaction(SIGALRM, &alarmAction, nullptr);

    // A fault inside the hook must reach the handler again (which then ends the process) rather than be
    // held back by a mask inherited from the crash.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGALRM);
    for (int signal : k_fatalSignals)
        sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);

    const unsigned seconds = s_postMortemSeconds.load();
    alarm(seconds > 0 ? seconds : 1);
    if (CrashHook hook = s_postMortem.load())
        hook();
    _exit(-1);
}

// Opens the report exclusively under the first free name; the name used is left in s_baseName (without
// ".txt") and s_reportPath (with it). -1 when no file could be created.
int OpenReport()
{
    // Without a folder the name would land in the file-system root.
    if (s_folder[0] == '\0')
        return -1;
    mkdir(s_folder, 0700);

    const CrashTime time = CrashTimeFromUtc(static_cast<int64_t>(::time(nullptr)), s_utcOffsetSeconds.load());
    char base[k_maxBaseName];
    if (FormatCrashBaseName(base, sizeof(base), s_folder, time, s_buildNumber, s_buildDescription, getpid()) == 0)
        return -1;

    for (int attempt = 0; attempt < k_maxNameAttempts; ++attempt)
    {
        Appender name(s_baseName, sizeof(s_baseName));
        name.Text(base);
        if (attempt > 0)
        {
            name.Char('-');
            name.Number(attempt);
        }
        Appender path(s_reportPath, sizeof(s_reportPath));
        path.Text(s_baseName);
        path.Text(".txt");
        if (name.Overflow() || path.Overflow())
            return -1;
        const int fd = open(s_reportPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void WriteReport(int fd, int signal, const siginfo_t* info)
{
    char line[k_maxTerminateText + 256];
    Appender text(line, sizeof(line));
    text.Text("Tessaly crash report\nCause: ");
    if (signal == SIGABRT && s_terminateThread.load() == gettid())
    {
        text.Text("std::terminate: ");
        text.Text(s_terminateText);
        text.Text("; ");
    }
    text.Text("signal ");
    text.Number(signal);
    text.Text(" (");
    text.Text(SignalName(signal));
    text.Text(")");
    if (info)
    {
        text.Text(", code ");
        text.Number(info->si_code);
        if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL)
        {
            text.Text(", address ");
            text.Hex(reinterpret_cast<uintptr_t>(info->si_addr));
        }
    }
    text.Char('\n');
    Platform::WriteAll(fd, line, text.Size());

    WriteText(fd, "Build: ");
    WriteText(fd, s_buildNumber);
    WriteText(fd, " ");
    WriteText(fd, s_buildDescription);

    const int64_t offset = s_utcOffsetSeconds.load();
    const CrashTime time = CrashTimeFromUtc(static_cast<int64_t>(::time(nullptr)), offset);
    Appender when(line, sizeof(line));
    when.Text("\nTime: ");
    when.Number(time.year, 4);
    when.Char('-');
    when.Number(time.month, 2);
    when.Char('-');
    when.Number(time.day, 2);
    when.Char(' ');
    when.Number(time.hour, 2);
    when.Char(':');
    when.Number(time.minute, 2);
    when.Char(':');
    when.Number(time.second, 2);
    when.Text(" (UTC");
    when.Char(offset < 0 ? '-' : '+');
    const int64_t magnitude = offset < 0 ? -offset : offset;
    when.Number(magnitude / 3600, 2);
    when.Char(':');
    when.Number(magnitude / 60 % 60, 2);
    when.Text(")\nProcess: ");
    when.Number(getpid());
    when.Text(", thread ");
    when.Number(gettid());
    when.Text("\n\nBacktrace:\n");
    Platform::WriteAll(fd, line, when.Size());

    const int frames = backtrace(s_frames, k_maxFrames);
    backtrace_symbols_fd(s_frames, frames, fd);

    WriteText(fd, "\nLog:\n");
    // Last, because the log source reads a buffer that another thread may be changing: if that read faults,
    // everything above is already in the file.
    if (CrashLogSource source = s_logSource.load())
    {
        const char* data = nullptr;
        size_t size = 0;
        source(&data, &size);
        if (data && size > 0)
            Platform::WriteAll(fd, data, size);
    }
}

void WriteBox()
{
    WriteText(STDERR_FILENO, "\n");
    WriteText(STDERR_FILENO, k_boxCaption);
    WriteText(STDERR_FILENO, "\n\n");
    WriteText(STDERR_FILENO, k_boxTextBefore);
    // The report as it is named on disk, extension included, so that the user can find it.
    WriteText(STDERR_FILENO, s_reportPath);
    WriteText(STDERR_FILENO, k_boxTextAfter);
    WriteText(STDERR_FILENO, "\n");
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    const pid_t self = gettid();
    pid_t owner = 0;
    if (!s_handlingThread.compare_exchange_strong(owner, self))
    {
        if (owner == self)
            _exit(-1); // a fault while reporting or in the post-mortem hook
        for (;;)
            pause(); // the owning thread ends the process
    }

    const int fd = OpenReport();
    if (fd >= 0)
    {
        WriteReport(fd, signal, info);
        close(fd);
    }
    else
        s_reportPath[0] = '\0'; // no report exists to be named
    WriteBox();
    RunPostMortemAndExit();
}

// Keeps a description of the uncaught exception for the report, then goes through SIGABRT so that the
// report is written on the alternate stack by the one handler. Not a signal handler: it may allocate.
[[noreturn]] void OnTerminate()
{
    Appender text(s_terminateText, sizeof(s_terminateText));
    if (std::exception_ptr current = std::current_exception())
    {
        text.Text("uncaught exception");
        if (const std::type_info* type = abi::__cxa_current_exception_type())
        {
            int status = 0;
            char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            text.Text(" of type ");
            text.Text(readable && status == 0 ? readable : type->name());
            std::free(readable);
        }
        try
        {
            std::rethrow_exception(current);
        }
        catch (const std::exception& exception)
        {
            text.Text(": ");
            text.Text(exception.what());
        }
        catch (...)
        {
        }
    }
    else
    {
        text.Text("called without an active exception");
    }
    s_terminateThread.store(gettid());
    std::abort();
}

void RestoreActions(int count)
{
    for (int i = 0; i < count; ++i)
        sigaction(k_fatalSignals[i], &s_previousActions[i], nullptr);
}

void InstallAltStack()
{
    void* memory = mmap(nullptr, k_altStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                        -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = k_altStackSize;
    if (sigaltstack(&stack, &s_previousAltStack) != 0)
    {
        munmap(memory, k_altStackSize);
        return;
    }
    s_altStack = memory;
}

void RemoveAltStack()
{
    if (!s_altStack)
        return;
    // The stack belongs to the thread that installed it; from another thread it can only be abandoned.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == s_altStack && (current.ss_flags & SS_ONSTACK) == 0)
    {
        stack_t previous = s_previousAltStack;
        if (previous.ss_flags & SS_DISABLE)
        {
            previous = stack_t{};
            previous.ss_flags = SS_DISABLE;
        }
        if (sigaltstack(&previous, nullptr) == 0)
            munmap(s_altStack, k_altStackSize);
    }
    s_altStack = nullptr;
}

} // namespace

// [SECTION] Public functions

bool InstallCrashHandler()
{
    std::lock_guard lock(s_installMutex);
    if (s_installCount > 0)
    {
        ++s_installCount;
        return true;
    }

    // The first backtrace() loads the unwinder, which allocates; that must not happen in the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);
    s_utcOffsetSeconds.store(CurrentUtcOffset());
    if (s_folder[0] != '\0')
        EnsureFolder(s_folder);

    InstallAltStack();
    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < k_fatalSignalCount; ++i)
    {
        if (sigaction(k_fatalSignals[i], &action, &s_previousActions[i]) != 0)
        {
            RestoreActions(i);
            RemoveAltStack();
            return false;
        }
    }
    s_previousTerminate = std::set_terminate(OnTerminate);
    s_installCount = 1;
    return true;
}

void UninstallCrashHandler()
{
    std::lock_guard lock(s_installMutex);
    if (s_installCount == 0 || --s_installCount > 0)
        return;
    std::set_terminate(s_previousTerminate);
    RestoreActions(k_fatalSignalCount);
    RemoveAltStack();
}

bool IsCrashHandlerInstalled()
{
    std::lock_guard lock(s_installMutex);
    return s_installCount > 0;
}

bool SetCrashFolder(const std::string& folder)
{
    if (folder.empty() || folder.size() > k_maxFolder || folder.find('\0') != std::string::npos)
        return false;
    std::lock_guard lock(s_installMutex);
    std::memcpy(s_folder, folder.c_str(), folder.size() + 1);
    return s_installCount == 0 || EnsureFolder(folder);
}

std::string GetCrashFolder()
{
    std::lock_guard lock(s_installMutex);
    return s_folder;
}

void SetCrashBuildStrings(const std::string& number, const std::string& description)
{
    std::lock_guard lock(s_installMutex);
    StoreNamePart(s_buildNumber, sizeof(s_buildNumber), number);
    StoreNamePart(s_buildDescription, sizeof(s_buildDescription), description);
}

void SetCrashPostMortem(CrashHook hook)
{
    s_postMortem.store(hook);
}

void SetCrashLogSource(CrashLogSource source)
{
    s_logSource.store(source);
}

void SetCrashPostMortemTimeLimit(unsigned seconds)
{
    s_postMortemSeconds.store(seconds > 0 ? seconds : 1);
}

CrashTime CrashTimeFromUtc(int64_t utcSeconds, int64_t offsetSeconds)
{
    const int64_t local = utcSeconds + offsetSeconds;
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    if (seconds < 0)
    {
        seconds += 86400;
        --days;
    }

    // Days since 1970-01-01 to the proleptic Gregorian calendar, counting in 400-year eras from 0000-03-01.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;

    CrashTime time;
    time.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    time.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<int>(seconds / 3600);
    time.minute = static_cast<int>(seconds / 60 % 60);
    time.second = static_cast<int>(seconds % 60);
    return time;
}

size_t FormatCrashBaseName(char* out, size_t capacity, const char* folder, const CrashTime& time,
                           const char* buildNumber, const char* buildDescription, long processId)
{
    Appender name(out, capacity);
    name.Text(folder);
    name.Char('/');
    name.Number(time.year, 4);
    name.Char('-');
    name.Number(time.month, 2);
    name.Char('-');
    name.Number(time.day, 2);
    name.Text("-(");
    name.Number(time.hour, 2);
    name.Char('-');
    name.Number(time.minute, 2);
    name.Text(")-");
    name.Text(buildNumber);
    name.Char('-');
    name.Text(buildDescription);
    name.Char('-');
    name.Number(time.second, 2);
    name.Char('-');
    name.Number(processId);
    if (name.Overflow())
    {
        name.Truncate(0);
        return 0;
    }
    return name.Size();
}

std::string MakeCrashBaseName()
{
    std::string folder, number, description;
    {
        std::lock_guard lock(s_installMutex);
        folder = s_folder;
        number = s_buildNumber;
        description = s_buildDescription;
    }
    const CrashTime time = CrashTimeFromUtc(static_cast<int64_t>(::time(nullptr)), CurrentUtcOffset());
    char base[k_maxBaseName];
    const size_t length = FormatCrashBaseName(base, sizeof(base), folder.c_str(), time, number.c_str(),
                                              description.c_str(), getpid());
    return std::string(base, length);
}

} // namespace Platform
