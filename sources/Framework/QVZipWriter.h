#pragma once

// Writer of the framework's zip container (layout in QVZipFormat.h and doc/zip-container.md), read back by
// QV::ZipReader.
//
// Entries are appended one by one; the central directory and the end records are written by Close(), or by
// the destructor when Close() was not called. Until then the file holds local entries only, which no reader
// accepts. Directories must be added before the entries inside them.
//
// Names are UTF-8 paths inside the archive with "/" as separator, 1 to 1,023 bytes as stored. A name whose
// every character exists in code page 437 is stored in that code page; any other is stored as UTF-8 with
// bit 11 of the general-purpose flags set.
//
// Every adding operation returns false, after logging, when nothing was added: a bad name or method, a
// source that could not be read whole, a compression error, a cancel, or a failed write. A failed write
// leaves the archive broken, and every later operation fails; an entry abandoned for any other reason leaves
// its bytes as unreferenced space and the archive stays usable.
//
// One thread uses a writer at a time, and nothing else moves the archive file's position meanwhile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Framework/QVFileHandle.h"
#include "Framework/QVZipFormat.h"
#include "TsApi.h"

namespace QV
{

class TS_API ZipWriter
{
public:
    // The handle must be positioned at the start of an empty file; nothing is written until an entry is added.
    explicit ZipWriter(const FileHandle& file, const char* password = "");
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Methods: 0 stored, 8 raw deflate, 30 one LZ4 block. The source is read whole from its position.
    bool AddFile(const char* name, FileHandle source, int method, bool encipher = false);
    bool AddFile(const std::string& name, FileHandle source, int method, bool encipher = false);
    bool AddFile(const boost::filesystem::path& name, FileHandle source, int method, bool encipher = false);
    // Methods 0 and 8 only; reads, compresses, enciphers and writes in chunks of 1 MiB. `progress` receives the
    // fraction of the source read after each chunk; a set `*cancel` abandons the entry after a chunk.
    bool AddFileInParts(const char* name, FileHandle source, int method, bool encipher = false,
                        std::function<void(float)> progress = {}, bool* cancel = nullptr);
    // `name` ends in "/" (one is appended when missing).
    bool AddDirectory(const char* name, bool encipher = false);

    // Writes the central directory and the end records and releases the file. True when every byte of the
    // archive was written; later calls return the same answer and write nothing.
    bool Close();

private:
    bool ConvertName(const std::string& utf8, std::string& stored, uint16_t& flags) const;
    bool Write(const std::string& bytes);
    void AppendCentralRecord(const ZIPFileHeader& local, uint64_t uncompressedSize, uint64_t storedSize,
                             const std::string& storedName);

    FileHandle m_file;
    uint64_t m_offset = 0;
    uint64_t m_centralDirectorySize = 0;
    std::vector<ZIPCDFileHeader> m_cdHeaders;
    std::vector<ZIPFileCDExtendedInformationExtraField> m_cdExtraFields;
    std::vector<std::string> m_names;
    std::string m_password;
    bool m_failed = false;
    bool m_closed = false;
};

} // namespace QV
