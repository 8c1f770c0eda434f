/*
 * Serves a folder tree of raster tiles as the cached blocks of a project. OpenMouselight runs the
 * opening in a fixed order (description, paths, store, root tile, experiment, index), and the
 * status turns valid at the very end. From then on GetBlock goes through the base class's cache
 * and queues LoadTile on the worker pool; that turns the path number into a file name, imports the
 * tile and stores it in its slot. Tiles that cannot be used go into m_failedPaths under the cache
 * lock, and DoesBlockExist answers from that set.
 */
#include "ProjectFileIO/ProjectImplMouseLight.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "Volumes/RasterFile.h"
#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/SafeName.h"
#include "ProjectFileIO/Snapshot.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{

namespace
{
constexpr const char* k_mouseLightVoxelSizeKey = "voxelSize";
// 8^10 blocks would pass the index's limit of 2^30 slots.
constexpr int k_maxLevels = 9;
// Size cap of 1 MiB passed to the whole-file read of the description.
constexpr size_t k_maxDescriptionSize = size_t(1) << 20;

// A missing member of a const JSON object reads as null, so it fails the array test just as a
// wrong type does. On failure value may be partly written: [1, "a", 3] sets x and then stops, so
// callers should pass a temporary.
bool ReadVec3(const Json::Value& document, const char* name, glm::vec3& value)
{
    const Json::Value& array = document[name];
    if (!array.isArray() || array.size() != 3)
        return false;
    for (Json::ArrayIndex i = 0; i < 3; ++i)
    {
        if (!array[i].isNumeric())
            return false;
        value[int(i)] = array[i].asFloat();
    }
    return true;
}

// Leaves one processor for the rest of the program; with a single usable processor, max(1, 0)
// still gives one worker.
int WorkerCount()
{
    return std::max(1, Platform::UsableProcessorCount() - 1);
}
} // namespace

ProjectImplMouseLight::ProjectImplMouseLight() : ProjectImplForeign(70), m_pool(std::make_unique<TaskManager>())
{
    m_pool->Start(WorkerCount());
}

ProjectImplMouseLight::~ProjectImplMouseLight()
{
    DropAllBlocks();
    // On a worker of the pool (a load task held the last handle) the pool cannot be stopped from here:
    // destroying it lets this worker end once the task returns, and the queued loads go unrun.
    m_pool->ClearPending();
    // The exchange reads the old state and marks the back-end invalid in one step. A project whose
    // opening was completed gets its snapshot written; one that stopped early just has its store
    // closed.
    if (m_status.exchange(PS_INVALID) != PS_INVALID)
    {
        WriteSnapshot();
    }
    else
    {
        m_dbAccessor.Close();
    }
    m_pool.reset();
}

bool ProjectImplMouseLight::ReadDescription(const fs::path& file, Description& description)
{
    std::string text;
    if (!MetaFiles::ReadWholeFile(file, QV::Location::WorkingDir, k_maxDescriptionSize, text))
    {
        Print(2, "MouseLight description %s cannot be read", file.string().c_str());
        return false;
    }
    Json::Value document;
    std::string errors;
    if (!QV::ParseJson(text, document, &errors) || !document.isObject())
    {
        Print(2, "MouseLight description %s is not a JSON object: %s", file.string().c_str(),
              errors.empty() ? "another kind of value" : errors.c_str());
        return false;
    }
    // Parsing goes into a local that is copied out at the end, so a false return leaves the
    // caller's description unchanged.
    Description read;
    const Json::Value& levels = document["levels"];
    const Json::Value& tileName = document["block_filename"];
    if (!ReadVec3(document, "voxelsize_used_um", read.voxelSize) || !ReadVec3(document, "origin_um", read.origin) ||
        !ReadVec3(document, "swc_offset_um", read.swcOffset) || !levels.isInt() || !tileName.isString())
    {
        Print(2, "MouseLight description %s lacks a member or has one of the wrong type", file.string().c_str());
        return false;
    }
    read.levels = levels.asInt();
    read.tileFileName = tileName.asString();
    // The level count becomes the pyramid height and the file name is joined to every tile folder
    // by GetTilePath, so both are checked here, before anything is built from them.
    if (read.levels < 0 || read.levels > k_maxLevels || !IsSafeName(read.tileFileName))
    {
        Print(2, "MouseLight description %s: %d levels or the tile file name \"%s\" cannot be used",
              file.string().c_str(), read.levels, read.tileFileName.c_str());
        return false;
    }
    description = read;
    return true;
}

// Call it after SetDescription, because the pyramid height is copied from the description, and
// before ReadRootTile, which finds its file through m_projectFolder.
void ProjectImplMouseLight::Load(const fs::path& folder, const std::string& name)
{
    fs::path absolute = QV::FileSystem::GetAbsolutePath(folder, QV::Location::WorkingDir);
    if (absolute.empty())
        absolute = folder;
    m_projectName = name;
    m_projectFolder = absolute;
    m_snapshotPath = absolute / (name + ".tsm");
    SetMeshesFolder(absolute / (name + "_meshes"));
    m_dbAccessor.SetPath(absolute / MetadataFolderName(name));
    m_pyramidHeight = m_description.levels;
}

// The members are set after a successful import, so a failure leaves them as they were. The root's
// size and type become the measure that LoadTile holds the other tiles to.
bool ProjectImplMouseLight::ReadRootTile()
{
    Raster root;
    if (!RasterFile::Import(root, GetTilePath(0).string()) || !root.Valid())
        return false;
    DataType dataType = UINT8;
    Channels channels = SingleChannel;
    RasterTypeToDataTypeAndChannel(root.GetDataType(), dataType, channels);
    m_blockSize = root.GetSize();
    m_dataType = dataType;
    m_channels = channels;
    return true;
}

// Paths number the tree breadth first: the children of n are 8n + 1 to 8n + 8, so (n - 1) / 8 is
// the parent and (n - 1) % 8 + 1 the child's digit. The digits come out leaf first and are
// therefore inserted at the front. Path 20 gives digit 4 and parent 2, then digit 2 and parent 0:
// "2/4". The root, path 0, gives an empty route.
std::string ProjectImplMouseLight::GetTileRoute(int path)
{
    std::string route;
    for (int64_t n = path; n > 0; n = (n - 1) / 8)
    {
        const char digit = static_cast<char>('0' + (n - 1) % 8 + 1);
        route.insert(route.begin(), digit);
        if ((n - 1) / 8 > 0)
            route.insert(route.begin(), '/');
    }
    return route;
}

fs::path ProjectImplMouseLight::GetTilePath(int path) const
{
    const std::string route = GetTileRoute(path);
    return route.empty() ? m_projectFolder / m_description.tileFileName
                         : m_projectFolder / route / m_description.tileFileName;
}

// [SECTION] Loading

void ProjectImplMouseLight::Terminate()
{
    m_pool->ClearPending();
    m_pool->Stop();
}

void ProjectImplMouseLight::Wait()
{
    m_pool->WaitAll();
}

// The status is invalid while the slots are rebuilt, so GetBlock turns requests away until they
// exist. If CreateSlots fails, it stays invalid.
void ProjectImplMouseLight::CreateIndex()
{
    m_status = PS_INVALID;
    if (!CreateSlots(8, 1))
        return;
    InitMemoryReservation();
    m_status = PS_VALID;
}

Raster ProjectImplMouseLight::GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted)
{
    const ProjectStatus status = m_status.load();
    const bool ready = status == PS_VALID || status == PS_CONVERTING;
    TSASSERT(ready, "Project is not in correct state for getting block");
    if (!ready)
        return Raster();
    return GetCachedBlock(timePoint, path, load, [&] {
        // The task needs a strong reference to keep the back-end alive until the tile is stored.
        // When none can be had, the callback returns false to say that nothing was queued.
        std::shared_ptr<ProjectImplInterface> self = Lock();
        if (!self)
            return false;
        const size_t slot = size_t(timePoint) * m_blocksPerFrame + size_t(path);
        m_pool->AddTask(new TaskManager::Task(
            [self, this, slot, path, stillWanted = std::move(stillWanted)](std::function<void()>&) mutable {
                LoadTile(slot, path, stillWanted);
                // Let go inside the task: if this was the last handle, the back-end goes on this worker
                // while the task still runs, which the pool allows.
                self.reset();
            }));
        return true;
    });
}

// A null reason records the path without logging, which is used for a tile with no file. The
// message is printed before the cache lock is taken, so other threads do not wait on the log.
void ProjectImplMouseLight::RecordAbsent(int path, const char* reason)
{
    if (reason)
        Print(2, "MouseLight tile %s (path %d) %s; it is treated as absent", GetTilePath(path).string().c_str(), path,
              reason);
    std::lock_guard lock(m_cacheMutex);
    m_failedPaths.insert(path);
}

// Runs on a pool worker. A load no longer wanted gives its slot back so that it can be requested
// later; the other early exits record the path as absent instead and leave the slot alone.
void ProjectImplMouseLight::LoadTile(size_t slot, int path, const std::function<bool()>& stillWanted)
{
    if (stillWanted && !stillWanted())
    {
        ReturnToNotCached(slot);
        return;
    }
    const Raster::DataType type = DataTypeAndChannelToRasterType(m_dataType, m_channels);
    // Rows are counted as padded to a multiple of 4 voxels, so a width of 5 counts as 8. The
    // product is formed in 64 bits because a large tile would overflow an int.
    const uint64_t rowBytes = (uint64_t(std::max(m_blockSize.x, 0)) + 3) / 4 * 4;
    const uint64_t tileBytes = rowBytes * uint64_t(std::max(m_blockSize.y, 0)) * uint64_t(std::max(m_blockSize.z, 0)) *
                               Raster::GetBytesPerVoxel(type);
    // The budget waits until a reservation fits; one that can never fit would wait for ever.
    UpdateCacheSize();
    if (2 * tileBytes >= m_budget.GetLimit())
    {
        RecordAbsent(path, "needs more memory than the cache may hold");
        return;
    }
    MemoryReservation reservation = m_budget.MakeAReservation(static_cast<size_t>(2 * tileBytes));

    const fs::path file = GetTilePath(path);
    // With an error code passed in, a file system error does not throw on the worker; the tile
    // counts as absent.
    boost::system::error_code error;
    if (!fs::is_regular_file(file, error))
    {
        RecordAbsent(path, nullptr);
        return;
    }
    Raster tile;
    if (!RasterFile::Import(tile, file.string()) || !tile.Valid())
    {
        RecordAbsent(path, "cannot be imported");
        return;
    }
    if (tile.GetSize() != glm::ivec3(m_blockSize) || tile.GetDataType() != type)
    {
        RecordAbsent(path, "differs in size or type from the root tile");
        return;
    }
    tile.AssignMemoryReservation(reservation);
    StoreLoadedBlock(slot, std::move(tile));
}

Raster ProjectImplMouseLight::GetBlockSynchronous(int, int, MemoryReservation, bool)
{
    return Raster();
}

// Optimistic: a path counts as existing until a load of it has failed, and the time point plays no
// part.
bool ProjectImplMouseLight::DoesBlockExist(int, int path)
{
    std::lock_guard lock(m_cacheMutex);
    return m_failedPaths.count(path) == 0;
}

// [SECTION] Geometry

glm::tmat4x4<float> ProjectImplMouseLight::GetSWCTransform()
{
    // The full-resolution extent is the block size times 2^height voxels, and the translation
    // centres it on zero before applying the offsets. With 100 voxels of size 1 and height 3 the
    // extent is 800; an offset of 10 and an origin of 30 then give -400 + 10 - 30 = -420. The
    // clamp keeps the shift within an int.
    const float scale = float(1 << std::clamp(m_pyramidHeight, 0, 30));
    const glm::vec3 extent = glm::vec3(m_blockSize) * m_description.voxelSize * scale;
    const glm::vec3 translation = -0.5f * extent + m_description.swcOffset - m_description.origin;
    glm::mat4 transform(1.0f);
    transform[3] = glm::vec4(translation, 1.0f);
    return transform;
}

// Reads the value held in the store for the experiment, not the one in m_description; (1, 1, 1) is
// passed as the fallback.
glm::tvec3<float> ProjectImplMouseLight::GetVoxelSize()
{
    return m_dbAccessor.GetVec3InExperiment(k_mouseLightVoxelSizeKey, glm::vec3(1.0f));
}

// [SECTION] Opening

Project CreateMouselightProject()
{
    auto backEnd = std::make_shared<ProjectImplMouseLight>();
    // The self reference can be set once a shared pointer owns the object, so it cannot be done in
    // the constructor. GetBlock depends on it through Lock.
    backEnd->SetPointer(backEnd);
    backEnd->InitMemoryReservation();
    return Project(std::move(backEnd));
}

// Each early return hands back a project whose status is still PS_INVALID, since CreateIndex is
// the step that makes it valid.
Project OpenMouselight(const fs::path& descriptionFile)
{
    Project project = CreateMouselightProject();
    auto backEnd = std::static_pointer_cast<ProjectImplMouseLight>(project.GetImpl());
    ProjectImplMouseLight::Description description;
    if (!ProjectImplMouseLight::ReadDescription(descriptionFile, description))
        return project;
    backEnd->SetDescription(description);
    fs::path folder = descriptionFile.parent_path();
    // A bare file name such as tree.json has an empty parent path, which here means the working
    // directory.
    if (folder.empty())
        folder = ".";
    backEnd->Load(folder, descriptionFile.stem().string());

    if (!backEnd->OpenStoreWithSnapshot())
        return project;
    if (!backEnd->ReadRootTile())
    {
        Print(2, "The root tile %s of %s cannot be read", backEnd->GetTilePath(0).string().c_str(),
              descriptionFile.string().c_str());
        return project;
    }
    // The experiment is selected before the voxel size is written, because the value is stored per
    // experiment.
    backEnd->SetExperiment(backEnd->GetCurrentExperiment());
    backEnd->GetDBAccessor().PutExperimentVec3(k_mouseLightVoxelSizeKey, description.voxelSize);
    backEnd->CreateIndex();
    return project;
}

} // namespace ProjectIO
