#pragma once

// NIFTIReader: the volume source over one NIfTI-1 or NIfTI-2 image (".nii", ".nii.gz") of up to four
// dimensions (x, y, z, time). The whole file is loaded once through nifticlib and kept in its stored type,
// already in machine byte order; planes are converted voxel by voxel into 8-, 16- or 32-bit unsigned or
// 32-bit floating-point rasters.
//
// Integer images are delivered as the file stores them: the header's scale slope and intercept are not
// applied to the samples (a slope of 0.01 would leave 30 of 3,001 grey levels, and values beyond the
// delivered width would have to be cut) but reported as the value scale through GetDCMBiasAndScale,
// (intercept, slope, bits, shift), so that values are shown and measured as the file's scaled ones. Signed
// samples have half the delivered range added (SignedSamples.h; -1 in 16 bits is 32767), reported as the
// shift. RGB and RGBA components are copied as stored.
//
// Floating-point images (32-bit, and 64-bit delivered as 32-bit, which a reading note says) are delivered
// with the slope and intercept applied: a float holds the scaled values. Complex, 64-bit integer and
// binary images are refused.
//
// No orientation is kept: GetNIfTIAffine keeps the interface's all-zero matrix, and a rotation or origin that
// the header's sform or qform gives is named in the reading notes. Images with values along dimensions 5 to 7
// (vector images, CIFTI-2 files) are refused rather than read at the first of each voxel's values.
//
// Only whole planes are served (start (0, 0, z), size (dim[1], dim[2], n)). After opening nothing changes,
// so planes may be read from several threads at once without a lock.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "TsApi.h"

class TS_API NIFTIReader : public IReader
{
public:
    NIFTIReader() = default;
    // Copies duplicate the voxel data.
    NIFTIReader(const NIFTIReader& other);
    NIFTIReader(NIFTIReader&& other) noexcept;
    NIFTIReader& operator=(const NIFTIReader& other);
    NIFTIReader& operator=(NIFTIReader&& other) noexcept;
    ~NIFTIReader() override;

    // Reads the file. False (after the notifications "Could not open file at path provided: <path>" and/or
    // "Data type is not yet supported.") when it cannot be read or holds a type the engine does not deliver.
    bool OpenFile(const std::string& path);

    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    using IReader::ReadBlock;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    glm::tvec3<float> GetVoxelDimensions() const;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::string GetVoxelUnit() const override;
    // (intercept, slope, bits, shift) of an integer image that is scaled or signed (the shift is
    // -2^(bits - 1) for signed samples, 0 otherwise); zeros for other images.
    glm::tvec4<float> GetDCMBiasAndScale() override;
    // The scaling the file asks for and where it was applied, a 64-bit float image stored as 32-bit, and the
    // rotation and origin not kept.
    std::vector<std::string> GetReadingNotes() const override;

private:
    struct FreeDeleter
    {
        void operator()(void* p) const { std::free(p); }
    };

    void ReadNIFTI(const std::string& path);
    Raster ReadImagePlane(int z, int frame) const;

    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_channels = 1;
    int m_bits = 8;
    int m_frames = 1;
    glm::tvec3<int> m_size{0};
    glm::tvec3<float> m_voxelSize{1.0f};
    std::string m_unit;

    // The image as nifticlib loaded it: m_voxelBytes bytes of the NIfTI datatype m_storedType.
    std::unique_ptr<uint8_t, FreeDeleter> m_voxels;
    uint64_t m_voxelBytes = 0;
    int32_t m_storedType = 0;
    double m_slope = 0.0;
    double m_intercept = 0.0;
    // The slope and intercept change the values (a slope of 0 means none, as in the format).
    bool m_scaled = false;
    // Delivered with half the range added.
    bool m_shifted = false;
    // The datatype is not delivered (or the file could not be read): nothing is served.
    bool m_refused = false;
    // The refusal has been said in its own words.
    bool m_refusalSaid = false;
    // The rotation and the origin of the sform or qform, which the project does not keep.
    std::vector<std::string> m_placementNotes;
};

// A source over the NIfTI image at `path`; an empty DataProvider (after the reader's notifications) when it
// cannot be read or its data type is not supported.
TS_API DataProvider OpenNIFTI(const std::string& path);
