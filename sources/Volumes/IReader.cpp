/*
 * Supplies neutral answers for optional queries and builds row-wise plane reading on the one block
 * read a derived reader must provide. ReadPlaneRowWindows calls ReadPlaneRows, which calls the
 * three-argument ReadBlock, all virtually, so overriding a lower step also changes the steps above
 * it. Both row functions check the request before they read or write anything.
 */
#include "Volumes/IReader.h"

#include <cstring>

#include "Framework/QVAssert.h"

// A derived class that declares only the three-argument form hides this overload by name, unless
// it adds a using declaration as EmptyReader does.
Raster IReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level)
{
    if (level < 0)
    {
        Print(2, "IReader::ReadBlock: resolution level %d does not exist", level);
        return Raster();
    }
    return ReadBlock(start, size, frame);
}

glm::tvec3<float> IReader::GetVoxelDimensions(std::string)
{
    return glm::tvec3<float>(0.0f);
}

glm::tvec3<float> IReader::GetVoxelDimensions()
{
    return glm::tvec3<float>(1.0f);
}

uint64_t IReader::GetBytesPerVoxel() const
{
    return Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount()));
}

uint64_t IReader::GetDataSizeForBlock(glm::tvec3<int> size) const
{
    // The row's voxel count (not its byte count) is rounded up to 4, which covers the Raster's row padding
    // to 4 bytes for every voxel size. Components are sign-extended, as the callers' sizes always were.
    const uint64_t width = (static_cast<uint64_t>(static_cast<int64_t>(size.x)) + 3) & ~uint64_t(3);
    // Example: size (5, 3, 2) at 3 bytes per voxel rounds the width to 8 and gives 3 * 8 * 2 * 3 =
    // 144 bytes, while rows padded from 15 to 16 bytes need 96. Negative components wrap, so the
    // result has meaning only for sizes of zero or more.
    return GetBytesPerVoxel() * width * static_cast<uint64_t>(static_cast<int64_t>(size.z)) *
           static_cast<uint64_t>(static_cast<int64_t>(size.y));
}

int IReader::GetResolutionLayersCount() const
{
    return 1;
}

float IReader::GetSampleMagnitude() const
{
    TSASSERT(false, "Sampling not supported for this reader.");
    return 0.0f;
}

void IReader::SetSampleMagnitude(float)
{
    TSASSERT(false, "Sampling not supported for this reader.");
}

void IReader::SetStitchMode(bool)
{
    TSASSERT(false, "Stitch mode is not supported for this reader.");
}

// Relies on the numeric value of Channels being the channel count, as GetChannelNames does.
int IReader::GetSourceChannelsCount() const
{
    return static_cast<int>(GetChannelsCount());
}

std::vector<std::string> IReader::GetReadingNotes() const
{
    return {};
}

std::vector<std::string> IReader::GetChannelNames()
{
    std::vector<std::string> names;
    for (int i = 1; i <= static_cast<int>(GetChannelsCount()); ++i)
        names.push_back("Channel " + std::to_string(i));
    return names;
}

std::vector<int> IReader::GetIncludedChannels() const
{
    return m_includedChannels;
}

// Stored as given, with no check for range or duplicates; GetChannelsCount does not follow it by
// itself.
void IReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
}

int IReader::GetVolumeCount() const
{
    return 1;
}

glm::tmat4x4<float> IReader::GetNIfTIAffine()
{
    return glm::tmat4x4<float>(0.0f);
}

glm::tvec4<float> IReader::GetDCMBiasAndScale()
{
    return glm::tvec4<float>(0.0f);
}

std::vector<IReader::VolumeInfo> IReader::GetVolumeInfo() const
{
    return {};
}

void IReader::SetSelectedVolume(int)
{
}

std::string IReader::GetWindowString() const
{
    return {};
}

std::string IReader::GetContrastString() const
{
    return {};
}

HDF5Reader* IReader::GetNativeHDF5Reader()
{
    return nullptr;
}

std::string IReader::GetVoxelUnit() const
{
    return {};
}

IReader::OpticalModel IReader::GetDefaultOpticalModel() const
{
    return DEFAULT;
}

IReader::~IReader() = default;

bool IReader::ReadsPlaneRowsApart() const
{
    return false;
}

bool IReader::ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at)
{
    const glm::ivec3 size = GetSize();
    // The sum is taken in 64 bits so that a large firstRow cannot overflow int and pass. With 100
    // rows, firstRow 90 and rows 10 fit, rows 11 do not. z and frame are left to ReadBlock to
    // refuse.
    if (firstRow < 0 || rows < 0 || int64_t(firstRow) + rows > size.y || !PlaneRowsFit(target, at, size.x, rows))
        return false;
    // Reads the whole plane because some readers deliver nothing smaller. Even a request for 0
    // rows reads it, and fails if the plane cannot be read.
    const Raster plane = ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
    // The rows are copied as raw bytes without conversion, so size and type must match exactly.
    if (!plane.Valid() || plane.GetSize() != glm::ivec3(size.x, size.y, 1) || plane.GetDataType() != target.GetDataType())
        return false;
    const uint64_t bytesPerVoxel = target.GetBytesPerVoxel();
    // Copied row by row, since the target may be wider than the plane and rows carry padding. The
    // offset is in bytes: at.x 2 with 4-byte voxels starts 8 bytes into the row.
    for (int y = 0; y < rows; ++y)
        std::memcpy(target.GetScanLinePtr(at.y + y, at.z) + bytesPerVoxel * uint64_t(at.x),
                    plane.GetScanLinePtr(firstRow + y, 0), bytesPerVoxel * uint64_t(size.x));
    return true;
}

bool IReader::ReadPlaneRowWindows(int z, int frame, int firstRow, int rows, const std::vector<RowWindow>& windows)
{
    const glm::ivec3 size = GetSize();
    if (firstRow < 0 || rows < 0 || int64_t(firstRow) + rows > size.y || !RowWindowsFit(windows, size.x, rows))
        return false;
    // Must precede windows.front(), which is undefined on an empty list. Nothing is read here, so
    // a bad z or frame still gives true.
    if (windows.empty() || rows == 0)
        return true;
    // The strip may start unset because a successful ReadPlaneRows fills its full width and all
    // its rows. The first target's type serves for all, as RowWindowsFit has found them equal.
    Raster strip = Raster::ConstructUnset(windows.front().target->GetDataType(), glm::ivec3(size.x, rows, 1));
    if (!ReadPlaneRows(z, frame, firstRow, rows, strip, glm::ivec3(0)))
        return false;
    const uint64_t bytesPerVoxel = strip.GetBytesPerVoxel();
    // With 2-byte voxels, a window of x 3, width 4 and at.x 1 copies 8 bytes from offset 6 to
    // offset 2 in each row.
    for (const RowWindow& window : windows)
        for (int y = 0; y < rows && window.width > 0; ++y)
            std::memcpy(window.target->GetScanLinePtr(window.at.y + y, window.at.z) +
                            bytesPerVoxel * uint64_t(window.at.x),
                        strip.GetScanLinePtr(y, 0) + bytesPerVoxel * uint64_t(window.x),
                        bytesPerVoxel * uint64_t(window.width));
    return true;
}

bool IReader::RowWindowsFit(const std::vector<RowWindow>& windows, int width, int rows)
{
    // The null test comes first, so the first pass has cleared front().target before it is
    // dereferenced. An empty list fits.
    for (const RowWindow& window : windows)
        if (window.target == nullptr || window.target->GetDataType() != windows.front().target->GetDataType() ||
            window.x < 0 || window.width < 0 || int64_t(window.x) + window.width > width ||
            !PlaneRowsFit(*window.target, window.at, window.width, rows))
            return false;
    return true;
}

bool IReader::PlaneRowsFit(const Raster& target, glm::ivec3 at, int width, int rows)
{
    // at.z must name an existing slice, hence the strict comparison, while columns and rows may
    // end exactly at the edge: in a target 8 wide, at.x 4 takes width 4 but not 5.
    const glm::ivec3 size = target.GetSize();
    return target.Valid() && width >= 0 && rows >= 0 && glm::all(glm::greaterThanEqual(at, glm::ivec3(0))) &&
           int64_t(at.x) + width <= size.x && int64_t(at.y) + rows <= size.y && at.z < size.z;
}
