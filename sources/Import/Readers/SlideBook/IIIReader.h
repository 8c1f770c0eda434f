#pragma once

// IIIReader: the volume source over SlideBook files (".sld", ".sldy"), read through the SlideBook library
// (Platform/SlideBookLibrary.h). A file holds several captures, listed as volumes; one is selected at a
// time (capture 0 after opening). Samples are 16-bit. Without the library (Debian has none) no file opens,
// and the reason is logged.
//
// Only whole planes are served: blocks with start (0, 0, z) and size (width, height, n) inside the selected
// capture and frames that exist; anything else is refused with an empty Raster. Channels: the included
// list, the first min(channels, 4) of the capture after opening and after each selection. Every library
// call of one reader runs under the reader's lock.

#include <memory>
#include <mutex>
#include <string>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Platform/SlideBookLibrary.h"
#include "TsApi.h"

class TS_API IIIReader : public IReader
{
public:
    IIIReader();
    IIIReader(const IIIReader&) = delete;
    IIIReader& operator=(const IIIReader&) = delete;
    ~IIIReader() override;

    // False (logged) when the library cannot open the file.
    bool OpenFile(const std::string& path);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    int GetSourceChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::vector<std::string> GetChannelNames() override;
    int GetVolumeCount() const override;
    std::vector<VolumeInfo> GetVolumeInfo() const override;
    void SetSelectedVolume(int volume) override;
    std::string GetWindowString() const override;
    std::string GetContrastString() const override;
    OpticalModel GetDefaultOpticalModel() const override;

private:
    void Select(int capture);
    std::vector<int> Delivered() const;

    std::shared_ptr<Platform::ISlideBookLibrary> m_library;
    std::unique_ptr<Platform::ISBReadFile> m_file;
    std::string m_path;
    int m_capture = 0;
    std::string m_window;
    std::string m_contrast;
    mutable std::mutex m_mutex;
};

// A source over the SlideBook file at `path`; an empty DataProvider when it cannot be opened.
TS_API DataProvider Open3i(const std::string& path);
