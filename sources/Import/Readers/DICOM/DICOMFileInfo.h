#pragma once

// DICOMFileInfo: what the element parser (DICOMReader::GetDICOMFileInfo) found in one DICOM file: the
// series and slice keys, the geometry, the sample layout and where the pixel data lie.
//
// Offsets and sizes are 64-bit byte counts. For uncompressed data m_iOffsetToData is the first pixel byte and
// the m_iDataSize bytes from there are inside the file (the parser refuses a file where they are not). For
// compressed data m_iOffsetToData is the first item (the basic offset table) of the encapsulated pixel data
// and m_iDataSize the size the frames have once decompressed.

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

// What identifies a file's contents for as long as it is not written: a write changes its change time, a
// file renamed over it has another inode. Unknown (never equal to a file's) until taken from one.
struct TS_API DICOMFileIdentity
{
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static DICOMFileIdentity Of(const struct stat& status);
    bool operator==(const DICOMFileIdentity& other) const;
};

// One frame of a multi-frame file as its functional groups describe it: each value from the frame's own
// groups, else from the shared groups, else from the data set.
struct TS_API DICOMFrameInfo
{
    // The frame's own groups give its position: only frames that all do are placed by position.
    bool hasPosition = false;
    glm::vec3 position{0.0f};
    // As DICOMFileInfo::m_fvPatientOrientation.
    glm::mat2x3 orientation{glm::vec3(1, 0, 0), glm::vec3(0, 1, 0)};
    // Between columns, between rows (mm); zero where nothing gives them.
    glm::vec2 spacing{0.0f};
    // Rescale intercept and slope.
    float bias = 0.0f;
    float scale = 1.0f;
    // Stack ID; empty where none is given.
    std::string stack;
};

class TS_API DICOMFileInfo
{
public:
    DICOMFileInfo();
    explicit DICOMFileInfo(const std::string& fileName);

    // Uncompressed data only: all m_iDataSize pixel bytes of the file. False when the file cannot be opened
    // or is shorter than the header said.
    bool GetData(std::vector<uint8_t>& out) const;
    // `size` bytes from `offset` past the first pixel byte into the first `size` bytes of out, which must hold
    // them. False when the file cannot be opened or the bytes lie outside it.
    bool GetData(std::vector<uint8_t>& out, uint64_t size, uint64_t offset) const;
    // Encapsulated data only: the code stream of frame `frame`, the bytes of its fragments joined with the
    // item headers removed. False when the item sequence is malformed or the frame is not in it.
    bool GetEncapsulatedFrame(std::vector<uint8_t>& out, int frame) const;
    // JPEG 2000 data: the code stream of the first frame.
    bool GetJ2kData(std::vector<uint8_t>& out) const;

    void SetOffsetToData(uint64_t offset);
    uint64_t GetOffsetToData() const { return m_iOffsetToData; }
    uint64_t GetDataSize() const { return m_iDataSize; }
    // Bytes of one decompressed frame.
    uint64_t GetFrameSize() const;

    bool m_bSigned = false;
    float m_fBias = 0.0f;
    float m_fScale = 1.0f;
    float m_fWindowWidth = 0.0f;
    float m_fWindowCenter = 0.0f;
    float m_fSliceLocation = 0.0f;
    uint32_t m_iComponentCount = 1;
    int32_t m_iStudyID = 0;
    int32_t m_iSeries = 0;
    glm::tvec3<float> m_fvPatientPosition{0.0f};
    // Column 0: direction of the rows (increasing column index), column 1: direction of the columns.
    glm::mat2x3 m_fvPatientOrientation{glm::vec3(1, 0, 0), glm::vec3(0, 1, 0)};
    // Columns, rows, frames.
    glm::tvec3<int> m_ivSize{0, 0, 1};
    // Spacing between columns, between rows, slice thickness (mm).
    glm::tvec3<float> m_fvfAspect{1.0f};
    float m_fsliceSpacing = 0.0f;
    uint32_t m_iAllocated = 0;
    int32_t m_iStored = 0;
    uint32_t m_iPlanarConfig = 0;
    bool m_bIsBigEndian = false;
    bool m_bIsJPEGEncoded = false;
    bool m_isJ2K = false;
    std::string m_strAcquDate;
    std::string m_strAcquTime;
    std::string m_strModality;
    std::string m_strDesc;
    std::string m_strStudyID;
    std::string m_strSeriesDesc;
    // Photometric Interpretation without padding ("MONOCHROME2", "RGB", "YBR_FULL_422", ...).
    std::string m_strPhotometric;
    std::string m_strFileName;
    // The meta group's transfer syntax UID without padding; empty for a file without meta group.
    std::string m_strTransferSyntax;
    uint32_t m_iImageIndex = 0;
    bool m_hasImageIndex = false;
    // The data set ended, well formed, without pixel data: a DICOM file that holds no image (a plan, a
    // report, a waveform).
    bool m_noPixelData = false;
    uint64_t m_iOffsetToData = 0;
    uint64_t m_iDataSize = 0;
    // Byte length of the pixel data element's value as stored (undefined length for encapsulated data).
    uint64_t m_iPixelElementLength = 0;
    // Of a file with per-frame functional groups, one record per item, at most m_ivSize.z of them (Number of
    // Frames as given before the groups); empty for a file without them.
    std::vector<DICOMFrameInfo> m_frames;
    // The items of the per-frame functional groups, kept in m_frames or not.
    uint64_t m_perFrameGroupItems = 0;
};
