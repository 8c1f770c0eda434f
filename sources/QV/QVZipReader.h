#pragma once

// Reader of the framework's zip container (layout in QVZipFormat.h and doc/zip-container.md), and of the
// ordinary zip archives of other tools: extra fields of any kind, an archive comment, up to 65,535 entries
// without ZIP64 records, and files whose folders have no entries of their own (implied folders).
//
// The constructor reads the whole central directory and builds a tree of directories and files; entries are
// then opened one at a time into memory files. Every size, count and name length taken from the archive is
// checked against the bytes the archive has before anything is allocated, and every entry is checked against
// its CRC-32 when it is opened.
//
// Entry names: a name whose header has bit 11 set is UTF-8; any other name is code page 437 and is turned
// into UTF-8. Names and queries are split into components on both "/" and "\", so "a\b" and "a/b" name the
// same entry; lookups compare bytes (case-sensitive).
//
// Threads: after construction the tree and the entry list never change and are read without a lock; every
// seek and read of the archive file is made while m_mutex is held, so any thread may open entries at once.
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

#include "QV/QVFileHandle.h"
#include "QV/QVZipFormat.h"
#include "TsApi.h"

namespace QV
{

// One file entry (directories have none). Its position in ZipReader's list is its ID.
struct ZipFileEntry
{
    std::string filename;   // full name, UTF-8, deciphered
    size_t offset = 0;      // archive offset of the first data byte
    ZIPFileHeader header{}; // the local header as read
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

    // Copies the handle (the archive stays open while the reader lives) and reads the directory at once.
    explicit ZipReader(const FileHandle& file, const char* password = "");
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
    // Hands the bytes of entry `id` to `sink` in order, in chunks of at most `chunkSize` bytes, holding one
    // chunk of stored and one of decoded bytes at a time, and checks the size and CRC at the end: an entry of
    // any size is extracted in little memory. Stored and deflated entries that are not enciphered only.
    // False (logged) for a damaged or unsupported entry, or as soon as `sink` answers false.
    bool ReadFileInChunks(int id, const std::function<bool(const char* data, size_t size)>& sink,
                          size_t chunkSize = size_t(1) << 20) const;
    // Number of file entries (IDs run from 0 to this count minus 1), including entries outside the tree.
    size_t GetFileCount() const;

    // Writes every directory and file of the archive under `folder` (QV/FileSystem/QVZipExtract.cpp).
    void UnzipTo(const boost::filesystem::path& folder, std::function<void(float)> progress = {},
                 bool* cancel = nullptr);

private:
    friend class ZipExtraction;
    void ReadEndOfCentralDirectory();
    bool FindEndRecord(ZIPEndOfCD& end, uint64_t& endPosition) const;
    uint64_t ReadCentralDirectoryRecord(uint64_t position);
    void ReadLocalHeader(uint64_t offset);
    void AddDirectoryEntry(const std::string& name);
    void AddFileEntry(const ZipFileEntry& entry);

    // The entry's stored and uncompressed sizes, from its local ZIP64 field or its header, checked against
    // the bytes after its data offset and the largest ratio of its method. Reads the archive: hold m_mutex.
    // Logs and returns false for an entry that cannot be what it claims.
    bool ReadEntrySizes(const ZipFileEntry& entry, uint64_t& storedSize, uint64_t& uncompressedSize) const;
    // Reads `count` bytes at `offset` of the archive; false unless all arrived. Hold m_mutex.
    bool ReadAt(uint64_t offset, char* buffer, size_t count) const;
    // Walks the first `count` components (split on both separators); null on a miss.
    const Directory* FindDirectory(const std::vector<std::string>& components, size_t count) const;
    Directory* MakeParent(const std::vector<std::string>& components, bool rooted);

    Directory m_root;
    std::vector<ZipFileEntry> m_entries;
    FileHandle m_file;
    std::string m_password;
    mutable std::mutex m_mutex;
    bool m_valid = false;
    uint64_t m_archiveSize = 0;
    uint64_t m_bytesProcessed = 0;
    std::function<void(float)> m_progress;
};

using ZipReaderPtr = std::shared_ptr<ZipReader>;

} // namespace QV
