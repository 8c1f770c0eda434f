#pragma once

// BMPReader: an ordered list of Windows bitmap files as a single-channel 8-bit volume, file i being plane
// z = i of the one frame. Each plane is decoded from its file by EasyBMP when it is asked for and turned
// into grey: (blue + green + red) / 3 of every pixel. The first file fixes the size and the voxel size,
// which comes from its resolution fields (pixels per metre) in nanometres, micrometres or millimetres,
// whichever fits.
//
// Reads: whole planes only, start (0, 0, z) and size (width, height, n) inside the volume, frame 0. A plane
// whose file cannot be decoded or whose size differs from the first file's comes back as an empty Raster
// (logged); decoder messages are not shown.
//
// Threads: after OpenFiles the reader is read-only; ReadBlock may run on many threads at once, each read
// decoding its own file.

#include <cstdint>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "TsApi.h"

class TS_API BMPReader : public IReader
{
public:
    BMPReader() = default;
    BMPReader(const BMPReader&) = default;
    BMPReader& operator=(const BMPReader&) = default;
    ~BMPReader() override;

    // Stores the list and reads size, voxel size and unit from the first file. A first file that cannot be
    // decoded is logged ("Failed to Read BMP") and leaves size and channels zero; the result tells which.
    bool OpenFiles(std::vector<std::string> paths);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    // -1 before any open, 1 after a successful one, 0 after a failed one.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::string GetVoxelUnit() const override;

private:
    Raster ReadImagePlane(int z) const;

    std::vector<std::string> m_files;
    int32_t m_channels = -1;
    glm::tvec3<float> m_voxelSize = glm::tvec3<float>(0.0f);
    // "", "nm", "mm" or VoxelUnit::k_micrometre.
    std::string m_unit;
    glm::ivec3 m_size = glm::ivec3(0);
};

// A provider over the files in plane order; an empty provider when the first file cannot be read.
TS_API DataProvider OpenBMPs(std::vector<std::string> paths);
