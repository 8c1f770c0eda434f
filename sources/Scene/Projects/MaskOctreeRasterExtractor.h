#pragma once

// MaskOctreeRasterExtractor: the random-access face of a project's painted-mask octree. It reads any box of the
// mask at any level as one raster of 16-bit mask ids, writes such a raster back block by block, presents the
// mask inside the current region of interest as a read-only volume source, exports masks and images of a box
// as TIFF series and copies a mask file.
//
// Coordinates are full-resolution voxels, origin at the volume's first corner. At level L one voxel spans
// 2^(H - L) full-resolution voxels along x and y and (K / 4)^(H - L) along z (H the pyramid height, K the tree's
// branching factor).
//
// Core keeps one for the application; the exports and the copy run on the shared task pool and report to the
// room's progress bar on the frame thread. The reader and the flags are shared with running tasks, so an
// extractor may go while one runs; its progress then no longer reaches the core.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/Project.h"
#include "TsApi.h"

class SceneServices;
class VoxelProject;

class TS_API MaskOctreeRasterExtractor : public IReader
{
public:
    // The core may be null; its current project gives the voxel size, fixed from now on.
    explicit MaskOctreeRasterExtractor(const SceneServices* core);
    ~MaskOctreeRasterExtractor() override;

    // Binds the extractor to the core's current project; whether its mask file holds any block.
    bool InitAsReader();

    // The mask ids of a box of `level` (start and size in full-resolution voxels): blocks the file does not
    // hold read as 0, places held only by a coarser block come back up-sampled.
    Raster GetCustomBlock(ProjectIO::Project project, int frame, int level, const glm::vec3& start,
                          const glm::vec3& size);
    // Writes `values` (R16, voxels of `level`) into the target's mask file at `start`; every block written is
    // added to `changedBlocks`. A place the file holds only by a coarser block is not written (asserted).
    // Frame thread: the target's drawn mask blocks are dropped so that they are read again.
    bool PutCustomBlock(VoxelProject* target, int frame, int level, const glm::vec3& start, const Raster& values,
                        std::set<uint64_t>& changedBlocks);

    void SetIsStereology(bool stereology);
    void SetShouldCancel(bool cancel);

    // Queues the export of the box's masks (folder/Mask/<name>_Z-00000.tiff, one file per plane, or
    // _T-00000.tiff per time point) and, for a non-empty channel list, of its image (folder/Image/
    // <name>_C-1_Z-00000.tiff). A size of zero exports the whole volume from (0, 0, 0).
    void ExportTiffFile(ProjectIO::Project project, const std::string& folder, std::vector<int> channels,
                        bool exportMask = true, const glm::ivec3& start = glm::ivec3(0),
                        const glm::ivec3& size = glm::ivec3(0));
    // Queues a copy of a mask file to a name that does not exist yet; nothing when the source is missing or the
    // destination exists. The copy appears under its name only once it is whole; a cancelled one leaves nothing.
    void DuplicateTskFile(const std::string& source, const std::string& destination);

    // The volume source: the mask inside the current region of interest, at full resolution.
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    using IReader::ReadBlock;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return true; }
    uint64_t GetBytesPerVoxel() const override { return 2; }
    int GetResolutionLayersCount() const override { return 1; }
    int GetVolumeCount() const override { return 1; }
    void SetSelectedVolume(int) override {}
    std::string GetWindowString() const override { return {}; }
    std::string GetContrastString() const override { return {}; }
    HDF5Reader* GetNativeHDF5Reader() override { return nullptr; }
    std::string GetVoxelUnit() const override { return {}; }
    OpticalModel GetDefaultOpticalModel() const override { return OpticalModel(0); }

    // A piece of one mask block inside a walked box: the block as found (possibly of a coarser level), the
    // piece cut out of it, the level difference, the piece's begin and end in the block's voxels, and the part
    // of the box that the block stands for (full-resolution voxels): for a coarser block, only the place of the
    // missing block of the walked level.
    using PieceVisitor = std::function<bool(const MaskBlockRecord& block, const Raster& piece, int levelDifference,
                                            glm::vec3 begin, glm::vec3 end, glm::vec3 regionStart,
                                            glm::vec3 regionEnd)>;

private:
    struct Shared;

    void CreateReader(const ProjectIO::Project& project);
    bool ForEachMaskBlock(int frame, int level, const glm::vec3& start, const glm::vec3& size,
                          const PieceVisitor& visitor) const;
    ProjectIO::Project CurrentProject() const;

    const SceneServices* m_core = nullptr;
    // Held only here: the progress completions of queued work lock a weak copy before reaching the core.
    std::shared_ptr<const SceneServices*> m_coreWhileAlive;
    std::shared_ptr<Shared> m_shared;
    glm::vec3 m_voxelSize{1.0f};
};

// A volume source over the mask of the core's current project inside its region of interest; a provider without
// a reader when the mask file holds no block.
TS_API DataProvider GetMaskOctreeDataProvider(SceneServices* core);
