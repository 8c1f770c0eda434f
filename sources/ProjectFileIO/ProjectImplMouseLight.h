#pragma once

// A MouseLight tile tree presented as a project: a folder F holding a JSON description and an octree of tiles
// in the raster file form, the root tile at F/<tile file name> and the children of a tile in sub-folders
// "1" .. "8" below its folder. Tiles are the project's blocks, so a block request loads one tile file.
//
// Side files in F, N being the description file's stem: the snapshot N.tsm, the meshes folder N_meshes and
// the live store folder .N_meta. One time point, arity 8, no masks, no synchronous reads.
//
// A tile that is missing, fails to import, differs in size or type from the root tile, or whose load would
// need a reservation (twice its size) not below the budget's limit is recorded absent for the life of the
// back-end: DoesBlockExist answers false and it is never requested again. Only the missing tile is silent;
// the others are logged once.
//
// Loads run on a private pool of workers. A load task holds a strong reference to the back-end, so the
// back-end may be destroyed on a worker; the destructor then lets that worker end on its own.

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplForeign.h"

class TaskManager;

namespace ProjectIO
{

class TS_API ProjectImplMouseLight : public ProjectImplForeign
{
public:
    // What the description file gives.
    struct Description
    {
        glm::vec3 voxelSize{0.0f}; // micrometres, "voxelsize_used_um"
        glm::vec3 origin{0.0f};    // "origin_um"
        glm::vec3 swcOffset{0.0f}; // "swc_offset_um"
        int levels = 0;            // "levels": depth of the leaf tiles
        std::string tileFileName;  // "block_filename"
    };

    ProjectImplMouseLight();
    ~ProjectImplMouseLight() override;

    // Reads the description file; false (logged) when it is missing, not JSON, lacks a member, has a level
    // count outside 0 .. 9 or a tile file name that is not one safe file name.
    static bool ReadDescription(const boost::filesystem::path& file, Description& description);
    void SetDescription(const Description& description) { m_description = description; }
    const Description& GetDescription() const { return m_description; }

    // Path setup: the project folder F (made absolute), the name N, and the side-file paths. Opens nothing.
    void Load(const boost::filesystem::path& folder, const std::string& name);
    // Reads the root tile: block size, data type and channel count. False when it cannot be read.
    bool ReadRootTile();

    // The tile file of a path: F/d1/.../dk/<tile file name>, d the digits 1..8 of the route from the root.
    boost::filesystem::path GetTilePath(int path) const;
    static std::string GetTileRoute(int path);

    void Terminate() override;
    void Wait() override;
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted) override;
    Raster GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool keep) override;
    ProjectStatus GetStatus() override { return m_status.load(); }
    int GetFrameCount() override { return 1; }
    int GetTreeK() override { return 8; }
    Channels GetChannelCount() override { return m_channels; }
    DataType GetDataType() override { return m_dataType; }
    boost::filesystem::path GetPathToTsjFile() override { return {}; }
    glm::tmat4x4<float> GetSWCTransform() override;
    glm::tvec3<float> GetVoxelSize() override;
    void CreateIndex() override;
    bool DoesBlockExist(int timePoint, int path) override;

private:
    void LoadTile(size_t slot, int path, const std::function<bool()>& stillWanted);
    void RecordAbsent(int path, const char* reason);

    Description m_description;
    std::atomic<ProjectStatus> m_status{PS_INVALID};
    DataType m_dataType = UINT8;
    Channels m_channels = SingleChannel;
    std::set<int> m_failedPaths; // guarded by the cache lock
    std::unique_ptr<TaskManager> m_pool;
};

// Opens the tile tree whose description file is `descriptionFile`: reads the description, sets up the paths,
// restores the store folder from N.tsm when it is missing and opens it, reads the root tile, re-selects the
// current experiment, stores the voxel size under "voxelSize" of that experiment and builds the index. The
// handle reports PS_INVALID (logged) when any step fails.
TS_API Project OpenMouselight(const boost::filesystem::path& descriptionFile);

// A new MouseLight back-end in a handle, with its self reference and budget set up; nothing opened.
TS_API Project CreateMouselightProject();

} // namespace ProjectIO
