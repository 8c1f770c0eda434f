/*
 * Wraps a C stdio stream that the object owns in m_file; a null m_file means closed, and every
 * operation tests for that before touching the stream. Open or the FILE* constructor supplies the
 * stream, and Close, a second Open or the destructor gives it back.
 */
#include "Framework/QVFileHandle.h"

#include <sys/types.h>

namespace QV
{

// Every mode is binary. The encoding suffix of other platforms' mode strings is not passed on: glibc would
// make the stream wide-oriented and byte reads would then move nothing.
const char* StdioFile::ModeString(MODE mode)
{
    switch (mode)
    {
    case FILE_READ: return "rb";
    case FILE_WRITE: return "wb";
    case FILE_APPEND: return "ab";
    case FILE_APPEND_PLUS: return "a+b";
    case FILE_READ_UPDATE: return "r+b";
    case FILE_WRITE_UPDATE: return "w+b";
    case FILE_APPEND_UPDATE: return "a+b";
    }
    // A value outside the enum ends here; Open recognises the empty string and refuses without
    // calling fopen.
    return "";
}

StdioFile::StdioFile(const boost::filesystem::path& path, MODE mode)
{
    // The result is dropped, so a caller learns from Valid whether the file opened.
    Open(path, mode);
}

// Takes ownership: the stream is closed by this object, so the caller must not fclose it.
StdioFile::StdioFile(FILE* stream)
    : m_file(stream)
{
}

StdioFile::~StdioFile()
{
    if (m_file)
        std::fclose(m_file);
}

const char* StdioFile::GetPointerConst() const
{
    return nullptr;
}

char* StdioFile::GetPointer()
{
    return nullptr;
}

bool StdioFile::Open(const boost::filesystem::path& path, MODE mode)
{
    // The old stream goes first, so a failed Open leaves the object closed, not on its previous
    // file. The result of this fclose is not reported.
    if (m_file)
    {
        std::fclose(m_file);
        m_file = nullptr;
    }
    const char* modeString = ModeString(mode);
    if (*modeString == '\0')
        return false;
    m_file = std::fopen(path.c_str(), modeString);
    return m_file != nullptr;
}

bool StdioFile::Valid() const
{
    return m_file != nullptr;
}

void StdioFile::Seek(size_t position) const
{
    if (m_file)
        fseeko(m_file, static_cast<off_t>(position), SEEK_SET);
}

size_t StdioFile::Tell() const
{
    if (!m_file)
        return 0;
    const off_t position = ftello(m_file);
    return position < 0 ? 0 : static_cast<size_t>(position);
}

size_t StdioFile::GetSize() const
{
    // Measures by seeking to the end and then back, so the caller's position is kept; a stream
    // that cannot seek gives 0.
    if (!m_file)
        return 0;
    const off_t position = ftello(m_file);
    if (position < 0 || fseeko(m_file, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(m_file);
    fseeko(m_file, position, SEEK_SET);
    return end < 0 ? 0 : static_cast<size_t>(end);
}

bool StdioFile::Read(char* buffer, size_t count, size_t* delivered) const
{
    // A short read returns false, yet the bytes that did arrive are in the buffer and counted in
    // delivered.
    const size_t got = m_file && count > 0 ? std::fread(buffer, 1, count, m_file) : 0;
    if (delivered)
        *delivered = got;
    return m_file && got == count;
}

bool StdioFile::Write(const wchar_t* data, size_t count)
{
    // count is in bytes here too, not in wide characters.
    return Write(reinterpret_cast<const char*>(data), count);
}

bool StdioFile::Write(const char* data, size_t count)
{
    if (!m_file)
        return false;
    return count == 0 || std::fwrite(data, 1, count, m_file) == count;
}

bool StdioFile::Flush()
{
    // The error flag is sticky: a write that failed before this flush still fails it.
    return m_file && std::fflush(m_file) == 0 && !std::ferror(m_file);
}

bool StdioFile::Close()
{
    if (!m_file)
        return true;
    // The error flag must be read before fclose, which destroys the stream even when it fails.
    const bool clean = !std::ferror(m_file);
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return clean && closed;
}

} // namespace QV
