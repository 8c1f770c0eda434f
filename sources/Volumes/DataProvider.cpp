#include "Volumes/DataProvider.h"

#include "Volumes/NullReader.h"
#include "Framework/QVAssert.h"

DataProvider::DataProvider() = default;

// A null pointer is accepted without complaint here; it shows only later, in Valid() or in the log
// of the first forwarded call.
DataProvider::DataProvider(IReaderPtr reader) : m_reader(std::move(reader))
{
}

// The base is named because a hand-written copy constructor would otherwise default-construct it.
// As the copy operations are declared, there are no implicit moves: std::move on a handle copies
// it, and the source keeps its reader.
DataProvider::DataProvider(const DataProvider& other) : IReader(other), m_reader(other.m_reader)
{
}

// Rebinds this handle alone: earlier copies stay on the former reader, which is destroyed here if
// this was its last holder. Self-assignment does no harm.
DataProvider& DataProvider::operator=(const DataProvider& other)
{
    IReader::operator=(other);
    m_reader = other.m_reader;
    return *this;
}

DataProvider::~DataProvider() = default;

bool DataProvider::Valid() const
{
    return m_reader != nullptr;
}

// Null for an empty handle, without the log entry that forwarded calls make. The result shares
// ownership, so it keeps the reader alive after the handle is gone.
IReaderPtr DataProvider::GetReader()
{
    return m_reader;
}

// Hands out a non-const reader from a const handle, since a const shared_ptr does not make its
// pointee const. The reference owns nothing and must not outlive the handle's hold on the reader.
IReader& DataProvider::Target(const char* operation) const
{
    if (m_reader)
        return *m_reader;
    Print(2, "DataProvider::%s: the handle holds no reader", operation);
    return ReaderDetail::NullReader();
}

// Forwarded with its level: the IReader default would call the three-argument form and drop it, so
// a reader with several resolutions would deliver full-resolution voxels.
Raster DataProvider::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level)
{
    return Target("ReadBlock").ReadBlock(start, size, frame, level);
}

Raster DataProvider::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    return Target("ReadBlock").ReadBlock(start, size, frame);
}

// The inherited default would also work, but through ReadBlock of a whole plane, bypassing a
// reader that decodes rows straight into the target.
bool DataProvider::ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at)
{
    return Target("ReadPlaneRows").ReadPlaneRows(z, frame, firstRow, rows, target, at);
}

bool DataProvider::ReadsPlaneRowsApart() const
{
    return Target("ReadsPlaneRowsApart").ReadsPlaneRowsApart();
}

int DataProvider::GetSourceChannelsCount() const
{
    return Target("GetSourceChannelsCount").GetSourceChannelsCount();
}

std::vector<std::string> DataProvider::GetReadingNotes() const
{
    return Target("GetReadingNotes").GetReadingNotes();
}

bool DataProvider::ReadPlaneRowWindows(int z, int frame, int firstRow, int rows, const std::vector<RowWindow>& windows)
{
    return Target("ReadPlaneRowWindows").ReadPlaneRowWindows(z, frame, firstRow, rows, windows);
}

Raster DataProvider::ReadBlockAtResolution(glm::tvec3<int> start, glm::tvec3<int> size, int frame, int level)
{
    return Target("ReadBlockAtResolution").ReadBlock(start, size, frame, level);
}

glm::tvec3<int> DataProvider::GetSize() const
{
    return Target("GetSize").GetSize();
}

int DataProvider::GetFrameCount() const
{
    return Target("GetFrameCount").GetFrameCount();
}

glm::tvec3<float> DataProvider::GetVoxelDimensions(std::string name)
{
    return Target("GetVoxelDimensions").GetVoxelDimensions(std::move(name));
}

glm::tvec3<float> DataProvider::GetVoxelDimensions()
{
    return Target("GetVoxelDimensions").GetVoxelDimensions();
}

// IReader declares this query non-const only. The call compiles here because Target returns a
// non-const reference.
glm::tvec3<float> DataProvider::GetVoxelDimensions() const
{
    return Target("GetVoxelDimensions").GetVoxelDimensions();
}

ProjectIO::DataType DataProvider::GetDataType() const
{
    return Target("GetDataType").GetDataType();
}

ProjectIO::Channels DataProvider::GetChannelsCount() const
{
    return Target("GetChannelsCount").GetChannelsCount();
}

bool DataProvider::HasSupportOfArbitraryReads() const
{
    return Target("HasSupportOfArbitraryReads").HasSupportOfArbitraryReads();
}

uint64_t DataProvider::GetBytesPerVoxel() const
{
    return Target("GetBytesPerVoxel").GetBytesPerVoxel();
}

uint64_t DataProvider::GetDataSizeForBlock(glm::tvec3<int> size) const
{
    return Target("GetDataSizeForBlock").GetDataSizeForBlock(size);
}

int DataProvider::GetResolutionLayersCount() const
{
    return Target("GetResolutionLayersCount").GetResolutionLayersCount();
}

float DataProvider::GetSampleMagnitude() const
{
    return Target("GetSampleMagnitude").GetSampleMagnitude();
}

void DataProvider::SetSampleMagnitude(float magnitude)
{
    Target("SetSampleMagnitude").SetSampleMagnitude(magnitude);
}

void DataProvider::SetStitchMode(bool stitch)
{
    Target("SetStitchMode").SetStitchMode(stitch);
}

std::vector<std::string> DataProvider::GetChannelNames()
{
    return Target("GetChannelNames").GetChannelNames();
}

std::vector<int> DataProvider::GetIncludedChannels() const
{
    return Target("GetIncludedChannels").GetIncludedChannels();
}

// The handle inherits a channel list from IReader as well, but neither this function nor
// GetIncludedChannels touches it; the list that counts lies in the reader.
void DataProvider::SetIncludedChannels(const std::vector<int>& channels)
{
    Target("SetIncludedChannels").SetIncludedChannels(channels);
}

int DataProvider::GetVolumeCount() const
{
    return Target("GetVolumeCount").GetVolumeCount();
}

glm::tmat4x4<float> DataProvider::GetNIfTIAffine()
{
    return Target("GetNIfTIAffine").GetNIfTIAffine();
}

glm::tvec4<float> DataProvider::GetDCMBiasAndScale()
{
    return Target("GetDCMBiasAndScale").GetDCMBiasAndScale();
}

std::vector<IReader::VolumeInfo> DataProvider::GetVolumeInfo() const
{
    return Target("GetVolumeInfo").GetVolumeInfo();
}

void DataProvider::SetSelectedVolume(int volume)
{
    Target("SetSelectedVolume").SetSelectedVolume(volume);
}

std::string DataProvider::GetWindowString() const
{
    return Target("GetWindowString").GetWindowString();
}

std::string DataProvider::GetContrastString() const
{
    return Target("GetContrastString").GetContrastString();
}

// A raw pointer without ownership: keep a handle or the result of GetReader() for as long as it is
// used.
HDF5Reader* DataProvider::GetNativeHDF5Reader()
{
    return Target("GetNativeHDF5Reader").GetNativeHDF5Reader();
}

std::string DataProvider::GetVoxelUnit() const
{
    return Target("GetVoxelUnit").GetVoxelUnit();
}

IReader::OpticalModel DataProvider::GetDefaultOpticalModel() const
{
    return Target("GetDefaultOpticalModel").GetDefaultOpticalModel();
}
