/*
 * Keeps released chunk buffers in a small list per thread and hands them out again as in-memory
 * files. NewBuffer builds a PooledFile, which takes its memory from the calling thread's list or
 * from the heap; its destructor puts the memory into the list of whichever thread destroys it. The
 * lists are thread_local, so no lock is needed, and a buffer can move from one thread's list to
 * another's.
 */
#include "Import/Readers/Zarr/ZarrBuffer.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
// Buffers above this size are returned to the allocator rather than kept.
constexpr size_t k_maxPooledBytes = size_t(64) << 20;
constexpr size_t k_maxPooledBuffers = 4;

struct Buffer
{
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
};

std::vector<Buffer>& Pool()
{
    thread_local std::vector<Buffer> s_pool;
    return s_pool;
}

// First fit: with kept capacities 900 and 500, a request for 400 gets the 900. A size of 0 still
// allocates one byte, so a null pointer means only that memory ran out.
Buffer Take(size_t size)
{
    std::vector<Buffer>& pool = Pool();
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i].capacity >= size)
        {
            Buffer buffer = std::move(pool[i]);
            pool.erase(pool.begin() + std::ptrdiff_t(i));
            return buffer;
        }
    Buffer buffer;
    buffer.data.reset(new (std::nothrow) char[size > 0 ? size : 1]);
    buffer.capacity = buffer.data ? size : 0;
    return buffer;
}

void Give(Buffer buffer)
{
    std::vector<Buffer>& pool = Pool();
    if (!buffer.data || buffer.capacity > k_maxPooledBytes)
        return;
    // The front buffer has been kept longest; a thread holds at most four, 256 MiB together.
    if (pool.size() >= k_maxPooledBuffers)
        pool.erase(pool.begin());
    pool.push_back(std::move(buffer));
}

class PooledFile final : public QV::IFile
{
public:
    // m_size is the size asked for, since a reused buffer can be larger.
    explicit PooledFile(size_t size) : m_buffer(Take(size)), m_size(m_buffer.data ? size : 0) {}
    ~PooledFile() override { Give(std::move(m_buffer)); }
    PooledFile(const PooledFile&) = delete;
    PooledFile& operator=(const PooledFile&) = delete;

    const char* GetPointerConst() const override { return m_buffer.data.get(); }
    char* GetPointer() override { return m_buffer.data.get(); }
    bool Open(const boost::filesystem::path&, MODE) override { return false; }
    bool Valid() const override { return m_buffer.data != nullptr; }
    void Seek(size_t position) const override { m_position = position; }
    size_t Tell() const override { return m_position; }
    size_t GetSize() const override { return m_size; }
    bool Read(char* buffer, size_t count, size_t* delivered) const override
    {
        // At position 90 of 100, a count of 20 copies 10 bytes, moves to 100 and returns false.
        const size_t available = m_position < m_size ? m_size - m_position : 0;
        const size_t copied = count < available ? count : available;
        if (copied > 0)
            std::memcpy(buffer, m_buffer.data.get() + m_position, copied);
        m_position += copied;
        if (delivered != nullptr)
            *delivered = copied;
        return copied == count;
    }
    bool Write(const wchar_t*, size_t) override { return false; }
    bool Write(const char* data, size_t count) override
    {
        // Written as a subtraction so that a huge count cannot overflow; a write that does not fit
        // copies nothing.
        if (m_position > m_size || count > m_size - m_position)
            return false;
        std::memcpy(m_buffer.data.get() + m_position, data, count);
        m_position += count;
        return true;
    }
    bool Flush() override { return true; }

private:
    Buffer m_buffer;
    size_t m_size;
    mutable size_t m_position = 0;
};
}

namespace Zarr
{
QV::FileHandle NewBuffer(size_t size)
{
    auto* file = new PooledFile(size);
    if (!file->Valid())
    {
        delete file;
        return QV::FileHandle();
    }
    return QV::FileHandle(file, boost::filesystem::path());
}

}
