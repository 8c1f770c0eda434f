#include "VolumeRender/MaskProofing/MaskProofLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <boost/filesystem/operations.hpp>

#include "Platform/WriteAll.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
// Closes a descriptor when the scope ends.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    // Closes now, so that a failing close is seen.
    int Close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Replaces `path` by `bytes`: a temporary file beside it, flushed, renamed over it, then the folder flushed.
// 0, or the errno of the step that failed (the temporary file is then removed and `path` is as it was).
int ReplaceFile(const boost::filesystem::path& path, const std::string& bytes)
{
    const std::string temporary = path.string() + ".tmp";
    int error = 0;
    {
        Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (file.Get() < 0)
            return errno;
        if (!Platform::WriteAll(file.Get(), bytes.data(), bytes.size()))
            error = errno;
        if (error == 0 && ::fsync(file.Get()) != 0)
            error = errno;
        if (file.Close() != 0 && error == 0)
            error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        ::unlink(temporary.c_str());
        return error;
    }
    // The new content is in place; a failing folder flush only weakens it against a power cut.
    Descriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return 0;
}

// Writes `bytes` at `offset` of the existing `path` and flushes them. A failed or short write is cut off again,
// so the file ends at `offset` as before. 0, the errno of the step that failed, or ESTALE (nothing written)
// when the file does not end at `offset`.
int AppendToFile(const boost::filesystem::path& path, size_t offset, const std::string& bytes)
{
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return errno;
    struct stat status{};
    if (::fstat(file.Get(), &status) != 0)
        return errno;
    if (status.st_size != off_t(offset))
        return ESTALE;
    int error = 0;
    if (!Platform::WriteAllAt(file.Get(), bytes.data(), bytes.size(), offset))
        error = errno;
    if (error == 0 && ::fdatasync(file.Get()) != 0)
        error = errno;
    if (error != 0)
        ::ftruncate(file.Get(), off_t(offset));
    if (file.Close() != 0 && error == 0)
        error = errno;
    return error;
}

// A write that stays within one page of the file is copied whole or not at all, even when the process is killed
// during it; one that crosses a page boundary can stop at the boundary and leave half a line behind.
bool WithinOnePage(size_t offset, size_t size)
{
    static const size_t page = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? size_t(value) : size_t(4096);
    }();
    return size > 0 && offset / page == (offset + size - 1) / page;
}
}  // namespace

MaskProofLogger::MaskProofLogger(Clock clock) : m_clock(std::move(clock)) {}

int64_t MaskProofLogger::Now() const
{
    return m_clock ? m_clock() : int64_t(std::time(nullptr));
}

std::string MaskProofLogger::GetTimestamp() const
{
    const time_t now = time_t(Now());
    tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return std::string(text, length);
}

std::string MaskProofLogger::Line(const char* event, const std::string& values) const
{
    return GetTimestamp() + "," + event + "," + values + "\n";
}

bool MaskProofLogger::Save(const std::string& lines)
{
    // Most events append their line in place. The first line, and a line that would cross a page boundary
    // (where a kill could tear it), replace the whole file instead, so the file always ends with a whole line.
    const std::string text = m_saved + lines;
    int error = 0;
    if (!m_saved.empty() && WithinOnePage(m_saved.size(), lines.size()))
    {
        error = AppendToFile(m_path, m_saved.size(), lines);
        // The file went missing or was changed behind our back: write it whole again.
        if (error == ENOENT || error == ESTALE)
            error = ReplaceFile(m_path, text);
    }
    else
        error = ReplaceFile(m_path, text);
    if (error != 0)
    {
        TS_PRINT_LOCATED(2, "Could not save the proofreading log %s: %s", m_path.string().c_str(),
                         std::strerror(error));
        return false;
    }
    m_saved = text;
    return true;
}

bool MaskProofLogger::BeginSession(const std::string& name, uint16_t count)
{
    if (m_state != Idle || !m_path.empty())
    {
        TS_PRINT_LOCATED(2, "Could not begin MaskProofLogger session; another session is already running.");
        return false;
    }
    const std::string fileName = ProjectIO::ReduceToSafeName(name + ".csv");
    boost::filesystem::path path;
    if (!fileName.empty())
        path = QV::FileSystem::GetAbsolutePath(fileName, QV::Location::Documents);
    boost::system::error_code ignored;
    if (!path.empty())
        boost::filesystem::create_directories(path.parent_path(), ignored);
    m_path = path;
    m_saved.clear();
    if (path.empty() || !Save(Line("BEGIN", std::to_string(count))))
    {
        m_path.clear();
        TS_PRINT_LOCATED(2, "Could not open log file with name %s", name.c_str());
        return false;
    }
    m_beginCount = count;
    m_state = Running;
    m_startTime = Now();
    m_total = 0.0;
    m_merges = 0;
    m_deletes = 0;
    return true;
}

bool MaskProofLogger::EndSession(uint16_t count)
{
    if (m_state == Idle || m_path.empty())
    {
        TS_PRINT_LOCATED(2, "Could not end MaskProofLogger session; no session is currently running.");
        return false;
    }
    const int32_t totalAdds = m_merges + m_deletes + int32_t(count) - m_beginCount;
    char duration[64];
    std::snprintf(duration, sizeof(duration), "%f", GetSessionDuration());
    const std::string lines = Line("END", std::to_string(count)) + Line("TOTAL MERGE", std::to_string(m_merges)) +
                              Line("TOTAL DELETE", std::to_string(m_deletes)) +
                              Line("TOTAL ADD", std::to_string(totalAdds)) + Line("TOTAL DURATION", duration);
    // A session whose end cannot be saved stays open, so that ending it can be tried again.
    if (!Save(lines))
        return false;
    m_totalAdds = totalAdds;
    m_path.clear();
    m_saved.clear();
    m_state = Idle;
    return true;
}

bool MaskProofLogger::PauseSession()
{
    if (m_state != Running || m_path.empty())
    {
        TS_PRINT_LOCATED(2, "Could not pause MaskProofLogger session; no session is currently running.");
        return false;
    }
    m_total += double(Now() - m_startTime);
    m_state = Paused;
    return true;
}

bool MaskProofLogger::UnpauseSession()
{
    if (m_state != Paused || m_path.empty())
    {
        TS_PRINT_LOCATED(2, "Could not unpause MaskProofLogger session; no session is currently paused.");
        return false;
    }
    m_startTime = Now();
    m_state = Running;
    return true;
}

bool MaskProofLogger::LogDelete(uint16_t maskId)
{
    if (m_path.empty())
    {
        TS_PRINT_LOCATED(2, "Could not log DELETE; no session is currently running.");
        return false;
    }
    if (!Save(Line("DELETE", std::to_string(maskId))))
        return false;
    ++m_deletes;
    return true;
}

bool MaskProofLogger::LogMerge(uint16_t firstId, uint16_t secondId)
{
    if (m_path.empty())
    {
        TS_PRINT_LOCATED(2, "Could not log MERGE; no session is currently running.");
        return false;
    }
    if (!Save(Line("MERGE", std::to_string(firstId) + "," + std::to_string(secondId))))
        return false;
    ++m_merges;
    return true;
}

double MaskProofLogger::GetSessionDuration() const
{
    switch (m_state)
    {
    case Running: return double(Now() - m_startTime) + m_total;
    case Paused: return m_total;
    case Idle: return 0.0;
    }
    TS_PRINT_LOCATED(1, "Encountered unknown session state in MaskProofLogger::GetSessionDuration().");
    return 0.0;
}
