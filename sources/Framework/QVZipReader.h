#pragma once

// Reader of the framework's zip container (layout in QVZipFormat.h and doc/zip-container.md), and of the
// ordinary zip archives of other tools: extra fields of any kind, an archive comment, up to 65,535 entries
// without ZIP64 records, and files whose folders have no entries of their own (implied folders).
//
// The constructor reads the whole central directory and builds a tree of directories and files; entries are
// then opened one at a time into memory files. By default it reads every entry's local header too (its name,
// where its data start); an archive that is opened at every start for a few of its entries can leave each local
// header until the entry is first used (LocalHeaders::OnFirstUse). Every size, count and name length taken from
// the archive is checked against the bytes the archive has before anything is allocated, and every entry is
// checked against its CRC-32 when it is opened.
//
// Archives written to a pipe (`zip -`, Python's zipfile on an unseekable stream) put an entry's CRC and sizes
// in a data descriptor after its data (general-purpose bit 3) and leave them 0 in the local header: such an
// entry is read with the sizes of its central record, and the descriptor must repeat them and the CRC, else
// the entry is refused as damaged (never read as an empty file).
//
// Entry names: a name whose header has bit 11 set is UTF-8; any other name is code page 437 and is turned
// into UTF-8. Names and queries are split into components on both "/" and "\", so "a\b" and "a/b" name the
// same entry; lookups compare bytes (case-sensitive).
//
// Threads: after construction the tree and the entry list never change and are read without a lock (an entry
// left for its first use gets its local header once, under m_mutex, before anyone reads it); every seek and
// read of the archive file is made while m_mutex is held, so any thread may open entries at once.
// Other holders of the same file must not move its position meanwhile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Framework/QVFileHandle.h"
#include "Framework/QVZipFormat.h"
#include "TsApi.h"

namespace QV
{

// One file entry (directories have none). Its position in ZipReader's list is its ID.
struct ZipFileEntry
{
    std::string filename;   // full name, UTF-8, deciphered
    size_t offset = 0;      // archive offset of the first data byte
    ZIPFileHeader header{}; // the local header as read; with a data descriptor, its CRC32 is the descriptor's
    // Bit 3 of the local header: the sizes below (from the central record) are the entry's, and
    // `descriptorAgrees` says whether the descriptor after the data repeated them and the CRC.
    bool hasDescriptor = false;
    bool descriptorAgrees = false;
    uint64_t storedSize = 0;
    uint64_t size = 0;
};

// How ZipReader::UnzipChecked ended.
struct ZipExtractResult
{
    enum class Status
    {
        Done,
        Cancelled,
        Failed,
    };
    Status status = Status::Failed;
    // Why it did not complete: one sentence for the user (the archive's or the folder's problem, an errno text).
    std::string message;
    // The names that the archive placed directly in the folder (files and folders), when Done.
    std::vector<std::string> placed;
};

class TS_API ZipReader
{
public:
    struct Directory
    {
        // Keys are single path components (UTF-8), compared as bytes.
        std::map<std::string, Directory> m_subdirectories;
        std::map<std::string, int> m_files;
    };

    enum class LocalHeaders
    {
        // Every entry's local header is read with the directory; the tree holds the local headers' names, and a
        // missing or damaged one makes the archive invalid.
        AtOpening,
        // The tree is built from the central records' names alone; an entry's local header is read the first
        // time it is opened or sized. An entry whose local header is missing, damaged or names another file is
        // then refused like a damaged entry (logged), and the archive stays valid. For archives whose central
        // and local names agree, as in those this engine packs.
        OnFirstUse,
    };

    // Copies the handle (the archive stays open while the reader lives) and reads the directory at once.
    explicit ZipReader(const FileHandle& file, const char* password = "",
                       LocalHeaders localHeaders = LocalHeaders::AtOpening);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool IsValid() const;
    bool DirExists(const boost::filesystem::path& path) const;
    bool FileExists(const boost::filesystem::path& path) const;
    // The node lives as long as the reader; null when the path names no directory. The empty path is the root.
    const Directory* GetDirectory(const boost::filesystem::path& path) const;
    boost::filesystem::path GetFilePath() const;

    // The entry read into a memory file whose handle's path is the entry's name; an empty handle when the
    // path names no file entry or the entry cannot be read, decoded or fails its CRC.
    FileHandle OpenFile(const boost::filesystem::path& path) const;
    FileHandle OpenFile(const char* path) const;
    FileHandle OpenFileByID(int id) const;

    // The uncompressed size entry `id` declares, checked as OpenFileByID checks it; false for a damaged entry.
    bool GetFileSize(int id, uint64_t& size) const;
    // Its stored (compressed) size too, checked the same way.
    bool GetFileSizes(int id, uint64_t& storedSize, uint64_t& size) const;
    // Hands the bytes of entry `id` to `sink` in order, in chunks of at most `chunkSize` bytes, holding one
    // chunk of stored and one of decoded bytes at a time, and checks the size and CRC at the end: an entry of
    // any size is extracted in little memory. Stored and deflated entries that are not enciphered only.
    // False (logged) for a damaged or unsupported entry, or as soon as `sink` answers false.
    bool ReadFileInChunks(int id, const std::function<bool(const char* data, size_t size)>& sink,
                          size_t chunkSize = size_t(1) << 20) const;
    // Number of file entries (IDs run from 0 to this count minus 1), including entries outside the tree.
    size_t GetFileCount() const;

    // Writes every directory and file of the archive under `folder` (Framework/FileSystem/QVZipExtract.cpp).
    void UnzipTo(const boost::filesystem::path& folder, std::function<void(float)> progress = {},
                 bool* cancel = nullptr);

    // Why the whole archive cannot be extracted into `folder` by UnzipChecked, or "" when it can: a name that
    // is not a plain relative path, two entries of one name, a damaged or unsupported entry, sizes its data
    // cannot hold, a name the folder already holds (a link included), or less free space than it needs.
    // Reads the archive's directory and the folder, writes nothing.
    std::string CheckBeforeUnzip(const boost::filesystem::path& folder) const;
    // Extracts the whole archive into `folder`, all or nothing (Framework/FileSystem/QVZipExtract.cpp): refused as
    // CheckBeforeUnzip says; otherwise every entry is written into a fresh hidden folder inside `folder`, checked
    // against its size and CRC and flushed to disk, `accept` (when given) may refuse what was written by
    // returning why, and only then is each top-level name moved into `folder`, never over anything there. On
    // failure or cancel nothing stays behind: not the written files, not the folder if this call made it.
    using AcceptWritten = std::function<std::string(const boost::filesystem::path& written)>;
    ZipExtractResult UnzipChecked(const boost::filesystem::path& folder, std::function<void(float)> progress = {},
                                  bool* cancel = nullptr, const AcceptWritten& accept = {});

private:
    friend class ZipExtraction;
    // What the central record says of an entry; a local header with a data descriptor needs it.
    struct CentralSizes
    {
        uint32_t crc = 0;
        uint64_t storedSize = 0;
        uint64_t size = 0;
    };

    void ReadEndOfCentralDirectory();
    bool FindEndRecord(ZIPEndOfCD& end, uint64_t& endPosition) const;
    uint64_t ReadCentralDirectoryRecord(uint64_t position);
    void ReadLocalHeader(uint64_t offset, const CentralSizes& central);
    // The entry read from the local header at `offset` (name deciphered and in UTF-8, data offset, sizes of a
    // data descriptor); false (logged) when the header is missing or damaged. Reads the archive: hold m_mutex.
    bool ParseLocalHeader(uint64_t offset, const CentralSizes& central, ZipFileEntry& entry, bool& isDirectory) const;
    // An entry from a central record alone (LocalHeaders::OnFirstUse): its name from the record at `position`.
    void AddEntryFromCentralRecord(uint64_t position, const ZIPCDFileHeader& header, uint64_t offset,
                                   const CentralSizes& central);
    // Entry `id` with its local header read (read now when it was left for its first use); null for an ID out
    // of range or an entry whose local header is missing or disagrees with its central record. Takes m_mutex.
    const ZipFileEntry* Entry(int id) const;
    // Reads the data descriptor after the entry's data; true when it repeats the central record's values.
    bool ReadDescriptor(const ZipFileEntry& entry, const std::string& localExtra, const CentralSizes& central) const;
    void AddDirectoryEntry(const std::string& name);
    void AddFileEntry(const ZipFileEntry& entry);

    // The entry's stored and uncompressed sizes, from its local ZIP64 field or its header, checked against
    // the bytes after its data offset and the largest ratio of its method. Reads the archive: hold m_mutex.
    // Logs and returns false for an entry that cannot be what it claims, with the reason in `why` when given.
    bool ReadEntrySizes(const ZipFileEntry& entry, uint64_t& storedSize, uint64_t& uncompressedSize,
                        std::string* why = nullptr) const;
    // Reads `count` bytes at `offset` of the archive; false unless all arrived. Hold m_mutex. Reads inside the
    // central directory are served from its copy in memory, other small reads from a window read ahead.
    bool ReadAt(uint64_t offset, char* buffer, size_t count) const;
    // ReadAt straight from the file.
    bool ReadFromFile(uint64_t offset, char* buffer, size_t count) const;
    // Walks the first `count` components (split on both separators); null on a miss.
    const Directory* FindDirectory(const std::vector<std::string>& components, size_t count) const;
    Directory* MakeParent(const std::vector<std::string>& components, bool rooted);

    Directory m_root;
    // Filled in by Entry() where a local header is read on first use (under m_mutex, once per entry; never
    // changed afterwards).
    mutable std::vector<ZipFileEntry> m_entries;
    // LocalHeaders::OnFirstUse: per entry, where its local header is and what its central record says.
    struct PendingHeader
    {
        enum class State : uint8_t
        {
            Pending,
            Read,
            Damaged,
        };
        uint64_t localOffset = 0;
        CentralSizes central;
        State state = State::Pending;
    };
    mutable std::vector<PendingHeader> m_pending;
    // Names of directory entries that no lookup can reach (rooted, empty, ending in "."): not in the tree.
    std::vector<std::string> m_unplacedDirectories;
    FileHandle m_file;
    std::string m_password;
    bool m_deferHeaders = false;
    mutable std::mutex m_mutex;
    // Opening an archive reads every central directory record and, for each, the entry's local header in two
    // parts: the directory is read once into m_directory (from m_directoryStart), and the last small read
    // outside it brings a window of the archive (from m_windowStart) that the next part is read from. An
    // archive of a few hundred entries then opens with one read per entry instead of a seek and a read per
    // field. The window is guarded by m_mutex.
    std::vector<char> m_directory;
    uint64_t m_directoryStart = 0;
    mutable std::vector<char> m_window;
    mutable uint64_t m_windowStart = 0;
    bool m_valid = false;
    uint64_t m_archiveSize = 0;
    uint64_t m_bytesProcessed = 0;
    std::function<void(float)> m_progress;
};

using ZipReaderPtr = std::shared_ptr<ZipReader>;

} // namespace QV
