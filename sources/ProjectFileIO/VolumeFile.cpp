/*
 * Keeps a volume in one append-only file: a 128-byte header, block records, and a block index that
 * the header names by position and hash. A write takes a request number, reserves a place at the
 * end of the file, writes its record outside the lock and only then enters its offset in the
 * in-memory index. A commit appends that index, syncs, and then points the header at it, so a
 * crash falls back to the previous commit. Reads go from slot to offset to checked record to
 * decoded raster. The header, offsets, append position and pending requests are shared under
 * m_mutex, while commits and signing are serialised by m_commitMutex. Opening checks the header
 * and index before a read or write is allowed.
 */
#include "ProjectFileIO/VolumeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <boost/filesystem/path.hpp>
#include <xxhash.h>

#include "Framework/QVAssert.h"

namespace ProjectIO
{
namespace
{
// The attribute has the compiler check the arguments against the format string; 1 and 2 are the
// positions of the format and of the first variable argument.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // A longer message is cut to 511 characters; vsnprintf ends it with a zero either way.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Copies byte by byte because `at` need not be aligned for T. Callers name T explicitly, which
// fixes the width on disk whatever type the value had; the byte order is the host's.
template <typename T> void Put(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof(T));
}

// The counterpart of Put: a memcpy instead of a pointer cast, which would break the alignment and
// aliasing rules.
template <typename T> T GetAt(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// LoadCommittedState refuses a file with a flag outside this mask, so a new flag must be added
// here before files that carry it can be opened.
constexpr uint32_t k_knownFlags = k_volumeFlagSigned | k_volumeFlagEnciphered | k_volumeFlagFinalised;

// Request numbers are process-wide, so that "newer" is well defined whichever back-end issued a write.
std::atomic<uint64_t> s_requestCounter{0};

// Logs the message and hands it back with the status. The result carries no file, so callers can
// return it directly.
VolumeFile::OpenResult Failure(VolumeFileStatus status, std::string message)
{
    // Printed before the message is moved into the result below.
    Print(2, "%s", message.c_str());
    VolumeFile::OpenResult result;
    result.m_status = status;
    result.m_message = std::move(message);
    return result;
}

// Bytes of one decoded block, or 0 when the data type and channel count have no raster type.
uint64_t BlockBytesOf(const MainHeader& header)
{
    const Raster::DataType type = DataTypeAndChannelToRasterType(DataType(header.m_dataType),
                                                                 Channels(header.m_channels));
    if (int(type) < 0)
        return 0;
    // The factors are widened before multiplying: 2048 x 2048 x 1024 voxels are already 2^32 and
    // would not fit 32 bits.
    return Raster::GetBytesPerVoxel(type) * uint64_t(header.m_blockSize.x) * uint64_t(header.m_blockSize.y) *
           uint64_t(header.m_blockSize.z);
}

std::string ParentFolder(const std::string& path)
{
    return boost::filesystem::path(path).parent_path().string();
}

} // namespace

const char* ToString(VolumeFileStatus status)
{
    switch (status)
    {
    case VolumeFileStatus::Ok: return "ok";
    case VolumeFileStatus::Interrupted: return "conversion was interrupted";
    case VolumeFileStatus::NewerVersion: return "written by a newer version";
    case VolumeFileStatus::NotFound: return "not found";
    case VolumeFileStatus::InUse: return "in use by another process";
    case VolumeFileStatus::IoError: return "input/output error";
    case VolumeFileStatus::Truncated: return "truncated";
    case VolumeFileStatus::Foreign: return "not a volume file";
    case VolumeFileStatus::BadHeader: return "damaged header";
    case VolumeFileStatus::DamagedIndex: return "the block index is damaged";
    case VolumeFileStatus::Exists: return "already exists";
    }
    // Reached only by a value that is none of the enumerators above. Without a default label the
    // compiler can warn when a new enumerator has no case.
    return "unknown";
}

// ---- VolumeHeader -----------------------------------------------------------------------------------------

void VolumeHeader::Serialise(uint8_t (&bytes)[k_volumeHeaderSize]) const
{
    // Bytes 68 to 71 and 104 to 127 belong to no field. They must be zero, since
    // LoadCommittedState refuses the file otherwise.
    std::memset(bytes, 0, sizeof bytes);
    // The offsets from here on are the file format and must agree with Parse; moving one makes
    // existing files unreadable.
    Put<uint32_t>(bytes + 0, k_volumeMagic);
    Put<int32_t>(bytes + 4, m_version);
    Put<int32_t>(bytes + 8, m_main.m_blockSize.x);
    Put<int32_t>(bytes + 12, m_main.m_blockSize.y);
    Put<int32_t>(bytes + 16, m_main.m_blockSize.z);
    Put<int32_t>(bytes + 20, m_main.m_frameCount);
    Put<int32_t>(bytes + 24, m_main.m_levels);
    Put<int32_t>(bytes + 28, m_main.m_channels);
    Put<int32_t>(bytes + 32, m_main.m_dataType);
    Put<uint32_t>(bytes + 36, m_flags);
    Put<uint32_t>(bytes + 40, m_dataOffset);
    Put<int32_t>(bytes + 44, m_treeK);
    Put<uint64_t>(bytes + 48, m_committedIndexPosition);
    Put<uint64_t>(bytes + 56, m_committedIndexHash);
    Put<int32_t>(bytes + 64, m_committedFrameCount);
    // Starts at 72, not 68, which keeps the 8-byte fields on multiples of 8; the four bytes
    // between are reserved.
    Put<uint64_t>(bytes + 72, m_signatureOffset);
    Put<uint64_t>(bytes + 80, m_keyCheck);
    std::memcpy(bytes + 88, m_keySalt, sizeof m_keySalt);
}

// Takes the fields as they are, without judging them, and does not look at the magic number.
// LoadCommittedState compares the magic before calling this and checks the values afterwards.
void VolumeHeader::Parse(const uint8_t (&bytes)[k_volumeHeaderSize])
{
    m_version = GetAt<int32_t>(bytes + 4);
    m_main.m_blockSize = glm::ivec3(GetAt<int32_t>(bytes + 8), GetAt<int32_t>(bytes + 12), GetAt<int32_t>(bytes + 16));
    m_main.m_frameCount = GetAt<int32_t>(bytes + 20);
    m_main.m_levels = GetAt<int32_t>(bytes + 24);
    m_main.m_channels = GetAt<int32_t>(bytes + 28);
    m_main.m_dataType = GetAt<int32_t>(bytes + 32);
    m_flags = GetAt<uint32_t>(bytes + 36);
    m_dataOffset = GetAt<uint32_t>(bytes + 40);
    m_treeK = GetAt<int32_t>(bytes + 44);
    m_committedIndexPosition = GetAt<uint64_t>(bytes + 48);
    m_committedIndexHash = GetAt<uint64_t>(bytes + 56);
    m_committedFrameCount = GetAt<int32_t>(bytes + 64);
    m_signatureOffset = GetAt<uint64_t>(bytes + 72);
    m_keyCheck = GetAt<uint64_t>(bytes + 80);
    std::memcpy(m_keySalt, bytes + 88, sizeof m_keySalt);
}

// ---- Creating and opening ---------------------------------------------------------------------------------

VolumeFile::VolumeFile(std::unique_ptr<FileInterface> file, std::string path, bool writable)
    : m_file(std::move(file)), m_path(std::move(path)), m_writable(writable)
{
}

// Nothing is committed here: records written since the last commit are lost to the next opening
// unless Commit ran first.
VolumeFile::~VolumeFile()
{
    // The sync thread uses this object's members, and destroying a std::thread that is still
    // joinable ends the program, so it is joined before the members go.
    StopSyncAhead();
}

// Makes an empty but complete file and returns it opened and locked. A failure before the rename
// leaves nothing under the final name.
VolumeFile::OpenResult VolumeFile::Create(const std::string& path, FileSystemInterface& fs, VolumeCreation creation)
{
    const bool forConversion = creation == VolumeCreation::ForConversion;
    {
        std::unique_ptr<FileInterface> existing;
        // A POSIX rename replaces what has the target name, so the path is looked up first. Only
        // ENOENT lets creation go on; a file that opens, or a folder (EISDIR), counts as existing,
        // and other errors are reported as such.
        const int error = fs.OpenFile(path, FileOpenMode::ReadOnly, existing);
        if (error == 0)
            return Failure(VolumeFileStatus::Exists, "Volume file " + path + " already exists.");
        if (error != ENOENT)
            return Failure(error == EISDIR ? VolumeFileStatus::Exists : VolumeFileStatus::IoError,
                           "Volume file " + path + ": " + DescribeIoError("look up", error));
    }
    // The empty project is written under a temporary name and renamed into place, so that the path never
    // names a half-written file.
    const std::string temporary = path + ".tmp";
    // A temporary file left by an attempt that ended early would stand in the way of CreateNew.
    // The result is ignored, as normally there is nothing to remove.
    fs.Remove(temporary);
    std::unique_ptr<FileInterface> file;
    int error = fs.OpenFile(temporary, FileOpenMode::CreateNew, file);
    if (error != 0)
        return Failure(VolumeFileStatus::IoError,
                       "Volume file " + path + ": " + DescribeIoError("create", error));

    // An index without entries, directly behind the header, lets a new file pass the same checks
    // in LoadCommittedState as one with records.
    IndexTable index;
    index.m_position = k_volumeHeaderSize;
    const std::vector<uint8_t> indexBytes = index.Serialise();
    VolumeHeader header;
    // A conversion's file says it is running before its name exists: its header needs no sync of its own
    // before the first record, which overwrites the empty index (Init).
    header.m_flags = forConversion ? 0 : k_volumeFlagFinalised;
    header.m_committedIndexPosition = k_volumeHeaderSize;
    // The hash covers the exact bytes written below; opening hashes the same range and compares.
    header.m_committedIndexHash = XXH3_64bits(indexBytes.data(), indexBytes.size());
    uint8_t headerBytes[k_volumeHeaderSize];
    header.Serialise(headerBytes);

    // Names the step being tried, so that the one error path below can say which step failed.
    const char* operation = "write";
    error = file->WriteAt(0, headerBytes, sizeof headerBytes);
    if (error == 0)
        error = file->WriteAt(k_volumeHeaderSize, indexBytes.data(), indexBytes.size());
    // The comma sets the name of the step before the step runs. The content is synced before the
    // rename, otherwise a crash could leave the final name on a file whose bytes never reached the
    // disk.
    if (error == 0 && (operation = "sync", error = file->Sync()) == 0)
    {
        // A conversion keeps the descriptor it wrote through, so the file it opens is the one it knows.
        if (!forConversion)
            file.reset();
        operation = "rename";
        error = fs.Rename(temporary, path);
        if (error == 0)
        {
            operation = "sync folder";
            // The new name is an entry of the folder, and it is the folder's own sync that makes
            // it survive a crash.
            error = fs.SyncDirectory(ParentFolder(path));
        }
    }
    if (error != 0)
    {
        file.reset();
        fs.Remove(temporary);
        return Failure(VolumeFileStatus::IoError, "Volume file " + path + ": " + DescribeIoError(operation, error));
    }
    // The last argument tells LoadCommittedState that the missing finalised flag means "not
    // begun", not "interrupted".
    if (forConversion)
        return OpenChecked(std::move(file), true, path, true, true);
    return Open(path, VolumeOpenMode::ReadWrite, true, fs);
}

// Opens by path and leaves locking and checking to OpenChecked. ENOENT gets a status of its own so
// that callers can tell a missing file from one that cannot be read.
VolumeFile::OpenResult VolumeFile::Open(const std::string& path, VolumeOpenMode mode, bool lock,
                                        FileSystemInterface& fs)
{
    std::unique_ptr<FileInterface> file;
    bool writable = mode != VolumeOpenMode::ReadOnly;
    int error = fs.OpenFile(path, writable ? FileOpenMode::ReadWrite : FileOpenMode::ReadOnly, file);
    // Only a refused permission or a read-only file system leads to the second try. On a read-only
    // mount, for example, EROFS leads to a file with writable false, while plain ReadWrite mode
    // fails with IoError.
    if (error != 0 && mode == VolumeOpenMode::ReadWriteOrReadOnly &&
        (error == EACCES || error == EROFS || error == EPERM))
    {
        writable = false;
        error = fs.OpenFile(path, FileOpenMode::ReadOnly, file);
    }
    if (error == ENOENT)
        return Failure(VolumeFileStatus::NotFound, "Volume file " + path + " does not exist.");
    if (error != 0)
        return Failure(VolumeFileStatus::IoError, "Volume file " + path + ": " + DescribeIoError("open", error));
    return OpenChecked(std::move(file), writable, path, lock);
}

// For a file the caller has opened already. The name becomes m_path, which the messages quote;
// nothing is opened by it.
VolumeFile::OpenResult VolumeFile::Open(std::unique_ptr<FileInterface> file, bool writable, const std::string& name,
                                        bool lock)
{
    if (!file)
        return Failure(VolumeFileStatus::IoError, "Volume file " + name + ": no file.");
    return OpenChecked(std::move(file), writable, name, lock);
}

// The way into the class that Create and both Open methods share. The lock comes before the first
// read, because loading may cut off uncommitted bytes, which must not happen while another process
// that takes the lock is writing them.
VolumeFile::OpenResult VolumeFile::OpenChecked(std::unique_ptr<FileInterface> file, bool writable,
                                               const std::string& name, bool lock, bool createdForConversion)
{
    if (lock)
    {
        const int error = file->Lock(writable);
        if (error == EWOULDBLOCK || error == EAGAIN)
            return Failure(VolumeFileStatus::InUse,
                           "Volume file " + name +
                               " is in use by another process: another program has this project open, or is "
                               "closing it; try again once that program has closed it.");
        if (error != 0)
            return Failure(VolumeFileStatus::IoError, "Volume file " + name + ": " + DescribeIoError("lock", error));
    }
    std::shared_ptr<VolumeFile> volume(new VolumeFile(std::move(file), name, writable));
    OpenResult result;
    result.m_status = volume->LoadCommittedState(result.m_message, createdForConversion);
    // An interrupted file is handed out too, so that its header can be examined. With any other
    // failure the caller gets a status and a message but no file.
    if (result.m_status == VolumeFileStatus::Ok || result.m_status == VolumeFileStatus::Interrupted)
        result.m_file = std::move(volume);
    // A message can come with Ok as well, when uncommitted bytes were discarded; it is then logged
    // at level 1 instead of 2.
    if (!result.m_message.empty())
        Print(result.m_status == VolumeFileStatus::Ok ? 1 : 2, "%s", result.m_message.c_str());
    return result;
}

// Checks a header from disk (LoadCommittedState) as well as one from a caller (Init,
// SetMainHeader). It changes nothing but the message, which is set only when the header is
// refused.
bool VolumeFile::CheckGeometry(const MainHeader& header, std::string& message) const
{
    const std::string prefix = "Volume file " + m_path + ": ";
    if (header.m_levels < 0 || header.m_levels > k_volumeMaxLevels)
    {
        message = prefix + "pyramid height " + std::to_string(header.m_levels) + " is outside 0 to 9.";
        return false;
    }
    if (header.m_frameCount < 0)
    {
        message = prefix + "negative frame count " + std::to_string(header.m_frameCount) + ".";
        return false;
    }
    // A pending header has no block size yet. Its channel count may still be 0, and the checks of
    // block size, block bytes and index capacity do not apply to it.
    if (header.IsPending())
    {
        if (header.m_channels < 0 || header.m_channels > 4 || header.m_dataType < 0 || header.m_dataType > 4)
        {
            message = prefix + "channels or data type out of range.";
            return false;
        }
        return true;
    }
    if (header.m_channels < 1 || header.m_channels > 4)
    {
        message = prefix + "channel count " + std::to_string(header.m_channels) + " is outside 1 to 4.";
        return false;
    }
    if (header.m_dataType < 0 || header.m_dataType > 4)
    {
        message = prefix + "data type " + std::to_string(header.m_dataType) + " is outside 0 to 4.";
        return false;
    }
    const glm::ivec3 b = header.m_blockSize;
    // A block of 64 x 64 x 30, for example, is refused, since 30 % 4 is 2.
    if (b.x <= 0 || b.y <= 0 || b.z <= 0 || b.x % 4 || b.y % 4 || b.z % 4)
    {
        message = prefix + "block size " + std::to_string(b.x) + " x " + std::to_string(b.y) + " x " +
                  std::to_string(b.z) + " is not made of positive multiples of 4.";
        return false;
    }
    const uint64_t bytes = BlockBytesOf(header);
    if (bytes > uint64_t(k_maxRecordBodySize))
    {
        message = prefix + "a block of " + std::to_string(bytes) + " bytes exceeds the limit of " +
                  std::to_string(k_maxRecordBodySize) + " bytes.";
        return false;
    }
    // Computed only to learn whether the index stays within its limit; the value itself is not
    // used. Refusing here comes before anything is allocated for the frames.
    uint64_t capacity = 0;
    if (!IndexCapacityFor(uint64_t(header.m_frameCount), NodesPerFrame(k_volumeTreeK, header.m_levels), capacity))
    {
        message = prefix + "the block index for " + std::to_string(header.m_frameCount) +
                  " frames would reach 2^30 slots.";
        return false;
    }
    return true;
}

// Recomputes the values derived from the main header. Call it with m_mutex held after each change
// of the block geometry, or slots and block sizes are worked out from the old one. The frame count
// alone does not enter into them.
void VolumeFile::ApplyGeometryLocked()
{
    const MainHeader& main = m_header.m_main;
    if (main.IsPending())
    {
        // With 0 nodes per frame SlotIndexLocked refuses every path, so no block can be read or
        // written until a geometry is set.
        m_nodesPerFrame = 0;
        m_blockBytes = 0;
        m_rasterType = Raster::DataType(-1);
        m_elementSize = 0;
        return;
    }
    m_nodesPerFrame = NodesPerFrame(k_volumeTreeK, main.m_levels);
    m_rasterType = DataTypeAndChannelToRasterType(DataType(main.m_dataType), Channels(main.m_channels));
    m_blockBytes = BlockBytesOf(main);
    m_elementSize = ElementSizeOfRasterType(m_rasterType);
}

// Works in stages: check the header, install it, check the index, and, for a writable file, remove
// what was not committed. m_readable is set only once the index has passed; on a failure
// OpenChecked drops the object, so state that is half set is never seen.
VolumeFileStatus VolumeFile::LoadCommittedState(std::string& message, bool createdForConversion)
{
    const std::string prefix = "Volume file " + m_path + ": ";
    uint64_t fileSize = 0;
    int error = m_file->GetSize(fileSize);
    if (error != 0)
    {
        message = prefix + DescribeIoError("size", error);
        return VolumeFileStatus::IoError;
    }
    uint8_t bytes[k_volumeHeaderSize] = {};
    size_t delivered = 0;
    error = m_file->ReadAt(0, bytes, sizeof bytes, delivered);
    if (error != 0)
    {
        message = prefix + DescribeIoError("read header", error);
        return VolumeFileStatus::IoError;
    }
    // Tested before the length, so a 10-byte text file is reported as foreign and not as
    // truncated. With fewer than 4 bytes there is no magic to compare and the file counts as
    // truncated.
    if (delivered >= 4 && GetAt<uint32_t>(bytes) != k_volumeMagic)
    {
        message = prefix + "not a volume file (wrong magic).";
        return VolumeFileStatus::Foreign;
    }
    if (delivered < k_volumeHeaderSize)
    {
        message = prefix + "the file is truncated (" + std::to_string(delivered) +
                  " bytes, shorter than its header).";
        return VolumeFileStatus::Truncated;
    }
    // Kept as read, because later header writes change the bytes on disk; GetHeaderBytesAsRead
    // returns this copy.
    std::memcpy(m_headerBytesRead, bytes, sizeof bytes);
    VolumeHeader header;
    header.Parse(bytes);
    // Comes before the other field checks, since a newer format may give those bytes another
    // meaning.
    if (header.m_version > k_volumeVersion)
    {
        message = prefix + "written by a newer version (format " + std::to_string(header.m_version) + ").";
        return VolumeFileStatus::NewerVersion;
    }
    if (header.m_version < 1)
    {
        message = prefix + "format version " + std::to_string(header.m_version) + " is not valid.";
        return VolumeFileStatus::BadHeader;
    }
    if (header.m_dataOffset != k_volumeHeaderSize)
    {
        message = prefix + "data offset " + std::to_string(header.m_dataOffset) + " is not 128.";
        return VolumeFileStatus::BadHeader;
    }
    if (header.m_treeK != k_volumeTreeK)
    {
        message = prefix + "tree arity " + std::to_string(header.m_treeK) + " is not 8.";
        return VolumeFileStatus::BadHeader;
    }
    // Reserved bytes are zero; the in-memory header (and what a signature covers) has no room for others.
    if (GetAt<uint32_t>(bytes + 68) != 0 ||
        std::any_of(bytes + 104, bytes + k_volumeHeaderSize, [](uint8_t b) { return b != 0; }))
    {
        message = prefix + "reserved header bytes are not zero.";
        return VolumeFileStatus::BadHeader;
    }
    if (header.m_flags & ~k_knownFlags)
    {
        message = prefix + "unknown header flags " + std::to_string(header.m_flags) + ".";
        return VolumeFileStatus::BadHeader;
    }
    if (!CheckGeometry(header.m_main, message))
        return VolumeFileStatus::BadHeader;

    // The running mark Create wrote for a conversion stands for a conversion not begun yet in this process.
    if (createdForConversion)
        header.m_flags |= k_volumeFlagFinalised;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_header = header;
    // From here the header in memory says finalised while the one on disk says running. Init reads
    // this to know that it can go without its own sync.
    m_runningOnDisk = createdForConversion;
    m_signed = (header.m_flags & k_volumeFlagSigned) != 0;
    ApplyGeometryLocked();
    // Returns before the index is read: m_offsets stays empty and m_readable is not set, so the
    // header can be queried but ReadRecord refuses.
    if (!(header.m_flags & k_volumeFlagFinalised))
    {
        // Nothing is changed on disk: the records of the interrupted conversion stay as they are.
        message = prefix + "the conversion that wrote it was interrupted.";
        m_writable = false;
        return VolumeFileStatus::Interrupted;
    }

    // The committed index.
    const uint64_t p = header.m_committedIndexPosition;
    // The order matters: p > fileSize is ruled out before the subtraction, which would wrap around
    // in unsigned arithmetic. With p = 200 and a file of 150 bytes, 150 - 200 would look like a
    // huge remaining size.
    if (p < k_volumeHeaderSize || p > fileSize || fileSize - p < k_indexTableOverhead)
    {
        message = prefix + "the block index is damaged (its position " + std::to_string(p) +
                  " lies outside the file).";
        return VolumeFileStatus::DamagedIndex;
    }
    // The entry count at byte 8 decides how long the index is, so this much is read first.
    uint8_t counts[12];
    error = m_file->ReadAt(p, counts, sizeof counts, delivered);
    if (error != 0 || delivered != sizeof counts)
    {
        message = prefix + "the block index is damaged (unreadable).";
        return VolumeFileStatus::DamagedIndex;
    }
    const int32_t count = GetAt<int32_t>(counts + 8);
    // Bounds the count by what the file can hold before memory is allocated for it. Dividing the
    // remaining bytes by 8 avoids an overflow: 80 bytes beyond the fixed part leave room for at
    // most 10 entries.
    if (count < 0 || uint64_t(count) >= k_maxIndexCapacity ||
        (fileSize - p - k_indexTableOverhead) / 8 < uint64_t(count))
    {
        message = prefix + "the block index is damaged (entry count " + std::to_string(count) +
                  " does not fit the file).";
        return VolumeFileStatus::DamagedIndex;
    }
    const uint64_t indexSize = k_indexTableOverhead + 8 * uint64_t(count);
    std::vector<uint8_t> indexBytes;
    try
    {
        indexBytes.resize(indexSize);
    }
    catch (const std::bad_alloc&)
    {
        // Lack of memory says nothing about the file, so this is not reported as a damaged index.
        message = prefix + "no memory for the block index.";
        return VolumeFileStatus::IoError;
    }
    error = m_file->ReadAt(p, indexBytes.data(), indexSize, delivered);
    if (error != 0 || delivered != indexSize)
    {
        message = prefix + "the block index is damaged (unreadable).";
        return VolumeFileStatus::DamagedIndex;
    }
    // Verified before the entries are interpreted. Commit and CommitSignature hash the same
    // serialised bytes.
    if (XXH3_64bits(indexBytes.data(), indexSize) != header.m_committedIndexHash)
    {
        message = prefix + "the block index is damaged (checksum mismatch).";
        return VolumeFileStatus::DamagedIndex;
    }
    IndexTable table;
    std::string why;
    if (!table.Parse(indexBytes.data(), indexSize, why))
    {
        message = prefix + "the block index is damaged (" + why + ").";
        return VolumeFileStatus::DamagedIndex;
    }
    // The index of a new file has no entries, and its blocks-per-frame field is then not compared.
    if (!table.m_entries.empty() && uint64_t(table.m_nodesPerFrame) != m_nodesPerFrame)
    {
        message = prefix + "the block index is damaged (" + std::to_string(table.m_nodesPerFrame) +
                  " blocks per frame, the header needs " + std::to_string(m_nodesPerFrame) + ").";
        return VolumeFileStatus::DamagedIndex;
    }
    // The index records its own position, so a correct index that sits at another place than it
    // was written for is refused.
    if (table.m_position != p)
    {
        message = prefix + "the block index is damaged (its position field is wrong).";
        return VolumeFileStatus::DamagedIndex;
    }
    // Every committed frame has its slots in the committed index; this also bounds what growing the index
    // for the next frame allocates by what the file holds.
    uint64_t neededCapacity = 0;
    if (header.m_committedFrameCount < 0 ||
        !IndexCapacityFor(uint64_t(header.m_committedFrameCount), m_nodesPerFrame, neededCapacity) ||
        table.m_entries.size() < neededCapacity)
    {
        message = prefix + "the block index is damaged (it does not cover the committed frame count " +
                  std::to_string(header.m_committedFrameCount) + ").";
        return VolumeFileStatus::DamagedIndex;
    }
    // An entry of 0 means "no record". Any other must lie behind the header and leave room before
    // the index for the record framing and at least one byte of body; offset >= p is tested first
    // so that p - offset cannot wrap around.
    for (uint64_t offset : table.m_entries)
    {
        if (offset != 0 && (offset < k_volumeHeaderSize || offset >= p || p - offset < k_recordFramingSize + 1))
        {
            message = prefix + "the block index is damaged (an entry points outside the records).";
            return VolumeFileStatus::DamagedIndex;
        }
    }

    m_offsets = std::move(table.m_entries);
    // New records go behind the committed index instead of over it. The index the header on disk
    // names therefore stays intact until a commit has replaced it; only Init starts again at the
    // front.
    m_appendPosition = p + indexSize;
    m_readable = true;
    const int committedFrames = header.m_committedFrameCount;
    // The header may have been written with a higher count than the last commit, as EndWriteLocked
    // does for a live time point. With 5 committed frames and a root written for time point 5 it
    // says 6; after a crash the file opens with 5 again.
    const bool frameCountAhead = m_header.m_main.m_frameCount != committedFrames;
    m_header.m_main.m_frameCount = committedFrames;
    // A signed file is never written, even when it was opened for writing.
    if (m_writable && IsSigned())
        m_writable = false;
    if (!m_writable)
        return VolumeFileStatus::Ok;

    // Bytes after the committed index were written by a session that crashed before its next commit.
    if (fileSize > m_appendPosition)
    {
        // Only a writable opening cuts the file. A read-only one leaves the extra bytes alone,
        // which does no harm, as the committed index does not point at them.
        error = m_file->Truncate(m_appendPosition);
        if (error == 0)
            error = m_file->Sync();
        if (error != 0)
        {
            message = prefix + DescribeIoError("cut off uncommitted data", error);
            return VolumeFileStatus::IoError;
        }
        message = prefix + std::to_string(fileSize - m_appendPosition) +
                  " bytes written after the last commit were discarded.";
    }
    // Writes the committed frame count back, so that the header on disk agrees with the index
    // again.
    if (frameCountAhead)
    {
        if (!WriteHeaderLocked() || m_file->Sync() != 0)
        {
            message = prefix + "the frame count could not be restored.";
            return VolumeFileStatus::IoError;
        }
    }
    return VolumeFileStatus::Ok;
}

// ---- Header and geometry ----------------------------------------------------------------------------------

void VolumeFile::GetHeaderBytesAsRead(uint8_t (&bytes)[k_volumeHeaderSize]) const
{
    // Needs no lock: these bytes are set while the file is being opened and do not change
    // afterwards.
    std::memcpy(bytes, m_headerBytesRead, sizeof bytes);
}

// A copy made under the lock, so its fields belong to the same moment even while blocks are being
// written.
VolumeHeader VolumeFile::GetHeader() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_header;
}

MainHeader VolumeFile::GetMainHeader() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_header.m_main;
}

// Includes live time points whose root has been written but which no commit has made durable yet.
int VolumeFile::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_header.m_main.m_frameCount;
}

uint64_t VolumeFile::GetNodesPerFrame() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nodesPerFrame;
}

// 0 while the block geometry is pending, or when the data type and channels have no raster type.
uint64_t VolumeFile::GetBlockBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockBytes;
}

// Raster::DataType(-1) while the block geometry is pending.
Raster::DataType VolumeFile::GetRasterType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rasterType;
}

bool VolumeFile::IsEnciphered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_header.m_flags & k_volumeFlagEnciphered) != 0;
}

// False from Init until a commit that finalises. A file just created for a conversion reports true
// until Init, although its header on disk says running.
bool VolumeFile::IsFinalised() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_header.m_flags & k_volumeFlagFinalised) != 0;
}

// Writes the whole header with m_mutex held, but does not sync. A caller that relies on the header
// being durable must sync afterwards.
bool VolumeFile::WriteHeaderLocked()
{
    uint8_t bytes[k_volumeHeaderSize];
    m_header.Serialise(bytes);
    // Once a finalised header may have reached the file, the disk can no longer be counted on to
    // say "running", and a later Init has to sync again.
    if (m_header.m_flags & k_volumeFlagFinalised)
        m_runningOnDisk = false;
    // After Close there is no file; EBADF then takes the same path as a failed write.
    const int error = m_file ? m_file->WriteAt(0, bytes, sizeof bytes) : EBADF;
    if (error != 0)
    {
        StopWriting("write header", error);
        return false;
    }
    return true;
}

// Can be called with or without m_mutex, since the flag is atomic. Only the first failure is
// logged, and the flag is never cleared, so the writing methods refuse from then on while reads go
// on.
void VolumeFile::StopWriting(const char* operation, int error)
{
    // After a failed write or sync the kernel may have dropped pages; a later sync that succeeds would
    // prove nothing, so the session writes no more and the last commit stays what reopens.
    if (!m_writingStopped.exchange(true))
        Print(2, "Volume file %s: %s; nothing more is written to it in this session.", m_path.c_str(),
              DescribeIoError(operation, error).c_str());
}

// A write that has begun counts as a record: its slot was worked out from the present geometry,
// which must not change under it.
bool VolumeFile::HasRecordsLocked() const
{
    if (!m_pending.empty())
        return true;
    for (uint64_t offset : m_offsets)
        if (offset != 0)
            return true;
    return false;
}

// Makes room in the index for this many frames, with 0 (no record) in the new slots. It never
// shrinks the index, and it fails only when the slot limit would be reached.
bool VolumeFile::GrowLocked(uint64_t frames)
{
    uint64_t capacity = 0;
    if (!IndexCapacityFor(frames, m_nodesPerFrame, capacity))
    {
        Print(2, "Volume file %s: a block index for %llu frames would reach 2^30 slots.", m_path.c_str(),
              static_cast<unsigned long long>(frames));
        return false;
    }
    if (capacity > m_offsets.size())
        m_offsets.resize(capacity, 0);
    return true;
}

// ---- Conversion and live growth ---------------------------------------------------------------------------

bool VolumeFile::Init(DataType dataType, Channels channels, const glm::ivec3& blockSize, int frameCount, int levels)
{
    // The geometry is assembled and checked in a local copy first, so a refused Init leaves the
    // file as it was.
    MainHeader main;
    main.m_blockSize = blockSize;
    main.m_frameCount = frameCount;
    main.m_levels = levels;
    main.m_channels = int32_t(channels);
    main.m_dataType = int32_t(dataType);
    std::string message;
    // Init needs a real geometry, whereas CheckGeometry lets a pending one pass, hence the
    // separate test. In that case the message is still empty and the text below stands in for it.
    if (main.IsPending() || !CheckGeometry(main, message))
    {
        Print(2, "%s", message.empty() ? "Init: the block size is zero." : message.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_writable || IsSigned() || !m_readable || m_writingStopped)
    {
        Print(2, "Volume file %s cannot be written.", m_path.c_str());
        return false;
    }
    // Records must not exist yet, because the append position goes back to the end of the header
    // and they would be overwritten.
    if (HasRecordsLocked())
    {
        Print(2, "Volume file %s already holds blocks; it cannot be initialised again.", m_path.c_str());
        return false;
    }
    m_header.m_main = main;
    m_header.m_flags &= ~k_volumeFlagFinalised;
    // Position 0 stands for "no committed index"; ReadCommittedIndex refuses until the next commit
    // sets one.
    m_header.m_committedIndexPosition = 0;
    m_header.m_committedIndexHash = 0;
    m_header.m_committedFrameCount = 0;
    ApplyGeometryLocked();
    // The header that marks the conversion as running is durable before any record exists, so a crash
    // from here on reopens as interrupted (the first record overwrites the empty index the finished header
    // names). A file that has said so on the disk since its creation needs no sync: this header reaches the
    // disk with the commit's, and until then either one reopens as interrupted.
    if (!WriteHeaderLocked())
        return false;
    if (!m_runningOnDisk)
    {
        if (const int error = m_file->Sync(); error != 0)
        {
            StopWriting("sync", error);
            return false;
        }
    }
    m_offsets.clear();
    // Cleared first, so that all slots start at 0. The result needs no check, as CheckGeometry has
    // already worked out the same capacity.
    GrowLocked(uint64_t(frameCount));
    m_appendPosition = k_volumeHeaderSize;
    // The slot numbers of these marks belonged to the previous geometry.
    m_badSlots.clear();
    m_rootWrittenSinceCommit = false;
    return true;
}

// Replaces the main header. The frame count may change at any time, the block geometry only while
// no block exists or is being written. The change becomes durable with the next commit; opening
// restores the committed frame count if none followed.
bool VolumeFile::SetMainHeader(const MainHeader& header)
{
    std::string message;
    if (!CheckGeometry(header, message))
    {
        Print(2, "%s", message.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_writable || IsSigned() || !m_readable || m_writingStopped)
    {
        Print(2, "Volume file %s cannot be written.", m_path.c_str());
        return false;
    }
    MainHeader old = m_header.m_main;
    // Compared with the frame counts made equal, so that going from 10 to 12 frames does not count
    // as a change of geometry, while another block size does.
    MainHeader sameFrames = header;
    sameFrames.m_frameCount = old.m_frameCount;
    const bool geometryChanges = !(sameFrames == old);
    if (geometryChanges && HasRecordsLocked())
    {
        Print(2, "Volume file %s holds blocks; its block geometry cannot change.", m_path.c_str());
        return false;
    }
    m_header.m_main = header;
    ApplyGeometryLocked();
    // Slot numbers depend on the nodes per frame, so the old slots mean nothing in the new
    // geometry. They hold no records, as was checked above.
    if (geometryChanges)
        m_offsets.clear();
    // A pending geometry has no slots to grow. If the index cannot grow, the old header and its
    // derived values are put back.
    if (m_nodesPerFrame != 0 && !GrowLocked(uint64_t(header.m_frameCount)))
    {
        m_header.m_main = old;
        ApplyGeometryLocked();
        return false;
    }
    return WriteHeaderLocked();
}

// Makes time point t show the blocks of t - 1 by copying their offsets; no record is written, and
// both time points name the same ones. ReadRecord allows for this by accepting records of an
// earlier time point.
bool VolumeFile::ShareTimepoint(int t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_writable || IsSigned() || !m_readable || m_writingStopped || t < 1 || m_nodesPerFrame == 0)
    {
        Print(2, "Volume file %s: time point %d cannot share the blocks of the one before it.", m_path.c_str(), t);
        return false;
    }
    if (!GrowLocked(uint64_t(t) + 1))
        return false;
    // With 9 nodes per frame and t = 3, slots 18 to 26 are copied to slots 27 to 35.
    const uint64_t from = uint64_t(t - 1) * m_nodesPerFrame;
    const uint64_t to = uint64_t(t) * m_nodesPerFrame;
    for (uint64_t n = 0; n < m_nodesPerFrame; ++n)
    {
        m_offsets[to + n] = m_offsets[from + n];
        // A mark belonged to the record the slot named before. The shared record is judged anew
        // when it is read through this slot.
        m_badSlots.erase(to + n);
    }
    // The root's slot was among those copied, so CommitIfRootWritten has something to commit. The
    // frame count is not raised here.
    m_rootWrittenSinceCommit = true;
    return true;
}

// ---- Writes -----------------------------------------------------------------------------------------------

bool VolumeFile::SlotIndexLocked(int t, int path, uint64_t& slot) const
{
    // Only the sign of t is checked, not its upper end; a caller that indexes m_offsets compares
    // the slot with its size.
    if (t < 0 || path < 0 || uint64_t(path) >= m_nodesPerFrame)
        return false;
    // Slots run frame by frame: with 9 nodes per frame, time point 2 and path 5 give slot 23.
    slot = uint64_t(t) * m_nodesPerFrame + uint64_t(path);
    return true;
}

namespace
{
// Records from this size on are summed on a thread of their own while their bytes go to the file.
constexpr uint64_t k_sumBesideWriteBytes = uint64_t(8) << 20;

// Writes `record`, framed as block `path` of time point `t`, at `offset`. The checksum of a large record is
// computed beside the write of everything after the header (for a volume stored as one block, the sum of
// tens of megabytes would otherwise hold up its write); the header, which holds the sum, is written last.
// The file ends up with the same bytes either way.
// `size` bytes at `offset`, all of them, or an error (EIO for a file that ends before).
int ReadFully(FileInterface& file, uint64_t offset, uint8_t* out, uint64_t size)
{
    while (size > 0)
    {
        size_t delivered = 0;
        if (const int error = file.ReadAt(offset, out, size_t(size), delivered))
            return error;
        // Nothing delivered and no error means the end of the file; trying again would never
        // finish.
        if (delivered == 0)
            return EIO;
        offset += delivered;
        out += delivered;
        size -= delivered;
    }
    return 0;
}

int WriteRecordWhileSumming(FileInterface& file, uint64_t offset, RecordBuffer& record, int t, int path)
{
    // For a small record a thread would cost more than it gains, so it is summed first and written
    // in one call, header included.
    if (record.Size() < k_sumBesideWriteBytes)
    {
        FinishVolumeRecord(record, t, path);
        return file.WriteGatherAt(offset, record.Pieces());
    }
    // A copy of the list of pieces, not of their bytes. The first piece starts with the record
    // header, which is left out here by moving its start forward.
    std::vector<WritePiece> rest = record.Pieces();
    rest.front().data += k_recordHeaderSize;
    rest.front().size -= k_recordHeaderSize;
    // The summing thread writes only the header's time point, path and sum; the write reads from behind it.
    std::thread summer;
    try
    {
        summer = std::thread([&record, t, path] { FinishVolumeRecord(record, t, path); });
    }
    catch (const std::system_error&)
    {
        // Without a thread the sum is computed here, before the write; the result is the same,
        // only later.
        FinishVolumeRecord(record, t, path);
    }
    const int error = file.WriteGatherAt(offset + k_recordHeaderSize, rest);
    // Joined even when the write failed, because the thread still refers to the record.
    if (summer.joinable())
        summer.join();
    if (error != 0)
        return error;
    // The sum is in the header only after the join. When the rest could not be written, the header
    // is not written either.
    return file.WriteAt(offset, record.Bytes(), k_recordHeaderSize);
}
} // namespace

// Announces a write before its block is encoded and returns its request number, or 0 if the file
// refuses it. Each number must later be ended by WriteBlockRecord, FinishStream or AbandonStream;
// otherwise the slot stays pending, which holds up later streams and prevents signing.
uint64_t VolumeFile::BeginBlockWrite(int t, int path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t slot = 0;
    if (!m_writable || IsSigned() || !m_readable || m_writingStopped || !SlotIndexLocked(t, path, slot))
        return 0;
    const bool finalised = (m_header.m_flags & k_volumeFlagFinalised) != 0;
    // Writing past the last frame is live growth and is allowed only in a finalised file. During a
    // conversion the frame count is the one given to Init.
    if (t >= m_header.m_main.m_frameCount)
    {
        if (!finalised || !GrowLocked(uint64_t(t) + 1))
            return 0;
    }
    if (slot >= m_offsets.size())
        return 0;
    // Incremented before use, so the first number is 1 and 0 stays free to mean "no request".
    const uint64_t request = ++s_requestCounter;
    PendingSlot& pending = m_pending[slot];
    // The latest request for a slot wins; TakeWriteLocked turns away the older ones still on their
    // way.
    pending.m_newestRequest = request;
    ++pending.m_pending;
    return request;
}

void VolumeFile::FinishRequestLocked(uint64_t slot)
{
    // The entry stays until the last request for the slot has ended. If request 8 finishes before
    // request 7, the entry still names 8 as the newest, and 7 is recognised as superseded when it
    // arrives.
    auto it = m_pending.find(slot);
    if (it != m_pending.end() && --it->second.m_pending == 0)
        m_pending.erase(it);
    // A record waiting for its place may take it now.
    m_placed.notify_all();
}

// Decides whether a finished record may be written. On true the request is still open and the
// caller must end it; a pending request that is refused has been ended here already.
bool VolumeFile::TakeWriteLocked(uint64_t request, int t, int path, const RecordBuffer& record, uint64_t& slot,
                                 std::shared_ptr<FileInterface>& file, CipherWords& cipher, WriteOutcome& outcome)
{
    outcome = WriteOutcome::Failed;
    if (!SlotIndexLocked(t, path, slot))
        return false;
    auto it = m_pending.find(slot);
    if (it == m_pending.end() || request == 0)
        return false;
    // With requests 7 and 8 open for one slot, 7 is dropped unwritten. This is an outcome of its
    // own, not a failure, as the newer block is coming.
    if (request < it->second.m_newestRequest)
    {
        FinishRequestLocked(slot);
        outcome = WriteOutcome::Superseded;
        return false;
    }
    if (record.Empty() || m_writingStopped || !m_file || record.BodySize() > uint64_t(k_maxRecordBodySize))
    {
        FinishRequestLocked(slot);
        return false;
    }
    if ((m_header.m_flags & k_volumeFlagEnciphered) && !m_cipher.IsSet())
    {
        FinishRequestLocked(slot);
        Print(2, "Failed to write block %lld: the project is enciphered and no key was given.",
              static_cast<long long>(slot));
        return false;
    }
    // Sharing ownership keeps the file open for this write even if Close lets go of it meanwhile.
    file = m_file;
    // Copied only for an enciphered file, so a set cipher tells the caller that the body has to be
    // enciphered.
    if (m_header.m_flags & k_volumeFlagEnciphered)
        cipher = m_cipher;
    return true;
}

// Ends the request and, if the write went well, makes the record visible. Until this point no slot
// names it.
VolumeFile::WriteOutcome VolumeFile::EndWriteLocked(uint64_t slot, uint64_t offset, int t, int path, int error,
                                                    bool* replacedExisting)
{
    FinishRequestLocked(slot);
    if (error != 0)
    {
        ++m_failedWrites;
        Print(2, "Failed to write block %lld", static_cast<long long>(slot));
        StopWriting("write block", error);
        return WriteOutcome::Failed;
    }
    // Places are handed out in rising order, so the higher offset is the newer record. If the slot
    // already names 5000, a write at 3000 that ends late leaves it alone, yet still returns
    // Written.
    if (slot < m_offsets.size() && m_offsets[slot] < offset)
    {
        if (replacedExisting)
            *replacedExisting = m_offsets[slot] != 0;
        m_offsets[slot] = offset;
        m_badSlots.erase(slot);
    }
    // Path 0 is the root block, whose arrival makes a time point ready to be shown and committed.
    if (path == 0)
    {
        m_rootWrittenSinceCommit = true;
        if ((m_header.m_flags & k_volumeFlagFinalised) && t >= m_header.m_main.m_frameCount)
        {
            // A live time point becomes visible with its root; the commit makes the count durable.
            m_header.m_main.m_frameCount = t + 1;
            WriteHeaderLocked();
        }
    }
    return WriteOutcome::Written;
}

// Reserves the record's place under the lock, enciphers and writes it without the lock, and then
// enters it in the index. Blocks can thus be written by several threads at once, each in its own
// range of the file.
VolumeFile::WriteOutcome VolumeFile::WriteBlockRecord(uint64_t request, int t, int path, RecordBuffer& record,
                                                      bool* replacedExisting)
{
    if (replacedExisting)
        *replacedExisting = false;

    uint64_t slot = 0;
    uint64_t offset = 0;
    std::shared_ptr<FileInterface> file;
    CipherWords cipher;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A record placed while it is being made lies before this one: its size decides where this one goes.
        m_placed.wait(lock, [this] { return m_stream.m_request == 0; });
        WriteOutcome refused = WriteOutcome::Failed;
        if (!TakeWriteLocked(request, t, path, record, slot, file, cipher, refused))
            return refused;
        // Advancing the append position at once is what reserves the range. If the write fails,
        // the range stays unused.
        offset = m_appendPosition;
        m_appendPosition += record.Size();
    }

    // The keystream depends on the record's offset, so the body is enciphered only now, in one piece; the
    // checksum covers the stored (enciphered) bytes.
    int error = 0;
    if (cipher.IsSet())
    {
        // Enciphering needs the body in one block of memory; if the pieces cannot be joined, the
        // write fails with ENOMEM.
        if (record.Gather())
            cipher.CryptRecordBody(record.Body(), record.BodySize(), offset);
        else
            error = ENOMEM;
    }
    if (error == 0)
        error = WriteRecordWhileSumming(*file, offset, record, t, path);
    // The disk starts on the record now, while later blocks are encoded, instead of all at the commit's sync.
    if (error == 0)
    {
        file->StartWriteback(offset, record.Size());
        SyncAheadAfter(record.Size());
    }

    // The slot gets the offset only after the bytes are in the file, so a reader cannot follow it
    // to a half-written record.
    std::lock_guard<std::mutex> lock(m_mutex);
    return EndWriteLocked(slot, offset, t, path, error, replacedExisting);
}

// Gives a record that is still being made the place at the end of the file, so that parts of it
// can be written early. Its size is unknown, so the append position stays put, and
// WriteBlockRecord waits until the stream is finished or abandoned. With `wait` false it returns
// false at once if the place is not free.
bool VolumeFile::PlaceStream(uint64_t request, bool wait, uint64_t& offset)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        if (m_writingStopped || !m_file || request == 0)
            return false;
        // Asking again for the same request gives the same offset.
        if (m_stream.m_request == request)
        {
            offset = m_stream.m_offset;
            return true;
        }
        // Records requested before this one take their places first (they are written, or being written).
        bool before = m_stream.m_request != 0;
        // The request's own slot does not hold it up, since its newest number is not below the
        // request. With 4 and 9 pending, request 9 waits for 4.
        for (const auto& [slot, pending] : m_pending)
            before = before || pending.m_newestRequest < request;
        if (!before)
        {
            // The end equals the start as long as nothing has been written.
            m_stream = Stream{request, m_appendPosition, m_appendPosition};
            offset = m_appendPosition;
            return true;
        }
        if (!wait)
            return false;
        m_placed.wait(lock);
    }
}

// Writes parts of the placed record and returns 0 or an error number. The offset is a position in
// the file, not one within the record.
int VolumeFile::WriteStream(uint64_t request, uint64_t offset, const std::vector<WritePiece>& pieces)
{
    std::shared_ptr<FileInterface> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the request that holds the place may write, and not before the start of its place,
        // where other records lie.
        if (m_stream.m_request != request || offset < m_stream.m_offset || m_writingStopped || !m_file)
            return EIO;
        file = m_file;
    }
    uint64_t total = 0;
    for (const WritePiece& piece : pieces)
        total += piece.size;
    {
        // Within the body of the largest record a block can have (stored raw).
        std::lock_guard<std::mutex> lock(m_mutex);
        if (offset + total > m_stream.m_offset + k_recordHeaderSize + m_blockBytes)
            return EINVAL;
    }
    const int error = file->WriteGatherAt(offset, pieces);
    // The write ran without the lock, so the place may have been given up meanwhile; the end moves
    // only if the request still holds it. Taking the maximum allows parts in any order: 500 to 800
    // followed by 100 to 500 leaves the end at 800.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (error != 0)
        StopWriting("write block", error);
    else if (m_stream.m_request == request)
        m_stream.m_end = std::max(m_stream.m_end, offset + total);
    return error;
}

// Reads back bytes the placed stream has written, such as chunks no longer held in memory. The
// size is compared with the end before it is subtracted, so the difference cannot wrap around:
// with the end at 900 and 200 bytes wanted, the last valid offset is 700.
bool VolumeFile::ReadStream(uint64_t request, uint64_t offset, uint8_t* out, uint64_t size)
{
    std::shared_ptr<FileInterface> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only what this stream wrote, while it is the placed one.
        if (m_stream.m_request != request || !m_file || offset < m_stream.m_offset || size > m_stream.m_end ||
            offset > m_stream.m_end - size)
            return false;
        file = m_file;
    }
    return ReadFully(*file, offset, out, size) == 0;
}

// Asks the system to start writing a range to disk and counts it towards the next sync ahead. This
// promises no durability; a sync still has to follow. After Close it does nothing.
void VolumeFile::StartWritebackOf(uint64_t offset, uint64_t count)
{
    std::shared_ptr<FileInterface> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        file = m_file;
    }
    if (file)
    {
        file->StartWriteback(offset, count);
        SyncAheadAfter(count);
    }
}

// Completes the record of a placed stream. `writtenBytes` counts the chunk bytes already in the
// file, from the first chunk on. What is missing is written, then the place is released and the
// record entered in the index; a refusal or failure releases the place as well.
VolumeFile::WriteOutcome VolumeFile::FinishStream(uint64_t request, int t, int path, RecordBuffer& record,
                                                  uint64_t writtenBytes, bool* replacedExisting)
{
    if (replacedExisting)
        *replacedExisting = false;
    uint64_t slot = 0;
    uint64_t offset = 0;
    std::shared_ptr<FileInterface> file;
    CipherWords cipher;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        WriteOutcome refused = WriteOutcome::Failed;
        const bool placed = m_stream.m_request == request;
        const bool taken = placed && TakeWriteLocked(request, t, path, record, slot, file, cipher, refused);
        // TakeWriteLocked ends a pending request it refuses. On the other ways out it is ended
        // here, and just once, since the slot counts its open requests and later streams wait for
        // that count to reach zero.
        if (!taken || cipher.IsSet())
        {
            // An enciphered record is written whole, by WriteBlockRecord, never in parts.
            if (taken)
                FinishRequestLocked(slot);
            else if (!placed && SlotIndexLocked(t, path, slot))
                FinishRequestLocked(slot);
            if (placed)
            {
                // Parts already written are abandoned in the file, and the next record goes behind
                // them.
                m_appendPosition = std::max(m_appendPosition, m_stream.m_end);
                m_stream = Stream();
                m_placed.notify_all();
            }
            return refused;
        }
        offset = m_stream.m_offset;
    }
    int error = 0;
    if (writtenBytes > 0 && record.IsInPieces())
    {
        // The header (now with its sum) and the size table, then the chunks after those already written. The
        // chunks the record no longer holds are summed as the file has them: all lie within what was written.
        const std::vector<WritePiece> pieces = record.Pieces();
        // The first piece holds the header and the size table. If it is 100 bytes long and the
        // record starts at 5000, the chunks start at 5100.
        const uint64_t chunksAt = offset + pieces.front().size;
        // Here `at` counts from the first chunk. A range that reaches beyond the written bytes is
        // refused, as the file does not hold it yet.
        const auto readWritten = [&](uint64_t at, uint8_t* out, uint64_t size)
        { return at + size <= writtenBytes && ReadFully(*file, chunksAt + at, out, size) == 0; };
        std::vector<WritePiece> rest;
        uint64_t skip = writtenBytes;
        // The first and the last piece are not chunks and are left out of the loop. With chunks of
        // 400, 300 and 500 bytes and 900 written, the first two are skipped, 200 remain to skip,
        // and the last 300 bytes of the third chunk are written at chunksAt + 900.
        for (size_t i = 1; i + 1 < pieces.size(); ++i)
        {
            if (skip >= pieces[i].size)
            {
                skip -= pieces[i].size;
                continue;
            }
            // This chunk is not completely in the file and no longer in memory, so the record
            // cannot be completed.
            if (pieces[i].data == nullptr)
            {
                error = EIO;
                break;
            }
            rest.push_back({pieces[i].data + skip, pieces[i].size - skip});
            skip = 0;
        }
        // The piece behind the chunks is never among the bytes written early, so it is always
        // added.
        rest.push_back(pieces.back());
        // Must come before the write of the first piece, which contains the sum computed here.
        if (error == 0 && !FinishVolumeRecord(record, t, path, readWritten))
            error = EIO;
        if (error == 0)
            error = file->WriteAt(offset, pieces.front().data, size_t(pieces.front().size));
        if (error == 0)
            error = file->WriteGatherAt(chunksAt + writtenBytes, rest);
    }
    else if (!record.HoldsEveryChunk())
    {
        // Chunks no longer held that were not written: cannot happen while the stream gives back only what
        // the file has; refused rather than written from memory given back.
        error = EIO;
    }
    else
    {
        // Stored raw (its body covers every chunk written before) or nothing of it written yet.
        error = WriteRecordWhileSumming(*file, offset, record, t, path);
    }
    if (error == 0)
    {
        file->StartWriteback(offset, record.Size());
        // Counts only what this call added; the earlier parts were counted by StartWritebackOf.
        SyncAheadAfter(record.Size() > writtenBytes ? record.Size() - writtenBytes : 0);
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // The finished record can be shorter than what was streamed. A record from 5000 to 5800 with
    // stream bytes up to 6000 puts the next one at 6000.
    m_appendPosition = std::max(offset + record.Size(), m_stream.m_end);
    m_stream = Stream();
    m_placed.notify_all();
    return EndWriteLocked(slot, offset, t, path, error, replacedExisting);
}

// Gives up a request begun with BeginBlockWrite, whether or not it has a place yet. The slot keeps
// the record it named before.
void VolumeFile::AbandonStream(uint64_t request, int t, int path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream.m_request == request)
    {
        // What was written of it stays unused; later records go after it.
        m_appendPosition = std::max(m_appendPosition, m_stream.m_end);
        m_stream = Stream();
    }
    uint64_t slot = 0;
    if (SlotIndexLocked(t, path, slot))
        FinishRequestLocked(slot);
    m_placed.notify_all();
}

// Begins and writes a block in one call. A write superseded by a newer one also returns false.
bool VolumeFile::AddEncodedBlock(int t, int path, RecordBuffer& record)
{
    const uint64_t request = BeginBlockWrite(t, path);
    if (request == 0)
        return false;
    return WriteBlockRecord(request, t, path, record) == WriteOutcome::Written;
}

// Counts the bytes written during a conversion and wakes the sync thread when enough have
// gathered, which leaves less for the commit's sync to do. A finalised file, which commits as it
// grows, skips this.
void VolumeFile::SyncAheadAfter(uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if ((m_header.m_flags & k_volumeFlagFinalised) || m_writingStopped || !m_file)
            return;
    }
    // m_mutex has been released by now; the two mutexes are never held together here, so no order
    // between them can go wrong.
    std::lock_guard<std::mutex> lock(m_aheadMutex);
    m_aheadBytes += bytes;
    if (!SyncAheadDueLocked() || m_aheadStopping > 0)
        return;
    // Started only when first needed, and again after StopSyncAhead has taken the old thread away.
    if (!m_aheadThread.joinable())
        m_aheadThread = std::thread([this] { SyncAheadLoop(); });
    m_aheadWake.notify_one();
}

// The first sync has its own threshold; later ones use the regular one.
bool VolumeFile::SyncAheadDueLocked() const
{
    return m_aheadBytes >= (m_aheadBegun ? k_syncAheadBytes : k_firstSyncAheadBytes);
}

void VolumeFile::SyncAheadLoop()
{
    std::unique_lock<std::mutex> lock(m_aheadMutex);
    for (;;)
    {
        // The condition is tested before waiting, so a notification sent before this point is not
        // lost.
        m_aheadWake.wait(lock, [this] { return m_aheadStopping > 0 || SyncAheadDueLocked(); });
        if (m_aheadStopping > 0)
            return;
        // Reset before the sync begins: bytes written while it runs may not be covered by it and
        // count towards the next one.
        m_aheadBytes = 0;
        m_aheadBegun = true;
        // Released during the sync, so that writers can go on counting and StopSyncAhead can raise
        // its mark.
        lock.unlock();
        std::shared_ptr<FileInterface> file;
        {
            std::lock_guard<std::mutex> fileLock(m_mutex);
            if (!m_writingStopped)
                file = m_file;
        }
        // A failure seen here is not seen again by the commit's sync (the kernel reports a lost write once
        // to each open file), so it stops the writing as a failed commit sync would.
        if (file)
        {
            if (const int error = file->Sync(); error != 0)
                StopWriting("sync", error);
        }
        lock.lock();
    }
}

// Waits for a running sync and ends the thread. Must not be called with m_mutex held: the thread
// takes that mutex, and the join would wait for ever.
void VolumeFile::StopSyncAhead()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_aheadMutex);
        // A counter and not a flag, since Commit and Close may both be stopping the thread; the
        // first to finish must not cancel the other's stop.
        ++m_aheadStopping;
        // Moved out under the lock, so only one caller gets the thread to join, and the join
        // itself runs without the lock the loop needs to leave.
        thread = std::move(m_aheadThread);
    }
    m_aheadWake.notify_all();
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(m_aheadMutex);
    --m_aheadStopping;
    m_aheadBytes = 0;
}

// Makes the present index durable: snapshot, index write, sync, header write, sync. If a step
// before the header write fails, the header on disk still names the previous commit. Records that
// finish after the snapshot belong to the next commit.
bool VolumeFile::Commit(bool finalise)
{
    // One commit at a time, so that an older index cannot replace a newer one in the header.
    std::lock_guard<std::mutex> commitLock(m_commitMutex);
    // A sync ahead in flight ends first: its failure refuses this commit.
    StopSyncAhead();
    IndexTable table;
    int32_t frames = 0;
    std::shared_ptr<FileInterface> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_writable || IsSigned() || !m_readable || m_writingStopped || !m_file)
        {
            Print(2, "Volume file %s: nothing can be committed.", m_path.c_str());
            return false;
        }
        table.m_nodesPerFrame = int32_t(m_nodesPerFrame);
        // Holds finished writes only; a slot whose write is still running keeps its former offset,
        // or 0.
        table.m_entries = m_offsets;
        // The place of the index is reserved together with the snapshot, so later records land
        // behind it. The position is also stored in the index, so it must be set before
        // serialising.
        table.m_position = m_appendPosition;
        m_appendPosition += table.SerialisedSize();
        // Taken in the same locked section as the offsets, because opening demands that the index
        // covers the committed frames.
        frames = m_header.m_main.m_frameCount;
        // Cleared with the snapshot and not at the end: a root that arrives during the commit sets
        // it again and gets a commit of its own.
        m_rootWrittenSinceCommit = false;
        file = m_file;
    }
    // The records and the index behind them become durable in one sync: until the header names the new
    // index, both lie past the committed end and are cut off by a reopening after a crash, so their order on
    // the disk does not matter. Only the header must wait for both. (Each sync is a journal commit, which
    // on a busy disk costs tens of milliseconds.)
    const std::vector<uint8_t> bytes = table.Serialise();
    if (const int error = file->WriteAt(table.m_position, bytes.data(), bytes.size()); error != 0)
    {
        StopWriting("write block index", error);
        return false;
    }
    if (const int error = file->Sync(); error != 0)
    {
        StopWriting("sync block index", error);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_header.m_committedIndexPosition = table.m_position;
        m_header.m_committedIndexHash = XXH3_64bits(bytes.data(), bytes.size());
        m_header.m_committedFrameCount = frames;
        // Committing without finalising leaves the file marked as running, and it would still open
        // as interrupted.
        if (finalise)
            m_header.m_flags |= k_volumeFlagFinalised;
        if (!WriteHeaderLocked())
            return false;
    }
    if (const int error = file->Sync(); error != 0)
    {
        StopWriting("sync header", error);
        return false;
    }
    return true;
}

// For live growth: commits only if a root was written or shared since the last commit. Having
// nothing to do counts as success, and so does a running conversion, which is committed
// explicitly.
bool VolumeFile::CommitIfRootWritten()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!(m_header.m_flags & k_volumeFlagFinalised) || !m_rootWrittenSinceCommit)
            return true;
    }
    return Commit(false);
}

// Lets go of the file without committing. Calls that already hold their own reference to it can
// finish; reads and writes that start later are refused, while the header stays available.
void VolumeFile::Close()
{
    // Comes before the lock, as the sync thread may need m_mutex to come to its end.
    StopSyncAhead();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cipher.Wipe();
    m_file.reset();
    m_readable = false;
    m_writable = false;
}

// ---- Reads ------------------------------------------------------------------------------------------------

uint64_t VolumeFile::GetRecordOffset(int t, int path) const
{
    // 0 covers all the cases without a record: an unreadable or closed file, a time point or path
    // out of range, or an empty slot.
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t slot = 0;
    if (!m_readable || !SlotIndexLocked(t, path, slot) || slot >= m_offsets.size())
        return 0;
    return m_offsets[slot];
}

bool VolumeFile::IsBadSlot(int t, int path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t slot = 0;
    return SlotIndexLocked(t, path, slot) && m_badSlots.count(slot) != 0;
}

// Tells whether the slot still names the record at this offset, for example after a read that may
// have raced with a rewrite. An offset of 0 never matches, since it stands for "no record".
bool VolumeFile::SlotNames(int t, int path, uint64_t offset) const
{
    return offset != 0 && GetRecordOffset(t, path) == offset;
}

// Empty when the slot is not marked as bad or does not exist.
std::string VolumeFile::BadSlotReason(int t, int path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t slot = 0;
    if (!SlotIndexLocked(t, path, slot))
        return std::string();
    const auto found = m_badSlots.find(slot);
    return found == m_badSlots.end() ? std::string() : found->second;
}

// The first reason given for a slot is kept; emplace does not replace an existing one.
void VolumeFile::MarkBad(uint64_t slot, uint64_t offset, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A rewrite that raced with the read has replaced the record; the new one is not known to be bad.
    if (slot < m_offsets.size() && m_offsets[slot] == offset)
        m_badSlots.emplace(slot, reason);
}

// Finds the slot's record, reads it without the lock and checks it before handing it out still
// encoded. A record that fails is marked bad, while a missing record or a refused call leaves no
// mark.
VolumeFile::ReadOutcome VolumeFile::ReadRecord(int t, int path, Record& record)
{
    uint64_t slot = 0;
    uint64_t offset = 0;
    std::shared_ptr<FileInterface> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_readable || !m_file || !SlotIndexLocked(t, path, slot))
            return ReadOutcome::Refused;
        if (slot >= m_offsets.size() || m_offsets[slot] == 0)
            return ReadOutcome::NoRecord;
        // A slot found bad is not read again until a new record or a shared one takes its place.
        if (m_badSlots.count(slot))
            return ReadOutcome::BadSlot;
        offset = m_offsets[slot];
        file = m_file;
    }
    // The reason is kept with the bad slot, so that a reader that asks later learns why.
    std::string reason;
    // Each message is logged, but only the first is kept. A wrong checksum also logs "Failed to
    // read block", and the stored reason remains the more telling checksum message.
    const auto fail = [&](const std::string& message)
    {
        Print(2, "%s", message.c_str());
        if (reason.empty())
            reason = message;
    };
    bool ok = record.ReadHeader(*file, offset) && record.ReadBody(*file);
    if (ok && !record.ChecksumMatches())
    {
        fail(Format("Record at position %llu fails its checksum.", static_cast<unsigned long long>(offset)));
        ok = false;
    }
    if (!ok)
        fail(Format("Failed to read block %lld", static_cast<long long>(slot)));
    else if (record.m_path != path)
    {
        // The record carries its own path, which shows when a slot points to an intact record that
        // belongs to another block.
        fail(Format("Block path %d is not valid", record.m_path));
        ok = false;
    }
    else if (record.m_timePoint > t || record.m_timePoint < 0)
    {
        // Earlier time points are right: dummy time points share the records of the ones before them.
        fail(Format("Time point %d is not valid", record.m_timePoint));
        ok = false;
    }
    else
    {
        // Copied, so that the verifier runs without m_mutex and may itself call methods that take
        // it.
        RecordVerifier verifier;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            verifier = m_recordVerifier;
        }
        if (verifier && !verifier(record))
        {
            fail(Format("Failed to read block %lld: its record was changed after the project was signed.",
                        static_cast<long long>(slot)));
            ok = false;
        }
    }
    if (ok)
        return ReadOutcome::Ok;
    // A failed record has no body left, and DecodeRecord refuses it for that reason.
    record.m_body.reset();
    MarkBad(slot, offset, reason);
    return ReadOutcome::Failed;
}

// Turns a record from ReadRecord into a raster, deciphering it first where needed, without
// touching the file. The block is left empty unless the outcome is Ok.
VolumeFile::ReadOutcome VolumeFile::DecodeRecord(int t, int path, const Record& record, Raster& block)
{
    block = Raster();
    uint64_t slot = 0;
    uint64_t blockBytes = 0;
    int elementSize = 0;
    Raster::DataType type;
    glm::ivec3 size;
    bool enciphered = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_readable || !SlotIndexLocked(t, path, slot) || m_blockBytes == 0)
            return ReadOutcome::Refused;
        // Copied in one locked section, so that size, type and byte count belong to the same
        // geometry.
        blockBytes = m_blockBytes;
        elementSize = m_elementSize;
        type = m_rasterType;
        size = m_header.m_main.m_blockSize;
        enciphered = (m_header.m_flags & k_volumeFlagEnciphered) != 0;
    }
    if (!record.m_body)
        return ReadOutcome::Failed;
    const uint8_t* body = record.m_body.get();
    std::unique_ptr<uint8_t[]> deciphered;
    if (enciphered)
    {
        CipherWords cipher;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            cipher = m_cipher;
        }
        if (!cipher.IsSet())
        {
            Print(2, "Failed to read block %lld: the project is enciphered and no key was given.",
                  static_cast<long long>(slot));
            return ReadOutcome::Failed;
        }
        deciphered.reset(new (std::nothrow) uint8_t[size_t(record.m_bodySize)]);
        if (!deciphered)
        {
            Print(2, "Failed to read block %lld: out of memory.", static_cast<long long>(slot));
            return ReadOutcome::Failed;
        }
        // The record is const and stays as stored, so the deciphering works on a copy.
        std::memcpy(deciphered.get(), body, size_t(record.m_bodySize));
        // The keystream depends on the record's position, so this must be the offset the record
        // was written at. It is the same call that enciphered it.
        cipher.CryptRecordBody(deciphered.get(), uint64_t(record.m_bodySize), record.m_position);
        body = deciphered.get();
    }
    uint8_t* bytes = new (std::nothrow) uint8_t[blockBytes];
    if (!bytes)
    {
        Print(2, "Failed to read block %lld: out of memory.", static_cast<long long>(slot));
        return ReadOutcome::Failed;
    }
    // The memory came from new[], so the pointer needs the array form of the deleter.
    std::shared_ptr<uint8_t> data(bytes, std::default_delete<uint8_t[]>());
    if (!DecodeBody(body, uint64_t(record.m_bodySize), elementSize, bytes, blockBytes))
    {
        const std::string message = Format("Failed to read block %lld", static_cast<long long>(slot));
        Print(2, "%s", message.c_str());
        // Only a body that does not decode marks the slot. A missing key or a lack of memory does
        // not, so the read can succeed later.
        MarkBad(slot, record.m_position, message);
        return ReadOutcome::Failed;
    }
    block = Raster::ConstructFromData(type, size, std::move(data));
    return ReadOutcome::Ok;
}

// Reads and decodes in one call. Any outcome but Ok leaves the block empty.
VolumeFile::ReadOutcome VolumeFile::ReadBlock(int t, int path, Raster& block)
{
    block = Raster();
    Record record;
    const ReadOutcome outcome = ReadRecord(t, path, record);
    if (outcome != ReadOutcome::Ok)
        return outcome;
    return DecodeRecord(t, path, record, block);
}

// ---- Enciphering ------------------------------------------------------------------------------------------

bool VolumeFile::EncipherNewBlocks(const std::string& keyText)
{
    // A new salt for this file; it is stored in the header, because SetKeyText needs it to derive
    // the same key again.
    uint8_t salt[k_cipherSaltSize];
    CipherWords::MakeSalt(salt);
    // Deriving takes a while and much memory; it runs outside the file mutex.
    CipherWords words;
    if (!CipherWords::Derive(keyText, salt, words))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_writable || IsSigned() || !m_readable || m_writingStopped ||
        (m_header.m_flags & k_volumeFlagEnciphered))
    {
        Print(2, "Volume file %s cannot be made enciphered (read-only, signed or enciphered already).",
              m_path.c_str());
        return false;
    }
    // The flag applies to all records of the file, so blocks written in the clear would be
    // deciphered into garbage.
    if (HasRecordsLocked())
    {
        Print(2, "Volume file %s already holds blocks in the clear; it cannot be made enciphered.", m_path.c_str());
        return false;
    }
    const VolumeHeader previous = m_header;
    m_header.m_flags |= k_volumeFlagEnciphered;
    // Lets SetKeyText recognise a wrong key without reading a block.
    m_header.m_keyCheck = words.Check();
    std::memcpy(m_header.m_keySalt, salt, sizeof salt);
    // Synced before any enciphered record can exist: without the salt from the header the key
    // could not be derived again. The lock is held until the key is set, so no write sees the flag
    // without the key.
    if (!WriteHeaderLocked() || m_file->Sync() != 0)
    {
        m_header = previous;
        StopWriting("write the cipher header", EIO);
        return false;
    }
    m_cipher = words;
    return true;
}

// Derives the key with the file's own salt and accepts it only if its check value matches the
// header. A refused key leaves the one set before in place.
bool VolumeFile::SetKeyText(const std::string& keyText)
{
    uint8_t salt[k_cipherSaltSize];
    uint64_t check = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!(m_header.m_flags & k_volumeFlagEnciphered))
        {
            Print(2, "Volume file %s is not enciphered; no key is needed.", m_path.c_str());
            return false;
        }
        std::memcpy(salt, m_header.m_keySalt, sizeof salt);
        check = m_header.m_keyCheck;
    }
    // Derived without the lock, so reads and writes can go on meanwhile.
    CipherWords words;
    if (!CipherWords::Derive(keyText, salt, words))
        return false;
    if (words.Check() != check)
    {
        Print(2, "Volume file %s: the key does not match the one it was enciphered with (wrong key).",
              m_path.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cipher = words;
    return true;
}

bool VolumeFile::HasKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cipher.IsSet();
}

// ---- Signing ----------------------------------------------------------------------------------------------

void VolumeFile::SetRecordVerifier(RecordVerifier verifier)
{
    // Applies to reads that have not yet fetched their verifier; an empty one turns the check off.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordVerifier = std::move(verifier);
}

// Reads by position instead of slot, for records that no slot names, such as the signature record.
// It checks the checksum only: it asks no verifier and marks no slot as bad.
bool VolumeFile::ReadRecordAt(uint64_t offset, Record& record)
{
    std::shared_ptr<FileInterface> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        file = m_file;
    }
    if (!file || offset < k_volumeHeaderSize)
        return false;
    if (!record.ReadHeader(*file, offset) || !record.ReadBody(*file))
        return false;
    if (!record.ChecksumMatches())
    {
        Print(2, "Record at position %llu fails its checksum.", static_cast<unsigned long long>(offset));
        record.m_body.reset();
        return false;
    }
    return true;
}

// Fetches the committed index from the file and not from memory, and returns it only if its hash
// agrees with the header. On failure `bytes` is empty, never partly filled.
bool VolumeFile::ReadCommittedIndex(std::vector<uint8_t>& bytes)
{
    bytes.clear();
    std::shared_ptr<FileInterface> file;
    uint64_t position = 0;
    uint64_t hash = 0;
    uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Position 0 is what Init sets until a commit has written an index.
        if (!m_readable || !m_file || m_header.m_committedIndexPosition == 0)
            return false;
        file = m_file;
        position = m_header.m_committedIndexPosition;
        hash = m_header.m_committedIndexHash;
        // Opening checked that the committed index holds exactly these entries and fits the file.
        size = k_indexTableOverhead + 8 * uint64_t(m_offsets.size());
    }
    try
    {
        bytes.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    size_t delivered = 0;
    if (file->ReadAt(position, bytes.data(), size, delivered) != 0 || delivered != size ||
        XXH3_64bits(bytes.data(), size) != hash)
    {
        bytes.clear();
        return false;
    }
    return true;
}

// A copy of the present slots, which can include records not committed yet.
std::vector<uint64_t> VolumeFile::GetOffsets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offsets;
}

// Signs the finished file and ends its writing. The signature record goes at the end, followed by
// a fresh index and then the header that names both. `build` makes the manifest from a snapshot,
// without m_mutex, so the state is compared again before anything is written.
bool VolumeFile::CommitSignature(const ManifestBuilder& build)
{
    // Held throughout, so no commit can move the index or the header between the snapshot and the
    // signed header.
    std::lock_guard<std::mutex> commitLock(m_commitMutex);
    VolumeHeader signedHeader;
    IndexTable table;
    std::shared_ptr<FileInterface> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_writable || IsSigned() || !m_readable || m_writingStopped || !m_file ||
            !(m_header.m_flags & k_volumeFlagFinalised) || !m_pending.empty())
        {
            Print(2, "Volume file %s cannot be signed: it is read-only, signed, unfinished or being written.",
                  m_path.c_str());
            return false;
        }
        // A copy: m_header itself changes only once the signature and the index are on disk.
        signedHeader = m_header;
        signedHeader.m_flags |= k_volumeFlagSigned | k_volumeFlagFinalised;
        signedHeader.m_committedFrameCount = m_header.m_main.m_frameCount;
        // These three fields depend on where the signature record ends up, which is unknown before
        // the manifest exists. The manifest is therefore built from a header that has them at 0.
        signedHeader.m_committedIndexPosition = 0;
        signedHeader.m_committedIndexHash = 0;
        signedHeader.m_signatureOffset = 0;
        table.m_nodesPerFrame = int32_t(m_nodesPerFrame);
        table.m_entries = m_offsets;
        file = m_file;
    }
    std::vector<uint8_t> manifest;
    // Nothing has been written or reserved so far, so a failure here leaves the file as it was and
    // still writable.
    if (!build(signedHeader, table, manifest))
        return false;
    RecordBuffer record;
    if (manifest.empty() || !EncodeRawBody(manifest.data(), manifest.size(), record))
    {
        Print(2, "Volume file %s: the signature record cannot be made.", m_path.c_str());
        return false;
    }
    // Time point and path -1 mark a record that belongs to no block.
    FinishVolumeRecord(record, -1, -1);

    uint64_t recordOffset = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The manifest describes the snapshot. If a slot has changed or a write is under way, it
        // no longer fits the file and signing is given up.
        if (m_offsets != table.m_entries || !m_pending.empty() || m_writingStopped || !m_file)
        {
            Print(2, "Volume file %s was written while it was being signed; it was not signed.", m_path.c_str());
            return false;
        }
        // Reserves both places at once: with the append position at 20000 and a record of 600
        // bytes, the index goes to 20600.
        recordOffset = m_appendPosition;
        m_appendPosition += record.Size();
        table.m_position = m_appendPosition;
        m_appendPosition += table.SerialisedSize();
        // Nothing else may be written from here on.
        m_writable = false;
    }
    const std::vector<uint8_t> indexBytes = table.Serialise();
    const char* operation = "write signature";
    int error = file->WriteAt(recordOffset, record.Bytes(), record.Size());
    // Runs until the first failure, each comma naming the step before it is tried. The signature
    // record is synced before the index behind it is written.
    if (error == 0 && (operation = "sync signature", error = file->Sync()) == 0 &&
        (operation = "write block index", error = file->WriteAt(table.m_position, indexBytes.data(),
                                                                indexBytes.size())) == 0)
    {
        operation = "sync block index";
        error = file->Sync();
    }
    if (error != 0)
    {
        // The header on disk still names the last commit, so the file reopens unsigned. In this
        // session it accepts no more writes.
        StopWriting(operation, error);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes over the header the manifest was built from and fills in the fields that were 0.
        m_header = signedHeader;
        m_header.m_committedIndexPosition = table.m_position;
        m_header.m_committedIndexHash = XXH3_64bits(indexBytes.data(), indexBytes.size());
        m_header.m_signatureOffset = recordOffset;
        if (!WriteHeaderLocked())
            return false;
        // Set once the signed header is written; from here on IsSigned refuses writes as it would
        // after a reopening.
        m_signed = true;
    }
    if (const int syncError = file->Sync(); syncError != 0)
    {
        StopWriting("sync header", syncError);
        return false;
    }
    return true;
}

} // namespace ProjectIO
