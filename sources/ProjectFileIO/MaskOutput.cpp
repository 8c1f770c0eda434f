/*
 * Presents one mask file as a project back end, so that a conversion can write masks through the
 * same calls as image blocks. Init creates the file and enters PS_CONVERTING, AddBlock appends
 * records in that state only, and FinalizeConversion commits and moves to PS_VALID, after which
 * blocks can still be read but no longer added. m_mutex guards the file pointer and the status,
 * while reads, writes and the commit run outside it on a shared pointer. No block is cached, so
 * the cache calls merely move the limit of the memory reserver.
 */
#include "ProjectFileIO/MaskOutput.h"

#include "ProjectFileIO/ProjectIO.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

namespace ProjectIO
{

MaskOutputBackEnd::MaskOutputBackEnd(const boost::filesystem::path& maskPath) : m_path(maskPath)
{
    // The stem keeps an experiment suffix: "7_E.tsk" gives the name "7_E".
    m_projectName = maskPath.stem().string();
    m_projectFolder = maskPath.parent_path();
}

MaskOutputBackEnd::~MaskOutputBackEnd() = default;

// Returning a copy keeps the file alive for the caller's whole operation without holding the mutex
// during disk access.
std::shared_ptr<MaskFile> MaskOutputBackEnd::File() const
{
    std::lock_guard lock(m_mutex);
    return m_file;
}

void MaskOutputBackEnd::InitMemoryReservation()
{
    // Nothing is cached: the budget only carries the callers' reservations.
    m_reserver.Reset([] {}, [] {});
    // Half of the physical memory free at this moment; the limit does not follow later changes by
    // itself.
    m_reserver.SetLimit(GetMemoryStatus().availPhys / 2);
}

// Refused arguments leave the status as it was, so Init can be called again with valid ones. A
// failed Create sets PS_INVALID, and every later Init is then refused.
void MaskOutputBackEnd::Init(DataType dataType, Channels channels, glm::tvec3<int> blockSize, int frameCount,
                             int levels)
{
    // The lock is held to the end, so the members are read directly here and not through File() or
    // GetStatus(), which take the same mutex.
    std::lock_guard lock(m_mutex);
    if (m_status != PS_VALID || m_file)
    {
        Print(2, "Init of mask file %s refused: it was initialised before", m_path.string().c_str());
        return;
    }
    if (dataType != UINT16 || channels != 1)
    {
        Print(2, "Init of mask file %s refused: a mask file holds 16-bit data with one channel (asked: %s, %d "
                 "channels)",
              m_path.string().c_str(), GetDataTypeAsString(dataType).c_str(), static_cast<int>(channels));
        return;
    }
    if (blockSize.x <= 0 || blockSize.y <= 0 || blockSize.z <= 0 || frameCount < 0 || levels < 0)
    {
        Print(2, "Init of mask file %s refused: invalid geometry", m_path.string().c_str());
        return;
    }
    MaskFileHeader header;
    // Rounded up to multiples of 4, as MaskFile::Create requires. AddBlock compares with this
    // size, so for image blocks of 30 x 30 x 10 the rasters must be 32 x 32 x 12.
    header.m_blockSize = MaskBlockSize(blockSize);
    header.m_frameCount = frameCount;
    header.m_pyramidHeight = levels;
    // The arity is fixed at 8 and has to agree with GetTreeK below.
    MaskFile::OpenResult created = MaskFile::Create(m_path.string(), header, 8);
    if (!created.m_file)
    {
        Print(2, "Init of mask file %s failed: %s", m_path.string().c_str(), created.m_message.c_str());
        m_status = PS_INVALID;
        return;
    }
    m_file = std::move(created.m_file);
    m_status = PS_CONVERTING;
}

void MaskOutputBackEnd::Terminate()
{
}

void MaskOutputBackEnd::Wait()
{
}

// `path` is used as the block number within the frame, counted across all levels, not as an index
// within one level. The reservation and the last flag are ignored because the raster is not kept
// after the write. False means this block was not stored; a failed write does not change the
// status here.
bool MaskOutputBackEnd::AddBlock(Raster block, int timePoint, int path, MemoryReservation, bool)
{
    if (!block.Valid())
    {
        Print(2, "Got invalid raster block");
        return false;
    }
    std::shared_ptr<MaskFile> file = File();
    if (!file || GetStatus() != PS_CONVERTING)
    {
        Print(2, "Mask file %s takes blocks only during its conversion", m_path.string().c_str());
        return false;
    }
    if (block.GetSize() != file->GetHeader().m_blockSize)
    {
        Print(2, "Block size is wrong");
        return false;
    }
    if (block.GetDataType() != Raster::R16)
    {
        Print(2, "Raster has wrong data type.");
        return false;
    }
    if (!file->IsInIndex(timePoint, path))
    {
        Print(2, "Added block is invalid.");
        return false;
    }
    return file->AddBlock(timePoint, path, block);
}

// Works during the conversion too, so blocks already added can be read back before the commit. The
// stale flag is not looked at here, unlike in MaskOctreeReader.
Raster MaskOutputBackEnd::ReadBlock(int timePoint, int path)
{
    std::shared_ptr<MaskFile> file = File();
    const ProjectStatus status = GetStatus();
    if (!file || (status != PS_VALID && status != PS_CONVERTING))
    {
        Print(2, "Project is not in correct state for getting block");
        return Raster();
    }
    Raster block;
    switch (file->ReadBlock(timePoint, path, block))
    {
    case MaskBlockStatus::Ok:
        return block;
    // A block that was never stored yields an empty raster of the mask block size, which lets
    // callers tell "unpainted" from the default Raster returned on errors.
    case MaskBlockStatus::Absent:
        return Raster::ConstructEmpty(Raster::R16, file->GetHeader().m_blockSize);
    case MaskBlockStatus::OutOfRange:
        Print(2, "Block path %d is not valid", path);
        return Raster();
    // MaskFile has already logged the damage, so nothing more is printed.
    case MaskBlockStatus::Damaged:
        break;
    }
    return Raster();
}

// `stillWanted` is asked once, before the disk read; a request dropped later still completes.
Raster MaskOutputBackEnd::GetBlock(int timePoint, int path, bool, std::function<bool()> stillWanted)
{
    if (stillWanted && !stillWanted())
        return Raster();
    return ReadBlock(timePoint, path);
}

Raster MaskOutputBackEnd::GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool)
{
    Raster block = ReadBlock(timePoint, path);
    // The reservation is tied to the raster only when there is one to account for and the caller
    // reserved something.
    if (block.Valid() && reservation.GetSize() != 0)
        block.AssignMemoryReservation(reservation);
    return block;
}

void MaskOutputBackEnd::FinalizeConversion()
{
    std::shared_ptr<MaskFile> file = File();
    if (!file || GetStatus() != PS_CONVERTING)
    {
        Print(2, "FinalizeConversion: mask file %s is not converting", m_path.string().c_str());
        return;
    }
    // Commit syncs to disk, so it runs before the lock is taken and status queries do not wait for
    // it. Until it returns the status stays PS_CONVERTING.
    const bool committed = file->Commit();
    std::lock_guard lock(m_mutex);
    if (!committed)
    {
        Print(2, "FinalizeConversion: mask file %s could not be committed", m_path.string().c_str());
        // From here on both ReadBlock and AddBlock refuse, and Init cannot restart this object.
        m_status = PS_INVALID;
        return;
    }
    m_status = PS_VALID;
}

bool MaskOutputBackEnd::FreeBlock()
{
    // False because no cached block exists that could be given up.
    return false;
}

void MaskOutputBackEnd::UpdateCacheSize()
{
}

void MaskOutputBackEnd::SetCacheSize(uint64_t bytes)
{
    m_reserver.SetLimit(bytes);
}

ProjectStatus MaskOutputBackEnd::GetStatus()
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

MemoryReserver MaskOutputBackEnd::GetReserver()
{
    return m_reserver;
}

int MaskOutputBackEnd::GetFrameCount()
{
    // Before a successful Init there is no file, and the answer is 0.
    std::shared_ptr<MaskFile> file = File();
    return file ? file->GetHeader().m_frameCount : 0;
}

int MaskOutputBackEnd::GetPyramidHeight()
{
    std::shared_ptr<MaskFile> file = File();
    return file ? file->GetHeader().m_pyramidHeight : 0;
}

int MaskOutputBackEnd::GetTreeK()
{
    return 8;
}

glm::tvec3<int> MaskOutputBackEnd::GetBlockSize()
{
    std::shared_ptr<MaskFile> file = File();
    // This is the rounded mask block size, which can be larger than the block size given to Init.
    return file ? file->GetHeader().m_blockSize : glm::ivec3(0);
}

Channels MaskOutputBackEnd::GetChannelCount()
{
    return static_cast<Channels>(1);
}

DataType MaskOutputBackEnd::GetDataType()
{
    return UINT16;
}

boost::filesystem::path MaskOutputBackEnd::GetPathToTsjFile()
{
    return m_path;
}

boost::filesystem::path MaskOutputBackEnd::GetPathToTskFile()
{
    return m_path;
}

uint64_t MaskOutputBackEnd::GetCacheSize()
{
    return m_reserver.GetLimit();
}

void MaskOutputBackEnd::SetMinCacheSize(uint64_t bytes)
{
    // Only ever raises the limit: with 4 GB set, asking for 2 GB changes nothing.
    if (m_reserver.GetLimit() < bytes)
        m_reserver.SetLimit(bytes);
}

void MaskOutputBackEnd::SetMaxCacheSize(uint64_t)
{
}

uint64_t MaskOutputBackEnd::GetMaxCacheSize()
{
    // SetMaxCacheSize is ignored, so the maximum reported is simply the current limit.
    return m_reserver.GetLimit();
}

glm::tmat4x4<float> MaskOutputBackEnd::GetSWCTransform()
{
    // The mask file header holds no transform or voxel size, so the identity is returned here and
    // a unit voxel below.
    return glm::tmat4x4<float>(1.0f);
}

glm::tvec3<float> MaskOutputBackEnd::GetVoxelSize()
{
    return glm::vec3(1.0f);
}

void MaskOutputBackEnd::CreateIndex()
{
}

bool MaskOutputBackEnd::DoesBlockExist(int timePoint, int path)
{
    std::shared_ptr<MaskFile> file = File();
    // Stale records count as existing, and before Init the answer is false.
    return file && file->HasRecord(timePoint, path);
}

} // namespace ProjectIO
