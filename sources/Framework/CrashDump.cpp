/*
 * Connects the platform's crash handler to the log, the crash folder and one post-mortem callback.
 * Construction registers the log source and callback and settles the folder before it installs the
 * handlers, so a crash straight afterwards finds them in place. DumpLog serves a running process
 * instead: it uses the same folder but may allocate and open files.
 */
#include "Framework/CrashDump.h"

#include <boost/filesystem/operations.hpp>

#include "Platform/CrashHandler.h"
#include "Platform/KnownFolders.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/ProfilerLog.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr int k_maxLogNameAttempts = 100;

// Called from the signal handler: invoking a std::function that is already set allocates nothing.
std::function<void()> s_postMortem;

void RunPostMortem()
{
    if (s_postMortem)
        s_postMortem();
}

// Reads without the lock because the interrupted thread may itself hold it, and waiting here would
// then never end.
void ReadLogForCrash(const char** data, size_t* size)
{
    ProfilerLog::GetInstance()->PeekTextUnlocked(data, size);
}

// The folder in use, choosing the default when none was set. Empty when no folder can be determined.
std::string ChooseFolder()
{
    std::string folder = Platform::GetCrashFolder();
    if (folder.empty())
    {
        folder = CrashDump::GetDefaultCrashFolder();
        // When the default is refused, the answer is whatever folder the platform layer still
        // holds, possibly none.
        if (folder.empty() || !Platform::SetCrashFolder(folder))
            return Platform::GetCrashFolder();
    }
    return folder;
}
}

CrashDump::CrashDump()
{
    // The log buffer must exist before a crash: building it in the handler would allocate.
    ProfilerLog::GetInstance();
    Platform::SetCrashLogSource(&ReadLogForCrash);
    Platform::SetCrashPostMortem(&RunPostMortem);
    if (ChooseFolder().empty())
        Print(1, "Crash reports: no folder for crash reports could be determined");
    if (!Platform::InstallCrashHandler())
    {
        Print(2, "Crash reports: the crash handlers could not be installed");
        // m_token stays empty, so destroying this reporter uninstalls nothing.
        return;
    }
    // A shared_ptr built from null with a deleter still counts its owners and runs the deleter
    // when the last one goes. Copies thus share one installation, though m_token itself tests as
    // false.
    m_token = std::shared_ptr<void>(static_cast<void*>(nullptr), [](void*) { Platform::UninstallCrashHandler(); });
}

CrashDump::CrashDump(const CrashDump& other) = default;
CrashDump::CrashDump(CrashDump&& other) noexcept = default;
CrashDump& CrashDump::operator=(const CrashDump& other) = default;
CrashDump& CrashDump::operator=(CrashDump&& other) noexcept = default;
CrashDump::~CrashDump() = default;

void CrashDump::AddPostMortem(std::function<void()> callback)
{
    s_postMortem = std::move(callback);
}

void CrashDump::SetBuildNumber(const std::string& buildNumber, const std::string& buildDescription)
{
    Platform::SetCrashBuildStrings(buildNumber, buildDescription);
}

void CrashDump::SetPathForSavingCrashDumps(const std::string& folder)
{
    if (!Platform::SetCrashFolder(folder))
        Print(1, "Crash reports: the folder \"%s\" cannot be used", folder.c_str());
}

void CrashDump::DumpLog()
{
    const std::string folder = ChooseFolder();
    if (folder.empty() || !Platform::EnsureFolder(folder))
        return;
    const std::string base = Platform::MakeCrashBaseName();
    if (base.empty())
        return;

    std::string name = base + ".txt";
    // With base "a" this tries "a.txt", "a-1.txt" and so on up to "a-99.txt"; when all 100 exist,
    // no log is written.
    for (int attempt = 1; QV::FileSystem::IsFile(name, QV::Location::WorkingDir); ++attempt)
    {
        if (attempt >= k_maxLogNameAttempts)
            return;
        name = base + "-" + std::to_string(attempt) + ".txt";
    }
    QV::FileHandle file = QV::FileSystem::OpenFile(name, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
    if (!file.Valid())
        return;
    boost::system::error_code error;
    // Narrowed before any text goes in. The error_code overload does not throw on a failed change,
    // and the log is written regardless.
    boost::filesystem::permissions(name, boost::filesystem::owner_read | boost::filesystem::owner_write, error);
    ProfilerLog::DumpToFile(file);
}

std::string CrashDump::GetDefaultCrashFolder()
{
    return QV::FileSystem::GetAbsolutePath("CrashDumps", QV::Location::Documents).string();
}
