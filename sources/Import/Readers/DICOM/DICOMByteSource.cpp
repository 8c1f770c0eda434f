/*
 * Serves sequential reads with seeks over memory or over a file descriptor. The file source keeps
 * its own position and reads with pread, leaving the descriptor's offset alone, so a borrowed
 * descriptor is not disturbed. Small reads are copied from one buffered window, refilled when the
 * position falls outside it, and large ones bypass it.
 */
#include "Import/Readers/DICOM/DICOMByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "Import/Readers/RegularFile.h"

bool DICOMMemorySource::Read(void* destination, uint64_t n)
{
    // The position never exceeds the size, so the subtraction can't wrap, whereas m_position + n
    // could.
    if (n > m_size - m_position)
        return false;
    if (n != 0)
        std::memcpy(destination, m_data + m_position, size_t(n));
    m_position += n;
    return true;
}

bool DICOMMemorySource::Seek(uint64_t position)
{
    if (position > m_size)
        return false;
    m_position = position;
    return true;
}

DICOMFileSource::DICOMFileSource(const std::string& path)
{
    struct stat status;
    m_fd = OpenRegularFileDescriptor(path, nullptr, &status);
    if (m_fd < 0)
        return;
    m_size = uint64_t(status.st_size);
}

DICOMFileSource::DICOMFileSource(Borrowed file) : m_owned(false)
{
    struct stat status;
    // A descriptor that is refused leaves m_fd at -1, so Valid is false and reads and seeks fail.
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return;
    m_fd = file.fd;
    m_size = uint64_t(status.st_size);
}

DICOMFileSource::~DICOMFileSource()
{
    if (m_fd >= 0 && m_owned)
        ::close(m_fd);
}

bool DICOMReadFileAt(int fd, uint64_t position, uint8_t* destination, uint64_t n)
{
    // pread may deliver less than asked or be interrupted by a signal, so the loop goes on until
    // all bytes are there.
    while (n > 0)
    {
        const ssize_t got = ::pread(fd, destination, size_t(n), off_t(position));
        if (got < 0 && errno == EINTR)
            continue;
        // Short of the size taken at the start: the file shrank under us.
        if (got <= 0)
            return false;
        destination += got;
        position += uint64_t(got);
        n -= uint64_t(got);
    }
    return true;
}

bool DICOMFileSource::Read(void* destination, uint64_t n)
{
    if (m_fd < 0 || n > m_size - m_position)
        return false;
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t position = m_position;
    uint64_t left = n;
    while (left > 0)
    {
        if (position >= m_bufferStart && position < m_bufferStart + m_bufferLength)
        {
            const uint64_t take = std::min(left, m_bufferStart + m_bufferLength - position);
            std::memcpy(out, m_buffer + (position - m_bufferStart), size_t(take));
            out += take;
            position += take;
            left -= take;
            continue;
        }
        // A large value (pixel data) goes straight to its destination.
        if (left >= k_bufferBytes)
        {
            if (!DICOMReadFileAt(m_fd, position, out, left))
                return false;
            position += left;
            break;
        }
        // The window is cut at the file's end: at position 10000 of a 20000-byte file it is 10000
        // bytes. It still covers all that is left to read, so the next pass finishes.
        const uint64_t length = std::min(k_bufferBytes, m_size - position);
        if (!DICOMReadFileAt(m_fd, position, m_buffer, length))
        {
            // The failed read may have overwritten part of the buffer, so the old window must not
            // be used again.
            m_bufferLength = 0;
            return false;
        }
        m_bufferStart = position;
        m_bufferLength = length;
    }
    // Stored only on success, which keeps the position unchanged after a failed read.
    m_position = position;
    return true;
}

bool DICOMFileSource::Seek(uint64_t position)
{
    if (m_fd < 0 || position > m_size)
        return false;
    m_position = position;
    return true;
}
