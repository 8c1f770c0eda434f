#pragma once

// One abstract file (QV::IFile) with four kinds behind it, and the value handle over it (QV::FileHandle)
// through which every stored, loaded, sent or received byte of the engine passes.
//
// Paths are UTF-8 (boost::filesystem::path holds narrow strings on this platform).
// None of these classes locks: a file object and every handle that shares it belong to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace QV
{

class TS_API IFile
{
public:
    // Values are part of the public interface (published as integers to the front end and scripts).
    enum MODE
    {
        FILE_READ = 0,
        FILE_WRITE = 1,
        FILE_APPEND = 2,
        FILE_APPEND_PLUS = 3,
        FILE_READ_UPDATE = 4,
        FILE_WRITE_UPDATE = 5,
        FILE_APPEND_UPDATE = 6,
    };

    virtual ~IFile() = default;

    // The start of a memory-backed file's bytes, or null for a file on disk.
    virtual const char* GetPointerConst() const = 0;
    // The same for writing through; null where the bytes may not be written in place.
    virtual char* GetPointer() = 0;
    virtual bool Open(const boost::filesystem::path& path, MODE mode) = 0;
    virtual bool Valid() const = 0;
    // Position and reading are const: the position is state that reading a constant file may move.
    virtual void Seek(size_t position) const = 0;
    virtual size_t Tell() const = 0;
    virtual size_t GetSize() const = 0;
    // True only when all `count` bytes were delivered; `delivered` receives the number actually copied.
    virtual bool Read(char* buffer, size_t count, size_t* delivered = nullptr) const = 0;
    // `count` is in bytes, also for the wide form.
    virtual bool Write(const wchar_t* data, size_t count) = 0;
    virtual bool Write(const char* data, size_t count) = 0;
    // Hands buffered bytes to the system. False when a write so far failed or the flush did: a caller that
    // promises durability checks it (and Close) before it reports success or renames the file into place.
    virtual bool Flush() = 0;
    // Ends the file's use: a disk file is closed (once), a memory file stays as it is. False when bytes
    // written earlier never reached the file; true for a file that holds nothing to lose.
    virtual bool Close() { return true; }
};

// A file on disk through the C library's streams; every mode is byte-exact.
class TS_API StdioFile final : public IFile
{
public:
    // Opens at once; the object also exists when the open failed (Valid() is then false).
    StdioFile(const boost::filesystem::path& path, MODE mode);
    // Takes over a stream the caller opened itself (for example over a descriptor opened exclusively); it is
    // closed with the object. A null stream gives a file that is not Valid().
    explicit StdioFile(FILE* stream);
    ~StdioFile() override;
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    const char* GetPointerConst() const override;
    char* GetPointer() override;
    bool Open(const boost::filesystem::path& path, MODE mode) override;
    bool Valid() const override;
    void Seek(size_t position) const override;
    size_t Tell() const override;
    size_t GetSize() const override;
    bool Read(char* buffer, size_t count, size_t* delivered = nullptr) const override;
    bool Write(const wchar_t* data, size_t count) override;
    bool Write(const char* data, size_t count) override;
    bool Flush() override;
    bool Close() override;

    // The C library's mode string for `mode`, empty for a value outside the enumeration.
    static const char* ModeString(MODE mode);

private:
    FILE* m_file = nullptr;
};

// An owned buffer of fixed size.
class TS_API MemoryFile final : public IFile
{
public:
    // Copies `size` bytes from `data` when it is not null; otherwise the contents are unspecified until
    // written through GetPointer(). When the buffer cannot be allocated the file is not Valid().
    MemoryFile(const char* data, size_t size);
    ~MemoryFile() override;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const char* GetPointerConst() const override;
    char* GetPointer() override;
    bool Open(const boost::filesystem::path& path, MODE mode) override;
    bool Valid() const override;
    void Seek(size_t position) const override;
    size_t Tell() const override;
    size_t GetSize() const override;
    bool Read(char* buffer, size_t count, size_t* delivered = nullptr) const override;
    bool Write(const wchar_t* data, size_t count) override;
    bool Write(const char* data, size_t count) override;
    bool Flush() override;

private:
    char* m_buffer = nullptr;
    size_t m_size = 0;
    mutable size_t m_position = 0;
};

} // namespace QV

// An owned buffer that grows (by powers of two) as data are written past its end. The buffer lives in the
// C allocator so that a caller may hand over a malloc'ed buffer. Pointers from GetPointer()/GetPointerConst()
// stay good until a write grows the buffer.
class TS_API MemoryFileAppenable final : public QV::IFile
{
public:
    // Empty contents with 50 bytes of capacity already allocated.
    MemoryFileAppenable();
    // `size` bytes of unspecified contents, to be filled through GetPointer().
    explicit MemoryFileAppenable(size_t size);
    // Takes over `data`, which must come from malloc/realloc; it is freed with free().
    MemoryFileAppenable(char* data, size_t size);
    ~MemoryFileAppenable() override;
    MemoryFileAppenable(const MemoryFileAppenable&) = delete;
    MemoryFileAppenable& operator=(const MemoryFileAppenable&) = delete;

    const char* GetPointerConst() const override;
    char* GetPointer() override;
    bool Open(const boost::filesystem::path& path, MODE mode) override;
    bool Valid() const override;
    void Seek(size_t position) const override;
    size_t Tell() const override;
    size_t GetSize() const override;
    bool Read(char* buffer, size_t count, size_t* delivered = nullptr) const override;
    bool Write(const wchar_t* data, size_t count) override;
    bool Write(const char* data, size_t count) override;
    bool Flush() override;

    // The allocated length; at least one byte above the size once the buffer has grown.
    size_t GetCapacity() const { return m_capacity; }

private:
    char* m_buffer = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    mutable size_t m_position = 0;
};

// A borrowed buffer, read or written in place; the caller keeps it alive and frees it.
class TS_API MemoryFileNoCopy final : public QV::IFile
{
public:
    MemoryFileNoCopy(char* data, size_t size);
    ~MemoryFileNoCopy() override = default;
    MemoryFileNoCopy(const MemoryFileNoCopy&) = delete;
    MemoryFileNoCopy& operator=(const MemoryFileNoCopy&) = delete;

    const char* GetPointerConst() const override;
    // Always null: the buffer is not ours to hand out for writing (Write() still writes in place).
    char* GetPointer() override;
    bool Open(const boost::filesystem::path& path, MODE mode) override;
    bool Valid() const override;
    void Seek(size_t position) const override;
    size_t Tell() const override;
    size_t GetSize() const override;
    bool Read(char* buffer, size_t count, size_t* delivered = nullptr) const override;
    bool Write(const wchar_t* data, size_t count) override;
    bool Write(const char* data, size_t count) override;
    bool Flush() override;

private:
    char* m_buffer = nullptr;
    size_t m_size = 0;
    mutable size_t m_position = 0;
};

namespace QV
{

// A value handle over a shared file. Copies share the file object and therefore its position; the file is
// destroyed (a disk file closed) when the last handle sharing it goes. Members other than Valid, GetPath and
// Close need a handle that holds a file; on an empty handle they fail safely (false, 0 or null).
class TS_API FileHandle
{
public:
    FileHandle() = default;
    // Takes ownership of `file` (null gives an empty handle).
    FileHandle(IFile* file, const boost::filesystem::path& path);
    FileHandle(const FileHandle&) = default;
    FileHandle& operator=(const FileHandle&) = default;
    // The source is left empty with an empty path.
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle() = default;

    // Re-opens the file object held; the stored path is left as it was.
    bool Open(const boost::filesystem::path& path, IFile::MODE mode);
    bool Valid() const;
    const boost::filesystem::path& GetPath() const { return m_path; }
    // Drops this handle's share of the file; the stored path stays. When it was the last share the file is
    // closed and the answer is the close's (IFile::Close), otherwise it is the flush's; an empty handle
    // answers true.
    bool Close();

    bool Read(char* buffer, size_t count, size_t* delivered = nullptr) const;
    bool Write(const wchar_t* data, size_t count);
    bool Write(const char* data, size_t count);
    void Seek(size_t position) const;
    size_t Tell() const;
    size_t GetSize() const;
    // False for an empty handle, otherwise the file's answer.
    bool Flush();
    char* GetPointer();
    const char* GetPointerConst() const;

    // Bytes between the position and the end (0 at or past the end, or for an empty handle). Readers check
    // counts taken from the file against this before allocating.
    size_t GetBytesLeft() const;

    // Little-endian, IEEE 754; each is one Read of the value's bytes straight into the variable, true when
    // every byte was delivered (a short read leaves the undelivered bytes as they were).
    bool ReadBool(bool& value) const;
    bool ReadByte(int8_t& value) const;
    bool ReadInt16(int16_t& value) const;
    bool ReadUInt16(uint16_t& value) const;
    bool ReadInt(int32_t& value) const;
    bool ReadUInt(uint32_t& value) const;
    bool ReadFloat(float& value) const;
    bool ReadInt64(int64_t& value) const;
    bool ReadUInt64(uint64_t& value) const;
    bool ReadDouble(double& value) const;

    bool WriteBool(bool value); // one byte, 0 or 1
    bool WriteByte(int8_t value);
    bool WriteInt16(int16_t value);
    bool WriteUInt16(uint16_t value);
    bool WriteInt(int32_t value);
    bool WriteUInt(uint32_t value);
    bool WriteFloat(float value);
    bool WriteInt64(int64_t value);
    bool WriteUInt64(uint64_t value);
    bool WriteDouble(double value);

    // The counted form: int32_t byte count, then the bytes. A count that is negative or larger than the bytes
    // left fails at once: nothing further is read or allocated and `value` is left as it was.
    bool ReadString(std::string& value) const;
    // Only the string's bytes, without a count: for text output, not the counterpart of ReadString.
    bool WriteString(const std::string& value);
    // Reads up to `delimiter` (consumed, not stored). With '\n' one trailing '\r' is dropped and the result is
    // true exactly when the line is not empty; with another delimiter it is true when the delimiter was found.
    bool ReadLine(std::string& line, char delimiter = '\n') const;
    // The bytes from the position to the end; the position is restored.
    std::string ReadAll() const;

    // The LZ4 block: int32_t n, then n bytes of one LZ4 block decoding to exactly `size` bytes, or -1 (any
    // n <= 0 when reading) followed by the `size` bytes as they are. `size` is not stored: the reader must
    // know it. `delivered` counts payload bytes taken from the file (not the 4-byte count).
    bool ReadCompressed(char* buffer, size_t size, size_t* delivered = nullptr) const;
    bool WriteCompressed(const char* data, size_t size);

private:
    std::shared_ptr<IFile> m_file;
    boost::filesystem::path m_path;
};

} // namespace QV

// The largest output of LZ4's block compressors for `inputSize` bytes (0 for sizes LZ4 cannot take).
TS_API int LZ4CompressBound(int inputSize);
