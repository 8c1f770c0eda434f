/*
 * Builds a zip archive front to back: each added entry goes to the file as a local header, a name
 * and its data, while its central record is kept in memory until Close writes the directory behind
 * the last entry. AddFile holds a whole source in memory and writes its header once;
 * AddFileInParts streams the source in chunks and goes back to fill in the header. Both, and
 * AddDirectory, pass through ConvertName, Write and AppendCentralRecord. They share m_offset, the
 * archive position of the next entry, which must match what has really been written, because the
 * recorded offsets come from it. A write error sets m_failed for good: later additions are refused
 * and Close writes no directory.
 */
#include "Framework/QVZipWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include "Framework/QVAssert.h"
#include "Framework/QVString.h"
#include "Framework/StreamCipher.h"

namespace QV
{
namespace
{
using namespace ZipFormat;

// On success the caller owes a deflateEnd; DeflateWhole makes that call itself, AddFileInParts
// leaves it to DeflateGuard.
bool InitDeflate(z_stream& stream)
{
    // Zeroing the struct leaves zlib's allocator callbacks null, which makes zlib use its own
    // defaults.
    stream = z_stream{};
    return deflateInit2(&stream, k_deflateLevel, Z_DEFLATED, k_deflateWindowBits, k_deflateMemLevel,
                        Z_DEFAULT_STRATEGY) == Z_OK;
}

// Whole-buffer raw deflate into `out` (at least deflateBound bytes); zlib's counts are 32-bit, so large
// buffers go in pieces. Returns false on a zlib error.
bool DeflateWhole(const char* in, uint64_t inSize, char* out, uint64_t outCapacity, uint64_t& outSize)
{
    // Both buffers are topped up only when zlib has used up the current piece. A source of
    // 5,000,000,000 bytes is handed over as 4,294,967,295 and then 705,032,705 bytes.
    z_stream stream;
    if (!InitDeflate(stream))
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    stream.next_out = reinterpret_cast<Bytef*>(out);
    uint64_t inLeft = inSize;
    uint64_t outLeft = outCapacity;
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
        // Z_FINISH may be passed only once the last piece has been handed over (inLeft is 0). The
        // loop goes on while zlib answers Z_OK; running out of output space gives another code, so
        // the function then returns false.
        result = deflate(&stream, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    outSize = stream.total_out;
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

// Ends the deflater on every way out of AddFileInParts. `stream` stays null until InitDeflate has
// succeeded, so deflateEnd is not called on a stream that was never set up. The guard must be
// declared after the z_stream it points to, so that it is destroyed first.
struct DeflateGuard
{
    z_stream* stream = nullptr;
    ~DeflateGuard()
    {
        if (stream)
            deflateEnd(stream);
    }
};

} // namespace

ZipWriter::ZipWriter(const FileHandle& file, const char* password)
    : m_file(file)
    , m_password(password ? password : "")
{
}

// The destructor drops Close's result, so a caller that needs to know whether the archive is
// complete has to call Close itself. A second call from here then does nothing.
ZipWriter::~ZipWriter()
{
    Close();
}

// Prefers code page 437 and falls back to UTF-8 with its flag bit when the name cannot be
// converted. `flags` goes into the entry's header, since a reader needs it to decode the name.
bool ZipWriter::ConvertName(const std::string& utf8, std::string& stored, uint16_t& flags) const
{
    flags = 0;
    if (!Utf8ToCp437(utf8, stored))
    {
        stored = utf8;
        flags = k_flagUtf8Name;
    }
    // The limit applies to the bytes as stored, not to the characters of the name. The later casts
    // of the name length to uint16_t rely on this check.
    if (stored.empty() || stored.size() > k_maxNameLength)
    {
        TS_PRINT_LOCATED(2, "Zip entry name %s must be 1 to %zu bytes long.", utf8.c_str(), k_maxNameLength);
        return false;
    }
    return true;
}

// Once one write has failed, an unknown part of the record may be in the file and m_offset can no
// longer be trusted, so the failure is kept and every later call is refused without logging again.
bool ZipWriter::Write(const std::string& bytes)
{
    if (m_failed)
        return false;
    if (!m_file.Write(bytes.data(), bytes.size()))
    {
        TS_PRINT_LOCATED(2, "Error writing zip file %s", m_file.GetPath().string().c_str());
        m_failed = true;
        return false;
    }
    return true;
}

// Must run before m_offset is advanced, because the entry's own start is taken from it: if the
// first entry takes 100 bytes in all, the second is recorded at 100. `storedName` must be the
// bytes that follow the local header, already enciphered if the entry is.
void ZipWriter::AppendCentralRecord(const ZIPFileHeader& local, uint64_t uncompressedSize, uint64_t storedSize,
                                    const std::string& storedName)
{
    ZIPCDFileHeader record;
    record.VersionMadeBy = k_version;
    record.VersionToExtract = k_version;
    record.GeneralBitFlag = local.GeneralBitFlag;
    record.CompressionMethod = local.CompressionMethod;
    record.CRC32 = local.CRC32;
    // The ZIP64 field below always carries both sizes, so both are marked; readers take its values in the
    // order of the marked fields (a directory's local header holds plain zeros).
    record.CompressedSize = k_zip64Marker;
    record.UncompressedSize = k_zip64Marker;
    record.FilenameLength = local.FilenameLength;
    record.ExtraFieldLength = static_cast<uint16_t>(k_centralZip64Size);
    record.Offset = k_zip64Marker;
    ZIPFileCDExtendedInformationExtraField extra;
    extra.UncompressedSize = uncompressedSize;
    extra.CompressedSize = storedSize;
    extra.Offset = m_offset;
    // The three lists run in parallel: index i in each belongs to the same entry, and Close relies
    // on that. The running size must count exactly what Close encodes per entry, as the end
    // records give it as the directory's length.
    m_cdHeaders.push_back(record);
    m_cdExtraFields.push_back(extra);
    m_names.push_back(storedName);
    m_centralDirectorySize += k_centralHeaderSize + storedName.size() + k_centralZip64Size;
}

bool ZipWriter::AddFile(const char* name, FileHandle source, int method, bool encipher)
{
    return AddFile(std::string(name ? name : ""), std::move(source), method, encipher);
}

bool ZipWriter::AddFile(const boost::filesystem::path& name, FileHandle source, int method, bool encipher)
{
    return AddFile(name.string(), std::move(source), method, encipher);
}

// Takes what is left of `source` from its current position. Everything that can fail before the
// first write (name, method, reading, compressing) returns false with the archive untouched, so
// other entries can still be added.
bool ZipWriter::AddFile(const std::string& name, FileHandle source, int method, bool encipher)
{
    if (m_failed || m_closed)
        return false;
    std::string storedName;
    uint16_t flags = 0;
    if (!ConvertName(name, storedName, flags))
        return false;
    const char* printName = storedName.c_str();
    if (method != k_methodStored && method != k_methodDeflate && method != k_methodLZ4)
    {
        TS_PRINT_LOCATED(2, "file has unsupported compression method. %s", printName);
        return false;
    }

    const uint64_t size = source.GetBytesLeft();
    // An empty source still gets one byte, so a null pointer can only mean that the allocation
    // failed.
    std::unique_ptr<char[]> data(new (std::nothrow) char[size ? size : 1]);
    size_t delivered = 0;
    // A source that delivers fewer bytes than it announced is refused, since `size` is what the
    // headers will declare.
    if (!data || !source.Read(data.get(), static_cast<size_t>(size), &delivered) || delivered != size)
    {
        TS_PRINT_LOCATED(2, "Error reading %s", printName);
        return false;
    }

    std::unique_ptr<char[]> compressed;
    char* storedBytes = data.get();
    uint64_t storedSize = size;
    if (method == k_methodDeflate)
    {
        if (size > 0xFFFFFFFFull)
            TS_PRINT_LOCATED(2, "Passing maximum deflate compression size while zipping %s", printName);
        const uint64_t bound = deflateBound(nullptr, static_cast<uLong>(size));
        compressed.reset(new (std::nothrow) char[bound]);
        if (!compressed || !DeflateWhole(data.get(), size, compressed.get(), bound, storedSize))
        {
            TS_PRINT_LOCATED(2, "Error compressing %s", printName);
            return false;
        }
        storedBytes = compressed.get();
    }
    else if (method == k_methodLZ4)
    {
        if (size >= 0x80000000ull)
            TS_PRINT_LOCATED(2, "Passing maximum LZ4 compression size while zipping %s", printName);
        // One LZ4 block holds at most LZ4_MAX_INPUT_SIZE bytes; a larger source cannot be an LZ4 entry.
        if (size > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE))
        {
            TS_PRINT_LOCATED(2, "Error compressing %s", printName);
            return false;
        }
        storedSize = 0;
        if (size > 0)
        {
            const int bound = LZ4_compressBound(static_cast<int>(size));
            compressed.reset(new (std::nothrow) char[static_cast<size_t>(bound)]);
            const int result = compressed ? LZ4_compress_HC(data.get(), compressed.get(), static_cast<int>(size),
                                                            bound, k_lz4Level)
                                          : 0;
            if (result <= 0)
            {
                TS_PRINT_LOCATED(2, "Error compressing %s", printName);
                return false;
            }
            storedSize = static_cast<uint64_t>(result);
        }
        // For an empty source this is null and storedSize is 0; the write further down is skipped
        // in that case.
        storedBytes = compressed.get();
    }

    ZIPFileHeader header;
    header.VersionToExtract = k_version;
    header.GeneralBitFlag = static_cast<uint16_t>(flags | (encipher ? k_flagEnciphered : 0));
    header.CompressionMethod = static_cast<uint16_t>(method);
    // The CRC covers the uncompressed, plain bytes. It has to be taken before the enciphering
    // below, which works in place: for a stored entry, storedBytes is the same buffer as `data`.
    header.CRC32 = Crc32(0, data.get(), static_cast<size_t>(size));
    // The 32-bit size fields hold only the marker, whatever the entry's size; the real values are
    // in the ZIP64 field that follows the name.
    header.CompressedSize = k_zip64Marker;
    header.UncompressedSize = k_zip64Marker;
    header.FilenameLength = static_cast<uint16_t>(storedName.size());
    header.ExtraFieldLength = static_cast<uint16_t>(k_localZip64Size);
    ZIPFileExtendedInformationExtraField extra;
    extra.UncompressedSize = size;
    extra.CompressedSize = storedSize;

    // A copy is enciphered because printName points into storedName and must stay readable for the
    // log.
    std::string nameCopy = storedName;
    if (encipher)
    {
        StreamCipher::CryptWithKey(nameCopy.data(), nameCopy.size(), m_password.c_str());
        StreamCipher::CryptWithKey(storedBytes, static_cast<size_t>(storedSize), m_password.c_str());
    }

    std::string record;
    Encode(header, record);
    record += nameCopy;
    Encode(extra, record);
    // If the record fails, Write has already logged it and set m_failed; the check inside keeps a
    // data failure from being confused with it and logged twice.
    if (!Write(record) || (storedSize > 0 && !m_file.Write(storedBytes, static_cast<size_t>(storedSize))))
    {
        if (!m_failed)
            TS_PRINT_LOCATED(2, "Error writing zip file %s", m_file.GetPath().string().c_str());
        m_failed = true;
        return false;
    }
    AppendCentralRecord(header, size, storedSize, nameCopy);
    m_offset += k_localHeaderSize + storedName.size() + k_localZip64Size + storedSize;
    return true;
}

// Writes a provisional header, streams the data, then seeks back and overwrites the header with
// the CRC and sizes, so the archive file must be seekable. Read errors, zlib errors and cancelling
// abandon just this entry and leave the writer usable; a write error ends the whole archive.
bool ZipWriter::AddFileInParts(const char* name, FileHandle source, int method, bool encipher,
                               std::function<void(float)> progress, bool* cancel)
{
    if (m_failed || m_closed)
        return false;
    std::string storedName;
    uint16_t flags = 0;
    if (!ConvertName(name ? name : "", storedName, flags))
        return false;
    const char* printName = storedName.c_str();
    if (method != k_methodStored && method != k_methodDeflate)
    {
        TS_PRINT_LOCATED(2, "file has unsupported compression method. %s", printName);
        return false;
    }

    ZIPFileHeader header;
    header.VersionToExtract = k_version;
    header.GeneralBitFlag = static_cast<uint16_t>(flags | (encipher ? k_flagEnciphered : 0));
    header.CompressionMethod = static_cast<uint16_t>(method);
    header.CompressedSize = k_zip64Marker;
    header.UncompressedSize = k_zip64Marker;
    header.FilenameLength = static_cast<uint16_t>(storedName.size());
    header.ExtraFieldLength = static_cast<uint16_t>(k_localZip64Size);
    ZIPFileExtendedInformationExtraField extra;

    // The provisional record must be as long as the final one, or the rewrite would run into the
    // data. It is, because only field values change and the name is enciphered in place at the
    // same length.
    const size_t headerPosition = m_file.Tell();
    std::string record;
    Encode(header, record);
    record += storedName;
    Encode(extra, record);
    // No abandon here: m_failed is set, so m_offset will not be used again.
    if (!Write(record))
        return false;
    uint64_t written = record.size();

    // An abandoned entry stays in the file as unreferenced bytes; counting them keeps later offsets right.
    const auto abandon = [&]() {
        m_offset += written;
        return false;
    };

    z_stream stream;
    DeflateGuard guard;
    std::unique_ptr<char[]> out;
    if (method == k_methodDeflate)
    {
        out.reset(new (std::nothrow) char[k_chunkSize]);
        if (!out || !InitDeflate(stream))
        {
            TS_PRINT_LOCATED(2, "Error compressing %s", printName);
            return abandon();
        }
        guard.stream = &stream;
    }

    const uint64_t size = source.GetBytesLeft();
    uint64_t stored = 0;
    uint64_t done = 0;
    uint32_t crc = Crc32(0, nullptr, 0);
    std::unique_ptr<char[]> in(new (std::nothrow) char[k_chunkSize]);
    if (!in)
    {
        TS_PRINT_LOCATED(2, "Error reading %s", printName);
        return abandon();
    }
    // One cipher state runs through all the data of the entry, so chunks must be enciphered in the
    // order they are written, each byte once. The name does not touch it; CryptWithKey starts from
    // the key by itself.
    uint64_t state[2];
    StreamCipher::SeedFromKey(state, m_password.c_str());
    // Enciphered deflate output is written in multiples of 8 bytes so the keystream stays on word
    // boundaries; the 0 to 7 bytes left over are held at the start of `out` for the next call.
    size_t held = 0;

    const auto writeBytes = [&](char* bytes, size_t count) {
        if (count > 0 && !m_file.Write(bytes, count))
        {
            TS_PRINT_LOCATED(2, "Error writing zip file %s", m_file.GetPath().string().c_str());
            m_failed = true;
            return false;
        }
        written += count;
        return true;
    };

    // Feeds `stream.avail_in` bytes (already set) to the deflater and writes what comes out.
    const auto deflateChunk = [&](bool last) {
        for (;;)
        {
            stream.next_out = reinterpret_cast<Bytef*>(out.get() + held);
            stream.avail_out = static_cast<uInt>(k_chunkSize - held);
            const int result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here: when the previous round filled the buffer exactly
            // and nothing is left to do, zlib reports it for a call that makes no progress.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            {
                TS_PRINT_LOCATED(2, "Error compressing %s", printName);
                return false;
            }
            const size_t produced = k_chunkSize - held - stream.avail_out;
            stored += produced;
            const size_t total = held + produced;
            const bool ended = result == Z_STREAM_END;
            // With 3 bytes held and 10 produced, total is 13: 8 are enciphered and written, and 5
            // move to the front, still plain, for the next round. At the end of the stream all 13
            // would go out.
            const size_t now = (!encipher || ended) ? total : total & ~static_cast<size_t>(7);
            if (encipher)
                StreamCipher::Crypt(out.get(), now, state);
            if (!writeBytes(out.get(), now))
                return false;
            // `stored` has already counted the held bytes when they were produced, while `written`
            // counts them when they go out; the two agree once the stream has ended.
            held = total - now;
            std::memmove(out.get(), out.get() + now, held);
            if (ended || stream.avail_out != 0)
                return true;
        }
    };

    while (done < size)
    {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(k_chunkSize, size - done));
        size_t delivered = 0;
        if (!source.Read(in.get(), count, &delivered) || delivered != count)
        {
            TS_PRINT_LOCATED(2, "Error reading %s", printName);
            return abandon();
        }
        // Has to come before the chunk is enciphered, which for stored entries happens in this
        // same buffer.
        crc = Crc32(crc, in.get(), count);
        done += count;
        const bool last = done == size;
        if (method == k_methodStored)
        {
            if (encipher)
                StreamCipher::Crypt(in.get(), count, state);
            if (!writeBytes(in.get(), count))
                return false;
            stored += count;
        }
        else
        {
            stream.next_in = reinterpret_cast<Bytef*>(in.get());
            stream.avail_in = static_cast<uInt>(count);
            // A failed write has set m_failed and ends the archive; a zlib error has not, so only
            // that entry is given up.
            if (!deflateChunk(last))
                return m_failed ? false : abandon();
        }
        // Tested after each chunk, the last one included, so a cancel that arrives late still
        // leaves the entry out of the directory.
        if (cancel && *cancel)
            return abandon();
        if (progress)
            progress(static_cast<float>(done) / static_cast<float>(size));
    }
    // The loop above never runs for an empty source, but a deflate entry still needs a finished
    // stream, so the end is produced here with no input.
    if (method == k_methodDeflate && size == 0)
    {
        stream.next_in = nullptr;
        stream.avail_in = 0;
        if (!deflateChunk(true))
            return m_failed ? false : abandon();
    }

    header.CRC32 = crc;
    extra.UncompressedSize = size;
    extra.CompressedSize = stored;
    std::string nameCopy = storedName;
    if (encipher)
        StreamCipher::CryptWithKey(nameCopy.data(), nameCopy.size(), m_password.c_str());
    record.clear();
    Encode(header, record);
    record += nameCopy;
    Encode(extra, record);
    // The position is put back even when the rewrite fails; after a success the next entry must
    // continue behind the data and not behind this header.
    const size_t end = m_file.Tell();
    m_file.Seek(headerPosition);
    const bool rewritten = Write(record);
    m_file.Seek(end);
    if (!rewritten)
        return false;

    // From here on the entry exists for readers. An abandoned entry never gets this far, so the
    // directory does not mention it.
    AppendCentralRecord(header, size, stored, nameCopy);
    m_offset += written;
    return true;
}

// The trailing slash is what marks an entry as a directory, so it is added when missing. It counts
// towards the name's length limit, and a null or empty name becomes "/".
bool ZipWriter::AddDirectory(const char* name, bool encipher)
{
    if (m_failed || m_closed)
        return false;
    std::string text = name ? name : "";
    if (text.empty() || text.back() != '/')
        text.push_back('/');
    std::string storedName;
    uint16_t flags = 0;
    if (!ConvertName(text, storedName, flags))
        return false;

    // No ZIP64 field is written here, so the offset moves on by the header and name alone, unlike
    // for files.
    ZIPFileHeader header;
    header.VersionToExtract = k_version;
    header.GeneralBitFlag = static_cast<uint16_t>(flags | (encipher ? k_flagEnciphered : 0));
    header.CompressionMethod = k_methodStored;
    header.FilenameLength = static_cast<uint16_t>(storedName.size());
    std::string nameCopy = storedName;
    if (encipher)
        StreamCipher::CryptWithKey(nameCopy.data(), nameCopy.size(), m_password.c_str());
    std::string record;
    Encode(header, record);
    record += nameCopy;
    if (!Write(record))
        return false;
    AppendCentralRecord(header, 0, 0, nameCopy);
    m_offset += record.size();
    return true;
}

// Writes the directory and the end records, then closes the file. Only the first call does any
// work; later ones repeat its result. After a failure no directory is written, but the handle is
// still closed.
bool ZipWriter::Close()
{
    if (m_closed)
        return !m_failed;
    m_closed = true;
    if (!m_failed)
    {
        std::string bytes;
        bytes.reserve(static_cast<size_t>(m_centralDirectorySize) + k_zip64EndSize + k_zip64LocatorSize + k_endSize);
        for (size_t i = 0; i < m_cdHeaders.size(); ++i)
        {
            Encode(m_cdHeaders[i], bytes);
            bytes += m_names[i];
            Encode(m_cdExtraFields[i], bytes);
        }
        const uint64_t count = m_cdHeaders.size();
        ZIP64EndOfCD end64;
        // The record's size field leaves out its 4-byte signature and its own 8 bytes, hence 12
        // less.
        end64.SizeOfEOCD = k_zip64EndSize - 12;
        end64.VersionMadeBy = k_version;
        end64.VersionToExtract = k_version;
        end64.NbRecordsOnThisDisk = count;
        end64.TotalNbRecords = count;
        end64.SizeOfCD = m_centralDirectorySize;
        end64.OffsetOfStartCD = m_offset;
        Encode(end64, bytes);
        ZIP64EndOfCDLocator locator;
        // The ZIP64 end record directly follows the directory: with entries ending at 1000 and a
        // directory of 200 bytes, it starts at 1200. This holds only because all of it is encoded
        // into one buffer in this order.
        locator.OffsetOfEndCD = m_offset + m_centralDirectorySize;
        locator.TotalNbDisks = 1;
        Encode(locator, bytes);
        ZIPEndOfCD end;
        end.NbRecordsOnThisDisk = static_cast<uint16_t>(count & 0xFFFF);
        end.TotalNbRecords = static_cast<uint16_t>(count & 0xFFFF);
        // The markers send readers to the ZIP64 end record, which holds the real size and offset.
        end.SizeOfCD = k_zip64Marker;
        end.OffsetOfStartCD = k_zip64Marker;
        Encode(end, bytes);
        // The writes so far may sit in a buffer: only the flush and the close say that they reached the file.
        if (Write(bytes) && !m_file.Flush())
        {
            TS_PRINT_LOCATED(2, "Error writing zip file %s", m_file.GetPath().string().c_str());
            m_failed = true;
        }
    }
    // Taken before the handle is closed, so that the message below does not depend on what a
    // closed handle reports.
    const std::string path = m_file.GetPath().string();
    if (!m_file.Close() && !m_failed)
    {
        TS_PRINT_LOCATED(2, "Error writing zip file %s", path.c_str());
        m_failed = true;
    }
    return !m_failed;
}

} // namespace QV
