#pragma once

// Nd2Reader: the volume source over ND2 files, read through the ND2 reading library (Platform/Nd2Library.h):
// planes from the z-stack loop, frames from the time loop, channels from the image components. Without the
// library (Debian has none) no file opens, and the reason is logged.
//
// Only whole planes are served: blocks with start (0, 0, z) and size (width, height, n) inside the volume
// and frames that exist; anything else is refused with an empty Raster. Pictures with more than four
// components are refused at opening. Every library call of one reader runs under the reader's lock, since
// nothing says the library tolerates overlapping calls on one file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Platform/Nd2Library.h"
#include "TsApi.h"

class TS_API Nd2Reader : public IReader
{
public:
    Nd2Reader();
    Nd2Reader(const Nd2Reader&) = delete;
    Nd2Reader& operator=(const Nd2Reader&) = delete;
    ~Nd2Reader() override;

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;

    // Closes an earlier file, then opens this one; every field starts afresh. Failures are logged and leave
    // the reader without a file.
    virtual void OpenFile(std::string path);
    bool LastOpenFileSucceeded() const;
    // Of plane z at frame t, by the order of the file's loops.
    uint32_t GetSequenceIndex(int z, int frame) const;

private:
    void Close();
    void Reset();

    std::shared_ptr<Platform::INd2Library> m_library;
    Platform::LimFile m_file = 0;
    std::string m_path;
    glm::tvec3<float> m_voxelSize{1.0f};
    int m_width = 0;
    int m_height = 0;
    int m_planes = 0;
    int m_frames = 1;
    bool m_timeOutsideZ = true;
    int m_bitsPerComponent = 0;
    int m_components = 0;
    mutable std::mutex m_mutex;
};

// A source over the ND2 file at `path`; an empty DataProvider when it cannot be opened.
TS_API DataProvider OpenNd2(const std::string& path);
