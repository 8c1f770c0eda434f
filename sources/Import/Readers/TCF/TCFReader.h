#pragma once

// TCFReader: the volume source over TCF files, HDF5 files holding refractive-index volumes ("Data" › "3D",
// one channel, a dataset "%06d" per frame) or fluorescence volumes ("Data" › "3DFL" › "CH%d", a dataset per
// frame and channel), or both; then the user chooses one while the file opens ("Cancel" refuses it, and a
// presenter without a user answers "Cancel").
//
// Reads: any box of one frame; voxels outside the image and frames past the last come back as zeros. The
// frame count is what the file's datasets hold (frames whose dataset is missing are skipped, so later
// frames move up), the channel count the "CH%d" groups that opened; at most four channels are delivered.
//
// Threads: datasets are opened once and kept; reads from several threads rely on the library serialising
// its calls (it must be built thread-safe). The reader is not copyable: copies would close the shared
// handles twice.

#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Import/Readers/HDF5/HDF5Support.h"
#include "TsApi.h"

class TS_API TCFReader : public IReader
{
public:
    TCFReader();
    TCFReader(const TCFReader&) = delete;
    TCFReader& operator=(const TCFReader&) = delete;
    ~TCFReader() override;

    // False when the file cannot be used or the user cancels; the user is told why by a notification
    // (a cancel is only logged).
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
    // Always VoxelUnit::k_micrometre.
    std::string GetVoxelUnit() const override;

private:
    bool Open(const std::string& path);
    Raster ReadBlockSingleChannel(glm::tvec3<int> start, glm::tvec3<int> size, HDF5Support::hid_t dataset);
    std::vector<int> DeliveredChannels() const;

    std::string m_path;
    HDF5Support::Handle m_file;
    HDF5Support::Handle m_data;
    HDF5Support::Handle m_riGroup;
    HDF5Support::Handle m_flGroup;
    std::vector<HDF5Support::Handle> m_riDatasets;
    std::vector<std::vector<HDF5Support::Handle>> m_flDatasets;
    std::vector<HDF5Support::Handle> m_flChannelGroups;
    bool m_riChosen = true;
    glm::tvec3<int> m_size{0};
    int m_frameCount = 1;
    glm::tvec3<float> m_voxelSize{1.0f};
    ProjectIO::DataType m_dataType = ProjectIO::FLOAT;
    int m_channelCount = 1;
};

// A source over the TCF file at `path`; an empty DataProvider when it cannot be opened.
TS_API DataProvider OpenTCF(const std::string& path);
