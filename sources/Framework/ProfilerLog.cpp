#include "Framework/ProfilerLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "Framework/QVFileHandle.h"
#include "Framework/StreamCipher.h"

ProfilerLog* ProfilerLog::GetInstance()
{
    static ProfilerLog* s_instance = new ProfilerLog();
    return s_instance;
}

ProfilerLog::ProfilerLog()
{
    // Reserved once at the bound: appends never reallocate, so the crash path's unlocked read never sees the
    // bytes freed under it.
    m_text.reserve(k_capacity);
}

void ProfilerLog::Log(const char* format, va_list arguments)
{
    GetInstance()->Append(format, arguments);
}

void ProfilerLog::Append(const char* format, va_list arguments)
{
    if (!format)
        return;
    // Formatted outside the lock; the caller's list is only ever read through copies.
    char small[512];
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length <= 0)
        return;
    std::string text;
    if (static_cast<size_t>(length) < sizeof(small))
    {
        text.assign(small, static_cast<size_t>(length));
    }
    else
    {
        text.resize(static_cast<size_t>(length));
        va_copy(copy, arguments);
        std::vsnprintf(text.data(), text.size() + 1, format, copy);
        va_end(copy);
    }

    // A single text larger than the whole buffer keeps only its newest part.
    const size_t markerLength = std::strlen(k_droppedMarker);
    if (text.size() > k_capacity - markerLength)
        text.erase(0, text.size() - (k_capacity - markerLength));

    std::lock_guard lock(m_mutex);
    if (m_text.size() + text.size() > k_capacity)
        DropOldestLines(text.size());
    const size_t base = m_text.size();
    m_text += text;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            m_lineStarts.push_back(base + i + 1);
    }
}

void ProfilerLog::DropOldestLines(size_t incoming)
{
    const size_t markerLength = std::strlen(k_droppedMarker);
    const bool marked = m_text.compare(0, markerLength, k_droppedMarker) == 0;
    const size_t keepFrom = marked ? markerLength : 0;
    // Drop until the text and the incoming bytes fill at most three quarters of the buffer.
    const size_t target = k_capacity - k_capacity / 4;
    const size_t wanted = target > incoming + markerLength ? target - incoming - markerLength : 0;

    // The first line start at or after the cut keeps lines whole; a last unfinished line may go whole too.
    const size_t body = m_text.size() - keepFrom;
    const size_t minimumCut = keepFrom + (body > wanted ? body - wanted : 0);
    auto first = std::lower_bound(m_lineStarts.begin(), m_lineStarts.end(), minimumCut);
    const size_t cut = first == m_lineStarts.end() ? m_text.size() : *first;

    m_text.erase(0, cut);
    m_text.insert(0, k_droppedMarker, markerLength);
    std::vector<size_t> starts{0, markerLength};
    for (auto it = first; it != m_lineStarts.end(); ++it)
    {
        if (*it > cut)
            starts.push_back(*it - cut + markerLength);
    }
    m_lineStarts = std::move(starts);
}

void ProfilerLog::Clear()
{
    std::lock_guard lock(m_mutex);
    m_text.clear();
    m_lineStarts.assign(1, 0);
}

ProfilerLog::Snapshot ProfilerLog::GetSnapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_text, m_lineStarts};
}

std::string ProfilerLog::GetText() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

namespace
{
const char k_defaultDumpKey[] = "l4smfuDVpmRGMW5rBic7eTRhYiZyLKFNLmViCPNsbaaw5M0MF9GGOrazItDKs1yB";
static_assert(sizeof(k_defaultDumpKey) == 65, "the default dump key has 64 characters");

std::mutex s_dumpKeyMutex;
std::string& DumpKey()
{
    static std::string* s_key = new std::string(k_defaultDumpKey);
    return *s_key;
}
}

void ProfilerLog::SetDumpKey(const std::string& key)
{
    std::lock_guard lock(s_dumpKeyMutex);
    DumpKey() = key;
}

std::string ProfilerLog::GetDumpKey()
{
    std::lock_guard lock(s_dumpKeyMutex);
    return DumpKey();
}

void ProfilerLog::DumpToFile(QV::FileHandle& file)
{
    if (!file.Valid())
        return;
    std::string text = GetInstance()->GetText();
    const std::string key = GetDumpKey();
    StreamCipher::CryptWithKey(text.data(), text.size(), key.c_str());
    file.Seek(0);
    if (!text.empty())
        file.Write(text.data(), text.size());
    file.Flush();

    // Only when the bytes really went to the start (an append-mode file writes at its end instead).
    if (file.GetPointerConst() == nullptr && file.Tell() == text.size() && file.GetSize() > text.size() &&
        !file.GetPath().empty())
    {
        boost::system::error_code error;
        boost::filesystem::resize_file(file.GetPath(), text.size(), error);
    }
}

void ProfilerLog::PeekTextUnlocked(const char** data, size_t* size) const noexcept
{
    *data = m_text.data();
    *size = m_text.size();
}
