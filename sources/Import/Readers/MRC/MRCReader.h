#pragma once

// MRCReader: the volume source over one MRC file (".mrc", ".map") of electron microscopy: one volume, or a
// volume stack (space group 401 to 630) whose nz sections are nz / mz volumes of mz planes each, presented
// as time frames.
//
// The 1024-byte header (plus nsymbt bytes of extended header) is parsed here; planes are read straight
// from the file. Stored data are delivered in the unsigned, machine-order layout that rasters carry:
// big-endian samples are byte-swapped, and signed 8- and 16-bit samples are shifted by half their range
// (-128 -> 0, 127 -> 255; -32768 -> 0), so their order is kept.
//
// Only whole planes are served (start (0, 0, z), size (nx, ny, n)). ReadBlock may be called from several
// threads: the seek and the row reads of one request run under the file mutex, the conversions outside it.

#include <cstdint>
#include <mutex>
#include <string>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class TS_API MRCReader : public IReader
{
public:
    MRCReader() = default;
    MRCReader(const MRCReader&) = delete;
    MRCReader& operator=(const MRCReader&) = delete;
    ~MRCReader() override;

    // Opens the file and reads its header. Problems are logged; on failure the reader keeps its defaults
    // (size (0, 0, 0), UINT32) and false is returned. A file shorter than its header declares is refused;
    // a longer one is only logged.
    bool OpenFile(const std::string& path);

    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    using IReader::ReadBlock;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::string GetVoxelUnit() const override;
    // (0, 1, bits, -2^(bits - 1)) for signed samples (SignedSamples.h), zeros otherwise.
    glm::tvec4<float> GetDCMBiasAndScale() override;

private:
    // The header values as read (after byte-swapping).
    struct Header
    {
        int32_t nx = 0, ny = 0, nz = 0;
        int32_t mode = 0;
        int32_t mx = 0, my = 0, mz = 0;
        float cellX = 0.0f, cellY = 0.0f, cellZ = 0.0f;
        int32_t mapc = 0, mapr = 0, maps = 0;
        int32_t ispg = 0;
        int32_t nsymbt = 0;
    };

    bool ReadHeader(Header& header);
    bool ReadInt(size_t position, int32_t& value) const;
    bool ReadFloat(size_t position, float& value) const;
    void SetVoxelSize(const Header& header);
    // `count` planes from `plane` of volume `frame`, converted; empty when the file cannot deliver them.
    Raster ReadPlanes(int plane, int count, int frame);

    QV::FileHandle m_file;
    std::string m_path;
    int64_t m_dataOffset = 1024;
    bool m_signed = false;
    bool m_bigEndian = false;
    std::mutex m_fileMutex;
    Header m_header;
    ProjectIO::DataType m_dataType = ProjectIO::UINT32;
    int m_channels = 1;
    int m_volumeCount = 1;
    glm::tvec3<int> m_size{0};
    glm::tvec3<float> m_voxelSize{1.0f};
    std::string m_unit;
};

// A source over the MRC file at `path`; an empty DataProvider when the file cannot be read.
TS_API DataProvider OpenMRC(const std::string& path);
