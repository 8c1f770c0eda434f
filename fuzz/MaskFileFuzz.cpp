// Opens arbitrary bytes as a mask file and reads every block its index names, then asks a reader over the
// same bytes for blocks by position. Bad bytes may only be refused; a crash, a read out of bounds or an
// allocation beyond the input's size is a fault.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/MaskOctreeReader.h"

namespace MaskFileFuzzLocal
{

// A read-only file over an exact-size copy of the input, so the sanitizer sees any read past its end.
class MemoryFile final : public ProjectIO::FileInterface
{
public:
    MemoryFile(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}

    int ReadAt(uint64_t offset, void* buffer, size_t count, size_t& delivered) override
    {
        delivered = offset < m_bytes.size() ? size_t(std::min<uint64_t>(count, m_bytes.size() - offset)) : 0;
        if (delivered)
            std::memcpy(buffer, m_bytes.data() + offset, delivered);
        return 0;
    }
    int WriteAt(uint64_t, const void*, size_t) override { return EROFS; }
    int Sync() override { return 0; }
    int GetSize(uint64_t& size) override
    {
        size = m_bytes.size();
        return 0;
    }
    int Truncate(uint64_t) override { return EROFS; }
    int Lock(bool) override { return 0; }

private:
    std::vector<uint8_t> m_bytes;
};

void ReadEveryBlock(const ProjectIO::MaskFile& file)
{
    for (int t = 0; t < file.GetHeader().m_frameCount; ++t)
        for (int64_t b = 0; b < file.GetNodesPerFrame(); ++b)
        {
            Raster raster;
            if (file.ReadBlock(t, b, raster) == ProjectIO::MaskBlockStatus::Ok &&
                (!raster.Valid() || raster.GetDataSize() != file.GetBodySize()))
                __builtin_trap();
        }
    file.HasAnyRecord();
}

// The reader opens files by name; probe one point per level of every frame.
void ProbeWithReader(const uint8_t* data, size_t size, const ProjectIO::MaskFile& file)
{
    static const std::string path = "/tmp/mask-fuzz-" + std::to_string(::getpid()) + ".tsk";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const ProjectIO::MaskFileHeader& header = file.GetHeader();
    MaskOctreeReader reader;
    if (reader.Init(path, file.GetTreeK(), header.m_blockSize, header.m_frameCount, header.m_pyramidHeight))
        for (int t = 0; t < std::min(header.m_frameCount, 4); ++t)
            for (int level = 0; level <= std::min(header.m_pyramidHeight, 6); ++level)
            {
                int found = level;
                reader.GetBlockByPoint(t, found, glm::vec3(header.m_blockSize) * 0.5f);
                reader.GetLevelIndexByPoint(t, level, glm::vec3(1.0f, 2.0f, 3.0f));
            }
    std::remove(path.c_str());
}

} // namespace MaskFileFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MaskFileFuzzLocal;
    auto opened = ProjectIO::MaskFile::Open(std::make_unique<MemoryFile>(data, size), "fuzz input");
    if (opened.m_file)
    {
        ReadEveryBlock(*opened.m_file);
        ProbeWithReader(data, size, *opened.m_file);
    }
    return 0;
}
