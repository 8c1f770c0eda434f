// Extraction of a whole archive into a folder: ZipReader::UnzipTo, and the all-or-nothing
// ZipReader::UnzipChecked with the check before it, ZipReader::CheckBeforeUnzip.
//
// UnzipTo protocol:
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
//
// UnzipChecked protocol (imports: nothing half-done ever shows in the folder):
//  1. CheckBeforeUnzip, on the archive's directory and the folder alone: every name a plain relative path
//     (no "", ".", ".." component, no leading separator or drive), no two entries of one name and no name both
//     a file and a folder, every entry of a known method with sizes its data can hold, none of the archive's
//     top-level names present in the folder (a dangling link counts), and room on the folder's disk for every
//     file rounded up to whole blocks. A refusal writes nothing.
//  2. The folder is made (remembering the first folder this call made), and a fresh hidden folder
//     ".tessaly-unzip-XXXXXX" is made inside it by mkdtemp: the same file system, so the final moves are
//     renames.
//  3. Every folder and file is made below it as in UnzipTo, files with O_EXCL; each file is streamed or decoded
//     whole, must end at its declared size and match its CRC-32, and is flushed with fsync. The first failure
//     (a damaged entry, a write error such as a full disk) ends the extraction with its reason.
//  4. `accept` may refuse what was written (the caller's own check of the content).
//  5. Each top-level name is moved into the folder with renameat2(RENAME_NOREPLACE), so nothing there is ever
//     replaced; when one move fails the earlier ones are moved back. The folder is flushed, the hidden folder
//     removed.
//  6. On failure or cancel the hidden folder is removed with everything in it, and so are the folders this
//     call made, when they are empty again. A process killed meanwhile leaves only the hidden folder, which the
//     next extraction into the folder removes: every live hidden folder is held under flock by its extraction
//     (released by the kernel when the process dies), and a hidden folder whose lock can be taken is stale.
//     The search for stale folders and the making and locking of the new one run under a flock of the folder
//     itself, so that an extraction never takes another's new, not yet locked, hidden folder for stale.

#include "Framework/QVZipReader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Platform/DiskSpace.h"
#include "Platform/WriteAll.h"
#include "Framework/QVAssert.h"
#include "Framework/StreamCipher.h"

namespace QV
{
namespace
{
namespace fs = boost::filesystem;

// The hidden folder an all-or-nothing extraction writes into, in the target folder.
constexpr const char* k_stagingPrefix = ".tessaly-unzip-";
using namespace ZipFormat;

// A file created below a folder descriptor. Only what extraction needs: writing from the start.
class ExtractedFile final : public IFile
{
public:
    // `exclusive`: the file must not exist yet (O_EXCL) instead of being emptied.
    ExtractedFile(int folderFd, const std::string& name, bool exclusive = false)
        : m_fd(openat(folderFd, name.c_str(),
                      O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, 0666))
    {
        if (m_fd < 0)
            m_error = errno;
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
        if (!Platform::WriteAll(m_fd, data, count))
        {
            m_error = errno;
            return false;
        }
        return true;
    }
    bool Flush() override { return m_fd >= 0; }
    bool Close() override
    {
        if (m_fd < 0)
            return true;
        const bool closed = close(m_fd) == 0;
        if (!closed && m_error == 0)
            m_error = errno;
        m_fd = -1;
        return closed;
    }
    // Flushes the written bytes to the disk (where a full disk may show only now).
    bool Sync()
    {
        if (m_fd < 0 || fsync(m_fd) != 0)
        {
            if (m_error == 0)
                m_error = m_fd < 0 ? EBADF : errno;
            return false;
        }
        return true;
    }
    // The errno of the first open, write, flush or close that failed; 0 while none did.
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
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

// A name for UnzipChecked: a plain relative path, each component neither empty, "." nor "..".
bool IsPlainEntryName(const std::string& name)
{
    if (!IsSafeEntryName(name))
        return false;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, ".") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

FileHandle OpenTarget(int folderFd, const std::string& name, const fs::path& folder)
{
    return FileHandle(new ExtractedFile(folderFd, name), folder / name);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Why writing `what` into `folder` failed, for the user: a full disk is named, anything else is the errno's
// text.
std::string WriteProblem(int error, const std::string& what, const fs::path& folder)
{
    if (error == ENOSPC || error == EDQUOT)
    {
        const Platform::DiskSpace space = Platform::GetDiskSpace(folder.string());
        return std::string(error == EDQUOT ? "disk quota exceeded" : "disk full") + ": no space left on " +
               Platform::DescribeDisk(space, folder.string()) + " for " + what;
    }
    return "cannot write " + what + " into " + folder.string() + ": " + std::strerror(error);
}

uint64_t RoundUp(uint64_t bytes, uint64_t unit)
{
    if (unit == 0)
        return bytes;
    const uint64_t blocks = bytes / unit + (bytes % unit != 0 ? 1 : 0);
    return blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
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

    ZipExtractResult RunChecked(const fs::path& givenFolder,
                                const std::function<std::string(const fs::path&)>& accept)
    {
        ZipExtractResult result;
        boost::system::error_code ec;
        const fs::path folder = fs::absolute(givenFolder, ec);
        if (ec)
            return Failed(result, "cannot find " + givenFolder.string() + ": " + ec.message());

        // The first folder of the chain this call makes: removed again, with what is below it, on failure.
        fs::path made;
        for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
        {
            made = p;
            if (p == p.root_path())
                break;
        }
        m_folder = folder;
        fs::create_directories(folder, ec);
        if (ec)
            return Failed(result, "cannot create " + folder.string() + ": " + ec.message(), made);
        FolderDescriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folderFd.Get() < 0)
            return Failed(result, "cannot open " + folder.string() + ": " + std::strerror(errno), made);
        std::string staging = (folder / (std::string(k_stagingPrefix) + "XXXXXX")).string();
        flock(folderFd.Get(), LOCK_EX);
        RemoveStaleStaging(folderFd.Get(), folder);
        if (!mkdtemp(staging.data()))
        {
            flock(folderFd.Get(), LOCK_UN);
            return Failed(result, "cannot write into " + folder.string() + ": " + std::strerror(errno), made);
        }
        const std::string stagingName = fs::path(staging).filename().string();
        bool ok = false;
        {
            FolderDescriptor stagingFd(
                openat(folderFd.Get(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // Held until the descriptor closes: marks the hidden folder as in use.
            if (stagingFd.Get() >= 0)
                flock(stagingFd.Get(), LOCK_EX);
            flock(folderFd.Get(), LOCK_UN);
            ok = stagingFd.Get() >= 0 ? ExtractTree(m_reader.m_root, stagingFd.Get(), std::string())
                                      : Because("cannot open " + staging + ": " + std::strerror(errno));
            if (ok && accept)
            {
                const std::string refusal = accept(fs::path(staging));
                ok = refusal.empty() || Because(refusal);
            }
            if (ok && !Cancelled())
                ok = PlaceAll(stagingFd.Get(), folderFd.Get(), result.placed);
        }
        if (ok && !Cancelled())
        {
            fsync(folderFd.Get());
            if (unlinkat(folderFd.Get(), stagingName.c_str(), AT_REMOVEDIR) != 0)
                TS_PRINT_LOCATED(1, "Cannot remove %s: %s", staging.c_str(), std::strerror(errno));
            result.status = ZipExtractResult::Status::Done;
            return result;
        }
        result.placed.clear();
        fs::remove_all(fs::path(staging), ec);
        if (Cancelled())
        {
            RemoveMade(made);
            result.status = ZipExtractResult::Status::Cancelled;
            result.message = "cancelled";
            return result;
        }
        return Failed(result, m_why.empty() ? "the extraction failed" : m_why, made);
    }

private:
    // Removes the hidden folders that extractions killed before they finished left in the folder: those
    // whose lock no live extraction holds.
    static void RemoveStaleStaging(int folderFd, const fs::path& folder)
    {
        boost::system::error_code ec;
        std::vector<std::string> stale;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        {
            const std::string name = it->path().filename().string();
            if (name.rfind(k_stagingPrefix, 0) != 0)
                continue;
            FolderDescriptor fd(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.Get() >= 0 && flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
                stale.push_back(name);
        }
        for (const std::string& name : stale)
        {
            Print(0, "Removing %s, left by an extraction that did not finish", (folder / name).string().c_str());
            fs::remove_all(folder / name, ec);
            if (ec)
                TS_PRINT_LOCATED(1, "Cannot remove %s: %s", (folder / name).string().c_str(), ec.message().c_str());
        }
    }


    ZipExtractResult& Failed(ZipExtractResult& result, const std::string& why, const fs::path& made = fs::path())
    {
        TS_PRINT_LOCATED(2, "Zip file %s was not extracted into %s: %s", m_reader.m_file.GetPath().string().c_str(),
                         m_folder.string().c_str(), why.c_str());
        RemoveMade(made);
        result.status = ZipExtractResult::Status::Failed;
        result.message = why;
        return result;
    }

    // Removes the folders from m_folder up to `made`, each only when it is empty.
    void RemoveMade(const fs::path& made)
    {
        if (made.empty())
            return;
        boost::system::error_code ec;
        for (fs::path p = m_folder; !p.empty(); p = p.parent_path())
        {
            if (!fs::remove(p, ec) || ec || p == made)
                break;
        }
    }

    // Writes the tree below `folderFd`; false with m_why at the first failure, or when cancelled.
    bool ExtractTree(const ZipReader::Directory& directory, int folderFd, const std::string& relative)
    {
        for (const auto& [name, id] : directory.m_files)
        {
            if (Cancelled() || !ExtractFile(id, folderFd, name, relative + name))
                return false;
        }
        for (const auto& [name, child] : directory.m_subdirectories)
        {
            if (Cancelled())
                return false;
            const std::string path = relative + name;
            if (mkdirat(folderFd, name.c_str(), 0777) != 0)
                return Because(WriteProblem(errno, "the folder " + path, m_folder));
            FolderDescriptor childFd(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (childFd.Get() < 0)
                return Because(WriteProblem(errno, "the folder " + path, m_folder));
            if (!ExtractTree(child, childFd.Get(), path + "/"))
                return false;
            if (fsync(childFd.Get()) != 0)
                return Because(WriteProblem(errno, "the folder " + path, m_folder));
        }
        return true;
    }

    bool ExtractFile(int id, int folderFd, const std::string& name, const std::string& path)
    {
        auto* file = new ExtractedFile(folderFd, name, true);
        FileHandle out(file, m_folder / path);
        if (!file->Valid())
            return Because(WriteProblem(file->Error(), path, m_folder));
        const ZipFileEntry* found = m_reader.Entry(id);
        if (!found)
            return Because("entry " + Quoted(m_reader.m_entries[static_cast<size_t>(id)].filename) +
                           " is damaged: its local header is missing or names another entry");
        const ZipFileEntry& entry = *found;
        const uint16_t method = entry.header.CompressionMethod;
        bool written = false;
        if (method == k_methodStored || method == k_methodDeflate)
            written = UnzipEntryTo(id, out);
        else
        {
            // Decoded whole in memory, checked against its size and CRC by OpenFileByID.
            const FileHandle decoded = m_reader.OpenFileByID(id);
            if (!decoded.Valid())
                return Because("entry " + Quoted(entry.filename) +
                               " is damaged: it cannot be decoded or fails its CRC check");
            written = decoded.GetSize() == 0 || out.Write(decoded.GetPointerConst(), decoded.GetSize());
            uint64_t storedSize = 0, size = 0;
            if (written && m_reader.GetFileSizes(id, storedSize, size))
                written = AfterChunk(static_cast<size_t>(storedSize));
        }
        written = written && file->Sync();
        // Closed through the file itself: the handle's last share deletes it.
        const bool closed = file->Close();
        const int error = file->Error();
        out.Close();
        if (written && closed)
            return true;
        if (Cancelled())
            return false;
        if (error != 0)
            return Because(WriteProblem(error, path, m_folder));
        return Because("entry " + Quoted(entry.filename) + " could not be extracted");
    }

    // Moves every top-level name from the hidden folder into the folder, never over anything there; on a
    // failure moves back what was moved.
    bool PlaceAll(int stagingFd, int folderFd, std::vector<std::string>& placed)
    {
        std::vector<std::string> names;
        for (const auto& [name, id] : m_reader.m_root.m_files)
            names.push_back(name);
        for (const auto& [name, child] : m_reader.m_root.m_subdirectories)
            names.push_back(name);
        for (const std::string& name : names)
        {
            int moved = renameat2(stagingFd, name.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE);
            if (moved != 0 && errno == EINVAL)
            {
                // A file system that cannot refuse to replace: look first (a narrow window remains).
                struct stat info{};
                if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                    errno = EEXIST;
                else
                    moved = renameat(stagingFd, name.c_str(), folderFd, name.c_str());
            }
            if (moved == 0)
            {
                placed.push_back(name);
                continue;
            }
            const int error = errno;
            for (auto back = placed.rbegin(); back != placed.rend(); ++back)
                renameat(folderFd, back->c_str(), stagingFd, back->c_str());
            placed.clear();
            if (error == EEXIST || error == ENOTEMPTY)
                return Because(m_folder.string() + " now holds " + name +
                               ", made while the archive was being extracted; nothing was placed beside it");
            return Because("cannot move " + name + " into " + m_folder.string() + ": " + std::strerror(error));
        }
        return true;
    }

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
        const ZipFileEntry* found = m_reader.Entry(id);
        if (!found)
            return false;
        const ZipFileEntry& entry = *found;
        const uint16_t method = entry.header.CompressionMethod;
        if (method != k_methodStored && method != k_methodDeflate)
        {
            TS_PRINT_LOCATED(2, "LZ4 Compression not supported for reads directly to disk");
            return false;
        }

        std::lock_guard<std::mutex> lock(m_reader.m_mutex);
        uint64_t storedSize = 0;
        uint64_t uncompressedSize = 0;
        std::string why;
        if (!m_reader.ReadEntrySizes(entry, storedSize, uncompressedSize, &why))
            return Because(why);
        uint64_t state[2] = {0, 0};
        const bool enciphered = (entry.header.GeneralBitFlag & k_flagEnciphered) != 0;
        if (enciphered)
            StreamCipher::SeedFromKey(state, m_reader.m_password.c_str());

        std::unique_ptr<char[]> input(new (std::nothrow) char[k_chunkSize]);
        std::unique_ptr<char[]> output(method == k_methodDeflate ? new (std::nothrow) char[k_chunkSize] : nullptr);
        if (!input || (method == k_methodDeflate && !output))
            return Because("out of memory");

        z_stream inflater{};
        bool inflaterReady = false;
        if (method == k_methodDeflate)
        {
            const int code = inflateInit2(&inflater, k_deflateWindowBits);
            if (code != Z_OK)
            {
                TS_PRINT_LOCATED(2, "Inflate init failed iwht code: %d", code);
                return Because("the decoder cannot start (zlib code " + std::to_string(code) + ")");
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
                return Because("entry " + Quoted(entry.filename) + " is cut short: the archive ends inside it");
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
            return Because("entry " + Quoted(entry.filename) + " is damaged: it holds " +
                           (streamEnded ? std::to_string(produced) + " bytes" : "a cut-off stream") + ", not the " +
                           std::to_string(uncompressedSize) + " bytes it declares");
        }
        if (crc != entry.header.CRC32)
        {
            TS_PRINT_LOCATED(2, "Zip file %s entry %s fails its CRC check.", archive.c_str(), entry.filename.c_str());
            return Because("entry " + Quoted(entry.filename) + " is damaged: it fails its CRC check");
        }
        return true;
    }

    // Records the first reason of a failure; always false.
    bool Because(const std::string& why)
    {
        if (m_why.empty())
            m_why = why;
        return false;
    }

    // Inflates one chunk, writing every full or final output buffer to `out`.
    bool Inflate(z_stream& inflater, char* input, size_t count, char* output, FileHandle& out, uint32_t& crc,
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
                return Because("entry " + Quoted(name) + " is damaged: its compressed data cannot be decoded");
            }
            const size_t made = k_chunkSize - inflater.avail_out;
            produced += made;
            // More output than declared is a damaged or hostile stream; stop before it fills the disk.
            if (produced > uncompressedSize)
            {
                TS_PRINT_LOCATED(2, "Error decompressing %s", name.c_str());
                return Because("entry " + Quoted(name) + " is damaged: it holds more than the " +
                               std::to_string(uncompressedSize) + " bytes it declares");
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
    // Why the checked extraction failed (the first reason met), and the folder it extracts into.
    std::string m_why;
    fs::path m_folder;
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

std::string ZipReader::CheckBeforeUnzip(const fs::path& folder) const
{
    const std::string archive = m_file.GetPath().string();
    if (!m_valid)
        return archive + " is not a zip archive, or its directory is damaged";

    // Names: every entry reachable in the tree under a plain name, once.
    if (!m_unplacedDirectories.empty())
        return "unsafe entry name " + Quoted(m_unplacedDirectories.front() + "/") + " in " + archive;
    std::vector<int> placed(m_entries.size(), 0);
    std::string problem;
    std::function<void(const Directory&)> walk = [&](const Directory& directory)
    {
        for (const auto& [name, id] : directory.m_files)
        {
            if (id >= 0 && static_cast<size_t>(id) < placed.size())
                ++placed[static_cast<size_t>(id)];
            if (problem.empty() && directory.m_subdirectories.count(name))
                problem = "entry name " + Quoted(m_entries[static_cast<size_t>(id)].filename) +
                          " is both a file and a folder in " + archive;
        }
        for (const auto& [name, child] : directory.m_subdirectories)
        {
            if (problem.empty() && !IsSafeComponent(name))
                problem = "unsafe entry name " + Quoted(name + "/") + " in " + archive;
            walk(child);
        }
    };
    walk(m_root);
    for (size_t id = 0; id < m_entries.size(); ++id)
    {
        const std::string& name = m_entries[id].filename;
        if (!IsPlainEntryName(name))
            return "unsafe entry name " + Quoted(name) + " in " + archive;
        if (placed[id] == 0)
            return "duplicate entry name " + Quoted(name) + " in " + archive;
    }
    if (!problem.empty())
        return problem;

    // Entries: a method this reader decodes, sizes the data can hold, and the room they need.
    const Platform::DiskSpace space = Platform::GetDiskSpace(folder.string());
    uint64_t needed = 0;
    {
        // Every local header read first (Entry takes the lock itself).
        for (size_t id = 0; id < m_entries.size(); ++id)
            if (!Entry(static_cast<int>(id)))
                return "entry " + Quoted(m_entries[id].filename) + " of " + archive +
                       " is damaged: its local header is missing or names another entry";
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const ZipFileEntry& entry : m_entries)
        {
            const uint16_t method = entry.header.CompressionMethod;
            if (method != k_methodStored && method != k_methodDeflate && method != k_methodLZ4)
                return "entry " + Quoted(entry.filename) + " of " + archive + " uses compression method " +
                       std::to_string(method) + ", which this engine does not read";
            uint64_t storedSize = 0;
            uint64_t size = 0;
            std::string why;
            if (!ReadEntrySizes(entry, storedSize, size, &why))
                return why + " (in " + archive + ")";
            needed += std::min(RoundUp(size, space.blockSize), UINT64_MAX - needed);
        }
    }

    // The folder: none of the archive's top-level names may be there already, not even as a dangling link.
    std::vector<std::string> present;
    boost::system::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec)))
    {
        const auto look = [&](const std::string& name)
        {
            struct stat info{};
            if (::lstat((folder / name).c_str(), &info) == 0)
                present.push_back(name);
            else if (errno != ENOENT && problem.empty())
                problem = "cannot look into " + folder.string() + ": " + std::strerror(errno);
        };
        for (const auto& [name, id] : m_root.m_files)
            look(name);
        for (const auto& [name, child] : m_root.m_subdirectories)
            look(name);
    }
    if (!problem.empty())
        return problem;
    if (!present.empty())
    {
        std::string list;
        for (const std::string& name : present)
            list += (list.empty() ? "" : ", ") + name;
        return folder.string() + " already holds " + list + "; nothing was replaced";
    }
    if (space.known && needed > space.freeBytes)
        return "not enough space: the archive needs " + Platform::FormatBytes(needed) + ", " +
               Platform::DescribeDisk(space, folder.string()) + " has " + Platform::FormatBytes(space.freeBytes) +
               " free";
    return std::string();
}

ZipExtractResult ZipReader::UnzipChecked(const fs::path& folder, std::function<void(float)> progress, bool* cancel,
                                         const std::function<std::string(const fs::path&)>& accept)
{
    ZipExtractResult result;
    result.message = CheckBeforeUnzip(folder);
    if (!result.message.empty())
    {
        TS_PRINT_LOCATED(2, "Zip file %s was not extracted into %s: %s", m_file.GetPath().string().c_str(),
                         folder.string().c_str(), result.message.c_str());
        return result;
    }
    m_progress = std::move(progress);
    m_bytesProcessed = 0;
    struct ClearProgress
    {
        std::function<void(float)>& progress;
        ~ClearProgress() { progress = nullptr; }
    } clear{m_progress};
    return ZipExtraction(*this, cancel).RunChecked(folder, accept);
}

} // namespace QV
