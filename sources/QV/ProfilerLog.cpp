/*
 * Collects formatted log text in one growing string and records the offset of each line start
 * beside it, both changed and copied under the same lock so that they match.
 */
#include "QV/ProfilerLog.h"

#include <cstdio>

ProfilerLog* ProfilerLog::GetInstance()
{
    static ProfilerLog* s_instance = new ProfilerLog();
    return s_instance;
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
    // vsnprintf uses up the list it is given, and a text of 512 characters or more needs a second
    // pass, so each pass gets its own copy.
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

    std::lock_guard lock(m_mutex);
    // With "ab\n" in the buffer, appending "c\nd" gives base 3 and a new line start at 3 + 1 + 1 =
    // 5.
    const size_t base = m_text.size();
    m_text += text;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            m_lineStarts.push_back(base + i + 1);
    }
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
