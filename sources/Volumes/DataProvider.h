#pragma once

// DataProvider: the value handle through which volume sources travel. It holds a shared IReader and is
// itself an IReader that forwards every operation to it, so a handle can stand wherever a reader is
// expected, also through an IReader reference (the resolution level and the voxel size included).
// Copies share the reader, so a channel selection made through one copy is seen through all of them.
//
// An empty handle (default-made, or made from a null pointer) answers the IReader defaults for a volume of
// size zero with no frames, an empty Raster for every block, and logs an error for each call; test Valid()
// before using a handle that may be empty.

#include "Volumes/IReader.h"
#include "TsApi.h"

class TS_API DataProvider : public IReader
{
public:
    DataProvider();
    DataProvider(IReaderPtr reader);
    DataProvider(const DataProvider& other);
    DataProvider& operator=(const DataProvider& other);

    bool Valid() const;
    IReaderPtr GetReader();

    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    glm::tvec3<float> GetVoxelDimensions(std::string name) override;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    uint64_t GetBytesPerVoxel() const override;
    uint64_t GetDataSizeForBlock(glm::tvec3<int> size) const override;
    int GetResolutionLayersCount() const override;
    float GetSampleMagnitude() const override;
    void SetSampleMagnitude(float magnitude) override;
    void SetStitchMode(bool stitch) override;
    std::vector<std::string> GetChannelNames() override;
    std::vector<int> GetIncludedChannels() const override;
    void SetIncludedChannels(const std::vector<int>& channels) override;
    int GetVolumeCount() const override;
    glm::tmat4x4<float> GetNIfTIAffine() override;
    glm::tvec4<float> GetDCMBiasAndScale() override;
    std::vector<VolumeInfo> GetVolumeInfo() const override;
    void SetSelectedVolume(int volume) override;
    std::string GetWindowString() const override;
    std::string GetContrastString() const override;
    HDF5Reader* GetNativeHDF5Reader() override;
    std::string GetVoxelUnit() const override;
    OpticalModel GetDefaultOpticalModel() const override;
    virtual ~DataProvider();
    bool ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at) override;
    bool ReadsPlaneRowsApart() const override;
    int GetSourceChannelsCount() const override;
    std::vector<std::string> GetReadingNotes() const override;
    bool ReadPlaneRowWindows(int z, int frame, int firstRow, int rows, const std::vector<RowWindow>& windows) override;

    // The same read as the four-argument ReadBlock; kept as the handle's own name for a read at a level.
    virtual Raster ReadBlockAtResolution(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level);
    // The reader's voxel size, callable on a const handle.
    virtual glm::tvec3<float> GetVoxelDimensions() const;

private:
    // The held reader, or (after logging that `operation` met an empty handle) the stand-in.
    IReader& Target(const char* operation) const;

    IReaderPtr m_reader;
};
