/*
 * Reads a ZIP archive through a file handle: it finds the end record, walks the central directory,
 * builds a folder tree with numeric file IDs, and hands entries out as whole files in memory or in
 * chunks. Listing happens in the constructor; local headers are parsed there or, when deferred, on
 * the first call of Entry() for an ID. Archive bytes come through ReadAt(), which shares a read
 * window and the handle's file position, so m_mutex must be held around it. That mutex is not
 * recursive, so Entry() has to return before a caller takes the lock. Sizes pass through
 * ReadEntrySizes() before memory is allocated for them, and content is handed over as good only
 * after its CRC matches.
 */
#include "Framework/QVZipReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include <lz4.h>
#include <zlib.h>

#include "Framework/QVAssert.h"
#include "Framework/QVString.h"
#include "Framework/StreamCipher.h"

namespace QV
{
using namespace ZipFormat;

// Pass 0 to start a checksum, or an earlier result to continue it over further bytes. crc32_z
// takes a size_t length, so content over 4 GiB needs no splitting here, unlike the crc32 call in
// ReadFileInChunks.
uint32_t ZipFormat::Crc32(uint32_t crc, const char* data, size_t size)
{
    return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

namespace
{
// A path cut into its parts. The two flags keep what the component list loses: "/a", "a" and "a/"
// all give the single component "a", yet only the middle one can name a file in the archive.
struct SplitPath
{
    std::vector<std::string> components; // non-empty components, in order
    bool rooted = false;                 // begins with a separator: never found in an archive
    bool trailingSeparator = false;      // names a directory, never a file
};

// Both separators split, as on the platform the archives come from; runs of separators count as one.
SplitPath Split(const std::string& text)
{
    // Example: "a//b\c/" gives the components a, b and c with trailingSeparator set and rooted
    // clear. A lone "/" gives no components, is rooted, and does not count as having a trailing
    // separator.
    SplitPath result;
    std::string current;
    for (const char c : text)
    {
        if (c == '/' || c == '\\')
        {
            if (!current.empty())
                result.components.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // component is collected in it.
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

constexpr size_t k_maxCommentLength = 0xFFFF;
constexpr uint16_t k_zip64FieldId = 0x0001;

// Reads from the highest byte down, so 0x34 0x12 with width 2 gives 0x1234 on a host of either
// byte order. The width may be at most 8. The cast to unsigned char keeps bytes of 0x80 and above
// from being sign-extended over the higher bits.
uint64_t LittleEndian(const char* bytes, size_t width)
{
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The data of the ZIP64 field (header id 1) among a record's extra fields, each a 2-byte id, a 2-byte length
// and that many bytes; empty when there is none or the fields run past their area.
std::string_view FindZip64Field(const std::string& extra)
{
    // The returned view points into the caller's string, which must outlive it. The first matching
    // field wins. A field that is present but has no data gives a non-null view of length 0, while
    // an absent one gives a null view; ReadDescriptor relies on that difference.
    size_t at = 0;
    while (at + 4 <= extra.size())
    {
        const uint16_t id = static_cast<uint16_t>(LittleEndian(extra.data() + at, 2));
        const size_t length = static_cast<size_t>(LittleEndian(extra.data() + at + 2, 2));
        if (at + 4 + length > extra.size())
            break;
        if (id == k_zip64FieldId)
            return std::string_view(extra.data() + at + 4, length);
        at += 4 + length;
    }
    return {};
}

// Raw inflate of `in` into exactly `outSize` bytes; zlib's counts are 32-bit, so both sides go in pieces.
bool Inflate(const char* in, uint64_t inSize, char* out, uint64_t outSize)
{
    // Zeroing the structure selects zlib's default allocators and leaves both avail counts at 0,
    // so the first round of the loop loads input and output.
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
        // Only the counts are refilled. zlib advances next_in and next_out itself, and the buffers
        // are contiguous, so the pointers are already right. For 5 GiB of output the pieces are
        // 4294967295 bytes and then 1073741825.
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
        const uInt availIn = stream.avail_in;
        const uInt availOut = stream.avail_out;
        // Z_FINISH tells zlib that no more input will follow, so it may be passed only once the
        // last piece has been handed over. With Z_FINISH, zlib can report Z_BUF_ERROR although it
        // moved data, merely because the output piece filled up; the next lines turn that back
        // into Z_OK so the loop goes on.
        result = inflate(&stream, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR with both sides unmoved: the stream wants bytes or room that will never come.
        if (result == Z_BUF_ERROR && (stream.avail_in != availIn || stream.avail_out != availOut))
            result = Z_OK;
    }
    // The stream must end exactly when the output is full. A stream that makes fewer bytes leaves
    // avail_out or outLeft above 0, and one that makes more never reaches Z_STREAM_END; both give
    // false.
    const bool complete = result == Z_STREAM_END && stream.avail_out == 0 && outLeft == 0;
    inflateEnd(&stream);
    return complete;
}

} // namespace

// A null password becomes an empty string, since std::string cannot be built from a null pointer.
// With OnFirstUse the constructor lists files from the central directory alone and leaves the
// local headers to Entry().
ZipReader::ZipReader(const FileHandle& file, const char* password, LocalHeaders localHeaders)
    : m_file(file)
    , m_password(password ? password : "")
    , m_deferHeaders(localHeaders == LocalHeaders::OnFirstUse)
{
    // The helpers called below use ReadAt() and expect the lock to be held, so none of them may
    // take it again.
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
    // The archive must begin with a local header. Data placed before the first entry, or an
    // archive that holds nothing but an end record, leaves the reader without m_valid being set.
    if (sig != LOCAL_HEADER)
        return;
    // Set before the directory is read, because the code from here on only clears it. Set
    // afterwards, it would hide the damage found while listing.
    m_valid = true;
    ReadEndOfCentralDirectory();
}

ZipReader::~ZipReader() = default;

// Serves a read from the directory copy, from the small window, or straight from the file, in that
// order. The caller must hold m_mutex: the method is const, yet it changes the window and moves
// the file position. It delivers the full count or returns false.
bool ZipReader::ReadAt(uint64_t offset, char* buffer, size_t count) const
{
    // Written as a subtraction so that a huge offset taken from a damaged header cannot wrap
    // offset + count round to a small number and pass. The sums further down rely on this check.
    if (offset > m_archiveSize || count > m_archiveSize - offset)
        return false;
    if (count == 0)
        return true;
    // While the directory copy is empty this test cannot hold, because count is above 0 here.
    if (offset >= m_directoryStart && offset + count <= m_directoryStart + m_directory.size())
    {
        std::memcpy(buffer, m_directory.data() + (offset - m_directoryStart), count);
        return true;
    }
    constexpr size_t k_windowBytes = 8192;
    // Reads above 4096 bytes skip the window, since they would gain little from it and would throw
    // away the small neighbouring reads it serves.
    if (count > k_windowBytes / 2)
        return ReadFromFile(offset, buffer, count);
    if (offset < m_windowStart || offset + count > m_windowStart + m_window.size())
    {
        // The window starts at the requested offset and is cut at the archive's end: in an archive
        // of 10000 bytes a miss at 9000 loads 1000 bytes. It still covers the request, as count is
        // at most 4096 and was checked against the bytes that remain.
        m_window.resize(static_cast<size_t>(std::min<uint64_t>(k_windowBytes, m_archiveSize - offset)));
        m_windowStart = offset;
        if (!ReadFromFile(offset, m_window.data(), m_window.size()))
        {
            // A failed read leaves unknown bytes in the window. Emptying it makes the next small
            // read load again instead of copying them.
            m_window.clear();
            return false;
        }
    }
    std::memcpy(buffer, m_window.data() + (offset - m_windowStart), count);
    return true;
}

// Moves the handle's shared position, so the seek and the read must happen under one hold of
// m_mutex. A short read counts as a failure.
bool ZipReader::ReadFromFile(uint64_t offset, char* buffer, size_t count) const
{
    m_file.Seek(static_cast<size_t>(offset));
    size_t delivered = 0;
    return m_file.Read(buffer, count, &delivered) && delivered == count;
}

// The end record nearest the archive's end whose comment runs exactly to that end (a comment may hold the
// signature's bytes too, so the length must fit).
bool ZipReader::FindEndRecord(ZIPEndOfCD& end, uint64_t& endPosition) const
{
    if (m_archiveSize < k_endSize)
        return false;
    // The record is followed only by its comment, of at most 65,535 bytes.
    const uint64_t span = std::min<uint64_t>(m_archiveSize, k_endSize + k_maxCommentLength);
    std::string tail(static_cast<size_t>(span), '\0');
    if (!ReadAt(m_archiveSize - span, tail.data(), tail.size()))
        return false;
    // Tests the last possible place first and moves back. The first value of `at` is tail.size() -
    // k_endSize, where a record without a comment sits; the decrement inside the condition lets
    // index 0 be tested without the unsigned counter wrapping.
    for (size_t at = tail.size() - k_endSize + 1; at-- > 0;)
    {
        if (LittleEndian(tail.data() + at, 4) != END_OF_CENTRAL_DIRECTORY_SIGN)
            continue;
        ZIPEndOfCD candidate;
        Decode(tail.data() + at, candidate);
        if (at + k_endSize + candidate.FileCommentLength == tail.size())
        {
            end = candidate;
            // Turns the index in the tail into an archive offset. With a 100000-byte archive and a
            // 65557-byte tail, index 65535 is offset 99978.
            endPosition = m_archiveSize - span + at;
            return true;
        }
    }
    return false;
}

// Settles where the directory starts and how many records it has, then reads the records one by
// one. Damage clears m_valid, but entries already listed stay listed, so a damaged archive can
// still be used in part.
void ZipReader::ReadEndOfCentralDirectory()
{
    const std::string archive = m_file.GetPath().string();
    ZIPEndOfCD end;
    uint64_t endPosition = 0;
    if (!FindEndRecord(end, endPosition))
    {
        TS_PRINT_LOCATED(2, "Zip file %s missing end of central directory sign.", archive.c_str());
        m_valid = false;
        return;
    }

    // Both fields are unsigned: other tools write up to 65,535 entries and 4 GiB offsets without ZIP64
    // records. Either field at its largest value may stand for "see the ZIP64 records".
    uint64_t start = end.OffsetOfStartCD;
    uint64_t count = end.TotalNbRecords;
    // The locator lies directly before the end record, and the position check keeps the
    // subtraction below from wrapping. If the locator or the ZIP64 record is missing or has the
    // wrong signature, the values of the plain end record stand, which suits an archive with
    // exactly 65535 entries and no ZIP64 records.
    if ((end.OffsetOfStartCD == k_zip64Marker || end.TotalNbRecords == 0xFFFF) &&
        endPosition >= k_zip64LocatorSize)
    {
        // One buffer serves both the locator and the ZIP64 end record, so it must be as large as
        // the larger of the two. The locator is decoded before the second read overwrites it.
        char bytes[k_zip64EndSize];
        ZIP64EndOfCDLocator locator;
        if (ReadAt(endPosition - k_zip64LocatorSize, bytes, k_zip64LocatorSize))
        {
            Decode(bytes, locator);
            ZIP64EndOfCD end64;
            if (locator.Sig == END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN &&
                ReadAt(locator.OffsetOfEndCD, bytes, k_zip64EndSize))
            {
                Decode(bytes, end64);
                if (end64.Sig == END_OF_CENTRAL_DIRECTORY_64_SIGN)
                {
                    start = end64.OffsetOfStartCD;
                    count = end64.TotalNbRecords;
                }
            }
        }
    }
    // An empty directory is not damage: m_valid stays true and the file count is 0.
    if (count == 0)
        return;
    if (start >= m_archiveSize)
    {
        TS_PRINT_LOCATED(2, "Zip file %s missing central directory file header.", archive.c_str());
        m_valid = false;
        return;
    }
    // Every record takes at least 46 bytes, so a larger count is a damaged end record: read what can be there.
    const uint64_t fit = (m_archiveSize - start) / k_centralHeaderSize;
    if (count > fit)
    {
        TS_PRINT_LOCATED(2, "Zip file %s declares %llu entries, more than its central directory can hold.",
                         archive.c_str(), static_cast<unsigned long long>(count));
        m_valid = false;
        count = fit;
    }
    m_entries.reserve(static_cast<size_t>(count));
    // The records lie between `start` and the end record (or the ZIP64 records before it); a directory that
    // claims to start past them is read record by record from the file.
    constexpr uint64_t k_largestDirectoryCopy = uint64_t(64) << 20;
    if (endPosition > start && endPosition - start <= k_largestDirectoryCopy)
    {
        m_directory.resize(static_cast<size_t>(endPosition - start));
        // Goes round ReadAt(), which would consult m_directory while it is being filled.
        // m_directoryStart is set only after the read succeeds, and a failed copy is emptied, so
        // ReadAt() then falls back to the window.
        if (ReadFromFile(start, m_directory.data(), m_directory.size()))
            m_directoryStart = start;
        else
            m_directory.clear();
    }
    uint64_t position = start;
    for (uint64_t i = 0; i < count; ++i)
    {
        // After an unreadable record `next` is the archive's size. The following round fails there
        // without moving forward, and that ends the loop.
        const uint64_t next = ReadCentralDirectoryRecord(position);
        // A record that could not be read whole leaves nothing further to read.
        if (next <= position || next > m_archiveSize)
            break;
        position = next;
    }
}

// Reads the record at `position`; returns the position after it (its name, extra fields and comment), or the
// archive's size when the record cannot be read.
uint64_t ZipReader::ReadCentralDirectoryRecord(uint64_t position)
{
    const std::string archive = m_file.GetPath().string();
    char bytes[k_centralHeaderSize];
    ZIPCDFileHeader header;
    // The comma expression decodes the header only after the bytes were read, and then tests its
    // signature within the same condition.
    if (!ReadAt(position, bytes, k_centralHeaderSize) ||
        (Decode(bytes, header), header.Sig != CENTRAL_DIRECTORY_FILE_HEADER))
    {
        TS_PRINT_LOCATED(2, "Zip file %s missing central directory file header.", archive.c_str());
        m_valid = false;
        return m_archiveSize;
    }
    // The three lengths are 16-bit values added to a 64-bit position, so these sums cannot wrap
    // for a position inside the archive.
    const uint64_t extraStart = position + k_centralHeaderSize + header.FilenameLength;
    const uint64_t next = extraStart + header.ExtraFieldLength + header.FileCommentLength;
    std::string extra(header.ExtraFieldLength, '\0');
    if (!ReadAt(extraStart, extra.data(), extra.size()))
    {
        TS_PRINT_LOCATED(2, "Zip file %s missing central directory file header.", archive.c_str());
        m_valid = false;
        return m_archiveSize;
    }
    // The ZIP64 field holds, in this order, the values whose 32-bit fields are marked; this engine's writer
    // (like some others) always stores all three, so a field of 24 bytes or more is read by position.
    const std::string_view field = FindZip64Field(extra);
    // With 24 bytes, a marked offset is read from bytes 16 to 23 even when neither size is marked.
    const bool allThree = field.size() >= 24;
    size_t at = 0;
    const auto take = [&](uint32_t value, size_t position) -> uint64_t
    {
        if (value != k_zip64Marker)
            return value;
        const size_t index = allThree ? position : at;
        at += 8;
        return field.size() >= 8 * (index + 1) ? LittleEndian(field.data() + 8 * index, 8) : value;
    };
    CentralSizes central;
    central.crc = header.CRC32;
    central.size = take(header.UncompressedSize, 0);
    central.storedSize = take(header.CompressedSize, 1);
    const uint64_t offset = take(header.Offset, 2);
    // The deferred way takes the name from this record and touches no local header, which saves
    // one jump through the file per entry. The other way reads the local header now and takes the
    // name from there.
    if (m_deferHeaders)
        AddEntryFromCentralRecord(position, header, offset, central);
    else
        ReadLocalHeader(offset, central);
    // Clamped so that lengths running past the end still give the caller a position inside the
    // archive.
    return std::min(next, m_archiveSize);
}

// Lists one entry from its central record alone. It keeps m_pending and m_entries in step: one
// element goes into each for a file and none for a folder, so an ID indexes both.
void ZipReader::AddEntryFromCentralRecord(uint64_t position, const ZIPCDFileHeader& header, uint64_t offset,
                                          const CentralSizes& central)
{
    const std::string archive = m_file.GetPath().string();
    // The signed cast turns lengths above 32767 negative: 40000 becomes -25536. The first test
    // then refuses them together with 0, and the second keeps the name inside the buffer.
    const int n = static_cast<int16_t>(header.FilenameLength);
    if (n <= 0 || static_cast<size_t>(n) > k_maxNameLength)
    {
        TS_PRINT_LOCATED(2, "Zip file %s has a header with filename of length %d.", archive.c_str(), n);
        m_valid = false;
        return;
    }
    char name[k_maxNameLength + 1];
    if (!ReadAt(position + k_centralHeaderSize, name, static_cast<size_t>(n)))
    {
        TS_PRINT_LOCATED(2, "Zip file %s missing central directory file header.", archive.c_str());
        m_valid = false;
        return;
    }
    name[n] = '\0';
    // The name is deciphered before it is looked at, because the trailing slash and the bytes
    // converted below mean something only in plain form.
    if (header.GeneralBitFlag & k_flagEnciphered)
        StreamCipher::CryptWithKey(name, static_cast<size_t>(n), m_password.c_str());
    // Only a trailing '/' marks a folder here. It is overwritten with a zero so that strnlen drops
    // it, and "a/" is stored as "a".
    const bool isDirectory = name[n - 1] == '/';
    if (isDirectory)
        name[n - 1] = '\0';
    // A name with a zero byte inside it is cut at that byte.
    const std::string stored(name, strnlen(name, static_cast<size_t>(n)));
    // Names without the UTF-8 flag are taken as code page 437. Stored names are therefore UTF-8 in
    // both cases, and lookups must use UTF-8 as well.
    const std::string utf8 = (header.GeneralBitFlag & k_flagUtf8Name) ? stored : Cp437ToUtf8(stored);
    if (isDirectory)
    {
        AddDirectoryEntry(utf8);
        return;
    }
    ZipFileEntry entry;
    entry.filename = utf8;
    PendingHeader pending;
    pending.localOffset = offset;
    pending.central = central;
    // Must go together with AddFileEntry(), which appends to m_entries even when it finds no place
    // for the file in the tree. Otherwise later IDs would use another entry's pending header.
    m_pending.push_back(pending);
    AddFileEntry(entry);
}

// Returns the entry with its local header parsed, or null for an unknown ID or a damaged header.
// The pointer refers into m_entries, which does not grow after the constructor. When headers are
// deferred this takes m_mutex, so it must not be called with the lock held.
const ZipFileEntry* ZipReader::Entry(int id) const
{
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
        return nullptr;
    const size_t index = static_cast<size_t>(id);
    // Without deferral the entries were completed in the constructor and are not written again, so
    // no lock is needed.
    if (!m_deferHeaders)
        return &m_entries[index];
    std::lock_guard<std::mutex> lock(m_mutex);
    PendingHeader& pending = m_pending[index];
    if (pending.state == PendingHeader::State::Pending)
    {
        ZipFileEntry read;
        bool isDirectory = false;
        // Marked as damaged before the attempt, and changed only on success. A bad header is thus
        // parsed and logged once, and later calls return null at once.
        pending.state = PendingHeader::State::Damaged;
        if (ParseLocalHeader(pending.localOffset, pending.central, read, isDirectory))
        {
            // The tree was built from the central name, so content is given out only if the local
            // header agrees on it. Both names went through the same deciphering and conversion, so
            // they can be compared as text.
            if (!isDirectory && read.filename == m_entries[index].filename)
            {
                // Everything but the name, which other threads may be reading without the lock.
                ZipFileEntry& entry = m_entries[index];
                entry.offset = read.offset;
                entry.header = read.header;
                entry.hasDescriptor = read.hasDescriptor;
                entry.descriptorAgrees = read.descriptorAgrees;
                entry.storedSize = read.storedSize;
                entry.size = read.size;
                pending.state = PendingHeader::State::Read;
            }
            else
                TS_PRINT_LOCATED(2, "Zip file %s entry %s: its local header names another entry (%s).",
                                 m_file.GetPath().string().c_str(), m_entries[index].filename.c_str(),
                                 read.filename.c_str());
        }
    }
    return pending.state == PendingHeader::State::Read ? &m_entries[index] : nullptr;
}

bool ZipReader::ReadDescriptor(const ZipFileEntry& entry, const std::string& localExtra,
                               const CentralSizes& central) const
{
    // After the data: an optional signature, the CRC, then both sizes, 8 bytes each when the local header has
    // a ZIP64 field and 4 otherwise. The central record is what the descriptor must repeat; a CRC that happens
    // to equal the signature is why both readings are tried.
    constexpr uint32_t k_descriptorSignature = 0x08074B50;
    if (entry.offset > m_archiveSize || central.storedSize > m_archiveSize - entry.offset)
        return false;
    const uint64_t at = entry.offset + central.storedSize;
    // 24 bytes is the longest form: 4 for the signature, 4 for the CRC and twice 8 for the sizes.
    // Near the archive's end fewer are available; the rest stay zero, and the length test in the
    // loop keeps them from being taken as values.
    char bytes[24] = {};
    const size_t available = static_cast<size_t>(std::min<uint64_t>(sizeof(bytes), m_archiveSize - at));
    if (!ReadAt(at, bytes, available))
        return false;
    // The null test asks whether the field exists at all; one without data still selects 8-byte
    // sizes.
    const bool wide = FindZip64Field(localExtra).data() != nullptr;
    const size_t width = wide ? 8 : 4;
    // The reading with a signature comes first. With 4-byte sizes it needs 16 bytes, and the one
    // without a signature needs 12. If the first does not match the central record, the second
    // still gets its turn.
    for (const size_t skip : {size_t(4), size_t(0)})
    {
        if (skip == 4 && LittleEndian(bytes, 4) != k_descriptorSignature)
            continue;
        if (skip + 4 + 2 * width > available)
            continue;
        const uint32_t crc = static_cast<uint32_t>(LittleEndian(bytes + skip, 4));
        const uint64_t stored = LittleEndian(bytes + skip + 4, width);
        const uint64_t size = LittleEndian(bytes + skip + 4 + width, width);
        if (crc == central.crc && stored == central.storedSize && size == central.size)
            return true;
    }
    return false;
}

// Used when headers are not deferred. A damaged header clears m_valid and adds no entry, so IDs
// number only the files that were listed; the caller goes on with the next record.
void ZipReader::ReadLocalHeader(uint64_t offset, const CentralSizes& central)
{
    ZipFileEntry entry;
    bool isDirectory = false;
    if (!ParseLocalHeader(offset, central, entry, isDirectory))
    {
        m_valid = false;
        return;
    }
    if (isDirectory)
        AddDirectoryEntry(entry.filename);
    else
        AddFileEntry(entry);
}

// Fills `entry` from the local header and reports whether it names a folder. It does not touch
// m_valid, as Entry() also calls it long after listing; the caller decides what a failure means.
// The caller holds m_mutex.
bool ZipReader::ParseLocalHeader(uint64_t offset, const CentralSizes& central, ZipFileEntry& entry,
                                 bool& isDirectory) const
{
    const std::string archive = m_file.GetPath().string();
    char bytes[k_localHeaderSize];
    ZIPFileHeader header;
    if (!ReadAt(offset, bytes, k_localHeaderSize) || (Decode(bytes, header), header.Sig != LOCAL_HEADER))
    {
        TS_PRINT_LOCATED(2, "Zip file %s missing local header.", archive.c_str());
        return false;
    }
    // The length is checked against the buffer before a byte of the name is read.
    const int n = static_cast<int16_t>(header.FilenameLength);
    if (n <= 0 || static_cast<size_t>(n) > k_maxNameLength)
    {
        TS_PRINT_LOCATED(2, "Zip file %s has a header with filename of length %d.", archive.c_str(), n);
        return false;
    }
    char name[k_maxNameLength + 1];
    if (!ReadAt(offset + k_localHeaderSize, name, static_cast<size_t>(n)))
    {
        TS_PRINT_LOCATED(2, "Zip file %s missing local header.", archive.c_str());
        return false;
    }
    name[n] = '\0';
    if (header.GeneralBitFlag & k_flagEnciphered)
        StreamCipher::CryptWithKey(name, static_cast<size_t>(n), m_password.c_str());
    isDirectory = name[n - 1] == '/';
    if (isDirectory)
        name[n - 1] = '\0';
    const std::string stored(name, strnlen(name, static_cast<size_t>(n)));
    const std::string utf8 = (header.GeneralBitFlag & k_flagUtf8Name) ? stored : Cp437ToUtf8(stored);

    // The data follow every extra field, whatever they are (the ZIP64 field of this engine's writer, or the
    // time stamps and owner ids other tools add).
    const uint64_t dataOffset = offset + k_localHeaderSize + static_cast<uint64_t>(n) + header.ExtraFieldLength;
    // Assigns the whole entry, so the descriptor fields must be filled in after this line.
    // ReadDescriptor also needs the offset set here.
    entry = ZipFileEntry{utf8, static_cast<size_t>(dataOffset), header};
    if (isDirectory)
        return true;
    // With this flag the sizes and CRC are written after the data, so the local header cannot be
    // relied on for them and the central values are used.
    if (header.GeneralBitFlag & k_flagDataDescriptor)
    {
        entry.hasDescriptor = true;
        entry.storedSize = central.storedSize;
        entry.size = central.size;
        std::string extra(header.ExtraFieldLength, '\0');
        entry.descriptorAgrees = ReadAt(offset + k_localHeaderSize + static_cast<uint64_t>(n), extra.data(),
                                        extra.size()) &&
                                 ReadDescriptor(entry, extra, central);
        // The content checks compare against header.CRC32, so the central value is put there and
        // they need no special case for descriptors.
        entry.header.CRC32 = central.crc;
        // A disagreement is only logged here and the entry stays listed. ReadEntrySizes() refuses
        // it when its sizes or content are asked for.
        if (!entry.descriptorAgrees)
            TS_PRINT_LOCATED(2, "Zip file %s entry %s: its data descriptor is missing or disagrees with the central "
                                "directory.",
                             archive.c_str(), utf8.c_str());
    }
    return true;
}

// Walks the first `count` components down from the root; a count of 0 gives the root itself.
// Passing one less than the number of components finds the folder that should hold a file.
const ZipReader::Directory* ZipReader::FindDirectory(const std::vector<std::string>& components, size_t count) const
{
    const Directory* directory = &m_root;
    for (size_t i = 0; i < count; ++i)
    {
        // The walk ends at ".", whatever follows: "a/./b" finds "a". MakeParent() has the same
        // rule, and the two must stay alike, or entries would be placed where lookups do not go.
        if (components[i] == ".")
            return directory;
        const auto found = directory->m_subdirectories.find(components[i]);
        if (found == directory->m_subdirectories.end())
            return nullptr;
        directory = &found->second;
    }
    return directory;
}

// The directory that receives a new entry of this name, made with every missing folder on the way: archives
// from other tools often hold "a/b.txt" without an entry "a/". Null for a name no lookup could reach (rooted,
// empty, or ending in the component ".", which a lookup takes as "this directory").
ZipReader::Directory* ZipReader::MakeParent(const std::vector<std::string>& components, bool rooted)
{
    if (rooted || components.empty() || components.back() == ".")
        return nullptr;
    Directory* directory = &m_root;
    for (size_t i = 0; i + 1 < components.size(); ++i)
    {
        // As in FindDirectory: a lookup stops at ".", so the entry goes where a lookup finds it.
        if (components[i] == ".")
            return directory;
        // operator[] creates the folder when it is missing. For "a/b/c.txt" the walk makes a and b
        // and returns b; the last component is left to the caller.
        directory = &directory->m_subdirectories[components[i]];
    }
    return directory;
}

// Folders get no ID and do not count as files; they exist only in the tree. A name that cannot be
// placed is kept in m_unplacedDirectories and does not make the archive invalid.
void ZipReader::AddDirectoryEntry(const std::string& name)
{
    const SplitPath path = Split(name);
    Directory* parent = MakeParent(path.components, path.rooted);
    if (!parent)
    {
        // Not an error of the reader's: an extraction names and refuses such an entry itself.
        Print(0, "Cannot add directory to zip; parent directory not found (\"%s\")", name.c_str());
        m_unplacedDirectories.push_back(name);
        return;
    }
    // A folder already implied by an earlier file keeps what it holds.
    parent->m_subdirectories.try_emplace(path.components.back());
}

void ZipReader::AddFileEntry(const ZipFileEntry& entry)
{
    // The ID is the index in m_entries, so it must be taken before the push, and entries must not
    // be removed or reordered later.
    const int id = static_cast<int>(m_entries.size());
    m_entries.push_back(entry);
    const SplitPath path = Split(entry.filename);
    Directory* parent = MakeParent(path.components, path.rooted);
    if (!parent)
    {
        // The entry stays listed (CheckBeforeUnzip refuses it by name) but no lookup reaches it.
        Print(0, "Cannot add file to zip; directory not found (\"%s\")", entry.filename.c_str());
        return;
    }
    // If two entries have the same path, the later one takes the name. The earlier stays in
    // m_entries and can be reached only by its ID.
    parent->m_files[path.components.back()] = id;
}

// Tells whether listing the archive went without damage. When headers are deferred, a bad local
// header found later by Entry() does not change this; such an entry simply fails to open.
bool ZipReader::IsValid() const
{
    return m_valid;
}

// An empty path gives the root folder. A trailing separator is accepted here, unlike in the file
// lookups. The result points into this reader's tree and is valid only as long as the reader.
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
    // A path ending in a separator or in "." names a folder, so it is no file even if a file of
    // that name exists. Refusing an empty list also keeps size() - 1 below from wrapping.
    if (split.rooted || split.trailingSeparator || split.components.empty() || split.components.back() == ".")
        return false;
    const Directory* parent = FindDirectory(split.components, split.components.size() - 1);
    return parent && parent->m_files.count(split.components.back()) != 0;
}

boost::filesystem::path ZipReader::GetFilePath() const
{
    return m_file.GetPath();
}

// Valid IDs run from 0 to one below this count. It includes files that have no place in the tree.
size_t ZipReader::GetFileCount() const
{
    return m_entries.size();
}

// Resolves the path to an ID by the same rules as FileExists() and leaves the reading to
// OpenFileByID(). A path that is not found gives an empty handle without a log line.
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
    // A null pointer is treated as an empty path, which finds no file and so gives an empty
    // handle.
    return OpenFile(boost::filesystem::path(path ? path : ""));
}

// Finds an entry's two sizes and refuses those the archive cannot back up, so that callers may
// allocate by them. The sizes come from the central record, the ZIP64 field or the plain header
// fields, depending on the entry. The caller holds m_mutex; `why` may be null.
bool ZipReader::ReadEntrySizes(const ZipFileEntry& entry, uint64_t& storedSize, uint64_t& uncompressedSize,
                               std::string* why) const
{
    const std::string archive = m_file.GetPath().string();
    const ZIPFileHeader& header = entry.header;
    // logText is used as a format string with exactly two %s, the archive and then the entry, so
    // each text passed in must fit that. It returns false so that a check can report and leave in
    // one statement.
    const auto refuse = [&](const char* logText, const std::string& reason)
    {
        TS_PRINT_LOCATED(2, logText, archive.c_str(), entry.filename.c_str());
        if (why)
            *why = "entry \"" + entry.filename + "\" " + reason;
        return false;
    };
    if (entry.hasDescriptor)
    {
        if (!entry.descriptorAgrees)
            return refuse("Zip file %s entry %s: its data descriptor is missing or disagrees with the central "
                          "directory.",
                          "is damaged: the sizes and CRC after its data disagree with the archive's directory");
        storedSize = entry.storedSize;
        uncompressedSize = entry.size;
    }
    else if (header.CompressedSize == k_zip64Marker || header.UncompressedSize == k_zip64Marker)
    {
        // The extra fields end where the data begin.
        const size_t extraLength = header.ExtraFieldLength;
        std::string extra(extraLength, '\0');
        // The comparison comes first so that the subtraction cannot wrap for an offset smaller
        // than the extra fields.
        if (entry.offset < extraLength || !ReadAt(entry.offset - extraLength, extra.data(), extraLength))
            return refuse("Zip file %s ends inside entry %s.", "is cut short: the archive ends inside it");
        // The marked values in order: the uncompressed size, then the stored size.
        const std::string_view field = FindZip64Field(extra);
        // With both sizes marked 16 bytes are needed: the uncompressed size in bytes 0 to 7 and
        // the stored size in bytes 8 to 15.
        const size_t needed = 8 * ((header.UncompressedSize == k_zip64Marker ? 1 : 0) +
                                   (header.CompressedSize == k_zip64Marker ? 1 : 0));
        if (field.size() < needed)
            return refuse("Zip file %s entry %s has sizes that its data cannot hold.",
                          "is damaged: its header lacks the sizes it points to");
        size_t at = 0;
        uncompressedSize = header.UncompressedSize;
        storedSize = header.CompressedSize;
        if (header.UncompressedSize == k_zip64Marker)
        {
            uncompressedSize = LittleEndian(field.data() + at, 8);
            at += 8;
        }
        if (header.CompressedSize == k_zip64Marker)
            storedSize = LittleEndian(field.data() + at, 8);
    }
    else
    {
        const int32_t stored = static_cast<int32_t>(header.CompressedSize);
        const int32_t size = static_cast<int32_t>(header.UncompressedSize);
        // Plain sizes of 2 GiB and more turn negative in the cast and are refused: 2147483648
        // becomes -2147483648. Sizes that large are accepted only from a ZIP64 field or a
        // descriptor entry.
        if (stored < 0 || size < 0)
            return refuse("Zip file %s entry %s has sizes that its data cannot hold.",
                          "declares " + std::to_string(header.UncompressedSize) + " bytes in " +
                              std::to_string(header.CompressedSize) +
                              " stored bytes, sizes this archive form cannot hold");
        storedSize = static_cast<uint64_t>(stored);
        uncompressedSize = static_cast<uint64_t>(size);
    }

    // Set to 0 for an offset past the end, as the unsigned difference would otherwise wrap to a
    // huge number and also appear in the message.
    const uint64_t bytesLeft = entry.offset <= m_archiveSize ? m_archiveSize - entry.offset : 0;
    if (entry.offset > m_archiveSize || storedSize > bytesLeft)
        return refuse("Zip file %s ends inside entry %s.",
                      "is cut short: it declares " + std::to_string(storedSize) + " stored bytes, the archive has " +
                          std::to_string(bytesLeft) + " after its start");
    // The largest output each codec can make of the stored bytes; a larger declared size is a damaged header.
    unsigned __int128 limit = 0;
    switch (header.CompressionMethod)
    {
    case k_methodStored: limit = storedSize; break;
    case k_methodDeflate: limit = static_cast<unsigned __int128>(storedSize) * k_maxDeflateRatio; break;
    case k_methodLZ4: limit = static_cast<unsigned __int128>(storedSize) * k_maxLZ4Ratio; break;
    // An unknown method gets a limit of 0, so only a declared size of 0 passes here.
    // OpenFileByID() turns such methods away before it asks for sizes.
    default: limit = 0; break;
    }
    // The limit alone would let a stored entry declare fewer bytes than it holds; uncompressed
    // data must match exactly.
    const bool storedMismatch = header.CompressionMethod == k_methodStored && uncompressedSize != storedSize;
    if (uncompressedSize > limit || storedMismatch || uncompressedSize > static_cast<uint64_t>(SIZE_MAX / 2))
        return refuse("Zip file %s entry %s has sizes that its data cannot hold.",
                      "declares " + std::to_string(uncompressedSize) + " bytes, more than its " +
                          std::to_string(storedSize) + " stored bytes can hold");
    return true;
}

// Reads an entry whole into memory: the sizes and compressed bytes under the lock, then
// deciphering, decoding and the CRC check outside it, so other threads can read the archive
// meanwhile. Any failure gives an empty handle. The ID is checked here first so that a bad one
// gets its own log line.
FileHandle ZipReader::OpenFileByID(int id) const
{
    const std::string archive = m_file.GetPath().string();
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
    {
        TS_PRINT_LOCATED(2, "Zip file %s has no ID %d to open.", archive.c_str(), id);
        return FileHandle();
    }
    const ZipFileEntry* found = Entry(id);
    if (!found)
        return FileHandle();
    const ZipFileEntry& entry = *found;
    const ZIPFileHeader& header = entry.header;
    const char* name = entry.filename.c_str();
    const uint16_t method = header.CompressionMethod;
    if (method != k_methodStored && method != k_methodDeflate && method != k_methodLZ4)
    {
        TS_PRINT_LOCATED(2, "file has unsupported compression method. %s", name);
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
        // Stored data are read straight into the result further down and need no second buffer. An
        // empty LZ4 entry has nothing to decode, but an empty deflate entry is still read, since
        // its stream must end properly.
        if (method != k_methodStored && !(method == k_methodLZ4 && size == 0))
        {
            stored.reset(new (std::nothrow) char[storedSize ? storedSize : 1]);
            if (!stored)
            {
                TS_PRINT_LOCATED(2, "Zip file %s entry %s: cannot allocate %llu bytes.", archive.c_str(), name,
                                 static_cast<unsigned long long>(storedSize));
                return FileHandle();
            }
            if (!ReadAt(entry.offset, stored.get(), static_cast<size_t>(storedSize)))
            {
                TS_PRINT_LOCATED(2, "Zip file %s ends inside entry %s.", archive.c_str(), name);
                return FileHandle();
            }
        }
    }

    auto* memory = new MemoryFile(nullptr, static_cast<size_t>(size));
    FileHandle result(memory, boost::filesystem::path(entry.filename));
    if (!memory->Valid())
    {
        TS_PRINT_LOCATED(2, "Zip file %s entry %s: cannot allocate %llu bytes.", archive.c_str(), name,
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
            TS_PRINT_LOCATED(2, "Zip file %s ends inside entry %s.", archive.c_str(), name);
            return FileHandle();
        }
        // Uncompressed data are deciphered in place in the result. For the two codecs below the
        // cipher lies over the compressed bytes, so it has to come off before decoding.
        if (enciphered)
            StreamCipher::CryptWithKey(out, static_cast<size_t>(size), m_password.c_str());
    }
    else if (method == k_methodDeflate)
    {
        if (enciphered)
            StreamCipher::CryptWithKey(stored.get(), static_cast<size_t>(storedSize), m_password.c_str());
        // Only a log line: Inflate() works in pieces and can go past 4 GiB, so decoding continues.
        // LZ4 below has a hard limit instead.
        if (size > 0xFFFFFFFFull)
            TS_PRINT_LOCATED(2, "Passing maximum defalte compression size while unzipping %s", name);
        if (!Inflate(stored.get(), storedSize, out, size))
        {
            TS_PRINT_LOCATED(2, "Error decompressing %s", name);
            return FileHandle();
        }
    }
    else if (size > 0)
    {
        if (enciphered)
            StreamCipher::CryptWithKey(stored.get(), static_cast<size_t>(storedSize), m_password.c_str());
        if (size > 0x7FFFFFFFull)
            TS_PRINT_LOCATED(2, "Passing maximum LZ4 compression size while unzipping %s", name);
        // The bounded decoder: it never reads past the stored bytes nor writes past the declared size.
        const bool fits = size <= static_cast<uint64_t>(INT_MAX) && storedSize <= static_cast<uint64_t>(INT_MAX);
        if (!fits || LZ4_decompress_safe(stored.get(), out, static_cast<int>(storedSize), static_cast<int>(size)) !=
                         static_cast<int>(size))
        {
            TS_PRINT_LOCATED(2, "Error decompressing %s", name);
            return FileHandle();
        }
    }

    // The checksum covers the deciphered and decoded bytes, so this one check serves the three
    // methods. A wrong password normally shows up here or as a decoding error.
    if (Crc32(0, out, static_cast<size_t>(size)) != header.CRC32)
    {
        TS_PRINT_LOCATED(2, "Zip file %s entry %s fails its CRC check.", archive.c_str(), name);
        return FileHandle();
    }
    return result;
}

bool ZipReader::GetFileSize(int id, uint64_t& size) const
{
    uint64_t storedSize = 0;
    return GetFileSizes(id, storedSize, size);
}

bool ZipReader::GetFileSizes(int id, uint64_t& storedSize, uint64_t& size) const
{
    // Entry() must come before the lock: it may take m_mutex itself, and locking a std::mutex
    // twice on one thread is not allowed.
    const ZipFileEntry* entry = Entry(id);
    if (!entry)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadEntrySizes(*entry, storedSize, size);
}

// Passes an entry's content to `sink` piece by piece without holding the whole of it. The CRC is
// known only at the end, so on false the caller must discard what the sink already received. The
// pointer given to the sink is good only during that call, as the buffer is reused. A sink that
// returns false stops the reading.
bool ZipReader::ReadFileInChunks(int id, const std::function<bool(const char* data, size_t size)>& sink,
                                 size_t chunkSize) const
{
    const std::string archive = m_file.GetPath().string();
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size() || chunkSize == 0)
    {
        TS_PRINT_LOCATED(2, "Zip file %s has no ID %d to open.", archive.c_str(), id);
        return false;
    }
    const ZipFileEntry* found = Entry(id);
    if (!found)
        return false;
    const ZipFileEntry& entry = *found;
    const ZIPFileHeader& header = entry.header;
    const char* name = entry.filename.c_str();
    const uint16_t method = header.CompressionMethod;
    // Enciphered and LZ4 entries are left to OpenFileByID(), which works on the whole entry in
    // memory.
    if ((method != k_methodStored && method != k_methodDeflate) || (header.GeneralBitFlag & k_flagEnciphered) != 0)
    {
        TS_PRINT_LOCATED(2, "Zip file %s entry %s cannot be read in chunks.", archive.c_str(), name);
        return false;
    }
    uint64_t storedSize = 0;
    uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ReadEntrySizes(entry, storedSize, size))
            return false;
    }
    // zlib's avail counts and the crc32 length are 32-bit, so one chunk must not exceed UINT_MAX,
    // or the casts below would cut it.
    chunkSize = static_cast<size_t>(std::min<uint64_t>(chunkSize, UINT_MAX));
    std::unique_ptr<char[]> in(new (std::nothrow) char[chunkSize]);
    std::unique_ptr<char[]> out(method == k_methodDeflate ? new (std::nothrow) char[chunkSize] : nullptr);
    if (!in || (method == k_methodDeflate && !out))
    {
        TS_PRINT_LOCATED(2, "Zip file %s entry %s: cannot allocate %zu bytes.", archive.c_str(), name, chunkSize);
        return false;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t storedRead = 0;
    uint64_t produced = 0;
    const auto readStored = [&](size_t& count)
    {
        count = static_cast<size_t>(std::min<uint64_t>(chunkSize, storedSize - storedRead));
        // Locked for this one read only. The sink runs without the lock, so it may use this reader
        // itself, and other threads get their turn between chunks.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ReadAt(entry.offset + storedRead, in.get(), count))
        {
            TS_PRINT_LOCATED(2, "Zip file %s ends inside entry %s.", archive.c_str(), name);
            return false;
        }
        storedRead += count;
        return true;
    };
    const auto deliver = [&](const char* data, size_t count)
    {
        produced += count;
        // Checked before the sink is called, so it never receives more than the declared size.
        // With 100 bytes declared and chunks of 64, a second full chunk would make 128 and is
        // refused whole.
        if (produced > size)
        {
            TS_PRINT_LOCATED(2, "Zip file %s entry %s holds more than it declares.", archive.c_str(), name);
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
                    TS_PRINT_LOCATED(2, "Error decompressing %s", name); // the stored bytes end before the stream does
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
                TS_PRINT_LOCATED(2, "Error decompressing %s", name);
                ok = false;
            }
            // What inflate wrote is the room offered less the room left: with a chunk of 65536 and
            // avail_out at 65000, 536 bytes go to the sink. It can be 0 when inflate only took in
            // input.
            const size_t count = chunkSize - stream.avail_out;
            if (ok && count > 0)
                ok = deliver(out.get(), count);
        }
        // Errors inside the loop leave through `ok` or break rather than return, so that zlib's
        // state is released here.
        inflateEnd(&stream);
    }
    // deliver() stops content that is too long; this also catches content that is too short. It is
    // skipped when ok is already false, so an earlier error is not reported a second time as a CRC
    // failure.
    if (ok && (produced != size || static_cast<uint32_t>(crc) != header.CRC32))
    {
        TS_PRINT_LOCATED(2, "Zip file %s entry %s fails its CRC check.", archive.c_str(), name);
        ok = false;
    }
    return ok;
}

} // namespace QV
