#pragma once

// Project: the value handle of an open project. Copies share one back-end; holding a copy keeps it alive,
// and releasing the last copy closes the project. A default-constructed handle, or one whose project failed
// to open, answers every call harmlessly: PS_INVALID, empty rasters, zeros, false.
//
// Block numbers count the blocks of one time point level by level, root first; the children of block p are
// K*p + 1 .. K*p + K, where K is GetTreeK().

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/ValueScale.h"
#include "TsApi.h"

namespace ProjectIO
{

class TS_API Project
{
public:
    static constexpr const char* k_creationTimestampKey = "creationTimestamp";

    Project() = default;
    explicit Project(std::shared_ptr<ProjectImplInterface> backEnd);

    std::shared_ptr<ProjectImplInterface> GetImpl() const { return m_impl; }

    // A handle over a new MouseLight tile-tree back-end (self reference and memory budget set); OpenMouselight
    // fills it from a description file.
    static Project CreateMouselight();

    // ---- Conversion and lifetime --------------------------------------------------------------------
    // Writes the volume header, sizes the block index for all blocks and starts a conversion.
    void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int levels);
    // Checks the block and queues its compression and writing; with `publish`, readers get the block at once.
    // The reservation pays for the block until it is written.
    bool AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish);
    // The same for a block the caller encoded as its record; only back-ends that take records accept it
    // (TakesEncodedBlocks), and the block is never published.
    bool TakesEncodedBlocks() const;
    bool AddEncodedBlock(std::shared_ptr<RecordBuffer> record, int timePoint, int path, MemoryReservation reservation);
    // A record written while it is encoded (ProjectImplInterface::StreamBlock); null where none can be.
    std::shared_ptr<StreamedRecord> StreamBlock(int timePoint, int path);
    // Returns once every queued write is done (and a finished project's new time points are committed).
    void Wait();
    // Block writes that failed in the background (they are queued by AddBlock and written later), counted
    // since the project was opened. A writer compares it before and after its writes and Wait.
    uint64_t GetFailedWriteCount() const;
    void FinilizeConversion();
    ProjectStatus GetStatus() const;
    // Lets go of the back-end's file; this handle and all its copies then report PS_INVALID.
    void Close();

    // ---- Geometry -------------------------------------------------------------------------------------
    int GetTreeK() const;
    glm::ivec3 GetBlockSize() const;
    // Level number of the finest level; the root is level 0.
    int GetPyramidHeight() const;
    int GetFrameCount() const;
    DataType GetDataType() const;
    Channels GetChannelCount() const;
    // The physical size of one voxel (the global key "voxelSize"; a foreign project's is the key of the current
    // experiment, see its back-end); (1, 1, 1) when none was recorded.
    glm::vec3 GetVoxelSize() const;
    void SetVoxelSize(const glm::vec3& voxelSize) const;
    // "voxelUnit": for a foreign project the current experiment's key first, then the global one. Always
    // valid UTF-8, the micrometre spelt VoxelUnit::k_micrometre.
    std::string GetVoxelUnit() const;
    // How stored voxel values map to the data's own terms (ValueScale.h), from "DCMBiasAndScale"; the identity
    // when nothing was recorded.
    ValueScale GetValueScale() const;
    // The voxel-to-patient matrix of a project made from medical images ("NIfTIAffineTransform"), and the
    // stored values' bias, scale, bit depth and second bias ("DCMBiasAndScale"); all zero when none was stored.
    glm::mat4 GetNIfTIAffine() const;
    glm::vec4 GetDCMBiasAndScale() const;
    // The volume's extent in the units of the voxel size.
    glm::vec3 GetProjectDimensions() const;
    glm::ivec3 GetProjectDimensionsInUnitVoxels() const;
    glm::mat4 GetSWCTransform() const;
    // The image size before padding; (0, 0, 0) when not recorded.
    glm::ivec3 GetUnpaddedImageDimensions() const;
    void SetUnpaddedImageDimensions(const glm::ivec3& dimensions) const;
    uint16_t GetMedianFilterSize() const;

    // ---- Blocks ---------------------------------------------------------------------------------------
    // The cached block, or an empty raster after queueing one load (load true; `stillWanted` is asked before
    // the read). With load false the block is read on the calling thread; a block that is not stored then
    // reads as zeros.
    Raster GetBlock(int timePoint, int block, bool load, std::function<bool()> stillWanted) const;
    Raster GetBlock(int timePoint, int block, bool load = true) const;
    Raster GetBlockWithMask(int timePoint, int block, uint64_t maskIndexEntry, bool load,
                            std::function<bool()> stillWanted) const;
    // Reads on the calling thread; the raster's memory is taken out of `reservation`. With `keep`, the block
    // stays in the cache. A block that is not stored reads as zeros.
    Raster GetBlockSynchronous(int timePoint, int block, MemoryReservation reservation, bool keep) const;
    bool DoesBlockExist(int timePoint, int block) const;
    // Why the block's read failed for good (the store's message, e.g. a record that fails its checksum); empty
    // while it may still be read.
    std::string GetBlockFailure(int timePoint, int block) const;

    // ---- Mask blocks ----------------------------------------------------------------------------------
    Raster GetMaskBlockRaster(int timePoint, int block) const;
    Raster GetMaskBlockSynchronous(int block, uint64_t fileOffset, MemoryReservation reservation, bool keep) const;
    void DeleteAllMaskBlocks() const;
    void DeleteMaskBlocks(const std::vector<int>& blocks, int frame) const;
    boost::filesystem::path GetPathToTskFile() const;

    // ---- Cache and memory -----------------------------------------------------------------------------
    MemoryReserver GetReserver() const;
    uint64_t GetCacheSize() const;
    uint64_t GetMaxCacheSize() const;
    void SetCacheSize(uint64_t bytes) const;
    void SetMinCacheSize(uint64_t bytes) const;

    // ---- Identity -------------------------------------------------------------------------------------
    std::string GetProjectName() const;
    boost::filesystem::path GetPathToTsjFile() const;
    // The project's meshes folder (name + "_meshes", beside the volume file); empty for a project that did not
    // open.
    boost::filesystem::path GetPathToMeshes() const;
    std::string GetProjectHash() const;
    // The "%Y-%m-%dT%TZ" form (UTC) of the global key "creationTimestamp" (int64 seconds since 1970), which
    // CreateProject stores; "" when the key is absent.
    std::string GetProjectCreationTime() const;
    std::string GetBlockHash() const;
    bool IsSigned() const;
    // A handle sharing the project's key-value store. Not open (IsOpen false; every operation answers its
    // default) when the project or its store could not be opened.
    DBAccessor GetDBAccessor() const;
    // The experiment stored as current, or "default".
    std::string GetCurrentExperiment() const;

    // ---- Settings and render defaults (see ProjectMeta.h) ----------------------------------------------
    void SetLiveAcquisitionDirectory(const std::string& folder) const;
    void SetLiveFilesPerImage(int count) const;
    bool SetDVIDFields(const std::string& experiment, const std::string& server, const std::string& uuid,
                       const std::string& dataTypeName) const;
    std::string GetCitation() const;
    float GetSampleWeight() const;
    bool GetUseDensityRatio() const;
    float GetGrayLevelDensityRatio() const;
    void SetGrayLevelDensityRatio(float ratio) const;
    // Channel counted from 0.
    uint64_t GetTotalGrayLevelEstimate(int channel) const;
    // Stores "blockHash" (global): the lowercase hexadecimal BLAKE2b-256 of the main header and the stored bytes
    // of every time point's root record. Deterministic for the file's content; cheap (one record per time point).
    void CreateBlockHash() const;
    // When "estimatedGrayLevelCh1" is 0 and the project has a root block, queues on the worker pool the
    // estimate of each channel's total gray value from time point 0's root block (each root voxel standing
    // for K^H voxels), stored as uint64 under "estimatedGrayLevelCh" + channel counted from 1.
    void EstimateTotalGrayValue() const;
    // When the current experiment's "estimatedHistogram" is absent or all zero, queues on the worker pool
    // the 256-bin histogram of the same root block (a vec4 of per-channel counts per bin; the top byte of an
    // integer value, [0, 1] over the bins for floating-point data).
    void EstimateHistogram() const;
    void ApplyWindowDefaults(const std::string& windowText) const;
    void ApplyContrastDefaults(const std::string& contrastText) const;
    void ApplyAbsorptionModel() const;
    void ApplyMIPModel() const;
    // Per channel (lower, upper) thresholds in voxel values, for this project's data type and channel count.
    std::vector<glm::ivec2> GetThresholds(const std::string& experiment, int index) const;

    // ---- Masks, labels and regions (see ProjectMeta.h) -------------------------------------------------
    // Both false when nothing was stored.
    bool UpdateMaskColorMap(const std::string& experiment, const std::vector<uint16_t>& ids,
                            const std::vector<uint8_t>& colors, uint8_t mapNumber = 1) const;
    bool RenameMask(const std::string& experiment, const std::string& name, uint16_t maskId) const;
    void ResetMaskNames(const std::string& experiment, const std::vector<uint16_t>& ids) const;
    std::map<uint16_t, std::string> GetMaskIdNameMap(const std::string& experiment) const;
    void RemoveMaskNameAndTagsByID(uint16_t maskId) const;
    bool SetMaskRaster(Raster raster, int regionId, const std::string& experiment) const;
    glm::vec3 GetMinROIPoint(const std::string& experiment, int roi = 1) const;
    glm::vec3 GetMaxROIPoint(const std::string& experiment, int roi = 1) const;
    bool CreateLabel(const std::string& experiment, const std::string& name) const;
    bool DeleteLabel(const std::string& experiment, const std::string& name) const;

private:
    std::shared_ptr<ProjectImplInterface> m_impl;
};

} // namespace ProjectIO
