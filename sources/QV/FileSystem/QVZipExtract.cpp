// Extraction of a whole archive into a folder: ZipReader::UnzipTo.
//
// Protocol:
//  1. The target folder is created with its parents and opened as a descriptor. Every folder below it is made
//     with mkdirat and opened with openat(O_NOFOLLOW | O_DIRECTORY) relative to its parent's descriptor, and
//     every file is opened with openat(O_NOFOLLOW): a symbolic link planted anywhere in the target tree is
//     never followed, so nothing is written outside the target folder or through a link.
//  2. Names come from the archive, which may come from anyone: an entry whose full name is empty, absolute or
//     holds a ".." component (either separator), and any tree node named "", "." or "..", is logged and
//     skipped.
//  3. Stored and deflated entries stream through 1 MiB buffers while the reader's mutex is held for the whole
//     entry; the keystream of an enciphered entry continues from chunk to chunk (1 MiB is a multiple of the
//     cipher's 8-byte word). A streamed entry must end exactly at its declared size and match its CRC-32.
//  4. An entry that cannot be streamed (LZ4, a damaged stream) is read whole with OpenFileByID and written
//     from memory; when that fails too the target is left empty rather than holding partial data.
//  5. A set cancel flag stops after the current chunk; files written so far stay.

#include "QV/QVZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "QV/QVAssert.h"
#include "QV/StreamCipher.h"

namespace QV
{
namespace
{
namespace fs = boost::filesystem;
using namespace ZipFormat;

// A file created below a folder descriptor. Only what extraction needs: writing from the start.
class ExtractedFile final : public IFile
{
public:
    ExtractedFile(int folderFd, const std::string& name)
        : m_fd(openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666))
    {
    }
    ~ExtractedFile() override { Close(); }
    ExtractedFile(const ExtractedFile&) = delete;
    ExtractedFile& operator=(const ExtractedFile&) = delete;

    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const fs::path&, MODE) override { return false; }
    bool Valid() const override { return m_fd >= 0; }
    void Seek(size_t position) const override
    {
        if (m_fd >= 0)
            lseek(m_fd, static_cast<off_t>(position), SEEK_SET);
    }
    size_t Tell() const override
    {
        const off_t position = m_fd >= 0 ? lseek(m_fd, 0, SEEK_CUR) : -1;
        return position < 0 ? 0 : static_cast<size_t>(position);
    }
    size_t GetSize() const override
    {
        struct stat info{};
        return m_fd >= 0 && fstat(m_fd, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
    }
    bool Read(char*, size_t count, size_t* delivered) const override
    {
        if (delivered)
            *delivered = 0;
        return count == 0;
    }
    bool Write(const wchar_t* data, size_t count) override
    {
        return Write(reinterpret_cast<const char*>(data), count);
    }
    bool Write(const char* data, size_t count) override
    {
        if (m_fd < 0)
            return false;
        while (count > 0)
        {
            const ssize_t written = write(m_fd, data, count);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            count -= static_cast<size_t>(written);
        }
        return true;
    }
    bool Flush() override { return m_fd >= 0; }
    bool Close() override
    {
        if (m_fd < 0)
            return true;
        const bool closed = close(m_fd) == 0;
        m_fd = -1;
        return closed;
    }

private:
    int m_fd = -1;
};

class FolderDescriptor
{
public:
    explicit FolderDescriptor(int fd) : m_fd(fd) {}
    ~FolderDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void ThrowFolderError(const char* what, const fs::path& folder, int error)
{
    throw fs::filesystem_error(what, folder, boost::system::error_code(error, boost::system::system_category()));
}

// One component of the archive tree, used as a file or folder name on disk.
bool IsSafeComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The full name of an entry as stored: never empty, absolute (a leading separator or a drive) or climbing.
bool IsSafeEntryName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

FileHandle OpenTarget(int folderFd, const std::string& name, const fs::path& folder)
{
    return FileHandle(new ExtractedFile(folderFd, name), folder / name);
}
} // namespace

// The steps of ZipReader::UnzipTo; a friend of the reader, so that the reader's header stays small.
class ZipExtraction
{
public:
    ZipExtraction(ZipReader& reader, bool* cancel) : m_reader(reader), m_cancel(cancel) {}

    void Run(const fs::path& folder)
    {
        boost::system::error_code ec;
        if (!fs::is_directory(folder, ec))
            fs::create_directories(folder);
        FolderDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Get() < 0)
            ThrowFolderError("Cannot open extraction folder", folder, errno);
        UnzipDirectory(m_reader.m_root, fd.Get(), folder);
    }

private:
    bool Cancelled() const { return m_cancel != nullptr && *m_cancel; }

    // False once the extraction is cancelled: nothing further is created or visited.
    bool UnzipDirectory(const ZipReader::Directory& directory, int folderFd, const fs::path& folder)
    {
        for (const auto& [name, id] : directory.m_files)
        {
            const bool known = id >= 0 && static_cast<size_t>(id) < m_reader.m_entries.size();
            const std::string& fullName = known ? m_reader.m_entries[static_cast<size_t>(id)].filename : name;
            if (!IsSafeComponent(name) || !IsSafeEntryName(fullName))
            {
                TS_PRINT_LOCATED(2, "Zip entry %s has an unsafe name and is not extracted.", fullName.c_str());
                continue;
            }
            FileHandle out = OpenTarget(folderFd, name, folder);
            if (!UnzipEntryTo(id, out))
            {
                if (Cancelled())
                    return false;
                TS_PRINT_LOCATED(2, "File %s failed to unzip. Trying with intermediate.", fullName.c_str());
                out.Close();
                const FileHandle entry = m_reader.OpenFileByID(id);
                // Reopened (and emptied) even when the entry cannot be read: no partial data stays behind.
                FileHandle target = OpenTarget(folderFd, name, folder);
                const bool written = entry.Valid() && target.Valid() &&
                                     (entry.GetSize() == 0 || target.Write(entry.GetPointerConst(), entry.GetSize()));
                if (!target.Close() || (entry.Valid() && !written))
                    TS_PRINT_LOCATED(2, "File %s could not be written.", fullName.c_str());
            }
            else if (!out.Close())
                TS_PRINT_LOCATED(2, "File %s could not be written.", fullName.c_str());
            if (Cancelled())
                return false;
        }
        for (const auto& [name, child] : directory.m_subdirectories)
        {
            if (!IsSafeComponent(name))
            {
                TS_PRINT_LOCATED(2, "Zip folder %s has an unsafe name and is not extracted.", name.c_str());
                continue;
            }
            const fs::path childFolder = folder / name;
            if (mkdirat(folderFd, name.c_str(), 0777) != 0 && errno != EEXIST)
                ThrowFolderError("Cannot create extraction folder", childFolder, errno);
            FolderDescriptor childFd(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (childFd.Get() < 0)
                ThrowFolderError("Cannot create extraction folder", childFolder, errno);
            if (!UnzipDirectory(child, childFd.Get(), childFolder))
                return false;
        }
        return true;
    }

    // Counts, checks the cancel flag and reports progress after each chunk; false when cancelled.
    bool AfterChunk(size_t count)
    {
        m_reader.m_bytesProcessed += count;
        if (Cancelled())
            return false;
        if (m_reader.m_progress)
            m_reader.m_progress(static_cast<float>(m_reader.m_bytesProcessed) /
                                static_cast<float>(m_reader.m_archiveSize));
        return true;
    }

    bool UnzipEntryTo(int id, FileHandle out)
    {
        const std::string archive = m_reader.m_file.GetPath().string();
        if (id < 0 || static_cast<size_t>(id) >= m_reader.m_entries.size())
        {
            TS_PRINT_LOCATED(2, "Zip file %s has no ID %d to open.", archive.c_str(), id);
            return false;
        }
        if (!out.Valid())
        {
            TS_PRINT_LOCATED(2, "Out file is invalid.");
            return false;
        }
        const ZipFileEntry& entry = m_reader.m_entries[static_cast<size_t>(id)];
        const uint16_t method = entry.header.CompressionMethod;
        if (method != k_methodStored && method != k_methodDeflate)
        {
            TS_PRINT_LOCATED(2, "LZ4 Compression not supported for reads directly to disk");
            return false;
        }

        std::lock_guard<std::mutex> lock(m_reader.m_mutex);
        uint64_t storedSize = 0;
        uint64_t uncompressedSize = 0;
        if (!m_reader.ReadEntrySizes(entry, storedSize, uncompressedSize))
            return false;
        uint64_t state[2] = {0, 0};
        const bool enciphered = (entry.header.GeneralBitFlag & k_flagEnciphered) != 0;
        if (enciphered)
            StreamCipher::SeedFromKey(state, m_reader.m_password.c_str());

        std::unique_ptr<char[]> input(new (std::nothrow) char[k_chunkSize]);
        std::unique_ptr<char[]> output(method == k_methodDeflate ? new (std::nothrow) char[k_chunkSize] : nullptr);
        if (!input || (method == k_methodDeflate && !output))
            return false;

        z_stream inflater{};
        bool inflaterReady = false;
        if (method == k_methodDeflate)
        {
            const int code = inflateInit2(&inflater, k_deflateWindowBits);
            if (code != Z_OK)
            {
                TS_PRINT_LOCATED(2, "Inflate init failed iwht code: %d", code);
                return false;
            }
            inflaterReady = true;
        }
        struct InflaterEnd
        {
            z_stream* stream;
            bool* ready;
            ~InflaterEnd()
            {
                if (*ready)
                    inflateEnd(stream);
            }
        } inflaterEnd{&inflater, &inflaterReady};

        uint32_t crc = 0;
        uint64_t produced = 0;
        bool streamEnded = method == k_methodStored;
        uint64_t done = 0;
        while (done < storedSize)
        {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(k_chunkSize, storedSize - done));
            if (!m_reader.ReadAt(entry.offset + done, input.get(), count))
            {
                TS_PRINT_LOCATED(2, "Zip file %s ends inside entry %s.", archive.c_str(), entry.filename.c_str());
                return false;
            }
            done += count;
            if (enciphered)
                StreamCipher::Crypt(input.get(), count, state);
            if (method == k_methodStored)
            {
                if (!out.Write(input.get(), count))
                    return false;
                crc = Crc32(crc, input.get(), count);
                produced += count;
            }
            else if (!streamEnded && !Inflate(inflater, input.get(), count, output.get(), out, crc, produced,
                                               uncompressedSize, streamEnded, entry.filename))
                return false;
            if (!AfterChunk(count))
                return false;
        }
        if (!streamEnded || produced != uncompressedSize)
        {
            TS_PRINT_LOCATED(2, "Error decompressing %s", entry.filename.c_str());
            return false;
        }
        if (crc != entry.header.CRC32)
        {
            TS_PRINT_LOCATED(2, "Zip file %s entry %s fails its CRC check.", archive.c_str(), entry.filename.c_str());
            return false;
        }
        return true;
    }

    // Inflates one chunk, writing every full or final output buffer to `out`.
    static bool Inflate(z_stream& inflater, char* input, size_t count, char* output, FileHandle& out, uint32_t& crc,
                        uint64_t& produced, uint64_t uncompressedSize, bool& streamEnded, const std::string& name)
    {
        inflater.next_in = reinterpret_cast<Bytef*>(input);
        inflater.avail_in = static_cast<uInt>(count);
        do
        {
            inflater.next_out = reinterpret_cast<Bytef*>(output);
            inflater.avail_out = static_cast<uInt>(k_chunkSize);
            const int code = inflate(&inflater, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible: this chunk is used up.
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
            {
                TS_PRINT_LOCATED(2, "Error decompressing %s", name.c_str());
                return false;
            }
            const size_t made = k_chunkSize - inflater.avail_out;
            produced += made;
            // More output than declared is a damaged or hostile stream; stop before it fills the disk.
            if (produced > uncompressedSize)
            {
                TS_PRINT_LOCATED(2, "Error decompressing %s", name.c_str());
                return false;
            }
            if (made > 0 && !out.Write(output, made))
                return false;
            crc = Crc32(crc, output, made);
            if (code == Z_STREAM_END)
            {
                streamEnded = true;
                return true;
            }
            if (code == Z_BUF_ERROR)
                return true;
        } while (inflater.avail_out == 0);
        return true;
    }

    ZipReader& m_reader;
    bool* m_cancel;
};

void ZipReader::UnzipTo(const fs::path& folder, std::function<void(float)> progress, bool* cancel)
{
    m_progress = std::move(progress);
    m_bytesProcessed = 0;
    struct ClearProgress
    {
        std::function<void(float)>& progress;
        ~ClearProgress() { progress = nullptr; }
    } clear{m_progress};
    ZipExtraction(*this, cancel).Run(folder);
}

} // namespace QV
