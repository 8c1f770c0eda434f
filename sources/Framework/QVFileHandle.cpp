#include "Framework/QVFileHandle.h"

#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <lz4.h>
#include <lz4hc.h>

#include "Framework/QVAssert.h"

namespace
{
constexpr int k_lz4Level = 9;
// The stored count of a block whose bytes follow as they are.
constexpr int32_t k_storedUncompressed = -1;
}

int LZ4CompressBound(int inputSize)
{
    return LZ4_compressBound(inputSize);
}

namespace QV
{

FileHandle::FileHandle(IFile* file, const boost::filesystem::path& path)
    : m_file(file)
    , m_path(path)
{
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_file(std::move(other.m_file))
    , m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other)
    {
        m_file = std::move(other.m_file);
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

bool FileHandle::Open(const boost::filesystem::path& path, IFile::MODE mode)
{
    return m_file && m_file->Open(path, mode);
}

bool FileHandle::Valid() const
{
    return m_file && m_file->Valid();
}

bool FileHandle::Close()
{
    if (!m_file)
        return true;
    const std::shared_ptr<IFile> file = std::move(m_file);
    // Handles belong to one thread at a time, so no other share can appear or vanish meanwhile.
    return file.use_count() > 1 ? file->Flush() : file->Close();
}

bool FileHandle::Read(char* buffer, size_t count, size_t* delivered) const
{
    if (!m_file)
    {
        if (delivered)
            *delivered = 0;
        return false;
    }
    return m_file->Read(buffer, count, delivered);
}

bool FileHandle::Write(const wchar_t* data, size_t count)
{
    return m_file && m_file->Write(data, count);
}

bool FileHandle::Write(const char* data, size_t count)
{
    return m_file && m_file->Write(data, count);
}

void FileHandle::Seek(size_t position) const
{
    if (m_file)
        m_file->Seek(position);
}

size_t FileHandle::Tell() const
{
    return m_file ? m_file->Tell() : 0;
}

size_t FileHandle::GetSize() const
{
    return m_file ? m_file->GetSize() : 0;
}

bool FileHandle::Flush()
{
    return m_file && m_file->Flush();
}

char* FileHandle::GetPointer()
{
    return m_file ? m_file->GetPointer() : nullptr;
}

const char* FileHandle::GetPointerConst() const
{
    return m_file ? m_file->GetPointerConst() : nullptr;
}

size_t FileHandle::GetBytesLeft() const
{
    if (!m_file)
        return 0;
    const size_t size = m_file->GetSize();
    const size_t position = m_file->Tell();
    return position < size ? size - position : 0;
}

bool FileHandle::ReadBool(bool& value) const
{
    // Read through a byte: a stored value other than 0 or 1 must not land in a bool's storage.
    char byte = 0;
    if (!Read(&byte, 1))
        return false;
    value = byte != 0;
    return true;
}

bool FileHandle::ReadByte(int8_t& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadInt16(int16_t& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadUInt16(uint16_t& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadInt(int32_t& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadUInt(uint32_t& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadFloat(float& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadInt64(int64_t& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadUInt64(uint64_t& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }
bool FileHandle::ReadDouble(double& value) const { return Read(reinterpret_cast<char*>(&value), sizeof value); }

bool FileHandle::WriteBool(bool value)
{
    const char byte = value ? 1 : 0;
    return Write(&byte, 1);
}

bool FileHandle::WriteByte(int8_t value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteInt16(int16_t value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteUInt16(uint16_t value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteInt(int32_t value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteUInt(uint32_t value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteFloat(float value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteInt64(int64_t value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteUInt64(uint64_t value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }
bool FileHandle::WriteDouble(double value) { return Write(reinterpret_cast<const char*>(&value), sizeof value); }

bool FileHandle::ReadString(std::string& value) const
{
    int32_t count = 0;
    if (!ReadInt(count))
        return false;
    // The count comes from the file: it is checked against what the file still holds before anything is sized.
    if (count < 0 || static_cast<size_t>(count) > GetBytesLeft())
        return false;
    value.assign(static_cast<size_t>(count), '\0');
    return Read(value.data(), value.size());
}

bool FileHandle::WriteString(const std::string& value)
{
    return Write(value.data(), value.size());
}

bool FileHandle::ReadLine(std::string& line, char delimiter) const
{
    line.clear();
    bool foundDelimiter = false;
    char byte = 0;
    while (Read(&byte, 1))
    {
        if (byte == delimiter)
        {
            foundDelimiter = true;
            break;
        }
        line.push_back(byte);
    }
    if (delimiter != '\n')
        return foundDelimiter;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return !line.empty();
}

std::string FileHandle::ReadAll() const
{
    if (!m_file)
        return {};
    const size_t position = Tell();
    std::string contents(GetBytesLeft(), '\0');
    size_t delivered = 0;
    Read(contents.data(), contents.size(), &delivered);
    contents.resize(delivered);
    Seek(position);
    return contents;
}

// Layout: int32_t n; n > 0: n bytes of one LZ4 block (block format, not frame) that decode to exactly `size`
// bytes; n <= 0 (written as -1): the `size` bytes as they are. The block is stored only when it is smaller.
bool FileHandle::WriteCompressed(const char* data, size_t size)
{
    TSASSERT(size < static_cast<size_t>(LZ4_MAX_INPUT_SIZE), "size < LZ4_MAX_INPUT_SIZE");
    if (!m_file || size >= static_cast<size_t>(LZ4_MAX_INPUT_SIZE))
        return false;
    const int inputSize = static_cast<int>(size);
    const int capacity = LZ4_compressBound(inputSize) + 4;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[static_cast<size_t>(capacity)]);
    const int compressed = scratch ? LZ4_compress_HC(data, scratch.get(), inputSize, capacity, k_lz4Level) : 0;
    if (compressed > 0 && compressed < inputSize)
    {
        const bool countWritten = WriteInt(compressed);
        return Write(scratch.get(), static_cast<size_t>(compressed)) && countWritten;
    }
    const bool countWritten = WriteInt(k_storedUncompressed);
    return Write(data, size) && countWritten;
}

// The stored count is outside input: it must be one that a block of `size` bytes can have and the file must
// still hold it, before anything is allocated. Decoding is bounded by `size` and must produce exactly `size`
// bytes from exactly n; a block that does not is refused and its bytes are not to be used.
bool FileHandle::ReadCompressed(char* buffer, size_t size, size_t* delivered) const
{
    if (delivered)
        *delivered = 0;
    TSASSERT(size < static_cast<size_t>(LZ4_MAX_INPUT_SIZE), "size < LZ4_MAX_INPUT_SIZE");
    if (!m_file || size >= static_cast<size_t>(LZ4_MAX_INPUT_SIZE))
        return false;

    int32_t stored = 0;
    if (!ReadInt(stored))
        return false;
    if (stored <= 0)
        return Read(buffer, size, delivered);

    const int outputSize = static_cast<int>(size);
    if (stored > LZ4_compressBound(outputSize) || static_cast<size_t>(stored) > GetBytesLeft())
    {
        Print(2, "LZ4 block refused: uncompressedSize == compressedSize fails (a count of %d bytes for %zu bytes, "
                 "%zu bytes left)",
              stored, size, GetBytesLeft());
        return false;
    }
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[static_cast<size_t>(stored)]);
    if (!scratch)
        return false;
    size_t taken = 0;
    if (!Read(scratch.get(), static_cast<size_t>(stored), &taken))
    {
        if (delivered)
            *delivered = taken;
        return false;
    }
    if (delivered)
        *delivered = taken;
    const int decoded = LZ4_decompress_safe(scratch.get(), buffer, stored, outputSize);
    if (decoded != outputSize)
    {
        Print(2, "LZ4 block refused: uncompressedSize == compressedSize fails (%d bytes decoded of %zu from %d)",
              decoded, size, stored);
        return false;
    }
    return true;
}

} // namespace QV
