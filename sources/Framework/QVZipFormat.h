#pragma once

// Record layout of the framework's zip container, shared by QV::ZipReader and QV::ZipWriter.
//
// An archive is: per entry its local header, name, (files only) the 20-byte local ZIP64 field and its data;
// then per entry its central record, name and 28-byte central ZIP64 field; then the ZIP64 end record, the
// ZIP64 locator and the end record, which ends the file. All numbers are little-endian. doc/zip-container.md
// has the byte tables.
//
// The records are never copied to or from the file as a block: ForEachField visits the fields in file order,
// and the codec below turns each into its little-endian bytes, so struct padding and host byte order never
// reach the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace QV
{

enum ZIP_ENUMS : uint32_t
{
    LOCAL_HEADER = 0x04034B50,
    CENTRAL_DIRECTORY_FILE_HEADER = 0x02014B50,
    END_OF_CENTRAL_DIRECTORY_64_SIGN = 0x06064B50,
    END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN = 0x07064B50,
    END_OF_CENTRAL_DIRECTORY_SIGN = 0x06054B50,
};

// Local header, 30 bytes. The date field precedes the time field; both are always 0.
struct ZIPFileHeader
{
    uint32_t Sig = LOCAL_HEADER;
    uint16_t VersionToExtract = 0;
    uint16_t GeneralBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileDate = 0;
    uint16_t LastModFileTime = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FilenameLength = 0;
    uint16_t ExtraFieldLength = 0;
};

// Local ZIP64 field, 20 bytes, after the name of every file entry.
struct ZIPFileExtendedInformationExtraField
{
    uint16_t HeaderID = 1;
    uint16_t SizeOfExtraField = 16;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
};

// Central-directory record, 46 bytes.
struct ZIPCDFileHeader
{
    uint32_t Sig = CENTRAL_DIRECTORY_FILE_HEADER;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionToExtract = 0;
    uint16_t GeneralBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileDate = 0;
    uint16_t LastModFileTime = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FilenameLength = 0;
    uint16_t ExtraFieldLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalFileAttributes = 0;
    uint32_t ExternalFileAttributes = 0;
    uint32_t Offset = 0;
};

// Central ZIP64 field, 28 bytes, after the name of every central record (directories included).
struct ZIPFileCDExtendedInformationExtraField
{
    uint16_t HeaderID = 1;
    uint16_t SizeOfExtraField = 24;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
    uint64_t Offset = 0;
};

// ZIP64 end record, 56 bytes.
struct ZIP64EndOfCD
{
    uint32_t Sig = END_OF_CENTRAL_DIRECTORY_64_SIGN;
    uint64_t SizeOfEOCD = 0;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionToExtract = 0;
    uint32_t DiskNumber = 0;
    uint32_t DiskNumberCDStart = 0;
    uint64_t NbRecordsOnThisDisk = 0;
    uint64_t TotalNbRecords = 0;
    uint64_t SizeOfCD = 0;
    uint64_t OffsetOfStartCD = 0;
};

// ZIP64 locator, 20 bytes.
struct ZIP64EndOfCDLocator
{
    uint32_t Sig = END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN;
    uint32_t DiskNumber = 0;
    uint64_t OffsetOfEndCD = 0;
    uint32_t TotalNbDisks = 0;
};

// End record, 22 bytes, the last bytes of the archive (this writer adds no archive comment; the reader accepts
// one after the record).
struct ZIPEndOfCD
{
    uint32_t Sig = END_OF_CENTRAL_DIRECTORY_SIGN;
    uint16_t DiskNumber = 0;
    uint16_t DiskNumberCDStart = 0;
    uint16_t NbRecordsOnThisDisk = 0;
    uint16_t TotalNbRecords = 0;
    uint32_t SizeOfCD = 0;
    uint32_t OffsetOfStartCD = 0;
    uint16_t FileCommentLength = 0;
};

namespace ZipFormat
{
constexpr uint16_t k_version = 62;
constexpr uint16_t k_flagEnciphered = 0x0001;
// Set by other tools when writing to a pipe: the CRC and sizes follow the data (this engine never writes it).
constexpr uint16_t k_flagDataDescriptor = 0x0008;
// Set by this engine's writer when a name has no code page 437 form and is stored as UTF-8.
constexpr uint16_t k_flagUtf8Name = 0x0800;
constexpr uint16_t k_methodStored = 0;
constexpr uint16_t k_methodDeflate = 8;
constexpr uint16_t k_methodLZ4 = 30;
// In a 32-bit size or offset field: the value is in the ZIP64 field (or, for the end record, the ZIP64 records).
constexpr uint32_t k_zip64Marker = 0xFFFFFFFF;
constexpr size_t k_maxNameLength = 1023;

constexpr size_t k_localHeaderSize = 30;
constexpr size_t k_localZip64Size = 20;
constexpr size_t k_centralHeaderSize = 46;
constexpr size_t k_centralZip64Size = 28;
constexpr size_t k_zip64EndSize = 56;
constexpr size_t k_zip64LocatorSize = 20;
constexpr size_t k_endSize = 22;

// Largest uncompressed/stored ratio each codec can reach; declared sizes beyond it are damaged headers.
constexpr uint64_t k_maxDeflateRatio = 1032;
constexpr uint64_t k_maxLZ4Ratio = 255;

// zlib settings of every deflated entry: raw stream (no header, no Adler-32), strongest level and memory use.
constexpr int k_deflateLevel = 9;
constexpr int k_deflateWindowBits = -15;
constexpr int k_deflateMemLevel = 9;
constexpr int k_lz4Level = 9;

// Streaming chunk of the writer (and of extraction).
constexpr size_t k_chunkSize = 1048576;

// zlib's CRC-32 of `size` bytes, continuing from `crc` (0 for the first bytes).
uint32_t Crc32(uint32_t crc, const char* data, size_t size);

// The fields of each record, in file order.
template <class R, class F> constexpr void ForEachField(R& r, F&& f)
    requires std::is_same_v<std::remove_const_t<R>, ZIPFileHeader>
{
    f(r.Sig), f(r.VersionToExtract), f(r.GeneralBitFlag), f(r.CompressionMethod), f(r.LastModFileDate),
        f(r.LastModFileTime), f(r.CRC32), f(r.CompressedSize), f(r.UncompressedSize), f(r.FilenameLength),
        f(r.ExtraFieldLength);
}
template <class R, class F> constexpr void ForEachField(R& r, F&& f)
    requires std::is_same_v<std::remove_const_t<R>, ZIPFileExtendedInformationExtraField>
{
    f(r.HeaderID), f(r.SizeOfExtraField), f(r.UncompressedSize), f(r.CompressedSize);
}
template <class R, class F> constexpr void ForEachField(R& r, F&& f)
    requires std::is_same_v<std::remove_const_t<R>, ZIPCDFileHeader>
{
    f(r.Sig), f(r.VersionMadeBy), f(r.VersionToExtract), f(r.GeneralBitFlag), f(r.CompressionMethod),
        f(r.LastModFileDate), f(r.LastModFileTime), f(r.CRC32), f(r.CompressedSize), f(r.UncompressedSize),
        f(r.FilenameLength), f(r.ExtraFieldLength), f(r.FileCommentLength), f(r.DiskNumberStart),
        f(r.InternalFileAttributes), f(r.ExternalFileAttributes), f(r.Offset);
}
template <class R, class F> constexpr void ForEachField(R& r, F&& f)
    requires std::is_same_v<std::remove_const_t<R>, ZIPFileCDExtendedInformationExtraField>
{
    f(r.HeaderID), f(r.SizeOfExtraField), f(r.UncompressedSize), f(r.CompressedSize), f(r.Offset);
}
template <class R, class F> constexpr void ForEachField(R& r, F&& f)
    requires std::is_same_v<std::remove_const_t<R>, ZIP64EndOfCD>
{
    f(r.Sig), f(r.SizeOfEOCD), f(r.VersionMadeBy), f(r.VersionToExtract), f(r.DiskNumber), f(r.DiskNumberCDStart),
        f(r.NbRecordsOnThisDisk), f(r.TotalNbRecords), f(r.SizeOfCD), f(r.OffsetOfStartCD);
}
template <class R, class F> constexpr void ForEachField(R& r, F&& f)
    requires std::is_same_v<std::remove_const_t<R>, ZIP64EndOfCDLocator>
{
    f(r.Sig), f(r.DiskNumber), f(r.OffsetOfEndCD), f(r.TotalNbDisks);
}
template <class R, class F> constexpr void ForEachField(R& r, F&& f)
    requires std::is_same_v<std::remove_const_t<R>, ZIPEndOfCD>
{
    f(r.Sig), f(r.DiskNumber), f(r.DiskNumberCDStart), f(r.NbRecordsOnThisDisk), f(r.TotalNbRecords),
        f(r.SizeOfCD), f(r.OffsetOfStartCD), f(r.FileCommentLength);
}

// Size of a record in the file (the sum of its field widths, not sizeof).
template <class R> constexpr size_t RecordSize()
{
    size_t size = 0;
    R record{};
    ForEachField(record, [&size](auto& field) { size += sizeof(field); });
    return size;
}
static_assert(RecordSize<ZIPFileHeader>() == k_localHeaderSize);
static_assert(RecordSize<ZIPFileExtendedInformationExtraField>() == k_localZip64Size);
static_assert(RecordSize<ZIPCDFileHeader>() == k_centralHeaderSize);
static_assert(RecordSize<ZIPFileCDExtendedInformationExtraField>() == k_centralZip64Size);
static_assert(RecordSize<ZIP64EndOfCD>() == k_zip64EndSize);
static_assert(RecordSize<ZIP64EndOfCDLocator>() == k_zip64LocatorSize);
static_assert(RecordSize<ZIPEndOfCD>() == k_endSize);

// Appends the record's bytes to `out`.
template <class R> void Encode(const R& record, std::string& out)
{
    ForEachField(record, [&out](const auto& field) {
        for (size_t i = 0; i < sizeof(field); ++i)
            out.push_back(static_cast<char>((static_cast<uint64_t>(field) >> (8 * i)) & 0xFF));
    });
}

// Fills the record from RecordSize<R>() bytes at `bytes`.
template <class R> void Decode(const char* bytes, R& record)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    ForEachField(record, [&in](auto& field) {
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(field); ++i)
            value |= static_cast<uint64_t>(in[i]) << (8 * i);
        field = static_cast<std::remove_reference_t<decltype(field)>>(value);
        in += sizeof(field);
    });
}
} // namespace ZipFormat

} // namespace QV
