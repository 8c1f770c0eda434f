/*
 * Gives DICOM parsing one bounded read and seek interface over a memory block or a file. Both
 * sources keep m_position at or below m_size, and a refused call leaves the position unchanged.
 */
#include "Foundation/Voxels/Readers/DICOM/DICOMByteSource.h"

#include <cstring>

#include <sys/stat.h>

#include "Foundation/Voxels/Readers/RegularFile.h"

bool DICOMMemorySource::Read(void* destination, uint64_t n)
{
    // Written as a subtraction because m_position + n could wrap for a huge n taken from a damaged
    // length field.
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
    m_file = OpenRegularFile(path);
    if (m_file == nullptr)
        return;
    struct stat status;
    // The size is taken from the open handle, not the path, so it belongs to the very file being
    // read.
    if (::fstat(::fileno(m_file), &status) != 0 || !S_ISREG(status.st_mode))
    {
        std::fclose(m_file);
        m_file = nullptr;
        return;
    }
    m_size = uint64_t(status.st_size);
}

DICOMFileSource::~DICOMFileSource()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool DICOMFileSource::Read(void* destination, uint64_t n)
{
    if (m_file == nullptr || n > m_size - m_position)
        return false;
    if (n != 0 && std::fread(destination, 1, size_t(n), m_file) != size_t(n))
    {
        // The file shrank under us: put the stream back where the caller believes it is.
        std::fseek(m_file, long(m_position), SEEK_SET);
        return false;
    }
    m_position += n;
    return true;
}

bool DICOMFileSource::Seek(uint64_t position)
{
    if (m_file == nullptr || position > m_size)
        return false;
    // Skipping a seek to the current position lets stdio keep its read buffer.
    if (position == m_position)
        return true;
    if (::fseeko(m_file, off_t(position), SEEK_SET) != 0)
        return false;
    m_position = position;
    return true;
}
