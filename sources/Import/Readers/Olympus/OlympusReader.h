#pragma once

// OlympusReader: the volume source over Olympus VSI and OIR files, read through the Olympus image-data
// access library (Platform/OlympusLibrary.h). The description (size, frames, channels, data type, names) is
// that of group 0, level 0, area 0, read once at opening; a read draws every group, level and area into the
// block, a later one over an earlier one. Without the library (Debian has none) no file opens, and the
// reason is logged.
//
// Reads: any box; voxels outside the image, planes past the z stack and frames past the last are zeros.
// Channels: the included list (the first min(channels, 4) after opening), delivered in ascending channel
// order. The first reader initialises the library, the last one destroyed terminates it; every library
// call of one reader runs under the reader's lock.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Platform/OlympusLibrary.h"
#include "TsApi.h"

class TS_API OlympusReader : public IReader
{
public:
    OlympusReader();
    OlympusReader(const OlympusReader&) = delete;
    OlympusReader& operator=(const OlympusReader&) = delete;
    ~OlympusReader() override;

    // Releases an earlier file, then opens this one; false (logged) when the library cannot.
    bool OpenFile(const std::string& path);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    int GetSourceChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::vector<std::string> GetChannelNames() override;

    // Axis kinds of the positions passed to the library's image query.
    enum AxisKind : int32_t
    {
        k_time = 0,
        k_z = 1,
        k_lambda = 2,
    };

    // What an area holds that decides the axis positions of its images.
    struct AreaLayout
    {
        bool pointROI = false;
        bool multiPointROI = false;
        bool mappingROI = false;
        bool lineROI = false;
        // Present axes with their maxSize.
        bool hasLambda = false, hasZ = false, hasTime = false;
        int lambdaSize = 0, zSize = 0, timeSize = 0;
    };
    // The positions for lambda index k, plane z and frame t.
    static std::vector<Platform::OlympusAxisPosition> AxisPositions(const AreaLayout& layout, int k, int z, int t);

private:
    struct Channel
    {
        std::u16string id;
        std::vector<std::u16string> imageChannels;
    };
    struct Area
    {
        Platform::OlympusHandle handle = 0;
        AreaLayout layout;
        std::vector<Channel> channels;
        int width = 0, height = 0;
        // Names and depths of the image channels, in the order met.
        std::vector<std::u16string> names;
        std::vector<int> depths;
    };

    void CloseAccessor();
    bool ReadArea(Platform::OlympusHandle handle, Area& area);
    std::vector<int> Delivered() const;

    std::shared_ptr<Platform::IOlympusLibrary> m_library;
    Platform::OlympusHandle m_accessor = 0;
    Platform::OlympusHandle m_file = 0;
    std::string m_path;
    glm::ivec3 m_size{0};
    int m_frames = 0;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_enabledChannels = 0;
    std::vector<std::string> m_channelNames;
    mutable std::mutex m_mutex;
};

// A source over the Olympus file at `path`; an empty DataProvider when it cannot be opened.
TS_API DataProvider OpenOlympus(const std::string& path);
