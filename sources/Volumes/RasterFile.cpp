#include "Volumes/RasterFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include <boost/filesystem/path.hpp>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"

namespace RasterFile
{
namespace
{

constexpr size_t k_headerSize = 20;
// An LZ4 block decodes to at most about 255 bytes per byte of block; the slack covers tiny blocks.
constexpr uint64_t k_lz4MaxRatio = 255;
constexpr uint64_t k_lz4Slack = 1024;
constexpr int k_temporaryAttempts = 100;

struct Header
{
    int32_t type = 0;
    glm::ivec3 size = glm::ivec3(0);
    uint32_t dataSize = 0;
};

// Whether `dataSize` is the aligned or the packed data size of a raster of this type and size. Types outside
// the table and negative sizes fit neither; nothing here can overflow.
bool FitsLayout(int32_t type, const glm::ivec3& size, uint64_t dataSize)
{
    if (type < Raster::R8 || type > Raster::RGBAHF || size.x < 0 || size.y < 0 || size.z < 0)
        return false;
    const uint64_t packedRow = Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(type)) * uint64_t(size.x);
    const uint64_t alignedRow = (packedRow + 3) & ~uint64_t(3);
    const uint64_t rows = uint64_t(size.y) * uint64_t(size.z);
    uint64_t aligned = 0;
    uint64_t packed = 0;
    const bool alignedFits = !__builtin_mul_overflow(alignedRow, rows, &aligned);
    const bool packedFits = !__builtin_mul_overflow(packedRow, rows, &packed);
    return (alignedFits && dataSize == aligned) || (packedFits && dataSize == packed);
}

bool WriteField(QV::FileHandle& file, const void* field)
{
    return file.Write(static_cast<const char*>(field), 4);
}

bool ReadField(const QV::FileHandle& file, void* field)
{
    return file.Read(static_cast<char*>(field), 4);
}

// Pushes the file's bytes (or a folder's entries) to the disk; false when the system reports a failure.
bool SyncPath(const boost::filesystem::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Creates a temporary file of a fresh name beside `path`, exclusively and without following a link, so that
// nothing planted at a guessable name is written through and a stale temporary file blocks nothing. The
// permissions are the usual ones for a new file (0666 less the umask). -1 when no name could be created.
int CreateTemporary(const std::string& path, std::string& temporary)
{
    static const char k_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    for (int attempt = 0; attempt < k_temporaryAttempts; ++attempt)
    {
        std::string suffix = ".";
        for (int i = 0; i < 8; ++i)
            suffix.push_back(k_digits[device() % (sizeof(k_digits) - 1)]);
        temporary = path + suffix + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes the file through the descriptor; every write, the flush, the sync and the close must succeed, since
// on a full disk the buffered bytes fail only at the flush or the close.
bool WriteTemporary(const Raster& raster, int fd)
{
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream)
    {
        ::close(fd);
        return false;
    }
    QV::FileHandle file(new QV::StdioFile(stream), boost::filesystem::path());
    const int32_t type = raster.m_dataType;
    const uint32_t dataSize = static_cast<uint32_t>(raster.m_dataSize);
    static const char s_noBytes = 0;
    const char* data = raster.m_data ? reinterpret_cast<const char*>(raster.m_data.get()) : &s_noBytes;
    bool written = WriteField(file, &type) && WriteField(file, &raster.m_size.x) &&
                   WriteField(file, &raster.m_size.y) && WriteField(file, &raster.m_size.z) &&
                   WriteField(file, &dataSize) && file.WriteCompressed(data, raster.m_dataSize);
    written = file.Flush() && written;
    written = written && ::fsync(fd) == 0;
    return file.Close() && written;
}

} // namespace

bool Export(const Raster& raster, std::string path)
{
    if (raster.m_dataSize > k_maxDataSize)
    {
        Print(2, "Raster export to %s refused: %" PRIu64 " bytes of data, an LZ4 block holds less than %" PRIu64,
              path.c_str(), raster.m_dataSize, k_maxDataSize + 1);
        return false;
    }
    if (!FitsLayout(raster.m_dataType, raster.m_size, raster.m_dataSize) || (raster.m_dataSize && !raster.m_data))
    {
        Print(2, "Raster export to %s refused: type %d, size %d x %d x %d and %" PRIu64
                 " bytes of data do not describe a raster",
              path.c_str(), int(raster.m_dataType), raster.m_size.x, raster.m_size.y, raster.m_size.z,
              raster.m_dataSize);
        return false;
    }

    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0)
    {
        Print(2, "Raster export to %s failed: could not write a temporary file beside it (%s)", path.c_str(),
              std::strerror(errno));
        return false;
    }
    if (!WriteTemporary(raster, fd))
    {
        Print(2, "Raster export to %s failed: could not write %s", path.c_str(), temporary.c_str());
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        Print(2, "Raster export to %s failed: could not rename %s (%s)", path.c_str(), temporary.c_str(),
              std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is synced; a failure there loses nothing written.
    boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
    SyncPath(folder.empty() ? boost::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
    return true;
}

bool Import(Raster& raster, std::string path)
{
    const QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(2, "Raster import from %s failed: the file cannot be opened", path.c_str());
        return false;
    }

    Header header;
    if (!ReadField(file, &header.type) || !ReadField(file, &header.size.x) || !ReadField(file, &header.size.y) ||
        !ReadField(file, &header.size.z) || !ReadField(file, &header.dataSize))
    {
        Print(2, "Raster import from %s failed: the file ends inside its %zu-byte header", path.c_str(),
              k_headerSize);
        return false;
    }
    if (!FitsLayout(header.type, header.size, header.dataSize) || header.dataSize > k_maxDataSize)
    {
        Print(2, "Raster import from %s refused: type %d, size %d x %d x %d and a data size of %u bytes do not "
                 "describe a raster",
              path.c_str(), header.type, header.size.x, header.size.y, header.size.z, header.dataSize);
        return false;
    }
    // The buffer is allocated only when the rest of the file can hold its block (4-byte count, then at
    // least the bytes LZ4 needs for it).
    const uint64_t left = file.GetBytesLeft();
    if (left < 4 || header.dataSize > (left - 4) * k_lz4MaxRatio + k_lz4Slack)
    {
        Print(2, "Raster import from %s failed: %" PRIu64 " bytes after the header cannot hold %u bytes of data",
              path.c_str(), left, header.dataSize);
        return false;
    }

    std::shared_ptr<uint8_t> buffer(new (std::nothrow) uint8_t[header.dataSize], std::default_delete<uint8_t[]>());
    if (!buffer)
    {
        Print(2, "Raster import from %s failed: no memory for %u bytes", path.c_str(), header.dataSize);
        return false;
    }
    if (!file.ReadCompressed(reinterpret_cast<char*>(buffer.get()), header.dataSize))
    {
        Print(2, "Raster import from %s failed: the data block is damaged or truncated", path.c_str());
        return false;
    }

    raster.m_data = std::move(buffer);
    raster.m_dataSize = header.dataSize;
    raster.m_size = header.size;
    raster.m_dataType = static_cast<Raster::DataType>(header.type);
    return true;
}

} // namespace RasterFile
