/*
 * Routes log text to replaceable hooks and puts questions, notices and failed assertions to the
 * user through the platform's message box. Log functions pass the format and its arguments on
 * unformatted, while box functions format the text first, echo it to stdout and then present it.
 * ReportFailure joins both paths: it logs, runs DumpLog, shows the box and turns the answer into
 * the ignore decision of the calling site. The three hooks are the only state shared between
 * calls, and argument lists are read through copies wherever one list serves several readers.
 */
#include "Framework/QVAssert.h"

#include <cstdio>

#include "Platform/Debugger.h"
#include "Platform/MessageBox.h"
#include "Framework/ProfilerLog.h"

// Initialized with constants, so static constructors elsewhere that log already find the sink in
// place.
std::atomic<LogHook> LoggingFunc{&ProfilerLog::Log};
std::atomic<LogHook> PythonLoggingFunc{nullptr};
DumpLogHook DumpLog = nullptr;

namespace
{
constexpr size_t k_messageSize = 2048;
constexpr size_t k_captionSize = 256;

// Drops a UTF-8 sequence that a cut at length left incomplete.
size_t TrimIncompleteUtf8(const char* text, size_t length)
{
    // Steps back over the trailing continuation bytes to the lead byte, whose value tells how long
    // the sequence should be. With the three-byte E2 82 AC cut after 82, one continuation byte is
    // skipped, E2 expects 3 bytes but only 2 are there, so the result is length - 2. A complete
    // sequence or plain ASCII leaves length unchanged.
    size_t start = length;
    int continuation = 0;
    while (start > 0 && continuation < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
    {
        --start;
        ++continuation;
    }
    // Reached for empty text or when nothing but continuation bytes was found; with no lead byte
    // to judge by, the length stays.
    if (start == 0)
        return length;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return (length - (start - 1) < expected) ? start - 1 : length;
}

// The message of a box: at most k_messageSize - 1 bytes of formatted text, longer text cut.
std::string FormatMessage(const char* format, va_list arguments)
{
    if (!format)
        return {};
    char buffer[k_messageSize];
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    if (length < 0)
        return {};
    if (static_cast<size_t>(length) < sizeof(buffer))
        return std::string(buffer, static_cast<size_t>(length));
    // vsnprintf returned the length the full text would have had, but stored only 2047 bytes and
    // the terminator. That cut can fall inside a character, hence the trim.
    return std::string(buffer, TrimIncompleteUtf8(buffer, sizeof(buffer) - 1));
}

// "TSASSERT failed at: <file>(<line>)" in at most k_captionSize - 1 bytes. A path too long to fit loses
// its front, so the file name and the line stay readable.
std::string AssertCaption(const char* file, int line)
{
    const std::string prefix = "TSASSERT failed at: ";
    const std::string suffix = "(" + std::to_string(line) + ")";
    const std::string path = file ? file : "";
    if (prefix.size() + path.size() + suffix.size() < k_captionSize)
        return prefix + path + suffix;
    const std::string ellipsis = "...";
    const size_t keep = k_captionSize - 1 - prefix.size() - ellipsis.size() - suffix.size();
    size_t from = path.size() - keep;
    // Moves forward past continuation bytes so the kept part starts at a whole character; this
    // only shortens the caption, so the bound still holds.
    while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80)
        ++from;
    return prefix + ellipsis + path.substr(from) + suffix;
}

void CallHook(LogHook hook, const char* format, va_list arguments)
{
    if (!hook)
        return;
    // Every consumer gets its own copy: a va_list is spent once read.
    va_list copy;
    va_copy(copy, arguments);
    hook(format, copy);
    va_end(copy);
}

// The prefix reaches the sink as a format of its own, without arguments.
void PrintPrefix(int type)
{
    switch (type)
    {
    case 0: PrintFunc("I: "); break;
    case 1: PrintFunc("W: "); break;
    case 2: PrintFunc("E: "); break;
    case 3: PrintFunc("GL: "); break;
    default: break;
    }
}

// Level 4 writes its text to stdout and to both hooks and adds no newline, though its prefix goes
// to LoggingFunc alone. Other levels reach only LoggingFunc and are ended with a newline here, so
// their formats need none.
void PrintV(int type, const char* format, va_list arguments)
{
    if (type == 4)
    {
        PrintFunc("P: ");
        if (format)
        {
            va_list copy;
            va_copy(copy, arguments);
            std::vfprintf(stdout, format, copy);
            va_end(copy);
        }
        CallHook(LoggingFunc, format, arguments);
        CallHook(PythonLoggingFunc, format, arguments);
        return;
    }
    PrintPrefix(type);
    CallHook(LoggingFunc, format, arguments);
    PrintFunc("\n");
}

// Reads arguments only through FormatMessage's copy, so the caller's list remains usable. A failed
// check of x > 0 with the message "bad x" shows "bad x", then "x > 0 - is false".
int AssertMessageV(const char* file, int line, const char* condition, const char* format, va_list arguments)
{
    Platform::MessageBoxRequest request;
    request.text = FormatMessage(format, arguments) + "\n" + (condition ? condition : "") + " - is false\n";
    request.caption = AssertCaption(file, line);
    std::printf("%s\n%s\n", request.caption.c_str(), request.text.c_str());

    request.buttons = Platform::MessageBoxButtons::YesNoCancel;
    request.icon = Platform::MessageBoxIcon::Warning;
    request.buttonCaptions = {"Debug", "Ignore", "Continue"};
    // Without a user an assertion continues; Debug would stop the process under a debugger.
    request.defaultAnswer = Platform::MessageBoxAnswer::Cancel;

    // The answers follow the order of the captions above: Yes is Debug, No is Ignore, Cancel is
    // Continue. Closing the box counts as Continue.
    switch (Platform::PresentMessageBox(request))
    {
    case Platform::MessageBoxAnswer::Yes: return 0;
    case Platform::MessageBoxAnswer::No: return 1;
    case Platform::MessageBoxAnswer::Cancel:
    case Platform::MessageBoxAnswer::Closed: return 2;
    default: return 0;
    }
}
}

void Print(int type, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintV(type, format, arguments);
    va_end(arguments);
}

void PrintFunc(const char* format, ...)
{
    // Loaded once, so the null test and the call use the same hook even if another thread replaces
    // it in between.
    const LogHook hook = LoggingFunc;
    if (!hook)
        return;
    va_list arguments;
    va_start(arguments, format);
    hook(format, arguments);
    va_end(arguments);
}

void PrintFunc(const char* format, va_list arguments)
{
    CallHook(LoggingFunc, format, arguments);
}

void PrintFuncConsole(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintFuncConsole(format, arguments);
    va_end(arguments);
}

// Sends the text to stdout and to both hooks, without adding a prefix or newline. A null format
// skips stdout but is still passed to the hooks.
void PrintFuncConsole(const char* format, va_list arguments)
{
    if (format)
    {
        va_list copy;
        va_copy(copy, arguments);
        std::vfprintf(stdout, format, copy);
        va_end(copy);
    }
    CallHook(LoggingFunc, format, arguments);
    CallHook(PythonLoggingFunc, format, arguments);
}

int AssertMessage(const char* file, int line, const char* condition, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int answer = AssertMessageV(file, line, condition, format, arguments);
    va_end(arguments);
    return answer;
}

int Ask(const std::vector<std::string>& options, const char* format, ...)
{
    // A failed check only reports and execution goes on, so other option counts reach the OK
    // branch below, where the result is -1.
    TSASSERT(options.size() > 1 && options.size() < 4, "Should be 2 or 3");

    Platform::MessageBoxRequest request;
    va_list arguments;
    va_start(arguments, format);
    request.text = FormatMessage(format, arguments) + "\n";
    va_end(arguments);
    request.caption = "Question";
    std::printf("%s\n%s\n", request.caption.c_str(), request.text.c_str());

    request.icon = Platform::MessageBoxIcon::Question;
    if (options.size() == 2)
    {
        request.buttons = Platform::MessageBoxButtons::YesNo;
        request.buttonCaptions = options;
        request.defaultAnswer = Platform::MessageBoxAnswer::Yes;
    }
    else if (options.size() == 3)
    {
        request.buttons = Platform::MessageBoxButtons::YesNoCancel;
        request.buttonCaptions = options;
        request.defaultAnswer = Platform::MessageBoxAnswer::Yes;
    }
    else
    {
        // The options name only Yes, No and Cancel buttons, so the single OK button keeps its caption.
        request.buttons = Platform::MessageBoxButtons::Ok;
        request.buttonCaptions = {"OK"};
        request.defaultAnswer = Platform::MessageBoxAnswer::Ok;
    }
    // Decides what closing the box means: with three options it returns 2, the last option, while
    // with two it returns -1, which callers must handle as no choice.
    const bool hasCancel = request.buttons == Platform::MessageBoxButtons::YesNoCancel;

    switch (Platform::PresentMessageBox(request))
    {
    case Platform::MessageBoxAnswer::Yes: return 0;
    case Platform::MessageBoxAnswer::No: return 1;
    // The close box counts as Cancel where the box has one, as a native box reports it.
    case Platform::MessageBoxAnswer::Cancel:
    case Platform::MessageBoxAnswer::Closed: return hasCancel ? 2 : -1;
    default: return -1;
    }
}

void ErrorMessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ShowMessageBox(false, "Error", format, arguments);
    va_end(arguments);
}

void NotificationMessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ShowMessageBox(false, "Notification", format, arguments);
    va_end(arguments);
}

void ShowMessageBox(bool isError, const char* caption, const char* format, va_list arguments)
{
    Platform::MessageBoxRequest request;
    request.caption = caption ? caption : "";
    request.text = FormatMessage(format, arguments) + "\n";
    std::printf("%s\n%s\n", request.caption.c_str(), request.text.c_str());
    request.buttons = Platform::MessageBoxButtons::Ok;
    request.icon = isError ? Platform::MessageBoxIcon::Error : Platform::MessageBoxIcon::Warning;
    request.buttonCaptions = {"OK"};
    request.defaultAnswer = Platform::MessageBoxAnswer::Ok;
    Platform::PresentMessageBox(request);
}

namespace QV::AssertDetail
{
// The order matters: the failure is handed to the log sink before DumpLog runs, and DumpLog runs
// before the box, so neither depends on the user's answer. The same argument list serves PrintV
// and AssertMessageV, which works because both read it through copies.
bool ReportFailure(const char* file, int line, const char* condition, const char* format, ...)
{
    // The condition is passed as an argument, not as the format, so a percent sign in its source
    // text is printed literally.
    Print(1, "%s(%d): %s", file, line, condition);
    PrintFunc("File:%s\nline:%d\n", file, line);
    va_list arguments;
    va_start(arguments, format);
    PrintV(1, format, arguments);
    PrintFunc("File:%s\nline:%d\n", file, line);
    if (DumpLog)
        DumpLog();
    const int answer = AssertMessageV(file, line, condition, format, arguments);
    va_end(arguments);

    // Debug without a debugger attached goes on like Continue.
    if (answer == 0)
        Platform::BreakIfDebuggerAttached();
    return answer == 1;
}
}
