#pragma once

// DICOMReader: the volume source over the files of one DICOM series, and the element parser that reads
// their headers (DICOMParser.cpp).
//
// Values. Every file of a series must share the first file's columns, rows, samples per pixel, bits
// allocated, bits stored, pixel representation and frame count; OpenFiles refuses the series otherwise.
// Samples are delivered as unsigned integers of Bits Allocated (8 or 16; 32 is refused; 1-bit data, uncompressed
// and grey only, is unpacked to 8-bit 0 and 1):
// - unsigned samples are masked to Bits Stored; signed ones are sign-extended from bit Bits Stored - 1 and
//   raised by 2^(Bits Stored - 1), one shift for the whole series, reported negated as the fourth
//   component of GetDCMBiasAndScale (stored = delivered + shift);
// - Bits Stored 12 is stretched to the 16-bit range by exactly 16 (4095 -> 65520), which the record of
//   GetDCMBiasAndScale undoes exactly; every other depth keeps its values;
// - the rescale slope and intercept are reported (GetDCMBiasAndScale), never applied; the window is
//   converted to delivered units. A series whose slices (or frames) carry different rescales is the exception:
//   its planes are delivered as 32-bit floats of the data's own values, each slice through its own rescale,
//   reported as the identity and said in a note.
// Colour data (three samples) is delivered interleaved whatever the planar configuration; uncompressed
// YBR_FULL and YBR_FULL_422 (two luminance samples to one pair of chrominance) as RGB. A file without pixel
// data is refused as holding no image; one without Pixel Spacing is read with 1 mm steps, said in a note.
//
// Pixel data: uncompressed (implicit or explicit VR little-endian, explicit big-endian) is read from the
// file; JPEG, JPEG-LS and RLE are decompressed by DCMTK in memory, which also inflates deflated data sets;
// JPEG 2000 frames are assembled from the encapsulated items and decoded by J2kDecode. Multi-frame files
// give one plane per frame: in file order, unless their per-frame functional groups give each frame a position
// (enhanced CT, MR, PET): such frames are slices, placed as those of single-frame files are. Frames that
// cannot be placed in one volume (in different orientations, of several stacks, two at one position) refuse
// the file.
//
// Threads: ReadBlock may be called from several threads at once. Uncompressed and JPEG 2000 planes are
// decoded without a lock; the DCMTK path and the cache of the last decompressed multi-frame file are
// guarded by the mutex. The header parser writes the voxel-size fields, so GetDICOMFileInfo,
// GetNIfTIAffine and OpenFiles are not called while blocks are read.
//
// Places: single-frame slices are ordered by their position along the slice normal, and the series' step is
// the median spacing of neighbours. A spacing of a whole number of steps (within a tenth of a step) is a gap
// of missing slices: the planes at their places are empty (zeros) and a reading note names them, so that every
// slice after a gap keeps its place. Spacings that are no whole number of steps, and gaps of more empty planes
// than the files fill, keep the slices one step apart, said in a note too.
//
// Failures: OpenFiles returns false and logs the file that cannot be read or does not match; a plane that
// cannot be decoded later gives an empty Raster and a log line naming the file, never a plane of zeros.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "Import/Readers/DICOM/DICOMFileInfo.h"
#include "TsApi.h"

class DICOMByteSource;
class DICOMFileSource;

// Value representation of an element: the index of its code in DICOMReader::GetVRName's table.
enum DICOM_eType : int
{
    DICOM_AE, DICOM_AS, DICOM_AT, DICOM_CS, DICOM_DA, DICOM_DS, DICOM_DT, DICOM_FL, DICOM_FD, DICOM_IS,
    DICOM_LO, DICOM_LT, DICOM_OB, DICOM_OW, DICOM_OF, DICOM_PN, DICOM_SH, DICOM_SL, DICOM_SQ, DICOM_SS,
    DICOM_ST, DICOM_TM, DICOM_UI, DICOM_UL, DICOM_US, DICOM_UT,
    // Unknown codes as well as "UN".
    DICOM_UN = 26,
    // An element of an implicit-VR data set.
    DICOM_Implicit = 27,
    // Codes added to the standard later; all of them carry 32-bit lengths.
    DICOM_UC, DICOM_UR, DICOM_OD, DICOM_OL, DICOM_OV, DICOM_SV, DICOM_UV,
    DICOM_VRCount
};

class TS_API DICOMReader : public IReader
{
public:
    // One decoded frame: samples packed row after row without padding, channels interleaved.
    struct Description
    {
        ProjectIO::DataType m_dataType = ProjectIO::UINT8;
        ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
        int32_t m_width = 0;
        int32_t m_height = 0;
        int32_t m_depth = 0;
        int32_t m_bitDepth = 0;
        uint16_t m_colorchannels = 0;
        std::vector<uint8_t> m_pData;
        // In delivered sample units, truncated and clamped to 0..65535.
        uint16_t m_windowWidth = 0;
        uint16_t m_windowCenter = 0;
    };

    DICOMReader();
    DICOMReader(const DICOMReader&) = delete;
    DICOMReader& operator=(const DICOMReader&) = delete;
    ~DICOMReader() override;

    // Parses one file into `info` (pass a freshly made record). True when the file is a DICOM image this
    // reader can locate the pixel data of. Silent: classification parses every file of a folder. Also sets
    // this reader's voxel size from the file's pixel spacing and slice thickness.
    bool GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info);
    // The same over bytes in memory (m_strFileName is left as it is).
    static bool ParseDICOMBytes(const uint8_t* data, size_t size, DICOMFileInfo& info);
    // GetDICOMFileInfo over many files at once, without its voxel-size side effect: infos[i] (one freshly made
    // record per path) becomes the record of paths[i], and element i of the answer is non-zero where that file
    // parsed. Nothing parses when the counts differ. The records of the last call are kept: a file of the
    // same path, device, inode, size and times, given a record made the same way, is not parsed again. A file
    // changed less than `settledNanoseconds` before the call is parsed again next time whatever its times (two
    // writes within one tick of the file clock leave the same times). `identities`, when given, receives the
    // identity of each file taken before its record was made, unknown for a file that had not settled.
    static constexpr int64_t k_settledNanoseconds = 1'000'000'000;
    static std::vector<char> ParseFiles(const std::vector<std::string>& paths, std::vector<DICOMFileInfo>& infos,
                                        int64_t settledNanoseconds = k_settledNanoseconds,
                                        std::vector<DICOMFileIdentity>* identities = nullptr);

    // Orders the files into slices and checks that they form one readable series. False (logged, naming
    // the file) when a file does not parse, does not match the first, or has a layout this reader refuses.
    // Each file's record is kept with its identity (files settled as ParseFiles has it), so that a plane read
    // from a file that is still what was opened takes its header from here.
    bool OpenFiles(const std::vector<std::string>& files, int64_t settledNanoseconds = k_settledNanoseconds);

    using IReader::ReadBlock;
    // Whole planes only: start (0, 0, z), size (width, height, n), frame 0.
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    // Uncompressed 16-bit grey planes go from the file straight into the target's rows (one read of the rows'
    // bytes, converted in place of a copy); every other plane as IReader does it. The header is the one kept
    // from OpenFiles when the opened file still has the identity it had then, else parsed from that opened file.
    bool ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at) override;
    // Uncompressed single-sample 16-bit pixel data: the rows are read where they lie in the file.
    bool ReadsPlaneRowsApart() const override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    // Rows of the NIfTI sform (RAS) stored as the matrix's columns: column i is row i of the affine.
    glm::tmat4x4<float> GetNIfTIAffine() override;
    // (rescale intercept, rescale slope, bits stored of the first file, signed shift); 12-bit samples, which
    // are delivered x 16, as (intercept, slope / 16, 16, shift x 16).
    glm::tvec4<float> GetDCMBiasAndScale() override;
    // A pixel spacing the files do not give (taken to be 1 mm), the planes left empty for missing slices, and
    // spacings that are no whole number of the series' step.
    std::vector<std::string> GetReadingNotes() const override;
    std::string GetWindowString() const override;
    // "mm": DICOM geometry is in millimetres.
    std::string GetVoxelUnit() const override;
    OpticalModel GetDefaultOpticalModel() const override;

    // Plane p of the series as a raster of the reader's type; empty when it cannot be decoded.
    Raster ReadImagePlane(int plane);
    // Frame `frame` of a file, decoded and converted; an empty description (no data) on failure, logged.
    Description ReadDICOM(const std::string& path, int frame);
    // A frame of the cached decompressed multi-frame file.
    Description ReadDICOMCached(int frame);
    // Copies the description's rows into a raster of its width, height and type.
    static void Read(Raster& raster, const Description& description);

    // The DCMTK JPEG, JPEG-LS and RLE decoders. Registered once per process before the first compressed file is
    // read (the reader does it itself); Cleanup may only run while no reader decodes. False, with `error` when
    // given, when their module cannot be loaded.
    static bool RegisterDecoderCodecs(std::string* error = nullptr);
    static void CleanupDecoderCodecs();

    // Uncompressed, JPEG, JPEG-LS, JPEG 2000 and RLE Lossless syntaxes (deflated files are read through
    // DCMTK apart from this parser).
    static bool IsSupportedTransferSyntax(const std::string& uid);
    static bool IsLittleEndian() { return true; }
    static bool IsBigEndian() { return false; }
    static const char* GetVRName(DICOM_eType vr);

private:
    // The layout every file of the series shares (from the first file).
    struct SeriesLayout
    {
        int32_t columns = 0;
        int32_t rows = 0;
        int32_t frames = 1;
        uint32_t samples = 1;
        uint32_t allocated = 0;
        int32_t stored = 0;
        bool isSigned = false;
    };

    // Deflated Explicit VR Little Endian: the data set after the meta information is deflated.
    static constexpr const char* k_deflatedSyntax = "1.2.840.10008.1.2.1.99";
    // A deflated file, inflated by DCMTK: its header is parsed from an uncompressed copy in memory and its
    // pixel data are later taken from DCMTK as those of compressed files are.
    static bool ParseDeflated(const std::string& path, DICOMFileInfo& info);
    // GetDICOMFileInfo without the voxel-size side effect, safe from any thread.
    static bool ParseFile(const std::string& path, DICOMFileInfo& info);
    // The same over a file already open (`path` names it in the record).
    static bool ParseFileSource(DICOMFileSource& source, const std::string& path, DICOMFileInfo& info);
    static bool ParseSource(DICOMByteSource& source, DICOMFileInfo& info);
    static bool ReadHeaderElemStart(DICOMByteSource& source, uint16_t& group, uint16_t& element, DICOM_eType& vr,
                                    uint32_t& length, bool implicitVR, bool bigEndian);
    static uint32_t GetUInt(DICOMByteSource& source, DICOM_eType vr, uint32_t length, bool bigEndian);
    static bool ParseUndefLengthSequence(DICOMByteSource& source, bool implicitVR, bool bigEndian, int depth);
    // Positioned at the value of a sequence of `length` bytes (or undefined length): calls `onElement` with
    // the tag, VR and length of every element of every item, positioned at the element's value, which the
    // callback consumes. False for a malformed sequence or when a callback answers false.
    // `onItem`, when given, is called at the start of every item; false from it ends the walk as malformed.
    static bool WalkSequenceItems(DICOMByteSource& source, uint32_t length, bool implicitVR, bool bigEndian,
                                  int depth, const std::function<bool(uint32_t, DICOM_eType, uint32_t)>& onElement,
                                  const std::function<bool()>& onItem = {});
    // What a data set, or one item of its functional groups, gives of a slice's geometry, rescale, window and
    // stack (ParseSource).
    struct FunctionalGroups;
    // Positioned at the value of a functional groups sequence (shared or per frame): one record per item, the
    // first `keptItems` kept; `itemCount` counts them all.
    static bool ParseFunctionalGroups(DICOMByteSource& source, DICOM_eType vr, uint32_t length, bool implicitVR,
                                      bool bigEndian, size_t keptItems, std::vector<FunctionalGroups>& items,
                                      uint64_t& itemCount);
    // Fills what the data set lacks from its functional groups, and the frames' records (per-frame groups given).
    static void ApplyFunctionalGroups(DICOMFileInfo& info, const FunctionalGroups& own,
                                      const std::vector<FunctionalGroups>& shared,
                                      const std::vector<FunctionalGroups>& perFrame, bool perFrameGiven);
    // Skips the value of an element whose header was just read, a nested sequence of undefined length too.
    static bool SkipValue(DICOMByteSource& source, DICOM_eType vr, uint32_t length, bool implicitVR, bool bigEndian,
                          int depth);
    static bool ReadSizedElement(DICOMByteSource& source, std::string& value, uint32_t length);
    static bool SkipUnusedElement(DICOMByteSource& source, uint32_t length);
    static bool LocatePixelData(DICOMByteSource& source, DICOMFileInfo& info, uint32_t length);

    // Files whose pixel data are asked of the disk ahead of their planes' reads (ReadPlaneRows reads plane z's
    // rows while the file of plane z + m_readAheadFiles is being read in), so that the disk and the compression
    // overlap where the series is not in memory yet: four files, fewer where four would ask for more than
    // k_readAheadBytes (planes of 4096 x 4096 take 32 MB a file), at least one.
    static constexpr size_t k_readAheadFiles = 4;
    static constexpr uint64_t k_readAheadBytes = uint64_t(64) << 20;
    void ReadAhead(size_t file) const;

    // A slice of a series whose frames are placed by their own positions: a frame of a file.
    struct FrameSlice
    {
        int32_t file = 0;
        int32_t frame = 0;
    };
    // Empty text when the frames of a file can be placed as slices of one volume beside `reference` (the first
    // file's first frame), else why not.
    std::string CheckFramePlacement(const DICOMFileInfo& info, const DICOMFrameInfo& reference) const;
    // m_files, their records, m_frameSlices in position order and the spacing, for files whose frames are placed
    // by their per-frame functional groups; false (logged) for frames that cannot be placed. `firstFile` receives
    // the file of the first slice.
    bool OrderPlacedFrames(const std::vector<std::string>& files, const std::vector<DICOMFileInfo>& infos,
                           const std::vector<DICOMFileIdentity>& identities, size_t& firstFile);
    // Sets m_realValues and its note when the slices' rescales differ.
    void NoteRescales();
    // Delivered samples of a grey description into the data's own values through `rescale` (intercept,
    // slope), as 32-bit floats.
    void ToRealValues(Description& description, glm::vec2 rescale) const;
    // ReadDICOM, and the frame's (intercept, slope) into `rescale` when given.
    Description DecodeFrame(const std::string& path, int frame, glm::vec2* rescale);

    // The file of plane `plane` and its frame there; -1 for a plane left empty where slices are missing.
    int32_t FileOfPlane(int plane, int& frame) const;
    // m_fileOfPlace and the notes on the spacing of single-frame slices at ascending `positions` (one per file
    // of m_files) whose step is m_sliceSpacing.
    void PlaceSlices(const std::vector<float>& positions);

    // Empty text when the file fits the series, else why not.
    std::string CheckLayout(const DICOMFileInfo& info) const;
    // Stored sample bytes of every frame of a compressed (non-JPEG 2000) file, decompressed by DCMTK;
    // `info` is updated with the layout of the decompressed data.
    bool DecompressWithDCMTK(DICOMFileInfo& info, std::vector<uint8_t>& bytes, std::string& error);
    // Converts one frame of stored samples into a description of delivered samples.
    static Description ConvertFrame(DICOMFileInfo info, const uint8_t* frameBytes);
    // Frame `frame` of 1-bit data, unpacked to one byte per pixel (0 and 255).
    static Description UnpackBits(const DICOMFileInfo& info, int frame);
    // Logs the failure and gives an empty description.
    static Description Failed(const std::string& path, const std::string& why);

    std::shared_ptr<DICOMFileInfo> m_cachedFile;
    std::vector<uint8_t> m_cachedBytes;
    int32_t m_cachedFileIndex = -1;
    Description m_description;
    SeriesLayout m_layout;
    glm::tvec3<float> m_voxelSize{1.0f};
    float m_sliceSpacing = 0.0f;
    int32_t m_signedShift = 0;
    bool m_pixelSpacingAssumed = false;
    DICOMFileInfo m_firstInfo;
    std::vector<std::string> m_files;
    // Of m_files[i]: its record and identity when it was opened (unknown: its header is parsed at each read).
    std::vector<DICOMFileInfo> m_fileInfos;
    std::vector<DICOMFileIdentity> m_fileIdentities;
    // Of each plane, the index of its file in m_files (of its slice in m_frameSlices where frames are placed),
    // or -1 where a slice is missing; empty when every plane is the next file's (or the next frame's).
    std::vector<int32_t> m_fileOfPlace;
    // Where frames are placed by their own positions, the slices in position order; empty otherwise.
    std::vector<FrameSlice> m_frameSlices;
    // The slices carry rescales of their own: planes are delivered as the data's values, in floats.
    bool m_realValues = false;
    std::string m_rescaleNote;
    std::vector<std::string> m_spacingNotes;
    size_t m_readAheadFiles = k_readAheadFiles;
    std::mutex m_mutex;
};

// (files of one series, in any order) -> source; an empty DataProvider when OpenFiles refuses them.
TS_API DataProvider OpenDICOMs(std::vector<std::string> files);
