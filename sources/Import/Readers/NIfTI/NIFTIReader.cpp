/*
 * Loads a whole image into memory once and afterwards serves planes of it converted to the
 * delivered type. OpenFile runs ReadNIFTI, which has the header checked first, then lets nifticlib
 * load the voxels, takes over their buffer and derives size, unit, scaling and notes from the
 * checked header. ReadBlock tests the range and has ReadImagePlane convert each plane row by row.
 * Failures travel through m_refused rather than a return value: ReadNIFTI sets it, OpenFile turns
 * it into false and empties the reader, and the value record and reading notes stay empty while it
 * is set.
 */
#include "Import/Readers/NIfTI/NIFTIReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <nifti2_io.h>

#include "Import/Readers/NIfTI/NIfTIHeaderCheck.h"
#include "Import/Readers/PlaneStack.h"
#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/SignedSamples.h"
#include "Import/Readers/SpacePlacement.h"
#include "Volumes/VoxelUnit.h"
#include "Framework/QVAssert.h"

namespace
{
// nifticlib keeps process-wide options and messages; one read at a time.
std::mutex s_niftiLibMutex;

struct ImageCloser
{
    // Frees the image's data along with its header, so a buffer that is to outlive the image has
    // to be detached first.
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};

// NIfTI datatype codes.
enum : int32_t
{
    k_uint8 = 2,
    k_int16 = 4,
    k_int32 = 8,
    k_float32 = 16,
    k_float64 = 64,
    k_rgb24 = 128,
    k_int8 = 256,
    k_uint16 = 512,
    k_uint32 = 768,
    k_rgba32 = 2304,
};

// Gives the delivered type, not the stored one: signed types share the unsigned type of their
// width, and 64-bit floats count as 32 bits. For a datatype not listed, `bits` is left as the
// caller had it.
void TypeOf(int32_t datatype, ProjectIO::DataType& dataType, int& bits, int& channels)
{
    channels = datatype == k_rgb24 ? 3 : datatype == k_rgba32 ? 4 : datatype == 0 ? 0 : 1;
    switch (datatype)
    {
    case k_uint8:
    case k_int8:
    case k_rgb24:
    case k_rgba32:
        dataType = ProjectIO::UINT8;
        bits = 8;
        break;
    case k_int16:
    case k_uint16:
        dataType = ProjectIO::UINT16;
        bits = 16;
        break;
    case k_int32:
    case k_uint32:
        dataType = ProjectIO::UINT32;
        bits = 32;
        break;
    case k_float32:
    case k_float64:
        dataType = ProjectIO::FLOAT;
        bits = 32;
        break;
    default: dataType = ProjectIO::FLOAT; break;
    }
}

// Must name the same types that ConvertIntegerRow shifts, since m_shifted, and with it the
// reported shift, comes from here.
bool IsSignedType(int32_t datatype)
{
    return datatype == k_int8 || datatype == k_int16 || datatype == k_int32;
}

bool IsFloatType(int32_t datatype)
{
    return datatype == k_float32 || datatype == k_float64;
}

// Integer samples keep their value; signed ones get half the delivered range added, which for two's
// complement flips the top bit, so every stored value has its own delivered one.
template <typename T, typename Out>
void ConvertIntegerRow(const uint8_t* source, int count, uint8_t* destination)
{
    for (int i = 0; i < count; ++i)
    {
        T stored;
        // Copied bytewise, so the source needs no particular alignment.
        std::memcpy(&stored, source + sizeof(T) * size_t(i), sizeof(T));
        // Out is as wide as T, so the cast keeps the bit pattern. For int8 a stored -5 becomes
        // 251, and flipping the top bit gives 123, which is -5 + 128; -128 becomes 0 and 127
        // becomes 255.
        Out value = Out(stored);
        if constexpr (std::is_signed_v<T>)
            value = Out(value ^ (Out(1) << (8 * sizeof(Out) - 1)));
        std::memcpy(destination + sizeof(Out) * size_t(i), &value, sizeof(Out));
    }
}

// Floating-point samples with the slope and intercept applied when `scaled`, as 32-bit floats.
template <typename T>
void ConvertFloatRow(const uint8_t* source, int count, uint8_t* destination, bool scaled, double slope,
                     double intercept)
{
    for (int i = 0; i < count; ++i)
    {
        T stored;
        std::memcpy(&stored, source + sizeof(T) * size_t(i), sizeof(T));
        // The scaling is worked out in double and narrowed once at the end, so 64-bit samples do
        // not lose digits before it. A stored 3 with slope 0.5 and intercept 10 gives 11.5.
        const float value = scaled ? float(double(stored) * slope + intercept) : float(stored);
        std::memcpy(destination + sizeof(float) * size_t(i), &value, sizeof(float));
    }
}

// Nine significant digits tell any two 32-bit floats apart, and the longest result, such as
// -1.23456789e-308, fits the buffer easily.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

// Describes the placement that the header gives and the reader does not keep. The list is empty
// when neither form's code is above 0, or when the helpers return empty texts.
std::vector<std::string> NIfTIPlacementNotes(const nifti_image& image, const glm::vec3& voxelSize)
{
    std::vector<std::string> notes;
    // nifticlib's matrices map voxel indices to space: the sform where its code says it is meant, else the
    // qform (with its mirroring by qfac); with neither code the grid lies along the axes at pixdim's steps.
    const nifti_dmat44* matrix = nullptr;
    std::string form;
    if (image.sform_code > 0)
    {
        matrix = &image.sto_xyz;
        form = "sform (sform_code " + std::to_string(image.sform_code) + ")";
    }
    else if (image.qform_code > 0)
    {
        matrix = &image.qto_xyz;
        form = "qform (qform_code " + std::to_string(image.qform_code) + ")";
    }
    if (matrix == nullptr)
        return notes;
    glm::dvec3 axes[3];
    bool present[3] = {false, false, false};
    for (int j = 0; j < 3 && j < image.ndim; ++j)
    {
        // Column j holds the step in space for one voxel along axis j, and column 3 the position
        // of voxel (0, 0, 0). Axes the image does not have stay marked as absent.
        axes[j] = glm::dvec3(matrix->m[0][j], matrix->m[1][j], matrix->m[2][j]);
        present[j] = true;
    }
    const std::string rotation =
        SpacePlacement::RotationNote("the axis vectors of the file's " + form, axes, present, voxelSize, "pixdim");
    if (!rotation.empty())
        notes.push_back(rotation);
    const std::string origin = SpacePlacement::OriginNote(
        "the file's " + form, glm::dvec3(matrix->m[0][3], matrix->m[1][3], matrix->m[2][3]));
    if (!origin.empty())
        notes.push_back(origin);
    return notes;
}
}

// m_voxels is left out of the list because a unique_ptr cannot be copied; the body duplicates its
// bytes instead.
NIFTIReader::NIFTIReader(const NIFTIReader& other)
    : IReader(other), m_dataType(other.m_dataType), m_channels(other.m_channels), m_bits(other.m_bits),
      m_frames(other.m_frames), m_size(other.m_size), m_voxelSize(other.m_voxelSize), m_unit(other.m_unit),
      m_voxelBytes(other.m_voxelBytes), m_storedType(other.m_storedType), m_slope(other.m_slope),
      m_intercept(other.m_intercept), m_scaled(other.m_scaled), m_shifted(other.m_shifted),
      m_refused(other.m_refused), m_refusalSaid(other.m_refusalSaid), m_placementNotes(other.m_placementNotes)
{
    if (other.m_voxels)
    {
        // Allocated with malloc because FreeDeleter releases with free. At least one byte is asked
        // for, since malloc(0) may return null, which would look like a lack of memory.
        m_voxels.reset(static_cast<uint8_t*>(std::malloc(m_voxelBytes == 0 ? 1 : m_voxelBytes)));
        if (!m_voxels)
            throw std::bad_alloc();
        std::memcpy(m_voxels.get(), other.m_voxels.get(), m_voxelBytes);
    }
}

// The source loses its voxels but keeps its size and frame count; its ReadBlock then returns an
// empty Raster.
NIFTIReader::NIFTIReader(NIFTIReader&& other) noexcept = default;

NIFTIReader& NIFTIReader::operator=(const NIFTIReader& other)
{
    if (this != &other)
    {
        // The copy is finished before anything here changes, so a failed allocation leaves this
        // reader as it was.
        NIFTIReader copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NIFTIReader& NIFTIReader::operator=(NIFTIReader&& other) noexcept = default;

NIFTIReader::~NIFTIReader() = default;

// Returns nothing: each failure sets m_refused for OpenFile to see. The header is inspected before
// nifticlib is called, so a refused or unsupported file never has its voxels loaded.
void NIFTIReader::ReadNIFTI(const std::string& path)
{
    // Leaves m_refusalSaid alone, so OpenFile adds its own notification after this one.
    const auto fail = [&](const std::string& reason) {
        READER_LOG(2, "NIfTI file %s cannot be read: %s", path.c_str(), reason.c_str());
        NotificationMessage("Could not open file at path provided: %s", path.c_str());
        m_dataType = ProjectIO::FLOAT;
        m_refused = true;
    };

    NIfTIHeaderCheck::Header header;
    std::string reason;
    const NIfTIHeaderCheck::Result check = NIfTIHeaderCheck::Inspect(path, header, reason);
    if (check == NIfTIHeaderCheck::Result::Refused)
        return fail(reason);
    if (check == NIfTIHeaderCheck::Result::UnsupportedType)
    {
        // The voxels would not be delivered: only the type is taken, and the data are never loaded.
        READER_LOG(2, "NIfTI file %s has the unsupported datatype %d", path.c_str(), header.datatype);
        TypeOf(header.datatype, m_dataType, m_bits, m_channels);
        // Overrides the type TypeOf has just set; only its bit depth and channel count remain.
        m_dataType = ProjectIO::FLOAT;
        m_refused = true;
        return;
    }

    // Values along dimensions 5 to 7 (vectors, or a CIFTI-2 file's grayordinates and parcels) have no place in
    // a volume of x, y, z and time: reading the first of each voxel's would drop the others.
    int64_t beyond = 1;
    std::string dimText = "[";
    for (int i = 0; i <= 7; ++i)
    {
        dimText += (i > 0 ? ", " : "") + std::to_string(header.dim[i]);
        // Entries past dim[0] are not part of the image and do not count. With dim [5, 64, 64, 30,
        // 1, 3, 1, 1] the product is 3 and the file is refused; with a fifth dimension of 1 it is
        // read.
        if (i >= 5 && i <= header.dim[0])
            beyond *= header.dim[i];
    }
    dimText += "]";
    if (beyond > 1)
    {
        // Lists just the lengths above 1: dimensions 5 to 7 of 3, 1 and 2 read "3 x 2".
        std::string shape;
        for (int i = 5; i <= header.dim[0]; ++i)
            if (header.dim[i] > 1)
                shape += (shape.empty() ? "" : " x ") + std::to_string(header.dim[i]);
        // Intent codes 3000 to 3099 are those of CIFTI-2.
        const std::string intent = header.intentCode >= 3000 && header.intentCode < 3100
                                       ? ", intent code " + std::to_string(header.intentCode) + ": a CIFTI-2 file"
                                       : std::string();
        NotificationMessage("The NIfTI file %s holds %s values in each voxel along its dimensions 5 to 7 (dim %s%s); "
                            "only x, y, z and time are read, which would drop all but one of them, so it is not "
                            "converted.",
                            path.c_str(), shape.c_str(), dimText.c_str(), intent.c_str());
        m_refused = true;
        // Keeps OpenFile from adding its message about the data type, which is not the reason
        // here.
        m_refusalSaid = true;
        return;
    }

    std::unique_ptr<nifti_image, ImageCloser> image;
    {
        // Held for the library's read alone; checking the header and converting planes run outside
        // the lock.
        std::lock_guard<std::mutex> lock(s_niftiLibMutex);
        image.reset(nifti_image_read(path.c_str(), 1));
    }
    // The file may have changed since it was checked: nifticlib's view must be the checked one.
    if (!image || image->data == nullptr || image->nvox != header.voxelCount ||
        image->nbyper != header.bytesPerVoxel || image->datatype != header.datatype)
        return fail("nifticlib could not load the image the header describes");

    m_voxelBytes = uint64_t(header.voxelCount) * uint64_t(header.bytesPerVoxel);
    m_voxels.reset(static_cast<uint8_t*>(image->data));
    // m_voxels owns the buffer now. Without this line ImageCloser would free it at the end of the
    // method and leave m_voxels dangling.
    image->data = nullptr;
    m_storedType = header.datatype;
    m_slope = header.sclSlope;
    m_intercept = header.sclInter;

    const int dims = int(header.dim[0]);
    for (int axis = 0; axis < 3; ++axis)
    {
        // Axes beyond the image's dimensions are one voxel of unit size.
        const bool present = axis + 1 <= dims;
        // A 256 x 128 image with dim[0] = 2 becomes 256 x 128 x 1, with a voxel size of 1 along z.
        m_size[axis] = present ? int(header.dim[axis + 1]) : 1;
        m_voxelSize[axis] = present ? float(header.pixdim[axis + 1]) : 1.0f;
    }
    m_frames = dims >= 4 ? int(header.dim[4]) : 1;
    // The low three bits hold the unit of space and the higher ones that of time: 10 is 2 + 8,
    // millimetres and seconds, and 10 & 7 leaves 2. Other codes leave the unit empty.
    switch (header.xyztUnits & 0x07)
    {
    case 1: m_unit = "m"; break;
    case 2: m_unit = "mm"; break;
    case 3: m_unit = VoxelUnit::k_micrometre; break;
    default: m_unit.clear(); break;
    }
    // Has to come before m_scaled, which depends on the channel count set here.
    TypeOf(header.datatype, m_dataType, m_bits, m_channels);
    // Colour components are never scaled; a slope that is not a number scales nothing either.
    m_scaled = m_channels == 1 && std::isfinite(m_slope) && std::isfinite(m_intercept) && m_slope != 0.0 &&
               (m_slope != 1.0 || m_intercept != 0.0);
    m_shifted = IsSignedType(m_storedType);
    // Needs the matrices of `image`, which is freed on return, and the voxel sizes filled in
    // above.
    m_placementNotes = NIfTIPlacementNotes(*image, m_voxelSize);
}

bool NIFTIReader::OpenFile(const std::string& path)
{
    ReadNIFTI(path);
    if (m_refused)
    {
        if (!m_refusalSaid)
            NotificationMessage("Data type is not yet supported.");
        // Emptied so that a refused reader holds no memory and reports a size of 0; ReadBlock also
        // refuses whatever has no voxels.
        m_voxels.reset();
        m_voxelBytes = 0;
        m_size = glm::tvec3<int>(0);
        return false;
    }
    return true;
}

// Expects z and frame to be within the image, which ReadBlock has checked; nothing here tests them
// again.
Raster NIFTIReader::ReadImagePlane(int z, int frame) const
{
    const int channels = int(GetChannelsCount());
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::Channels(channels));
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_size.x, m_size.y, 1));
    if (!raster.Valid())
        return Raster();
    // The stored width, which can differ from the delivered one: a 64-bit float takes 8 bytes in
    // the source and 4 in the raster.
    const uint64_t elementBytes = uint64_t(NIfTIHeaderCheck::BytesPerVoxel(m_storedType));
    const uint64_t planeVoxels = uint64_t(m_size.x) * uint64_t(m_size.y);
    // x runs fastest, then y, z and time, counted in 64 bits because large images pass the int
    // range. For planes of 4 x 3 voxels and 5 planes per frame, plane 1 of frame 2 starts at voxel
    // 12 * 5 * 2 + 12 * 1 = 132, which is byte 264 for 16-bit samples.
    const uint64_t first = planeVoxels * uint64_t(m_size.z) * uint64_t(frame) + planeVoxels * uint64_t(z);
    const uint8_t* plane = m_voxels.get() + first * elementBytes;
    const uint64_t rowBytes = elementBytes * uint64_t(m_size.x);

    for (int y = 0; y < m_size.y; ++y)
    {
        const uint8_t* source = plane + rowBytes * uint64_t(y);
        uint8_t* destination = raster.GetScanLinePtr(y, 0);
        const int n = m_size.x;
        switch (m_storedType)
        {
        // Colour voxels are 8 bits per component in both places, so a row is copied whole.
        case k_rgb24:
        case k_rgba32: std::memcpy(destination, source, rowBytes); break;
        case k_uint8: ConvertIntegerRow<uint8_t, uint8_t>(source, n, destination); break;
        case k_int8: ConvertIntegerRow<int8_t, uint8_t>(source, n, destination); break;
        case k_int16: ConvertIntegerRow<int16_t, uint16_t>(source, n, destination); break;
        case k_uint16: ConvertIntegerRow<uint16_t, uint16_t>(source, n, destination); break;
        case k_int32: ConvertIntegerRow<int32_t, uint32_t>(source, n, destination); break;
        case k_uint32: ConvertIntegerRow<uint32_t, uint32_t>(source, n, destination); break;
        case k_float32: ConvertFloatRow<float>(source, n, destination, m_scaled, m_slope, m_intercept); break;
        case k_float64: ConvertFloatRow<double>(source, n, destination, m_scaled, m_slope, m_intercept); break;
        default: return Raster();
        }
    }
    return raster;
}

Raster NIFTIReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // Asking for part of a plane is treated as a caller's mistake and asserts, while planes or
    // frames outside the image, tested next, are only logged. Both give an empty Raster.
    if (start.x != 0 || start.y != 0 || size.x != m_size.x || size.y != m_size.y || size.z < 1)
    {
        TSASSERT(false, "Reading arbitrary block from nifti not supported");
        return Raster();
    }
    // Null voxels mean that nothing was opened, the file was refused or the reader was moved from.
    // The 64-bit sum keeps a large start.z from overflowing past the test.
    if (!m_voxels || start.z < 0 || int64_t(start.z) + size.z > m_size.z || frame < 0 || frame >= m_frames)
    {
        READER_LOG(2, "NIfTI planes %d to %d of frame %d are outside the image of %d planes and %d frames", start.z,
                  start.z + size.z - 1, frame, m_size.z, m_frames);
        return Raster();
    }
    // The index given by StackPlanes counts from the start of the block, so start.z is added to
    // get the image's plane.
    return StackPlanes(size, [&](int i) { return ReadImagePlane(start.z + i, frame); });
}

glm::tvec3<int> NIFTIReader::GetSize() const
{
    return m_size;
}

int NIFTIReader::GetFrameCount() const
{
    return m_frames;
}

glm::tvec3<float> NIFTIReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

// For callers that hold a const reader, as the overriding one is not const.
glm::tvec3<float> NIFTIReader::GetVoxelDimensions() const
{
    return m_voxelSize;
}

ProjectIO::DataType NIFTIReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels NIFTIReader::GetChannelsCount() const
{
    return ProjectIO::Channels(m_channels > 4 ? 4 : m_channels);
}

bool NIFTIReader::HasSupportOfArbitraryReads() const
{
    return false;
}

std::string NIFTIReader::GetVoxelUnit() const
{
    return m_unit;
}

// Says how to get from a delivered sample back to the file's value: add the shift, multiply by the
// slope, add the intercept. A signed 16-bit image with slope 0.5 and intercept 10 gives (10, 0.5,
// 16, -32768), so a delivered 32770 is the stored 2 and the value 11.
glm::tvec4<float> NIFTIReader::GetDCMBiasAndScale()
{
    // Floating-point samples already had the scaling applied in ConvertFloatRow; reporting it here
    // too would apply it twice.
    if (m_refused || IsFloatType(m_storedType) || (!m_scaled && !m_shifted))
        return glm::tvec4<float>(0.0f);
    glm::tvec4<float> record =
        m_shifted ? SignedSamples::ShiftRecord(m_bits) : glm::tvec4<float>(0.0f, 1.0f, float(m_bits), 0.0f);
    // The bits and the shift stay as set above; only the first two entries take the file's
    // scaling.
    if (m_scaled)
    {
        record.x = float(m_intercept);
        record.y = float(m_slope);
    }
    return record;
}

std::vector<std::string> NIFTIReader::GetReadingNotes() const
{
    std::vector<std::string> notes;
    if (m_refused)
        return notes;
    // The two wordings follow where the scaling happens: in the samples themselves for
    // floating-point images, in the value record for integer ones.
    if (m_scaled && IsFloatType(m_storedType))
        notes.push_back("the file's values are its stored ones times " + Number(m_slope) + " plus " +
                        Number(m_intercept) + " (scl_slope, scl_inter); they were stored so scaled");
    else if (m_scaled)
        notes.push_back("the file's values are its stored integers times " + Number(m_slope) + " plus " +
                        Number(m_intercept) + " (scl_slope, scl_inter); the integers are stored as they are, "
                        "and values are shown and measured so scaled");
    // Independent of the scaling, so a scaled 64-bit image gets both notes.
    if (m_storedType == k_float64)
        notes.push_back("the file holds 64-bit floating-point values; they were stored as 32-bit ones");
    notes.insert(notes.end(), m_placementNotes.begin(), m_placementNotes.end());
    return notes;
}

DataProvider OpenNIFTI(const std::string& path)
{
    auto reader = std::make_shared<NIFTIReader>();
    // The reader has given its notifications by now, so the empty provider is the only further
    // sign of failure.
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
