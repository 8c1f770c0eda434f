/*
 * Stores 16-bit mask blocks in a file that grows by appending: a header, block records, and an
 * index at the end that gives the offset of each block's record. AddBlock writes a record behind
 * everything so far and notes its offset in memory; Commit syncs the records and then writes a new
 * index behind them. Before a block is appended to a committed file, the committed index is copied
 * to a backup, which OpenFile falls back on when the file does not end with a usable index.
 * m_mutex guards the index, the append position and the commit state; block records are read and
 * written outside it.
 */
#include "ProjectFileIO/MaskFile.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/SafeName.h"
#include "Framework/QVAssert.h"

static_assert(std::endian::native == std::endian::little, "the stored integers are little-endian");

namespace ProjectIO
{
namespace
{

// The backup: uint64 index position, uint64 file size at that time, then the serialised index.
constexpr uint64_t k_backupPrefixSize = 16;

// Copies instead of casting the pointer, because the fields may lie at unaligned addresses. The
// bytes are taken in memory order without swapping, and the caller must have checked that
// sizeof(T) bytes are there.
template <typename T> T Get(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T> void Put(std::vector<uint8_t>& bytes, T value)
{
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// A bare file name has no parent path; "." stands in for it so that SyncDirectory gets a folder it
// can open.
std::string FolderOf(const std::string& path)
{
    std::string folder = boost::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

bool ReadExactly(FileInterface& file, uint64_t offset, void* buffer, size_t count, int& error)
{
    size_t delivered = 0;
    error = file.ReadAt(offset, buffer, count, delivered);
    // ReadAt reports success for a read cut short by the end of the file. Here that becomes EIO,
    // so callers need to test only one result and never parse a partly filled buffer.
    if (error == 0 && delivered != count)
        error = EIO;
    return error == 0;
}

struct ParsedIndex
{
    IndexTable m_table;
    // Children per node, 8 or 4. The file does not store it; CheckIndex derives it from the blocks
    // per frame and the pyramid height.
    int m_treeK = 8;
};

// Checks a parsed index against the header: blocks per frame of an octree or a quadtree of the header's
// height, and room for every frame. Entries are checked when they are read, so that a damaged entry costs
// only its own block.
bool CheckIndex(const MaskFileHeader& header, const IndexTable& table, uint64_t position, int& treeK,
                std::string& error)
{
    // A negative count turns into a huge unsigned number here and matches neither tree. The octree
    // is tried first, so a count that fits both arities is taken as 8.
    const uint64_t nodes = uint64_t(table.m_nodesPerFrame);
    if (nodes != 0 && nodes == NodesPerFrame(8, header.m_pyramidHeight))
        treeK = 8;
    else if (nodes != 0 && nodes == NodesPerFrame(4, header.m_pyramidHeight))
        treeK = 4;
    else
    {
        error = "the index has " + std::to_string(table.m_nodesPerFrame) +
                " blocks per frame, which no tree of height " + std::to_string(header.m_pyramidHeight) + " has";
        return false;
    }
    // Both factors are below 2^31, so the 64-bit product cannot wrap. More entries than needed are
    // accepted, since a table may have spare capacity. This check is what lets GetEntry and
    // AddBlock index the table without a further bounds test.
    if (uint64_t(header.m_frameCount) * nodes > table.m_entries.size())
    {
        error = "the index holds " + std::to_string(table.m_entries.size()) + " entries, fewer than " +
                std::to_string(header.m_frameCount) + " frames need";
        return false;
    }
    if (table.m_position != position)
    {
        error = "the index names position " + std::to_string(table.m_position) + " but lies at " +
                std::to_string(position);
        return false;
    }
    return true;
}

// Reads the index that the trailer of a file of `length` bytes names.
bool ReadTrailerIndex(FileInterface& file, uint64_t length, const MaskFileHeader& header, ParsedIndex& parsed,
                      bool& hasTrailer, std::string& error)
{
    // Tells the caller which failure it has: without the tag at the end the file counts as
    // interrupted (NoIndex), with the tag but an unusable index as damaged (DamagedIndex).
    hasTrailer = false;
    int io = 0;
    uint8_t tail[12];
    // The length is tested first because the subtractions below would wrap for a shorter file. The
    // last 12 bytes are the index position (8 bytes) and the tag (4 bytes).
    if (length < k_maskHeaderSize + k_indexTableOverhead ||
        !ReadExactly(file, length - sizeof tail, tail, sizeof tail, io) || std::memcmp(tail + 8, k_indexTag, 4) != 0)
    {
        error = io ? DescribeIoError("reading the trailer", io) : "the file does not end with its index (INDX)";
        return false;
    }
    hasTrailer = true;
    const uint64_t position = Get<uint64_t>(tail);
    if (position < k_maskHeaderSize || position > length - k_indexTableOverhead)
    {
        error = "the trailer names index position " + std::to_string(position) + " outside the file";
        return false;
    }
    uint8_t head[12];
    if (!ReadExactly(file, position, head, sizeof head, io))
    {
        error = DescribeIoError("reading the index", io);
        return false;
    }
    // The length must follow from the entry count before the table is allocated.
    const int32_t count = Get<int32_t>(head + 8);
    // The sign is tested before the cast, and the upper limit keeps the product small. The index
    // must fill the file exactly from its position to the end: 3 entries need 24 bytes on top of
    // the fixed overhead, and one byte more or less is refused.
    if (count < 0 || uint64_t(count) >= k_maxIndexCapacity ||
        k_indexTableOverhead + 8 * uint64_t(count) != length - position)
    {
        error = "the index entry count " + std::to_string(count) + " does not fit the " +
                std::to_string(length - position) + " bytes after its position";
        return false;
    }
    std::vector<uint8_t> bytes(size_t(length - position));
    if (!ReadExactly(file, position, bytes.data(), bytes.size(), io))
    {
        error = DescribeIoError("reading the index", io);
        return false;
    }
    return parsed.m_table.Parse(bytes.data(), bytes.size(), error) &&
           CheckIndex(header, parsed.m_table, position, parsed.m_treeK, error);
}

// The index is held twice: parsed, for use in memory, and as the raw bytes in m_table, which
// OpenFile writes back into the mask file unchanged. m_position and m_size are the index position
// and the file size of the commit that the backup describes.
struct Backup
{
    ParsedIndex m_index;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    std::vector<uint8_t> m_table;
    std::string m_path;
};

// A backup fits when its index parses, lies at its position and ends at its size, and the file still holds
// everything before that position (the records the index names): cutting or extending the file to the
// backup's size and writing the index back restores the committed state.
bool ReadBackupFile(FileSystemInterface& fs, const std::string& path, uint64_t fileLength,
                    const MaskFileHeader& header, Backup& backup)
{
    std::unique_ptr<FileInterface> file;
    if (path.empty() || fs.OpenFile(path, FileOpenMode::ReadOnly, file) != 0)
        return false;
    uint64_t size = 0;
    // Bounds the size before a buffer of that size is allocated. The first comparison also keeps
    // the subtraction in the second from wrapping.
    if (file->GetSize(size) != 0 || size < k_backupPrefixSize + k_indexTableOverhead ||
        size - k_backupPrefixSize > k_indexTableOverhead + 8 * k_maxIndexCapacity)
    {
        Print(1, "The mask backup %s is too short or too long; it is not used.", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int io = 0;
    if (!ReadExactly(*file, 0, bytes.data(), bytes.size(), io))
    {
        Print(1, "The mask backup %s cannot be read (%s).", path.c_str(), std::strerror(io));
        return false;
    }
    backup.m_position = Get<uint64_t>(bytes.data());
    backup.m_size = Get<uint64_t>(bytes.data() + 8);
    backup.m_table.assign(bytes.begin() + k_backupPrefixSize, bytes.end());
    std::string error;
    if (!backup.m_index.m_table.Parse(backup.m_table.data(), backup.m_table.size(), error) ||
        !CheckIndex(header, backup.m_index.m_table, backup.m_position, backup.m_index.m_treeK, error))
    {
        Print(1, "The mask backup %s is damaged: %s; it is not used.", path.c_str(), error.c_str());
        return false;
    }
    // A position close to 2^64 could wrap the sum in the second test, but the third then refuses
    // it, as no file is that long.
    if (backup.m_position < k_maskHeaderSize || backup.m_size != backup.m_position + backup.m_table.size() ||
        backup.m_position > fileLength)
    {
        Print(1, "The mask backup %s names a file of %llu bytes with its index at %llu, which does not match "
                 "the mask file of %llu bytes; it is not used.",
              path.c_str(), static_cast<unsigned long long>(backup.m_size),
              static_cast<unsigned long long>(backup.m_position), static_cast<unsigned long long>(fileLength));
        return false;
    }
    backup.m_path = path;
    return true;
}

// For "a.tsk" this tries "a.tsk.mib" first, the name WriteBackupLocked uses, and then "a.mib". A
// damaged first backup does not end the search.
bool FindBackup(FileSystemInterface& fs, const std::string& maskPath, uint64_t fileLength,
                const MaskFileHeader& header, Backup& backup)
{
    return ReadBackupFile(fs, MaskBackupPath(maskPath), fileLength, header, backup) ||
           ReadBackupFile(fs, AlternateMaskBackupPath(maskPath), fileLength, header, backup);
}

// A file that is already gone counts as removed. `error` keeps the first failure, so several
// removals can be chained and tested once at the end; an empty path, as AlternateMaskBackupPath
// may return, is skipped.
void RemoveIfPresent(FileSystemInterface& fs, const std::string& path, int& error)
{
    if (path.empty())
        return;
    const int result = fs.Remove(path);
    if (result != 0 && result != ENOENT && error == 0)
        error = result;
}

// Shared by Create and OpenFile, so a header that Create writes passes the same test when the file
// is opened again.
bool CheckHeader(const MaskFileHeader& header, std::string& error)
{
    const glm::ivec3 b = header.m_blockSize;
    if (b.x <= 0 || b.y <= 0 || b.z <= 0 || b.x % 4 != 0 || b.y % 4 != 0 || b.z % 4 != 0 ||
        MaskBodySize(b) == 0)
    {
        error = "the mask block size " + std::to_string(b.x) + " x " + std::to_string(b.y) + " x " +
                std::to_string(b.z) + " is not positive multiples of 4 within the record size limit";
        return false;
    }
    if (header.m_frameCount < 0)
    {
        error = "the frame count " + std::to_string(header.m_frameCount) + " is negative";
        return false;
    }
    // The arity is not known from the header, so the height is tried with the smaller tree.
    // Whether an octree of this height fits is decided later, by Create or by CheckIndex.
    if (NodesPerFrame(4, header.m_pyramidHeight) == 0)
    {
        error = "the pyramid height " + std::to_string(header.m_pyramidHeight) + " is out of range";
        return false;
    }
    if (header.m_channels != 1 || header.m_dataType != 1)
    {
        error = "channels " + std::to_string(header.m_channels) + " and data type " +
                std::to_string(header.m_dataType) + " are not the mask's 1 and 1 (16-bit ids)";
        return false;
    }
    return true;
}

// Builds the result for every refused Create or Open and logs it, so callers need not log the
// message again. m_file is left unset.
MaskFile::OpenResult Failure(MaskFileStatus status, const std::string& name, const std::string& what)
{
    MaskFile::OpenResult result;
    result.m_status = status;
    result.m_message = "Mask file " + name + ": " + what;
    Print(2, "%s", result.m_message.c_str());
    return result;
}

// Nine 4-byte fields, 36 bytes in all. OpenFile reads them back at fixed offsets (block size at 8,
// frame count at 20, data type at 32), so the order here and the offsets there must change
// together.
std::vector<uint8_t> SerialiseHeader(const MaskFileHeader& header)
{
    std::vector<uint8_t> bytes;
    Put<uint32_t>(bytes, k_maskMagic);
    Put<int32_t>(bytes, k_maskVersion);
    Put<int32_t>(bytes, header.m_blockSize.x);
    Put<int32_t>(bytes, header.m_blockSize.y);
    Put<int32_t>(bytes, header.m_blockSize.z);
    Put<int32_t>(bytes, header.m_frameCount);
    Put<int32_t>(bytes, header.m_pyramidHeight);
    Put<int32_t>(bytes, header.m_channels);
    Put<int32_t>(bytes, header.m_dataType);
    return bytes;
}

} // namespace

const char* ToString(MaskFileStatus status)
{
    switch (status)
    {
    case MaskFileStatus::Ok: return "ok";
    case MaskFileStatus::NotFound: return "not found";
    case MaskFileStatus::IoError: return "input/output error";
    case MaskFileStatus::Truncated: return "truncated";
    case MaskFileStatus::Foreign: return "not a mask file";
    case MaskFileStatus::NewerVersion: return "written by a newer version";
    case MaskFileStatus::BadHeader: return "damaged header";
    case MaskFileStatus::NoIndex: return "interrupted, without an index";
    case MaskFileStatus::DamagedIndex: return "damaged index";
    case MaskFileStatus::WrongGeometry: return "geometry does not match the project";
    case MaskFileStatus::InvalidArgument: return "invalid argument";
    }
    return "unknown";
}

// Rounds each axis up to a multiple of 4 and treats negative sizes as 0: 30 x 64 x 1 becomes 32 x
// 64 x 4.
glm::ivec3 MaskBlockSize(const glm::ivec3& imageBlockSize)
{
    return (glm::max(imageBlockSize, glm::ivec3(0)) + 3) / 4 * 4;
}

uint64_t MaskBodySize(const glm::ivec3& maskBlockSize)
{
    if (maskBlockSize.x <= 0 || maskBlockSize.y <= 0 || maskBlockSize.z <= 0)
        return 0;
    // Two bytes per voxel, with each row padded to a multiple of 4 bytes: a width of 5 needs 10
    // bytes and takes 12. A block of 32 x 32 x 8 gives rows of 64 bytes and a body of 16384. The
    // result 0 means that the size is not usable.
    const uint64_t row = (2 * uint64_t(maskBlockSize.x) + 3) / 4 * 4;
    const uint64_t body = row * uint64_t(maskBlockSize.y) * uint64_t(maskBlockSize.z);
    // Each factor is below 2^32, so the product of row and y cannot wrap; z is checked by division.
    if (body / uint64_t(maskBlockSize.z) != row * uint64_t(maskBlockSize.y) || body > uint64_t(k_maxRecordBodySize))
        return 0;
    return body;
}

std::string MaskFilePath(const std::string& folder, const std::string& projectName, const std::string& experiment)
{
    // The experiment "default" adds nothing to the name: project "cells" gives "cells.tsk", while
    // its experiment "b" gives "cells_b.tsk".
    std::string stem = experiment == "default" ? projectName : projectName + "_" + experiment;
    stem = ReduceToSafeName(stem);
    // Room for the extension within one component; cut before a whole UTF-8 character.
    constexpr size_t k_maxStem = k_maxSafeNameLength - 4;
    if (stem.size() > k_maxStem)
    {
        stem.resize(k_maxStem);
        // Continuation bytes (10xxxxxx) at the cut go first, then the lead byte (11xxxxxx) they
        // belong to, so no partial character is left. A multi-byte character that ends exactly at
        // the cut is dropped too.
        while (!stem.empty() && (uint8_t(stem.back()) & 0xC0) == 0x80)
            stem.pop_back();
        if (!stem.empty() && (uint8_t(stem.back()) & 0xC0) == 0xC0)
            stem.pop_back();
    }
    // An empty result means that no file name could be made; callers must not open it as a path.
    if (stem.empty())
        return {};
    const std::string name = stem + ".tsk";
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string MaskBackupPath(const std::string& maskPath)
{
    return maskPath + ".mib";
}

// Replaces the extension instead of adding to it: "a.tsk" gives "a.mib". A path without ".tsk" has
// no alternate and gives an empty string, which ReadBackupFile and RemoveIfPresent skip.
std::string AlternateMaskBackupPath(const std::string& maskPath)
{
    constexpr const char* k_extension = ".tsk";
    if (maskPath.size() < 4 || maskPath.compare(maskPath.size() - 4, 4, k_extension) != 0)
        return {};
    return maskPath.substr(0, maskPath.size() - 4) + ".mib";
}

// ---- Opening ----------------------------------------------------------------------------------------------

MaskFile::OpenResult MaskFile::Create(const std::string& path, const MaskFileHeader& header, int treeK,
                                      FileSystemInterface& fs)
{
    std::string error;
    if (!CheckHeader(header, error))
        return Failure(MaskFileStatus::InvalidArgument, path, error);
    if (treeK != 4 && treeK != 8)
        return Failure(MaskFileStatus::InvalidArgument, path, "tree arity " + std::to_string(treeK) + " is not 4 or 8");
    IndexTable table;
    uint64_t capacity = 0;
    // Tests the tree size again with the real arity, since CheckHeader tried the height only with
    // 4.
    const uint64_t nodes = NodesPerFrame(treeK, header.m_pyramidHeight);
    if (nodes == 0 || !IndexCapacityFor(uint64_t(header.m_frameCount), nodes, capacity))
        return Failure(MaskFileStatus::InvalidArgument, path,
                       "an index for " + std::to_string(header.m_frameCount) + " frames of height " +
                           std::to_string(header.m_pyramidHeight) + " would reach 2^30 entries");
    table.m_nodesPerFrame = int32_t(nodes);
    // An entry of 0 means that the block has no record. No record can lie at offset 0, because the
    // header is there.
    table.m_entries.assign(size_t(capacity), 0);

    // The new file grows under a temporary name, and a file already at `path` stays as it is until
    // the first Commit renames over it. A leftover temporary file must go first, because CreateNew
    // fails when the path exists.
    const std::string tempPath = path + ".tmp";
    int io = fs.Remove(tempPath);
    std::unique_ptr<FileInterface> file;
    if (io != 0 && io != ENOENT)
        return Failure(MaskFileStatus::IoError, path, DescribeIoError("removing the old temporary file", io));
    io = fs.OpenFile(tempPath, FileOpenMode::CreateNew, file);
    if (io != 0)
        return Failure(MaskFileStatus::IoError, path, DescribeIoError("creating the file", io));
    const std::vector<uint8_t> bytes = SerialiseHeader(header);
    io = file->WriteAt(0, bytes.data(), bytes.size());
    if (io == 0)
        io = file->Sync();
    if (io != 0)
    {
        file.reset();
        fs.Remove(tempPath);
        return Failure(MaskFileStatus::IoError, path, DescribeIoError("writing the header", io));
    }

    std::shared_ptr<MaskFile> mask(new MaskFile());
    mask->m_path = path;
    mask->m_tempPath = tempPath;
    mask->m_fs = &fs;
    mask->m_file = std::move(file);
    mask->m_writable = true;
    mask->m_header = header;
    mask->m_treeK = treeK;
    mask->m_nodesPerFrame = int(nodes);
    mask->m_bodySize = MaskBodySize(header.m_blockSize);
    mask->m_index = std::move(table);
    mask->m_appendPosition = k_maskHeaderSize;
    // The file has no index yet, so it needs a Commit even if no block is added.
    mask->m_dirty = true;
    OpenResult result;
    result.m_status = MaskFileStatus::Ok;
    result.m_file = std::move(mask);
    return result;
}

MaskFile::OpenResult MaskFile::Open(const std::string& path, MaskOpenMode mode, FileSystemInterface& fs)
{
    const bool writable = mode == MaskOpenMode::ReadWrite;
    std::unique_ptr<FileInterface> file;
    const int io = fs.OpenFile(path, writable ? FileOpenMode::ReadWrite : FileOpenMode::ReadOnly, file);
    if (io != 0)
        return Failure(io == ENOENT ? MaskFileStatus::NotFound : MaskFileStatus::IoError, path,
                       DescribeIoError("opening", io));
    return OpenFile(std::move(file), path, writable, &fs);
}

MaskFile::OpenResult MaskFile::Open(std::unique_ptr<FileInterface> file, const std::string& name)
{
    if (!file)
        return Failure(MaskFileStatus::InvalidArgument, name, "no file");
    // Without a file system there is no way to look for a backup, so a file opened this way must
    // end with a good index. It is also read-only.
    return OpenFile(std::move(file), name, false, nullptr);
}

MaskFile::OpenResult MaskFile::OpenFile(std::unique_ptr<FileInterface> file, const std::string& path, bool writable,
                                        FileSystemInterface* fs)
{
    uint64_t length = 0;
    int io = file->GetSize(length);
    if (io != 0)
        return Failure(MaskFileStatus::IoError, path, DescribeIoError("reading the size", io));
    if (length < k_maskHeaderSize)
        return Failure(MaskFileStatus::Truncated, path,
                       "the file holds " + std::to_string(length) + " bytes, fewer than its 36-byte header");
    uint8_t bytes[k_maskHeaderSize];
    if (!ReadExactly(*file, 0, bytes, sizeof bytes, io))
        return Failure(MaskFileStatus::IoError, path, DescribeIoError("reading the header", io));
    if (Get<uint32_t>(bytes) != k_maskMagic)
        return Failure(MaskFileStatus::Foreign, path, "the file does not start with the mask file magic");
    const int32_t version = Get<int32_t>(bytes + 4);
    // A newer version is reported before other fields are looked at, because their meaning may
    // have changed. Older versions are refused further down as a bad header.
    if (version > k_maskVersion)
        return Failure(MaskFileStatus::NewerVersion, path,
                       "version " + std::to_string(version) + " is newer than this program's " +
                           std::to_string(k_maskVersion));
    MaskFileHeader header;
    header.m_blockSize = glm::ivec3(Get<int32_t>(bytes + 8), Get<int32_t>(bytes + 12), Get<int32_t>(bytes + 16));
    header.m_frameCount = Get<int32_t>(bytes + 20);
    header.m_pyramidHeight = Get<int32_t>(bytes + 24);
    header.m_channels = Get<int32_t>(bytes + 28);
    header.m_dataType = Get<int32_t>(bytes + 32);
    std::string error;
    if (version != k_maskVersion)
        return Failure(MaskFileStatus::BadHeader, path, "version " + std::to_string(version) + " is not supported");
    if (!CheckHeader(header, error))
        return Failure(MaskFileStatus::BadHeader, path, error);

    ParsedIndex parsed;
    bool hasTrailer = false;
    Backup backup;
    bool fromBackup = false;
    if (!ReadTrailerIndex(*file, length, header, parsed, hasTrailer, error))
    {
        if (!fs || !FindBackup(*fs, path, length, header, backup))
            return Failure(hasTrailer ? MaskFileStatus::DamagedIndex : MaskFileStatus::NoIndex, path,
                           error + (fs ? "; no usable backup" : ""));
        Print(1, "Mask file %s: %s; its backup %s is used.", path.c_str(), error.c_str(), backup.m_path.c_str());
        // A read-only opening leaves the file alone and just uses the backup's index in memory. A
        // writable one restores the file first. With the index at 5000 and a size of 5600, a file
        // that had grown to 9000 bytes is cut to 5600 and its last 600 bytes are written from the
        // backup; the records added after that commit are lost.
        if (writable)
        {
            io = file->Truncate(backup.m_size);
            if (io == 0)
                io = file->WriteAt(backup.m_position, backup.m_table.data(), backup.m_table.size());
            if (io == 0)
                io = file->Sync();
            if (io != 0)
                return Failure(MaskFileStatus::IoError, path, DescribeIoError("restoring the index from the backup", io));
            Print(0, "The .tsk file has been recovered with last backup.");
            length = backup.m_size;
        }
        parsed = std::move(backup.m_index);
        fromBackup = true;
    }

    std::shared_ptr<MaskFile> mask(new MaskFile());
    mask->m_path = path;
    mask->m_fs = fs;
    mask->m_file = std::move(file);
    mask->m_writable = writable;
    mask->m_header = header;
    mask->m_treeK = parsed.m_treeK;
    mask->m_nodesPerFrame = parsed.m_table.m_nodesPerFrame;
    mask->m_bodySize = MaskBodySize(header.m_blockSize);
    mask->m_committedPosition = parsed.m_table.m_position;
    // The committed index is kept in serialised form because a later backup must hold this state,
    // while m_index moves on with each added block.
    mask->m_committedIndex = parsed.m_table.Serialise();
    mask->m_committedSize = mask->m_committedPosition + mask->m_committedIndex.size();
    mask->m_index = std::move(parsed.m_table);
    // New records go behind the committed index instead of over it, so its bytes stay intact in
    // the file.
    mask->m_appendPosition = mask->m_committedSize;
    OpenResult result;
    result.m_status = MaskFileStatus::Ok;
    result.m_file = std::move(mask);
    result.m_fromBackup = fromBackup;
    return result;
}

// Nothing is committed here. Blocks added since the last Commit are in no index on disk, and a new
// file that was not committed keeps its temporary name until a later Create for the same path
// removes it.
MaskFile::~MaskFile() = default;

// ---- Reading ----------------------------------------------------------------------------------------------

bool MaskFile::IsInIndex(int frame, int64_t block) const
{
    return frame >= 0 && frame < m_header.m_frameCount && block >= 0 && block < m_nodesPerFrame;
}

// Returns the raw entry with its stale bit, or 0 both for a block without a record and for one out
// of range.
uint64_t MaskFile::GetEntry(int frame, int64_t block) const
{
    if (!IsInIndex(frame, block))
        return 0;
    std::lock_guard lock(m_mutex);
    // Entries lie frame by frame: with 73 blocks per frame, block 5 of frame 2 is entry 151. The
    // frame is widened first so that the product is computed in 64 bits.
    return m_index.m_entries[size_t(int64_t(frame) * m_nodesPerFrame + block)];
}

bool MaskFile::HasRecord(int frame, int64_t block) const
{
    // SetStale can mark a block that has no record, so the bit alone does not count as one.
    return (GetEntry(frame, block) & ~k_maskStaleBit) != 0;
}

bool MaskFile::HasAnyRecord() const
{
    std::lock_guard lock(m_mutex);
    // Stops at the last frame of the header; the table may have spare entries behind it.
    const size_t used = size_t(m_header.m_frameCount) * size_t(m_nodesPerFrame);
    for (size_t i = 0; i < used; ++i)
        if ((m_index.m_entries[i] & ~k_maskStaleBit) != 0)
            return true;
    return false;
}

MaskBlockStatus MaskFile::ReadBlock(int frame, int64_t block, Raster& raster, bool* bodyFault) const
{
    raster = Raster();
    if (bodyFault)
        *bodyFault = false;
    if (!IsInIndex(frame, block))
        return MaskBlockStatus::OutOfRange;
    // Only the look-up is locked. Records are not overwritten in place, so a reader that holds an
    // older offset while AddBlock replaces the block still finds a complete record there.
    const uint64_t offset = GetEntry(frame, block) & ~k_maskStaleBit;
    if (offset == 0)
        return MaskBlockStatus::Absent;
    Record record;
    const char* problem = nullptr;
    if (offset < k_maskHeaderSize)
        problem = "its index entry points into the header";
    else if (!record.ReadHeader(*m_file, offset))
        problem = "its record header is unreadable";
    else if (uint64_t(record.m_bodySize) != m_bodySize)
        problem = "its record holds a body of another size";
    else if (record.m_path != block)
        problem = "its record belongs to another block";
    else if (record.m_timePoint != frame)
        problem = "its record belongs to another frame";
    else if (!record.ReadBody(*m_file))
    {
        problem = "its record body is unreadable";
        if (bodyFault)
            *bodyFault = true;
    }
    if (problem)
    {
        Print(2, "Failed to read mask block %lld of frame %d at %llu in %s: %s.", static_cast<long long>(block),
              frame, static_cast<unsigned long long>(offset), m_path.c_str(), problem);
        return MaskBlockStatus::Damaged;
    }
    raster = Raster::ConstructFromData(Raster::R16, m_header.m_blockSize, record.m_body);
    return MaskBlockStatus::Ok;
}

// ---- Writing ----------------------------------------------------------------------------------------------

void MaskFile::FailWritingLocked(const char* operation, int error)
{
    m_failed = true;
    Print(2, "Mask file %s: %s; nothing more is written to it in this session.", m_path.c_str(),
          DescribeIoError(operation, error).c_str());
}

// An append puts bytes behind the trailer, so from then until the next Commit the file no longer
// ends with its index and depends on the backup when it is opened. A new file under its temporary
// name needs none. m_backupCurrent makes this one backup per commit, not one per block. The caller
// must hold m_mutex.
bool MaskFile::PrepareAppendLocked()
{
    if (!m_writable || m_failed)
    {
        Print(2, "Mask file %s is not open for writing.", m_path.c_str());
        return false;
    }
    if (!m_tempPath.empty() || m_committedSize == 0 || m_backupCurrent)
        return true;
    return WriteBackupLocked();
}

bool MaskFile::AddBlock(int frame, int64_t block, const Raster& mask)
{
    if (!IsInIndex(frame, block))
    {
        Print(2, "Mask block %lld of frame %d lies outside the mask index.", static_cast<long long>(block), frame);
        return false;
    }
    if (!mask.Valid() || !mask.m_data || mask.GetDataType() != Raster::R16 || mask.GetSize() != m_header.m_blockSize ||
        mask.GetDataSize() != m_bodySize)
    {
        Print(2, "Mask block %lld of frame %d is not a 16-bit raster of the mask block size %d x %d x %d.",
              static_cast<long long>(block), frame, m_header.m_blockSize.x, m_header.m_blockSize.y,
              m_header.m_blockSize.z);
        return false;
    }
    RecordBuffer record;
    if (!EncodeRawBody(mask.m_data.get(), m_bodySize, record))
    {
        Print(2, "Out of memory for mask block %lld.", static_cast<long long>(block));
        return false;
    }
    // The cast loses nothing, since IsInIndex keeps the block below m_nodesPerFrame.
    FinishMaskRecord(record, frame, int32_t(block));

    uint64_t offset = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!PrepareAppendLocked())
            return false;
        // Reserves the range under the lock and writes it after releasing the lock, so several
        // threads can write records at once without overlapping. A Commit in between puts its
        // index behind the range and leaves the record to the next Commit.
        offset = m_appendPosition;
        m_appendPosition += record.Size();
    }
    const int io = m_file->WriteAt(offset, record.Bytes(), record.Size());
    // The entry still points to the block's previous record, so a failed write costs only the new
    // data. The reserved range stays unused, as others may already have reserved space behind it.
    if (io != 0)
    {
        Print(2, "Failed to write mask block %lld of frame %d: %s", static_cast<long long>(block), frame,
              DescribeIoError("writing", io).c_str());
        return false;
    }
    std::lock_guard lock(m_mutex);
    uint64_t& entry = m_index.m_entries[size_t(int64_t(frame) * m_nodesPerFrame + block)];
    // For two writers of the same block, the later reservation wins, not the later finish: if the
    // record at 2000 is entered first, the writer of the one at 1000 leaves it alone. Storing a
    // new offset also clears the stale bit.
    if ((entry & ~k_maskStaleBit) < offset)
    {
        entry = offset;
        m_dirty = true;
    }
    return true;
}

// Changes the mark in memory only; it reaches the disk with the next Commit. A call that changes
// nothing does not make the file dirty.
bool MaskFile::SetStale(int frame, int64_t block, bool stale)
{
    if (!IsInIndex(frame, block))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_writable || m_failed)
        return false;
    uint64_t& entry = m_index.m_entries[size_t(int64_t(frame) * m_nodesPerFrame + block)];
    const uint64_t value = stale ? (entry | k_maskStaleBit) : (entry & ~k_maskStaleBit);
    if (value != entry)
    {
        entry = value;
        m_dirty = true;
    }
    return true;
}

bool MaskFile::Commit()
{
    std::lock_guard lock(m_mutex);
    if (!m_writable || m_failed)
    {
        Print(2, "Mask file %s is not open for writing; the index is not written.", m_path.c_str());
        return false;
    }
    // A file still under its temporary name goes on even without changes, because only Commit puts
    // it in place.
    if (!m_dirty && m_tempPath.empty())
        return true;
    // The copy carries the new position, which CheckIndex compares with the place where the index
    // is found. Earlier indexes stay in the file as unused bytes.
    IndexTable table = m_index;
    table.m_position = m_appendPosition;
    const std::vector<uint8_t> bytes = table.Serialise();
    // The records must be durable before an index names them. With a single sync at the end, a
    // power loss could leave a valid index that points to records that never reached the disk.
    int io = m_file->Sync();
    if (io != 0)
    {
        FailWritingLocked("syncing the records", io);
        return false;
    }
    io = m_file->WriteAt(table.m_position, bytes.data(), bytes.size());
    if (io == 0)
        io = m_file->Sync();
    if (io != 0)
    {
        FailWritingLocked("writing the index", io);
        return false;
    }
    if (!m_tempPath.empty())
    {
        // The old file's backups describe the old file; with the new one in place they could cut it back.
        RemoveIfPresent(*m_fs, MaskBackupPath(m_path), io);
        RemoveIfPresent(*m_fs, AlternateMaskBackupPath(m_path), io);
        // The rename comes after the second sync, so the path holds either the old file or a
        // complete new one. The folder sync then makes the new name itself durable.
        if (io == 0)
            io = m_fs->Rename(m_tempPath, m_path);
        if (io == 0)
            io = m_fs->SyncDirectory(FolderOf(m_path));
        if (io != 0)
        {
            FailWritingLocked("putting the new file in place", io);
            return false;
        }
        // From here on this is an ordinary committed file, and the next AddBlock will want a
        // backup.
        m_tempPath.clear();
    }
    m_committedPosition = table.m_position;
    m_committedIndex = bytes;
    m_committedSize = table.m_position + bytes.size();
    m_appendPosition = m_committedSize;
    m_dirty = false;
    // A backup on disk describes the commit before this one, so the next AddBlock must write a new
    // one.
    m_backupCurrent = false;
    return true;
}

// PrepareAppendLocked already holds m_mutex and therefore calls the locked form directly.
bool MaskFile::WriteBackup()
{
    std::lock_guard lock(m_mutex);
    return WriteBackupLocked();
}

bool MaskFile::WriteBackupLocked()
{
    if (!m_fs || !m_tempPath.empty() || m_committedSize == 0)
        return false;
    // Saves the committed index, not m_index, whose newer entries may name records that a restore
    // would cut away. With an index of 600 bytes at 5000, the backup holds 5000, 5600 and then the
    // 600 bytes.
    std::vector<uint8_t> bytes;
    bytes.reserve(k_backupPrefixSize + m_committedIndex.size());
    Put<uint64_t>(bytes, m_committedPosition);
    Put<uint64_t>(bytes, m_committedSize);
    bytes.insert(bytes.end(), m_committedIndex.begin(), m_committedIndex.end());

    const std::string backup = MaskBackupPath(m_path);
    // Written aside and renamed, so a failure before the rename leaves the previous backup whole.
    // Each step runs only if those before it succeeded, and the file is synced before it takes the
    // backup's name.
    const std::string temp = backup + ".tmp";
    int io = m_fs->Remove(temp);
    if (io == ENOENT)
        io = 0;
    std::unique_ptr<FileInterface> file;
    if (io == 0)
        io = m_fs->OpenFile(temp, FileOpenMode::CreateNew, file);
    if (io == 0)
        io = file->WriteAt(0, bytes.data(), bytes.size());
    if (io == 0)
        io = file->Sync();
    file.reset();
    if (io == 0)
        io = m_fs->Rename(temp, backup);
    if (io == 0)
        io = m_fs->SyncDirectory(FolderOf(backup));
    if (io != 0)
    {
        Print(2, "Mask file %s: %s; no block is added until a backup can be written.", m_path.c_str(),
              DescribeIoError("writing the backup", io).c_str());
        // Clears away a partly written file; its result does not matter, because the next attempt
        // removes leftovers first.
        m_fs->Remove(temp);
        return false;
    }
    m_backupCurrent = true;
    return true;
}

} // namespace ProjectIO
