#pragma once

// HDF5Reader: the volume source over image files in the Imaris layout (".ims"): HDF5 files whose voxels lie
// in "DataSet" › "ResolutionLevel n" › "TimePoint n" › "Channel n" › "Data" (z, y, x), described by text
// attributes under "DataSetInfo". Besides the volume it answers the data-range estimate from the stored
// histograms, the spot lists and the filament skeleton stored under "Scene" › "Content", and one-channel
// reads for the in-place project back-end.
//
// Reads: any box at any resolution level. Voxels outside a level's "Data" dataset and frames past the last
// come back as zeros; the block always has the requested size. A level that lacks planes (fewer planes than
// the request's depth) repeats each of its planes 2^level times in z. Negative sizes, frames and levels,
// and levels the file does not have, are refused with an empty Raster.
//
// Threads: ReadBlock may be called from several threads at once. Every read opens its own group and dataset
// handles and closes them afterwards; the library (built thread-safe, which the build requires) serialises
// its calls, so the reader needs no lock of its own. The reader is not copyable: copies would close the
// shared handles twice.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Volumes/SWCGraph.h"
#include "Import/Readers/HDF5/HDF5Support.h"
#include "TsApi.h"

class TS_API HDF5Reader : public IReader
{
public:
    // Files with more levels report this many.
    static constexpr int k_maxResolutionLayers = 8;

    HDF5Reader();
    HDF5Reader(const HDF5Reader&) = delete;
    HDF5Reader& operator=(const HDF5Reader&) = delete;
    ~HDF5Reader() override;

    // Opens the file and reads its description. A file that cannot be opened, has no readable "Data" of
    // level 0, frame 0, channel 0, holds no channel or describes its size by a text that is no number is
    // refused: the failure is logged, false returned and the reader stays empty.
    bool OpenFile(const std::string& path);

    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level) override;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    // At most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    int GetSourceChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;
    // "Channel 1: <name of channel 0>", ...: the "Name" attribute of "DataSetInfo" › "Channel i" for the
    // delivered channels, in delivery order.
    std::vector<std::string> GetChannelNames() override;
    // Channel indices of the file, delivered in list order; the channel count becomes the list's length.
    // An empty list delivers the file's channels again.
    void SetIncludedChannels(const std::vector<int>& channels) override;
    HDF5Reader* GetNativeHDF5Reader() override;
    std::string GetVoxelUnit() const override;

    // The highest non-empty bin over the level-0 histograms of every frame and channel, / 255; 0 without
    // one. Histograms of other than 256 bins are skipped (logged).
    virtual float GetDataRangeUsage();
    // One list per readable "Points" group, each point moved so that the image's minimum corner is 0.
    virtual std::vector<std::vector<glm::tvec3<float>>> GetCounts();
    // The vertices and edges of every "Filaments" group; vertex ids count rows within their own group.
    virtual SWCP::Graph GetSWCGraph();

    // One channel of the file (an index of the file, not of the included list) at a level, zero outside
    // the level's dataset. Empty for negative sizes, frames or levels, levels and channels the file lacks,
    // and a dataset that exists but cannot be read.
    Raster ReadBlockOfChannel(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int channel, int level);
    // The extent (x, y, z) of the level's "Data" of frame 0, channel 0; zeros for a level the file lacks.
    glm::tvec3<int> GetLevelSize(int level) const;

private:
    std::vector<int> DeliveredChannels() const;
    HDF5Support::ValueType MemoryType() const;

    HDF5Support::Handle m_file;
    HDF5Support::Handle m_dataSet;
    HDF5Support::Handle m_dataSetInfo;
    std::string m_path;
    glm::tvec3<float> m_voxelSize{0.0f};
    glm::tvec3<float> m_shift{0.0f};
    glm::tvec3<int> m_size{0};
    std::vector<glm::tvec3<int>> m_levelSizes;
    int m_frameCount = 0;
    int m_resolutionLayers = 0;
    std::string m_unit;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_fileChannels = 0;
    // The included channels; empty: the file's first channels.
    std::vector<int> m_channelSelection;
    std::vector<std::string> m_fileChannelNames;
};

// A source over the Imaris-layout file at `path`; an empty DataProvider when it cannot be opened.
TS_API DataProvider OpenHDF5(const std::string& path);
