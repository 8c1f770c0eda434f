/*
 * Opens a zip archive, lists its files in a directory tree and unpacks single entries with a CRC
 * check. Construction runs once through the end record, the central directory and the local
 * headers, filling a vector of entries and a tree that maps names to indices in it. Lookups split
 * a path and walk that tree without a lock, since nothing here changes it afterwards. Archive
 * reads go through ReadAt, which moves the position of one shared file, so m_mutex guards them.
 * Failures come back as false, a default FileHandle or a cleared m_valid.
 */
#include "QV/QVZipReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <lz4.h>
#include <zlib.h>

#include "QV/QVAssert.h"
#include "QV/QVString.h"
#include "QV/StreamCipher.h"

// Every error is one level-2 line followed by the line that locates it in the source.
#define TS_ZIP_ERROR(...)                                                                                    \
    do                                                                                                       \
    {                                                                                                        \
        Print(2, __VA_ARGS__);                                                                               \
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                                 \
    } while (false)

namespace QV
{
using namespace ZipFormat;

namespace
{
struct SplitPath
{
    std::vector<std::string> components; // non-empty components, in order
    bool rooted = false;                 // begins with a separator: never found in an archive
    bool trailingSeparator = false;      // names a directory, never a file
};


// Both separators split, as on the platform the archives come from; runs of separators count as one.
SplitPath Split(const std::string& text)
{
    // The text "/a//b/" gives the components a and b with both flags set. A lone "/" gives no
    // components, so it counts as rooted but not as having a trailing separator.
    SplitPath result;
    std::string current;
    for (const char c : text)
    {
        if (c == '/' || c == '\\')
        {
            if (!current.empty())
                result.components.push_back(std::move(current));
            current.clear();
        }
        else
            current.push_back(c);
    }
    if (!current.empty())
        result.components.push_back(std::move(current));
    result.rooted = !text.empty() && (text.front() == '/' || text.front() == '\\');
    result.trailingSeparator = !text.empty() && !result.components.empty() && (text.back() == '/' || text.back() == '\\');
    return result;
}

uint32_t Crc32(const char* data, size_t size)
{
    return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data), size));
}

// Raw inflate of `in` into exactly `outSize` bytes; zlib's counts are 32-bit, so both sides go in pieces.
bool Inflate(const char* in, uint64_t inSize, char* out, uint64_t outSize)
{
    // next_in and next_out are set once because both buffers are contiguous and inflate advances
    // them; the loop just tops up the counts. An output of 5368709120 bytes is offered first as
    // 4294967295 and then as 1073741825.
    z_stream stream{};
    if (inflateInit2(&stream, k_deflateWindowBits) != Z_OK)
        return false;
    uint64_t inLeft = inSize;
    uint64_t outLeft = outSize;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    stream.next_out = reinterpret_cast<Bytef*>(out);
    int result = Z_OK;
    while (result == Z_OK)
    {
        if (stream.avail_in == 0 && inLeft > 0)
        {
            stream.avail_in = static_cast<uInt>(std::min<uint64_t>(inLeft, UINT_MAX));
            inLeft -= stream.avail_in;
        }
        if (stream.avail_out == 0 && outLeft > 0)
        {
            stream.avail_out = static_cast<uInt>(std::min<uint64_t>(outLeft, UINT_MAX));
            outLeft -= stream.avail_out;
        }
        // Z_FINISH goes in once the last input piece has been handed over, and inflate may then
        // return Z_BUF_ERROR merely because the current output piece is full. The counts from
        // before the call tell that apart from a dead end: if either moved, the loop goes on and
        // refills.
        const uInt availIn = stream.avail_in;
        const uInt availOut = stream.avail_out;
        result = inflate(&stream, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR with both sides unmoved: the stream wants bytes or room that will never come.
        if (result == Z_BUF_ERROR && (stream.avail_in != availIn || stream.avail_out != availOut))
            result = Z_OK;
    }
    // The stream must end exactly at outSize. A shorter stream leaves output room, a longer one
    // never reaches Z_STREAM_END, and both return false. Input left over after the end of the
    // stream is not looked at.
    const bool complete = result == Z_STREAM_END && stream.avail_out == 0 && outLeft == 0;
    inflateEnd(&stream);
    return complete;
}

} // namespace

ZipReader::ZipReader(const FileHandle& file, const char* password)
    : m_file(file)
    , m_password(password ? password : "")
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_archiveSize = m_file.Valid() ? m_file.GetSize() : 0;
    if (m_archiveSize == 0)
        return;
    char signature[4];
    if (!ReadAt(0, signature, sizeof(signature)))
        return;
    uint32_t sig = 0;
    for (int i = 3; i >= 0; --i)
        sig = (sig << 8) | static_cast<unsigned char>(signature[i]);
    if (sig != LOCAL_HEADER)
        return;
    // Set before the directory is read, because the functions called from here on only ever clear
    // it. A damaged record thus leaves the reader invalid while the entries that could be read
    // remain listed.
    m_valid = true;
    ReadEndOfCentralDirectory();
}

ZipReader::~ZipReader() = default;

// The caller must hold m_mutex, since Seek and Read share one file position. The range test
// subtracts instead of adding so that a huge offset cannot wrap: in an archive of 100 bytes,
// offset 90 with count 20 fails because 20 exceeds the 10 left. A short read counts as failure
// too.
bool ZipReader::ReadAt(uint64_t offset, char* buffer, size_t count) const
{
    if (offset > m_archiveSize || count > m_archiveSize - offset)
        return false;
    m_file.Seek(static_cast<size_t>(offset));
    size_t delivered = 0;
    return m_file.Read(buffer, count, &delivered) && delivered == count;
}

void ZipReader::ReadEndOfCentralDirectory()
{
    const std::string archive = m_file.GetPath().string();
    char bytes[k_zip64EndSize];
    ZIPEndOfCD end;
    // The end record is expected in the very last k_endSize bytes; there is no backward search for
    // it. When it cannot be read, the zero signature makes the test below fail before the unset
    // FileCommentLength is looked at.
    if (m_archiveSize < k_endSize || !ReadAt(m_archiveSize - k_endSize, bytes, k_endSize))
        end.Sig = 0;
    else
        Decode(bytes, end);
    // A comment would push the record away from the end; a non-zero length here is a damaged record.
    if (end.Sig != END_OF_CENTRAL_DIRECTORY_SIGN || end.FileCommentLength != 0)
    {
        TS_ZIP_ERROR("Zip file %s missing end of central directory sign.", archive.c_str());
        m_valid = false;
        return;
    }

    // Taken as signed, an offset of 2 GiB or more turns negative and is refused by the range check
    // on start below, unless a ZIP64 record supplies a new one.
    int64_t start = static_cast<int32_t>(end.OffsetOfStartCD);
    int64_t count = static_cast<int16_t>(end.TotalNbRecords);
    // The ZIP64 locator sits directly before the end record and holds the offset of the larger
    // record. Start and count are replaced together, and only after both signatures match;
    // otherwise the 32-bit values stay and have to pass the checks below.
    if (end.OffsetOfStartCD == k_zip64Marker && m_archiveSize >= k_endSize + k_zip64LocatorSize)
    {
        ZIP64EndOfCDLocator locator;
        if (ReadAt(m_archiveSize - k_endSize - k_zip64LocatorSize, bytes, k_zip64LocatorSize))
        {
            Decode(bytes, locator);
            ZIP64EndOfCD end64;
            if (locator.Sig == END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN &&
                ReadAt(locator.OffsetOfEndCD, bytes, k_zip64EndSize))
            {
                Decode(bytes, end64);
                if (end64.Sig == END_OF_CENTRAL_DIRECTORY_64_SIGN)
                {
                    start = end64.OffsetOfStartCD > static_cast<uint64_t>(INT64_MAX)
                                ? -1
                                : static_cast<int64_t>(end64.OffsetOfStartCD);
                    count = static_cast<int32_t>(end64.TotalNbRecords & 0xFFFFFFFFu);
                }
            }
        }
    }
    if (count <= 0)
        return;
    if (start < 0 || static_cast<uint64_t>(start) >= m_archiveSize)
    {
        TS_ZIP_ERROR("Zip file %s missing central directory file header.", archive.c_str());
        m_valid = false;
        return;
    }
    // Every record takes at least 46 bytes, so a larger count is a damaged end record: read what can be there.
    const uint64_t fit = (m_archiveSize - static_cast<uint64_t>(start)) / k_centralHeaderSize;
    if (static_cast<uint64_t>(count) > fit)
    {
        TS_ZIP_ERROR("Zip file %s declares %lld entries, more than its central directory can hold.", archive.c_str(),
                     static_cast<long long>(count));
        m_valid = false;
        count = static_cast<int64_t>(fit);
    }
    // The count has been cut to what fits by now, so the memory asked for stays in proportion to
    // the archive: 1000 bytes from start to the end allow 1000 / 46 = 21 records.
    m_entries.reserve(static_cast<size_t>(count));
    uint64_t position = static_cast<uint64_t>(start);
    // ReadCentralDirectoryRecord passes the start of the next record back through the file
    // position, which Tell picks up. Demanding that the position grows keeps the loop from reading
    // the same record twice.
    for (int64_t i = 0; i < count; ++i)
    {
        m_file.Seek(static_cast<size_t>(position));
        ReadCentralDirectoryRecord();
        const size_t next = m_file.Tell();
        // A record that could not be read whole leaves nothing further to read.
        if (next <= position || next > m_archiveSize)
            break;
        position = next;
    }
}

// Reads one record at the file's position and leaves the position after it (and after its ZIP64 field).
void ZipReader::ReadCentralDirectoryRecord()
{
    const std::string archive = m_file.GetPath().string();
    const uint64_t position = m_file.Tell();
    char bytes[k_centralHeaderSize];
    if (!ReadAt(position, bytes, k_centralHeaderSize))
    {
        TS_ZIP_ERROR("Zip file %s missing central directory file header.", archive.c_str());
        m_valid = false;
        m_file.Seek(static_cast<size_t>(m_archiveSize));
        return;
    }
    ZIPCDFileHeader header;
    Decode(bytes, header);
    uint64_t next = position + k_centralHeaderSize + header.FilenameLength + header.FileCommentLength;
    int64_t offset = static_cast<int32_t>(header.Offset);
    // The marker means that the real offset is in a ZIP64 field, which is read from next and then
    // skipped as well. An offset above INT64_MAX becomes -1, so the one test for a negative offset
    // covers both widths.
    if (header.Offset == k_zip64Marker)
    {
        ZIPFileCDExtendedInformationExtraField extra;
        if (!ReadAt(next, bytes, k_centralZip64Size))
        {
            TS_ZIP_ERROR("Zip file %s missing central directory file header.", archive.c_str());
            m_valid = false;
            m_file.Seek(static_cast<size_t>(m_archiveSize));
            return;
        }
        Decode(bytes, extra);
        next += k_centralZip64Size;
        offset = extra.Offset > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(extra.Offset);
    }
    // The position is set here so that the early returns below already leave it at the next
    // record, and again at the end because ReadLocalHeader moves it. The min keeps it inside the
    // archive when damaged lengths point beyond.
    m_file.Seek(static_cast<size_t>(std::min(next, m_archiveSize)));
    if (header.Sig != CENTRAL_DIRECTORY_FILE_HEADER)
    {
        TS_ZIP_ERROR("Zip file %s missing central directory file header.", archive.c_str());
        m_valid = false;
        return;
    }
    if (offset < 0)
    {
        TS_ZIP_ERROR("Zip file %s missing local header.", archive.c_str());
        m_valid = false;
        return;
    }
    ReadLocalHeader(static_cast<uint64_t>(offset));
    m_file.Seek(static_cast<size_t>(std::min(next, m_archiveSize)));
}

// The central directory supplies just the offset; name, flags, method, sizes and CRC are taken
// from the local header found there. A failure clears m_valid and skips this one entry, and the
// caller goes on with the next record.
void ZipReader::ReadLocalHeader(uint64_t offset)
{
    const std::string archive = m_file.GetPath().string();
    char bytes[k_localHeaderSize];
    ZIPFileHeader header;
    if (!ReadAt(offset, bytes, k_localHeaderSize) || (Decode(bytes, header), header.Sig != LOCAL_HEADER))
    {
        TS_ZIP_ERROR("Zip file %s missing local header.", archive.c_str());
        m_valid = false;
        return;
    }
    // The length is checked against the buffer before a byte of the name is read.
    const int n = static_cast<int16_t>(header.FilenameLength);
    if (n <= 0 || static_cast<size_t>(n) > k_maxNameLength)
    {
        TS_ZIP_ERROR("Zip file %s has a header with filename of length %d.", archive.c_str(), n);
        m_valid = false;
        return;
    }
    char name[k_maxNameLength + 1];
    if (!ReadAt(offset + k_localHeaderSize, name, static_cast<size_t>(n)))
    {
        TS_ZIP_ERROR("Zip file %s missing local header.", archive.c_str());
        m_valid = false;
        return;
    }
    name[n] = '\0';
    // The flag covers the name as well as the data, so the name has to be deciphered before its
    // last character can be tested for '/'.
    if (header.GeneralBitFlag & k_flagEnciphered)
        StreamCipher::CryptWithKey(name, static_cast<size_t>(n), m_password.c_str());
    const bool isDirectory = name[n - 1] == '/';
    // "maps/" is cut to "maps" by putting a terminator over the slash; strnlen then finds the
    // length without running past n, and also ends the name at an earlier zero byte.
    if (isDirectory)
        name[n - 1] = '\0';
    const std::string stored(name, strnlen(name, static_cast<size_t>(n)));
    const std::string utf8 = (header.GeneralBitFlag & k_flagUtf8Name) ? stored : Cp437ToUtf8(stored);

    // With the size marker set, a ZIP64 field lies between the name and the data. The offset kept
    // in the entry points past it, and ReadEntrySizes relies on this when it steps back
    // k_localZip64Size bytes to read the real sizes.
    uint64_t dataOffset = offset + k_localHeaderSize + static_cast<uint64_t>(n);
    if (header.CompressedSize == k_zip64Marker)
        dataOffset += k_localZip64Size;
    if (isDirectory)
        AddDirectoryEntry(utf8);
    else
        AddFileEntry(ZipFileEntry{utf8, static_cast<size_t>(dataOffset), header});
}

// Walks the first count components down from the root; a count of zero gives the root itself. A
// "." ends the walk at the directory reached so far. The pointer leads into the reader's own tree,
// so it must not outlive the reader.
const ZipReader::Directory* ZipReader::FindDirectory(const std::vector<std::string>& components, size_t count) const
{
    const Directory* directory = &m_root;
    for (size_t i = 0; i < count; ++i)
    {
        if (components[i] == ".")
            return directory;
        const auto found = directory->m_subdirectories.find(components[i]);
        if (found == directory->m_subdirectories.end())
            return nullptr;
        directory = &found->second;
    }
    return directory;
}

// The directory that receives a new entry of this name; null for a name no lookup could reach (rooted, empty,
// or ending in the component ".", which a lookup takes as "this directory").
const ZipReader::Directory* ZipReader::FindParent(const std::vector<std::string>& components, bool rooted) const
{
    if (rooted || components.empty() || components.back() == ".")
        return nullptr;
    // The last component is the new entry's own name, so the walk stops one short of it: for
    // "a/b/c.txt" it returns the directory a/b.
    return FindDirectory(components, components.size() - 1);
}

// Parents are not created on demand, so an archive must list "a/" before "a/b/". An entry whose
// parent is missing is logged and dropped, and m_valid is left as it is.
void ZipReader::AddDirectoryEntry(const std::string& name)
{
    const SplitPath path = Split(name);
    const Directory* parent = FindParent(path.components, path.rooted);
    if (!parent)
    {
        TS_ZIP_ERROR("Cannot add directory to zip; parent directory not found");
        return;
    }
    // The tree is built only here, in the constructor; afterwards it is handed out read-only.
    const_cast<Directory*>(parent)->m_subdirectories[path.components.back()] = Directory{};
}

// The id is the index in m_entries and is taken before the push. The entry is kept even when its
// directory is missing: it can then be opened by id but not by path. Of two files with the same
// path, the later one wins in the tree.
void ZipReader::AddFileEntry(const ZipFileEntry& entry)
{
    const int id = static_cast<int>(m_entries.size());
    m_entries.push_back(entry);
    const SplitPath path = Split(entry.filename);
    const Directory* parent = FindParent(path.components, path.rooted);
    if (!parent)
    {
        TS_ZIP_ERROR("Cannot add file to zip; directory not found");
        return;
    }
    const_cast<Directory*>(parent)->m_files[path.components.back()] = id;
}

bool ZipReader::IsValid() const
{
    return m_valid;
}

const ZipReader::Directory* ZipReader::GetDirectory(const boost::filesystem::path& path) const
{
    const SplitPath split = Split(path.string());
    if (split.rooted)
        return nullptr;
    return FindDirectory(split.components, split.components.size());
}

bool ZipReader::DirExists(const boost::filesystem::path& path) const
{
    return GetDirectory(path) != nullptr;
}

bool ZipReader::FileExists(const boost::filesystem::path& path) const
{
    const SplitPath split = Split(path.string());
    if (split.rooted || split.trailingSeparator || split.components.empty() || split.components.back() == ".")
        return false;
    const Directory* parent = FindDirectory(split.components, split.components.size() - 1);
    return parent && parent->m_files.count(split.components.back()) != 0;
}

boost::filesystem::path ZipReader::GetFilePath() const
{
    return m_file.GetPath();
}

// Counts files only, since directories get no entry. Valid ids run from 0 to this count minus 1.
size_t ZipReader::GetFileCount() const
{
    return m_entries.size();
}

// A path that is not found yields a default FileHandle without a log line, whereas OpenFileByID
// logs its failures.
FileHandle ZipReader::OpenFile(const boost::filesystem::path& path) const
{
    const SplitPath split = Split(path.string());
    if (split.rooted || split.trailingSeparator || split.components.empty() || split.components.back() == ".")
        return FileHandle();
    const Directory* parent = FindDirectory(split.components, split.components.size() - 1);
    if (!parent)
        return FileHandle();
    const auto found = parent->m_files.find(split.components.back());
    if (found == parent->m_files.end())
        return FileHandle();
    return OpenFileByID(found->second);
}

FileHandle ZipReader::OpenFile(const char* path) const
{
    return OpenFile(boost::filesystem::path(path ? path : ""));
}

// The caller must hold m_mutex because the ZIP64 branch reads the file. Both sizes are checked
// against the archive before true is returned, so callers can allocate from them; after a false
// result the two outputs may already have been written.
bool ZipReader::ReadEntrySizes(const ZipFileEntry& entry, uint64_t& storedSize, uint64_t& uncompressedSize) const
{
    const std::string archive = m_file.GetPath().string();
    const ZIPFileHeader& header = entry.header;
    if (header.CompressedSize == k_zip64Marker)
    {
        char bytes[k_localZip64Size];
        if (entry.offset < k_localZip64Size || !ReadAt(entry.offset - k_localZip64Size, bytes, k_localZip64Size))
        {
            TS_ZIP_ERROR("Zip file %s ends inside entry %s.", archive.c_str(), entry.filename.c_str());
            return false;
        }
        ZIPFileExtendedInformationExtraField extra;
        Decode(bytes, extra);
        storedSize = extra.CompressedSize;
        uncompressedSize = extra.UncompressedSize;
    }
    else
    {
        const int32_t stored = static_cast<int32_t>(header.CompressedSize);
        const int32_t size = static_cast<int32_t>(header.UncompressedSize);
        if (stored < 0 || size < 0)
        {
            TS_ZIP_ERROR("Zip file %s entry %s has sizes that its data cannot hold.", archive.c_str(),
                         entry.filename.c_str());
            return false;
        }
        storedSize = static_cast<uint64_t>(stored);
        uncompressedSize = static_cast<uint64_t>(size);
    }

    const uint64_t bytesLeft = entry.offset <= m_archiveSize ? m_archiveSize - entry.offset : 0;
    if (entry.offset > m_archiveSize || storedSize > bytesLeft)
    {
        TS_ZIP_ERROR("Zip file %s ends inside entry %s.", archive.c_str(), entry.filename.c_str());
        return false;
    }
    // The largest output each codec can make of the stored bytes; a larger declared size is a damaged header.
    unsigned __int128 limit = 0;
    // The product is formed in 128 bits so that it cannot wrap. A method not listed gets the limit
    // 0 and passes just with a declared size of 0; OpenFileByID and ReadFileInChunks refuse such
    // entries beforehand, so this matters to GetFileSize.
    switch (header.CompressionMethod)
    {
    case k_methodStored: limit = storedSize; break;
    case k_methodDeflate: limit = static_cast<unsigned __int128>(storedSize) * k_maxDeflateRatio; break;
    case k_methodLZ4: limit = static_cast<unsigned __int128>(storedSize) * k_maxLZ4Ratio; break;
    default: limit = 0; break;
    }
    const bool storedMismatch = header.CompressionMethod == k_methodStored && uncompressedSize != storedSize;
    if (uncompressedSize > limit || storedMismatch || uncompressedSize > static_cast<uint64_t>(SIZE_MAX / 2))
    {
        TS_ZIP_ERROR("Zip file %s entry %s has sizes that its data cannot hold.", archive.c_str(),
                     entry.filename.c_str());
        return false;
    }
    return true;
}

// Unpacks the whole entry into a MemoryFile. The lock is held just while the archive is being
// read, so several threads can decipher, decompress and check their entries side by side.
FileHandle ZipReader::OpenFileByID(int id) const
{
    const std::string archive = m_file.GetPath().string();
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
    {
        TS_ZIP_ERROR("Zip file %s has no ID %d to open.", archive.c_str(), id);
        return FileHandle();
    }
    const ZipFileEntry& entry = m_entries[static_cast<size_t>(id)];
    const ZIPFileHeader& header = entry.header;
    const char* name = entry.filename.c_str();
    const uint16_t method = header.CompressionMethod;
    if (method != k_methodStored && method != k_methodDeflate && method != k_methodLZ4)
    {
        TS_ZIP_ERROR("file has unsupported compression method. %s", name);
        return FileHandle();
    }
    const bool enciphered = (header.GeneralBitFlag & k_flagEnciphered) != 0;

    uint64_t storedSize = 0;
    uint64_t size = 0;
    std::unique_ptr<char[]> stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ReadEntrySizes(entry, storedSize, size))
            return FileHandle();
        // A stored entry skips this buffer and is read straight into its final memory below. An
        // LZ4 entry of size 0 has nothing to decode, so its bytes are not read either.
        if (method != k_methodStored && !(method == k_methodLZ4 && size == 0))
        {
            stored.reset(new (std::nothrow) char[storedSize ? storedSize : 1]);
            if (!stored)
            {
                TS_ZIP_ERROR("Zip file %s entry %s: cannot allocate %llu bytes.", archive.c_str(), name,
                             static_cast<unsigned long long>(storedSize));
                return FileHandle();
            }
            if (!ReadAt(entry.offset, stored.get(), static_cast<size_t>(storedSize)))
            {
                TS_ZIP_ERROR("Zip file %s ends inside entry %s.", archive.c_str(), name);
                return FileHandle();
            }
        }
    }

    auto* memory = new MemoryFile(nullptr, static_cast<size_t>(size));
    FileHandle result(memory, boost::filesystem::path(entry.filename));
    if (!memory->Valid())
    {
        TS_ZIP_ERROR("Zip file %s entry %s: cannot allocate %llu bytes.", archive.c_str(), name,
                     static_cast<unsigned long long>(size));
        return FileHandle();
    }
    char* out = memory->GetPointer();

    if (method == k_methodStored)
    {
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            complete = ReadAt(entry.offset, out, static_cast<size_t>(size));
        }
        if (!complete)
        {
            TS_ZIP_ERROR("Zip file %s ends inside entry %s.", archive.c_str(), name);
            return FileHandle();
        }
        if (enciphered)
            StreamCipher::CryptWithKey(out, static_cast<size_t>(size), m_password.c_str());
    }
    else if (method == k_methodDeflate)
    {
        // The cipher lies over the compressed bytes, so they are deciphered in the temporary
        // buffer before inflating. A stored entry is deciphered in place in the output.
        if (enciphered)
            StreamCipher::CryptWithKey(stored.get(), static_cast<size_t>(storedSize), m_password.c_str());
        // This only logs; unpacking goes on, since Inflate feeds zlib in pieces.
        if (size > 0xFFFFFFFFull)
            TS_ZIP_ERROR("Passing maximum defalte compression size while unzipping %s", name);
        if (!Inflate(stored.get(), storedSize, out, size))
        {
            TS_ZIP_ERROR("Error decompressing %s", name);
            return FileHandle();
        }
    }
    else if (size > 0)
    {
        if (enciphered)
            StreamCipher::CryptWithKey(stored.get(), static_cast<size_t>(storedSize), m_password.c_str());
        if (size > 0x7FFFFFFFull)
            TS_ZIP_ERROR("Passing maximum LZ4 compression size while unzipping %s", name);
        // The bounded decoder: it never reads past the stored bytes nor writes past the declared size.
        const bool fits = size <= static_cast<uint64_t>(INT_MAX) && storedSize <= static_cast<uint64_t>(INT_MAX);
        // LZ4 counts in int, so above 2147483647 bytes on either side the entry fails. The decoder
        // returns the bytes it produced or a negative value, so one comparison with size catches
        // both errors and short output.
        if (!fits || LZ4_decompress_safe(stored.get(), out, static_cast<int>(storedSize), static_cast<int>(size)) !=
                         static_cast<int>(size))
        {
            TS_ZIP_ERROR("Error decompressing %s", name);
            return FileHandle();
        }
    }

    // The CRC covers the plain, unpacked bytes. For a stored entry it is the sole test of the
    // content, including the outcome of deciphering.
    if (Crc32(out, static_cast<size_t>(size)) != header.CRC32)
    {
        TS_ZIP_ERROR("Zip file %s entry %s fails its CRC check.", archive.c_str(), name);
        return FileHandle();
    }
    return result;
}

bool ZipReader::GetFileSize(int id, uint64_t& size) const
{
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
        return false;
    uint64_t storedSize = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadEntrySizes(m_entries[static_cast<size_t>(id)], storedSize, size);
}

// Passes the entry to sink piece by piece, with at most two buffers of chunkSize in memory. The
// CRC is known only at the end, so sink sees data before it is verified and has to discard it if
// the result is false. A false from sink stops the reading.
bool ZipReader::ReadFileInChunks(int id, const std::function<bool(const char* data, size_t size)>& sink,
                                 size_t chunkSize) const
{
    const std::string archive = m_file.GetPath().string();
    // A chunk size of zero is refused because the loops below could never advance.
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size() || chunkSize == 0)
    {
        TS_ZIP_ERROR("Zip file %s has no ID %d to open.", archive.c_str(), id);
        return false;
    }
    const ZipFileEntry& entry = m_entries[static_cast<size_t>(id)];
    const ZIPFileHeader& header = entry.header;
    const char* name = entry.filename.c_str();
    const uint16_t method = header.CompressionMethod;
    if ((method != k_methodStored && method != k_methodDeflate) || (header.GeneralBitFlag & k_flagEnciphered) != 0)
    {
        TS_ZIP_ERROR("Zip file %s entry %s cannot be read in chunks.", archive.c_str(), name);
        return false;
    }
    uint64_t storedSize = 0;
    uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ReadEntrySizes(entry, storedSize, size))
            return false;
    }
    chunkSize = static_cast<size_t>(std::min<uint64_t>(chunkSize, UINT_MAX));
    std::unique_ptr<char[]> in(new (std::nothrow) char[chunkSize]);
    std::unique_ptr<char[]> out(method == k_methodDeflate ? new (std::nothrow) char[chunkSize] : nullptr);
    if (!in || (method == k_methodDeflate && !out))
    {
        TS_ZIP_ERROR("Zip file %s entry %s: cannot allocate %zu bytes.", archive.c_str(), name, chunkSize);
        return false;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t storedRead = 0;
    uint64_t produced = 0;
    // The lock covers one chunk and is released before sink runs, so sink may itself use the
    // reader. Other reads in between do no harm, as ReadAt seeks anew each time. Ten stored bytes
    // with a chunk size of 4 are read as 4, 4 and 2.
    const auto readStored = [&](size_t& count)
    {
        count = static_cast<size_t>(std::min<uint64_t>(chunkSize, storedSize - storedRead));
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ReadAt(entry.offset + storedRead, in.get(), count))
        {
            TS_ZIP_ERROR("Zip file %s ends inside entry %s.", archive.c_str(), name);
            return false;
        }
        storedRead += count;
        return true;
    };
    // The total is checked before sink is called, so sink never receives more than the declared
    // size.
    const auto deliver = [&](const char* data, size_t count)
    {
        produced += count;
        if (produced > size)
        {
            TS_ZIP_ERROR("Zip file %s entry %s holds more than it declares.", archive.c_str(), name);
            return false;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(count));
        return sink(data, count);
    };

    bool ok = true;
    if (method == k_methodStored)
    {
        while (ok && storedRead < storedSize)
        {
            size_t count = 0;
            ok = readStored(count) && deliver(in.get(), count);
        }
    }
    else
    {
        z_stream stream{};
        if (inflateInit2(&stream, k_deflateWindowBits) != Z_OK)
            return false;
        int result = Z_OK;
        while (ok && result != Z_STREAM_END)
        {
            if (stream.avail_in == 0)
            {
                if (storedRead == storedSize)
                {
                    TS_ZIP_ERROR("Error decompressing %s", name); // the stored bytes end before the stream does
                    ok = false;
                    break;
                }
                size_t count = 0;
                ok = readStored(count);
                stream.next_in = reinterpret_cast<Bytef*>(in.get());
                stream.avail_in = static_cast<uInt>(count);
                if (!ok)
                    break;
            }
            stream.next_out = reinterpret_cast<Bytef*>(out.get());
            stream.avail_out = static_cast<uInt>(chunkSize);
            result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            {
                TS_ZIP_ERROR("Error decompressing %s", name);
                ok = false;
            }
            // The room left over gives the bytes written: a chunk of 4096 with 1000 left means
            // 3096 to deliver.
            const size_t count = chunkSize - stream.avail_out;
            if (ok && count > 0)
                ok = deliver(out.get(), count);
        }
        // Failures inside the loop leave through ok and break rather than return, so that the
        // inflate state is released here.
        inflateEnd(&stream);
    }
    // Output that ends short of the declared size is caught here by produced.
    if (ok && (produced != size || static_cast<uint32_t>(crc) != header.CRC32))
    {
        TS_ZIP_ERROR("Zip file %s entry %s fails its CRC check.", archive.c_str(), name);
        ok = false;
    }
    return ok;
}

} // namespace QV
