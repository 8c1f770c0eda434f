#include "Framework/QVFileHandle.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// The three memory-backed files. They share the read and fixed-size write rules below; only
// MemoryFileAppenable grows.

namespace
{

// Copies what is there from `position`; a request that passes the end copies the rest, leaves the position at
// the end and fails.
bool ReadFromBuffer(const char* source, size_t size, size_t& position, char* buffer, size_t count,
                    size_t* delivered)
{
    if (count == 0)
    {
        if (delivered)
            *delivered = 0;
        return true;
    }
    const size_t left = position < size ? size - position : 0;
    const size_t taken = count <= left ? count : left;
    if (taken > 0)
        std::memcpy(buffer, source + position, taken);
    position = taken == count ? position + taken : size;
    if (delivered)
        *delivered = taken;
    return taken == count;
}

// All or nothing: a write that would pass the end writes none of its bytes.
bool WriteToFixedBuffer(char* target, size_t size, size_t& position, const char* data, size_t count)
{
    if (count == 0)
        return true;
    if (!target || position > size || count > size - position)
        return false;
    std::memcpy(target + position, data, count);
    position += count;
    return true;
}

} // namespace

namespace QV
{

MemoryFile::MemoryFile(const char* data, size_t size)
    : m_buffer(new (std::nothrow) char[size])
    , m_size(m_buffer ? size : 0)
{
    if (m_buffer && data && size > 0)
        std::memcpy(m_buffer, data, size);
}

MemoryFile::~MemoryFile()
{
    delete[] m_buffer;
}

const char* MemoryFile::GetPointerConst() const { return m_buffer; }
char* MemoryFile::GetPointer() { return m_buffer; }
bool MemoryFile::Open(const boost::filesystem::path&, MODE) { return false; }
bool MemoryFile::Valid() const { return m_buffer != nullptr; }
void MemoryFile::Seek(size_t position) const { m_position = position; }
size_t MemoryFile::Tell() const { return m_position; }
size_t MemoryFile::GetSize() const { return m_size; }

bool MemoryFile::Read(char* buffer, size_t count, size_t* delivered) const
{
    return ReadFromBuffer(m_buffer, m_size, m_position, buffer, count, delivered);
}

bool MemoryFile::Write(const wchar_t*, size_t) { return false; }

bool MemoryFile::Write(const char* data, size_t count)
{
    return WriteToFixedBuffer(m_buffer, m_size, m_position, data, count);
}

bool MemoryFile::Flush() { return true; }

} // namespace QV

namespace
{
constexpr size_t k_defaultCapacity = 50;
}

MemoryFileAppenable::MemoryFileAppenable()
    : m_buffer(static_cast<char*>(std::malloc(k_defaultCapacity)))
    , m_capacity(m_buffer ? k_defaultCapacity : 0)
{
}

// malloc(0) may answer null, which would make an empty file look invalid; one byte is always asked for.
MemoryFileAppenable::MemoryFileAppenable(size_t size)
    : m_buffer(static_cast<char*>(std::malloc(size > 0 ? size : 1)))
    , m_size(m_buffer ? size : 0)
    , m_capacity(m_buffer ? (size > 0 ? size : 1) : 0)
{
}

MemoryFileAppenable::MemoryFileAppenable(char* data, size_t size)
    : m_buffer(data)
    , m_size(data ? size : 0)
    , m_capacity(data ? size : 0)
{
}

MemoryFileAppenable::~MemoryFileAppenable()
{
    std::free(m_buffer);
}

const char* MemoryFileAppenable::GetPointerConst() const { return m_buffer; }
char* MemoryFileAppenable::GetPointer() { return m_buffer; }
bool MemoryFileAppenable::Open(const boost::filesystem::path&, MODE) { return false; }
bool MemoryFileAppenable::Valid() const { return m_buffer != nullptr; }
void MemoryFileAppenable::Seek(size_t position) const { m_position = position; }
size_t MemoryFileAppenable::Tell() const { return m_position; }
size_t MemoryFileAppenable::GetSize() const { return m_size; }

bool MemoryFileAppenable::Read(char* buffer, size_t count, size_t* delivered) const
{
    return ReadFromBuffer(m_buffer, m_size, m_position, buffer, count, delivered);
}

bool MemoryFileAppenable::Write(const wchar_t*, size_t) { return false; }

// Growth: once the end of a write reaches the size, the capacity must exceed the end by at least one byte;
// when it does not, it becomes the smallest power of two above the end. A failed growth leaves the file as it
// was and refuses the write.
bool MemoryFileAppenable::Write(const char* data, size_t count)
{
    if (count == 0)
        return true;
    if (!m_buffer || count > std::numeric_limits<size_t>::max() - m_position)
        return false;
    const size_t end = m_position + count;
    if (end >= m_size)
    {
        if (end + 1 > m_capacity)
        {
            if (end >= (std::numeric_limits<size_t>::max() >> 1))
                return false;
            size_t capacity = end;
            for (unsigned shift = 1; shift < sizeof(size_t) * 8; shift <<= 1)
                capacity |= capacity >> shift;
            ++capacity;
            char* grown = static_cast<char*>(std::realloc(m_buffer, capacity));
            if (!grown)
                return false;
            m_buffer = grown;
            m_capacity = capacity;
        }
        // A write after a Seek past the end leaves a gap; it is zeroed so that no stale heap bytes are stored.
        if (m_position > m_size)
            std::memset(m_buffer + m_size, 0, m_position - m_size);
        m_size = end;
    }
    std::memcpy(m_buffer + m_position, data, count);
    m_position = end;
    return true;
}

bool MemoryFileAppenable::Flush() { return true; }

MemoryFileNoCopy::MemoryFileNoCopy(char* data, size_t size)
    : m_buffer(data)
    , m_size(data ? size : 0)
{
}

const char* MemoryFileNoCopy::GetPointerConst() const { return m_buffer; }
char* MemoryFileNoCopy::GetPointer() { return nullptr; }
bool MemoryFileNoCopy::Open(const boost::filesystem::path&, MODE) { return false; }
bool MemoryFileNoCopy::Valid() const { return m_buffer != nullptr; }
void MemoryFileNoCopy::Seek(size_t position) const { m_position = position; }
size_t MemoryFileNoCopy::Tell() const { return m_position; }
size_t MemoryFileNoCopy::GetSize() const { return m_size; }

bool MemoryFileNoCopy::Read(char* buffer, size_t count, size_t* delivered) const
{
    return ReadFromBuffer(m_buffer, m_size, m_position, buffer, count, delivered);
}

bool MemoryFileNoCopy::Write(const wchar_t*, size_t) { return false; }

bool MemoryFileNoCopy::Write(const char* data, size_t count)
{
    return WriteToFixedBuffer(m_buffer, m_size, m_position, data, count);
}

bool MemoryFileNoCopy::Flush() { return true; }
