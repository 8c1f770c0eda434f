// File-mapped rasters: a raster whose buffer is a shared mapping of a scratch file, so that the system can
// write its pages to that file instead of keeping them all in memory.
//
// Protocol:
//   1. The scratch file is created new (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600): an existing file or a
//      symbolic link at the path is refused, so no file that someone else owns is ever mapped or deleted.
//   2. It is extended to the data size (new bytes read as zero) and mapped MAP_SHARED; then its name is
//      removed and the descriptor closed at once: the mapping keeps the nameless file alive. A crash thus
//      leaves nothing behind, and nothing is ever removed later by a name that may by then be another file's.
//   3. The buffer's deleter (run by the last copy) unmaps, which lets the system free the file.
//   4. Writers drop the pages they have filled from the resident set with MADV_DONTNEED. For a shared file
//      mapping the kernel moves the pages' dirty state into the page cache before it unmaps them, so nothing
//      is lost: the flusher writes them to the file, and the next access faults them back in from the cache
//      or the file. This is the counterpart of taking pages out of the working set, without the synchronous
//      write-back per row that msync(MS_SYNC) or MADV_PAGEOUT would cost.
// Only a buffer that really is such a mapping is ever dropped: on an anonymous (heap) buffer MADV_DONTNEED
// would discard the data, and ConstructEmpty(like) hands the file-mapped mark to a heap buffer.

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Volumes/Raster.h"
#include "Volumes/RasterInternal.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

namespace
{
constexpr uint64_t k_memoryLoadLimit = 95;
constexpr auto k_pressurePause = std::chrono::milliseconds(10);

struct MappedFileDeleter
{
    size_t length = 0;

    void operator()(uint8_t* view) const
    {
        if (view != nullptr)
            munmap(view, length);
    }
};

size_t PageSize()
{
    static const size_t s_pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return s_pageSize;
}
}

Raster Raster::ConstructEmptyFileMapped(DataType type, const glm::ivec3& size, const std::string& path)
{
    Raster result = ConstructFromData(type, size, nullptr);

    const int fileHandle = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    TSASSERT_TEXT("hMapFile != NULL && hMapFile != INVALID_HANDLE_VALUE", fileHandle >= 0,
                  "Could not create file mapping object (%d).\n", errno);
    if (fileHandle < 0)
        return Raster();

    const bool sized = result.m_dataSize <= static_cast<uint64_t>(INT64_MAX) &&
                       ftruncate(fileHandle, static_cast<off_t>(result.m_dataSize)) == 0;
    TSASSERT_TEXT("hMapFile != NULL && hMapFile != INVALID_HANDLE_VALUE", sized,
                  "Could not create file mapping object (%d).\n", errno);
    void* pBuf = MAP_FAILED;
    if (sized)
    {
        pBuf = mmap(nullptr, result.m_dataSize, PROT_READ | PROT_WRITE, MAP_SHARED, fileHandle, 0);
        TSASSERT_TEXT("pBuf != NULL", pBuf != MAP_FAILED, "Could not map view of file (%d).\n", errno);
    }
    // The name goes while it is surely still ours; the mapping (if any) keeps the file.
    if (unlink(path.c_str()) != 0)
        Print(1, "Could not remove the name of the scratch file \"%s\" of a file-mapped raster (%d).", path.c_str(),
              errno);
    close(fileHandle);
    if (pBuf == MAP_FAILED)
        return Raster();

    result.m_data = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(pBuf), MappedFileDeleter{result.m_dataSize});
    result.m_fileMapped = true;
    return result;
}

namespace RasterInternal
{
void DropPages(const Raster& raster, const uint8_t* begin, uint64_t bytes)
{
    if (!raster.m_fileMapped)
        return;
    const MappedFileDeleter* mapping = std::get_deleter<MappedFileDeleter>(raster.m_data);
    if (mapping == nullptr || bytes == 0)
        return;

    const uintptr_t base = reinterpret_cast<uintptr_t>(raster.m_data.get());
    const uintptr_t limit = base + mapping->length;
    uintptr_t first = reinterpret_cast<uintptr_t>(begin);
    uintptr_t last = first + bytes;
    if (first < base)
        first = base;
    if (last > limit)
        last = limit;
    if (first >= last)
        return;

    // Every page that holds a byte of the range; the mapping itself starts on a page boundary.
    const uintptr_t pageSize = PageSize();
    first &= ~(pageSize - 1);
    last = (last + pageSize - 1) & ~(pageSize - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void ThrottleUnderMemoryPressure()
{
    if (GetMemoryStatus().memoryLoad > k_memoryLoadLimit)
        std::this_thread::sleep_for(k_pressurePause);
}
}
