// Opens arbitrary bytes as a volume file, read-only and then writable, and reads every block it names.

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "ProjectFileIO/VolumeFile.h"

namespace VolumeFileFuzzLocal
{

// The volume file's I/O over a byte vector.
class MemoryVolume final : public ProjectIO::FileInterface
{
public:
    // Copying the input gives each open its own bytes, so what the writable pass changes never
    // reaches the fuzzer's buffer.
    MemoryVolume(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}

    int ReadAt(uint64_t offset, void* buffer, size_t count, size_t& delivered) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A read past the end is short, not an error: with 100 bytes held, 20 asked at offset 90
        // deliver 10, and offset 100 delivers 0. Testing the offset first keeps the subtraction
        // from wrapping.
        delivered = offset < m_bytes.size() ? std::min<uint64_t>(count, m_bytes.size() - offset) : 0;
        if (delivered)
            std::memcpy(buffer, m_bytes.data() + offset, delivered);
        return 0;
    }
    int WriteAt(uint64_t offset, const void* data, size_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (offset + count > (64u << 20))
            return ENOSPC;
        // Growing fills any gap with zeros: 4 bytes written at offset 20 of a 10-byte volume leave
        // 24 bytes, with 10 to 19 zero.
        if (m_bytes.size() < offset + count)
            m_bytes.resize(offset + count);
        std::memcpy(m_bytes.data() + offset, data, count);
        return 0;
    }
    int Sync() override { return 0; }
    int GetSize(uint64_t& size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size = m_bytes.size();
        return 0;
    }
    int Truncate(uint64_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only shrinking is allowed, so a size taken from damaged input cannot make the vector
        // allocate.
        if (size > m_bytes.size())
            return EINVAL;
        m_bytes.resize(size);
        return 0;
    }
    int Lock(bool) override { return 0; }

private:
    // Held for every access to the bytes, because a resize may move the storage while another
    // thread copies from it.
    std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
};

void ReadEverything(ProjectIO::VolumeFile& file)
{
    // Decoding allocates a whole block; blocks beyond what the fuzzer's memory limit allows are skipped.
    if (file.GetBlockBytes() > (64u << 20))
        return;
    // The extra frame asks for an index just beyond the count: 3 frames give t = 0 to 3.
    const int frames = std::min(file.GetFrameCount() + 1, 64);
    // The minimum is taken in 64 bits, before the cast, so a huge count cannot turn negative.
    const int nodes = int(std::min<uint64_t>(file.GetNodesPerFrame(), 4096));
    for (int t = 0; t < frames; ++t)
        for (int p = 0; p < nodes; ++p)
        {
            Raster block;
            if (file.HasRecord(t, p))
                file.ReadBlock(t, p, block);
        }
}

} // namespace VolumeFileFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VolumeFileFuzzLocal;
    for (bool writable : {false, true})
    {
        auto opened = ProjectIO::VolumeFile::Open(std::make_unique<MemoryVolume>(data, size), writable, "fuzz input");
        if (!opened.m_file)
            continue;
        ReadEverything(*opened.m_file);
        // A file may come with another status; it is then read but not appended to.
        if (writable && opened.m_status == ProjectIO::VolumeFileStatus::Ok)
        {
            // Appending to what opened and committing must keep it readable.
            if (opened.m_file->GetBlockBytes() != 0 && opened.m_file->GetBlockBytes() <= (1u << 20))
            {
                ProjectIO::MainHeader header = opened.m_file->GetMainHeader();
                Raster block = Raster::ConstructEmpty(opened.m_file->GetRasterType(), header.m_blockSize);
                ProjectIO::RecordBuffer record;
                // The frame count, used as an index, is one past the last frame, so the block
                // starts a new frame at node 0.
                if (ProjectIO::EncodeBlock(block, record) &&
                    opened.m_file->AddEncodedBlock(header.m_frameCount, 0, record))
                    opened.m_file->CommitIfRootWritten();
            }
            ReadEverything(*opened.m_file);
        }
    }
    return 0;
}
