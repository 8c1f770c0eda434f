/*
 * Reads an MRC file as a volume, or as a series of equally sized volumes shown as frames. OpenFile
 * has ReadHeader parse and check the header, compares the declared data size with the file, and
 * only then sets the members that describe the volume. ReadBlock checks a request against those
 * members and passes it to ReadPlanes, which reads the rows under the file mutex and then converts
 * them in place to unsigned, little-endian samples. The byte order found in the header governs
 * both the header fields and the voxels, so it must be known before either is read.
 */
#include "Import/Readers/SignedSamples.h"
#include "Import/Readers/MRC/MRCReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/RegularFile.h"
#include "Volumes/VoxelUnit.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr size_t k_headerBytes = 1024;
constexpr size_t k_mapOffset = 208;
constexpr size_t k_stampOffset = 212;
// "MAP " read as a little-endian 32-bit value.
constexpr uint32_t k_mapWord = 0x2050414D;

// How one stored mode maps to a raster. The data type gives the width and the unsigned form that
// is delivered; isSigned says that the stored samples are signed and have to be shifted by
// ReadPlanes.
struct ModeInfo
{
    int32_t mode;
    ProjectIO::DataType dataType;
    int channels;
    bool isSigned;
};

// A mode absent from this table is refused by ReadHeader. A new signed entry must be UINT8 or
// UINT16, since ReadPlanes shifts only those widths.
constexpr ModeInfo k_modes[] = {
    {0, ProjectIO::UINT8, 1, true},   {1, ProjectIO::UINT16, 1, true},  {2, ProjectIO::FLOAT, 1, false},
    {6, ProjectIO::UINT16, 1, false}, {16, ProjectIO::UINT8, 3, false},
};

// Null for an unsupported mode. The result points into the constant table, so it stays valid.
const ModeInfo* FindMode(int32_t mode)
{
    for (const ModeInfo& info : k_modes)
        if (info.mode == mode)
            return &info;
    return nullptr;
}

bool IsVolumeStack(int32_t ispg)
{
    return ispg >= 401 && ispg <= 630;
}

// a * b, false when the product does not fit.
bool MRCMultiply(uint64_t& value, uint64_t factor)
{
    // On overflow the wrapped product is still stored in value, so the caller may use it only when
    // the result is true.
    return !__builtin_mul_overflow(value, factor, &value);
}
}

MRCReader::~MRCReader() = default;

// Swaps according to m_bigEndian, so the machine stamp must have been evaluated first. It moves
// the shared file position and takes no lock itself; OpenFile holds the mutex around it. A failed
// read leaves value unchanged.
bool MRCReader::ReadInt(size_t position, int32_t& value) const
{
    m_file.Seek(position);
    uint32_t raw = 0;
    if (!m_file.Read(reinterpret_cast<char*>(&raw), sizeof(raw)))
        return false;
    if (m_bigEndian)
        raw = __builtin_bswap32(raw);
    std::memcpy(&value, &raw, sizeof(value));
    return true;
}

// Going through ReadInt puts the bytes in order while they are still an integer; the bit pattern
// is then copied into the float without a numeric conversion.
bool MRCReader::ReadFloat(size_t position, float& value) const
{
    int32_t bits = 0;
    if (!ReadInt(position, bits))
        return false;
    std::memcpy(&value, &bits, sizeof(value));
    return true;
}

bool MRCReader::ReadHeader(Header& header)
{
    // The magic word is four characters in a fixed order, so it is compared without swapping and
    // can be checked before the byte order is known.
    m_file.Seek(k_mapOffset);
    uint32_t map = 0;
    if (!m_file.Read(reinterpret_cast<char*>(&map), sizeof(map)))
    {
        READER_LOG(2, "Failed while reading magic word, aborting.");
        return false;
    }
    if (map != k_mapWord)
    {
        READER_LOG(2, "Magic word missing, aborting.");
        return false;
    }
    m_file.Seek(k_stampOffset);
    uint8_t stamp[2] = {};
    if (!m_file.Read(reinterpret_cast<char*>(stamp), sizeof(stamp)))
    {
        READER_LOG(2, "Failed while reading machine stamp, aborting.");
        return false;
    }
    // 0x11 0x11 marks big-endian data, 0x44 0x41 and 0x44 0x44 little-endian. Another stamp does
    // not refuse the file, but the data are then read as little-endian.
    if (stamp[0] == 0x11 && stamp[1] == 0x11)
        m_bigEndian = true;
    else if (stamp[0] == 0x44 && (stamp[1] == 0x41 || stamp[1] == 0x44))
        m_bigEndian = false;
    else
    {
        READER_LOG(1, "Invalid machine stamp. Assuming little endian data.");
        m_bigEndian = false;
    }

    // The magic word sits at 208, so every field read below lies inside the file.
    ReadInt(0, header.nx);
    ReadInt(4, header.ny);
    ReadInt(8, header.nz);
    // Positive counts are required here because OpenFile later casts them to unsigned for the size
    // calculation.
    if (header.nx <= 0 || header.ny <= 0 || header.nz <= 0)
    {
        READER_LOG(2, "One or more image dimensions is not positive");
        return false;
    }
    ReadInt(12, header.mode);
    if (FindMode(header.mode) == nullptr)
    {
        READER_LOG(2, "Unsupported data type");
        return false;
    }
    ReadInt(28, header.mx);
    ReadInt(32, header.my);
    ReadInt(36, header.mz);
    // Only a warning: a single volume does not need these counts, and SetVoxelSize replaces a
    // non-positive one with the grid size. Volume stacks are checked more strictly below.
    if (header.mx <= 0 || header.my <= 0 || header.mz <= 0)
        READER_LOG(1, "One or more image dimensions is not positive");
    ReadFloat(40, header.cellX);
    ReadFloat(44, header.cellY);
    ReadFloat(48, header.cellZ);
    // Writers that know no voxel size leave the cell zero, so on valid files this is a verbose note.
    if (!(header.cellX > 0.0f) || !(header.cellY > 0.0f) || !(header.cellZ > 0.0f))
        READER_LOG(0, "One or more image dimensions is not positive");
    ReadInt(64, header.mapc);
    ReadInt(68, header.mapr);
    ReadInt(72, header.maps);
    // Other axis orders are not rearranged: the planes are delivered as stored, with nx as the
    // width and ny as the height.
    if (header.mapc != 1 || header.mapr != 2 || header.maps != 3)
        READER_LOG(1, "Axes in unsupported ordering. Continuing as normal.");
    ReadInt(88, header.ispg);
    // A stack's volumes are mz sections each: without a positive mz there is no volume to divide into.
    if (IsVolumeStack(header.ispg) && (header.mz <= 0 || header.nz % header.mz != 0))
    {
        READER_LOG(2, "Error in dimensions for volume stack: nz should be divisible by mz.");
        return false;
    }
    ReadInt(92, header.nsymbt);
    // The extended header lies between the main header and the voxels, so a negative length would
    // move the data start back into the header.
    if (header.nsymbt < 0)
    {
        READER_LOG(2, "Extended header size is negative: %d", header.nsymbt);
        return false;
    }
    return true;
}

void MRCReader::SetVoxelSize(const Header& header)
{
    // With no cell given, the voxel size and unit keep the values they have, which in a new reader
    // are 1 and an empty unit.
    if (header.cellX == 0.0f && header.cellY == 0.0f && header.cellZ == 0.0f)
        return;
    // Cell lengths are in Å over mx, my, mz samples; a non-positive sampling (already warned about) is
    // taken as the grid size, which is what writers that leave it out mean.
    const auto sampling = [](int32_t m, int32_t n) { return float(m > 0 ? m : n); };
    // The factor 0.1 turns Å into nm: a cell of 500 Å over 100 samples gives 0.5 nm per voxel.
    glm::tvec3<float> size(header.cellX * 0.1f / sampling(header.mx, header.nx),
                           header.cellY * 0.1f / sampling(header.my, header.ny),
                           header.cellZ * 0.1f / sampling(header.mz, header.nz));
    std::string unit = "nm";
    // The smaller of the x and y sizes picks the unit for the three axes, so z is scaled along
    // with them. 2500 nm becomes 2.5 micrometres, while exactly 1000 stays in nm. The largest
    // limit is tested first because a size above it also exceeds the others.
    const float h = std::min(size.x, size.y);
    if (h > 1e9f)
    {
        size *= 1e-9f;
        unit = "m";
    }
    else if (h > 1e6f)
    {
        size *= 1e-6f;
        unit = "mm";
    }
    else if (h > 1000.0f)
    {
        size *= 0.001f;
        unit = VoxelUnit::k_micrometre;
    }
    m_voxelSize = size;
    m_unit = unit;
}

bool MRCReader::OpenFile(const std::string& path)
{
    // Held for the whole opening, as the header reads move the shared file position. The methods
    // called from here must not lock this mutex again, since it is not recursive.
    std::lock_guard<std::mutex> lock(m_fileMutex);
    m_path = path;
    // Only a regular file: a FIFO named like an image would block the open.
    std::string why;
    const int fd = OpenRegularFileDescriptor(path, &why);
    if (fd < 0)
    {
        READER_LOG(2, "Failed to open MRC file with path %s: %s", path.c_str(), why.c_str());
        m_file = QV::FileHandle();
        return false;
    }
    ::close(fd);
    m_file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!m_file.Valid())
    {
        READER_LOG(2, "Failed to open MRC file with path %s", path.c_str());
        return false;
    }
    Header header;
    if (!ReadHeader(header))
    {
        m_file.Close();
        return false;
    }
    // FindMode cannot return null here, because ReadHeader has already refused unknown modes.
    const ModeInfo& mode = *FindMode(header.mode);
    // In a stack, nz counts the sections of the whole file: nz = 120 with mz = 40 gives 3 volumes
    // of 40 planes. ReadHeader has made sure that mz is positive and divides nz.
    const int volumeCount = IsVolumeStack(header.ispg) ? header.nz / header.mz : 1;
    const glm::tvec3<int> size(header.nx, header.ny, IsVolumeStack(header.ispg) ? header.mz : header.nz);
    // Added in 64 bits, since nsymbt may be close to the int32 limit.
    const int64_t dataOffset = int64_t(k_headerBytes) + header.nsymbt;

    const uint64_t bytesPerVoxel =
        Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(mode.dataType, ProjectIO::Channels(mode.channels)));
    uint64_t dataBytes = bytesPerVoxel;
    // The full nz is used, so the volumes of a stack are covered together. A grid of 100 x 100 x
    // 50 in mode 1 needs 2 * 100 * 100 * 50 = 1000000 bytes after the header.
    const bool fits = MRCMultiply(dataBytes, uint64_t(header.nx)) && MRCMultiply(dataBytes, uint64_t(header.ny)) &&
                      MRCMultiply(dataBytes, uint64_t(header.nz));
    const uint64_t fileSize = m_file.GetSize();
    // The order of the tests matters: only when the file reaches the data offset can the unsigned
    // subtraction not wrap.
    const bool holdsData = fits && fileSize >= uint64_t(dataOffset) && fileSize - uint64_t(dataOffset) >= dataBytes;
    if (!holdsData || fileSize - uint64_t(dataOffset) != dataBytes)
    {
        READER_LOG(2, "Incorrect file size");
        // A file too short for its header's volume would deliver planes it does not hold.
        if (!holdsData)
        {
            READER_LOG(2, "MRC file %s holds %llu bytes, fewer than its header declares", path.c_str(),
                    static_cast<unsigned long long>(fileSize));
            m_file.Close();
            return false;
        }
    }

    // Set only after the checks have passed, so that a refused file does not leave its geometry in
    // the reader.
    m_header = header;
    m_dataType = mode.dataType;
    m_channels = mode.channels;
    m_signed = mode.isSigned;
    m_volumeCount = volumeCount;
    m_size = size;
    m_dataOffset = dataOffset;
    SetVoxelSize(header);
    return true;
}

// Expects a range already checked by ReadBlock. Rows are read first and converted afterwards,
// which keeps the lock short because the raster belongs to this call alone.
Raster MRCReader::ReadPlanes(int plane, int count, int frame)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::Channels(m_channels));
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_size.x, m_size.y, count));
    if (!raster.Valid())
        return Raster();
    const uint64_t rowBytes = raster.GetBytesPerVoxel() * uint64_t(m_size.x);
    const uint64_t planeBytes = rowBytes * uint64_t(m_size.y);
    // Volumes lie one after another, so the planes of earlier frames are skipped: with 40 planes
    // per volume, plane 5 of frame 2 starts 85 planes after the data offset.
    const uint64_t position =
        uint64_t(m_dataOffset) + planeBytes * (uint64_t(frame) * uint64_t(m_size.z) + uint64_t(plane));
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        // One seek is enough, as rows and planes are contiguous in the file. The reads still go
        // row by row because raster rows may carry padding that the file does not have.
        m_file.Seek(position);
        for (int z = 0; z < count; ++z)
            for (int y = 0; y < m_size.y; ++y)
                if (!m_file.Read(reinterpret_cast<char*>(raster.GetScanLinePtr(y, z)), rowBytes))
                {
                    READER_LOG(2, "Failed to read plane %d of volume %d from MRC file %s", plane + z, frame,
                            m_path.c_str());
                    return Raster();
                }
    }

    // Only the samples are converted: the row padding stays zero.
    for (int z = 0; z < count; ++z)
        for (int y = 0; y < m_size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            // 8-bit samples, RGB included, have no byte order and pass through unchanged.
            if (m_bigEndian && m_dataType == ProjectIO::UINT16)
                for (uint64_t i = 0; i + 2 <= rowBytes; i += 2)
                    std::swap(row[i], row[i + 1]);
            else if (m_bigEndian && (m_dataType == ProjectIO::UINT32 || m_dataType == ProjectIO::FLOAT))
                for (uint64_t i = 0; i + 4 <= rowBytes; i += 4)
                {
                    std::swap(row[i], row[i + 3]);
                    std::swap(row[i + 1], row[i + 2]);
                }
            // The swap must already be done at this point, or the flip below would hit the low
            // byte. A big-endian 256 is stored as 01 00, becomes 00 01 after the swap and 00 81
            // after the flip, which is 33024 = 256 + 32768.
            if (!m_signed)
                continue;
            // Adding half the range modulo the width flips the top bit: the top byte of a 16-bit value
            // is its second byte in machine (little-endian) order.
            if (m_dataType == ProjectIO::UINT8)
                for (uint64_t i = 0; i < rowBytes; ++i)
                    row[i] ^= 0x80u;
            else if (m_dataType == ProjectIO::UINT16)
                for (uint64_t i = 1; i < rowBytes; i += 2)
                    row[i] ^= 0x80u;
        }
    return raster;
}

Raster MRCReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // A request for part of a plane counts as a mistake in the calling code and asserts, while a
    // range outside the file is only logged below.
    if (start.x != 0 || start.y != 0 || size.x != m_size.x || size.y != m_size.y || size.z < 1)
    {
        TSASSERT(false, "Reading arbitrary block from MRC not supported");
        return Raster();
    }
    // The test of the width also catches a reader that has no volume, and the 64-bit sum keeps a
    // large start.z from overflowing.
    if (m_size.x <= 0 || start.z < 0 || int64_t(start.z) + size.z > m_size.z || frame < 0 || frame >= m_volumeCount)
    {
        READER_LOG(2, "MRC planes %d to %d of volume %d are outside the file's %d planes and %d volumes", start.z,
                start.z + size.z - 1, frame, m_size.z, m_volumeCount);
        return Raster();
    }
    return ReadPlanes(start.z, size.z, frame);
}

glm::tvec3<int> MRCReader::GetSize() const
{
    return m_size;
}

int MRCReader::GetFrameCount() const
{
    return m_volumeCount;
}

glm::tvec3<float> MRCReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType MRCReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels MRCReader::GetChannelsCount() const
{
    return ProjectIO::Channels(m_channels);
}

bool MRCReader::HasSupportOfArbitraryReads() const
{
    return false;
}

std::string MRCReader::GetVoxelUnit() const
{
    return m_unit;
}

// Describes the shift that ReadPlanes applied, so that the stored values can be recovered: -128
// for mode 0 and -32768 for mode 1. Zeros mean that the samples were not shifted.
glm::tvec4<float> MRCReader::GetDCMBiasAndScale()
{
    if (!m_signed)
        return glm::tvec4<float>(0.0f);
    return SignedSamples::ShiftRecord(m_dataType == ProjectIO::UINT8 ? 8 : m_dataType == ProjectIO::UINT16 ? 16 : 32);
}

// The provider is built from the reader only after a successful opening, so a failed file yields
// an empty provider and the reader is released on return.
DataProvider OpenMRC(const std::string& path)
{
    auto reader = std::make_shared<MRCReader>();
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
