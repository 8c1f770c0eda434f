#pragma once

// NRRDReader: the volume source over an NRRD file: a text header followed by raw or gzip-compressed voxels,
// attached (".nrrd") or in one data file the header names (".nhdr").
//
// The header is parsed here. Its axes are mapped onto the roles x, y, z, channel and time (from "kinds",
// or by position), and blocks are read straight from the data file through the byte strides of the file's
// axis order, so every arrangement of the roles reads correctly; rows whose voxels are adjacent in the file
// are read with one seek. The voxel sizes are the spacings or the lengths of the space directions; the
// directions' rotation and the space origin are not kept, which the reading notes say. Samples are delivered
// unsigned and in machine order: big-endian samples (any file whose "endian" is not "little") are swapped,
// and signed samples are shifted by half their range (-32768 -> 0, 0 -> 32768).
//
// Gzip data are inflated once into a private temporary raw file (a new 0700 folder under the engine's
// private Temp folder, never beside the user's data), deleted with the reader. The inflation is queued on
// the process-wide pool when the file is opened; the first block read that finds it not yet started does
// it itself (see NRRDInflater.h), so reads never depend on a frame loop.
//
// A failed open leaves the size's x at 0, which callers test (OpenNRRD returns the reader whatever the
// outcome). ReadBlock may be called from several threads; the seeks and reads of one block run under the
// reader's lock.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class NRRDInflater;

class TS_API NRRDReader : public IReader
{
public:
    // The header as parsed; fields keep the file's axis order.
    struct NRRDHeader
    {
        int32_t dimensionCount = 0;
        std::string type;
        // 0 not given (read as raw), 1 raw, 4 gzip.
        int32_t encoding = 0;
        // Not filled: the reader keeps its own byte-order flag.
        bool littleEndian = false;
        double min = std::numeric_limits<double>::quiet_NaN();
        double max = std::numeric_limits<double>::quiet_NaN();
        int32_t lineskip = 0;
        // -1: the data are the last bytes of the file.
        int32_t byteskip = 0;
        std::string sampleUnits;
        std::vector<std::string> datafiles;
        std::vector<int32_t> sizes;
        std::vector<double> spacings;
        std::vector<std::string> kinds;
        std::vector<std::string> spaceUnits;
        std::vector<glm::tvec3<float>> spaceDirections;
        // "space": the named space the directions and the origin are given in; empty when none is named.
        std::string space;
        bool hasSpaceOrigin = false;
        glm::dvec3 spaceOrigin{0.0};
    };

    NRRDReader();
    NRRDReader(const NRRDReader&) = delete;
    NRRDReader& operator=(const NRRDReader&) = delete;
    ~NRRDReader() override;

    // Parses the header, locates the data and prepares reading. `timeFlag`: "list" and "vector" axes are
    // time rather than channels. False on every failure (logged), with the size's x set to 0. For gzip data
    // it returns before the inflation has run.
    bool OpenFile(const std::string& path, bool timeFlag);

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
    // The space directions' rotation and the space origin, which the project does not keep.
    std::vector<std::string> GetReadingNotes() const override;

private:
    enum Role
    {
        k_roleX = 0,
        k_roleY = 1,
        k_roleZ = 2,
        k_roleChannel = 3,
        k_roleTime = 4,
    };

    bool ParseHeader(const std::vector<std::string>& lines);
    bool ParseField(const std::string& name, const std::string& value);
    bool AssignRoles();
    void DeriveValues();
    bool LocateData(const std::string& path, QV::FileHandle& headerFile, uint64_t dataStart);
    bool PrepareRaw(uint64_t position);
    bool StartInflation(uint64_t position);
    // The data file, once it can be read (after the inflation of gzip data); false when there is none.
    bool EnsureDataFile();
    int AxisOf(Role role) const;
    uint64_t AxisSize(Role role) const;
    uint64_t SampleBytes() const;

    NRRDHeader m_header;
    glm::tvec3<int> m_size{0};
    glm::tvec3<float> m_voxelSize{1.0f};
    std::string m_voxelUnit;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int32_t m_channels = 1;
    int32_t m_frames = 1;
    bool m_littleEndian = false;
    bool m_signed = false;
    bool m_timeFlag = false;
    std::map<int, int> m_axisRoles;
    QV::FileHandle m_dataFile;
    bool m_temporaryFileMade = false;
    int64_t m_dataOffset = -1;
    std::mutex m_lock;

    // Set while gzip data are (to be) inflated into m_temporaryFile, in its own folder m_temporaryFolder.
    std::shared_ptr<NRRDInflater> m_inflater;
    std::string m_temporaryFile;
    std::string m_temporaryFolder;
    // Bytes of all voxels of the file (every axis).
    uint64_t m_dataBytes = 0;
};

// A source over the NRRD file at `path`, whatever the outcome: a failed open gives a reader whose size has
// x = 0.
TS_API DataProvider OpenNRRD(std::string path, bool timeFlag);
