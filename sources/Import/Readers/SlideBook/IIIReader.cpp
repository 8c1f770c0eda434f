/*
 * Reads the captures of a SlideBook file through the platform's library object and delivers the
 * selected one as 16-bit whole planes. OpenFile has to succeed first and selects capture 0;
 * SetSelectedVolume then moves size, frame count, channel names and display strings to another
 * capture. One mutex guards the library file and the selection in the methods that lock it. Select
 * and Delivered take no lock themselves, since their callers may already hold this non-recursive
 * mutex.
 */
#include "Import/Readers/SlideBook/IIIReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Import/Readers/ReaderLog.h"

namespace
{
// A library text: its length first, then the text into a buffer of that length.
template <class Query>
std::string Text(Query&& query)
{
    // The first call, with a null buffer, only asks for the length. The buffer has one zero byte
    // more, so the text ends even if no terminator is written, and strnlen drops a terminator
    // counted in the length: 5 for "DAPI" gives 4 characters.
    const int length = query(nullptr);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(size_t(length) + 1, '\0');
    query(buffer.data());
    return std::string(buffer.data(), strnlen(buffer.data(), size_t(length)));
}

// Display values on the logarithmic scale of the window string: 0 to full scale maps to -4 to 0.
float MapDisplayValue(uint16_t value, float scale)
{
    // The offset is e^-4 and the factor 1 - e^-4, so 0 gives ln(0.0183) = -4, full scale gives
    // ln(1) = 0, and the logarithm of zero is never taken. A value of 32768 at scale 1/65535 gives
    // about -0.675. Each step is rounded to float, which can affect the last digits.
    const float scaled = float(value) * scale;
    const float product = float(double(scaled) * 0.9816843611112658);
    const float sum = float(double(product) + 0.01831563888873418);
    return std::log(sum);
}

std::string Formatted(float value)
{
    // The longest finite float needs 47 characters in this format (sign, 39 digits, point, 6
    // decimals), so 64 are enough.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", double(value));
    return text;
}
}

IIIReader::IIIReader() : m_library(Platform::GetSlideBookLibrary()) {}

IIIReader::~IIIReader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file && m_file->IsOpen())
        m_file->Close();
}

bool IIIReader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The previous file is closed and dropped before anything can fail, so a failed open leaves
    // the reader without a file instead of with the old one.
    if (m_file && m_file->IsOpen())
        m_file->Close();
    m_file.reset();
    m_path = path;
    if (!m_library->IsAvailable())
    {
        READER_LOG(2, "%s cannot be read: %s is not available", path.c_str(), m_library->GetName().c_str());
        return false;
    }
    m_file = m_library->III_NewSBReadFile(path.c_str(), 0);
    // A file without captures is refused too, because Select(0) needs the first one to exist.
    if (!m_file || !m_file->IsOpen() || m_file->GetNumCaptures() <= 0)
    {
        READER_LOG(2, "The SlideBook library cannot open %s", path.c_str());
        m_file.reset();
        return false;
    }
    Select(0);
    return true;
}

// Needs an open file, a valid capture index and, once the reader is shared, the mutex held by the
// caller. The strings are rebuilt from nothing, and the caller's choice of channels is replaced by
// the first four of the new capture.
void IIIReader::Select(int capture)
{
    m_capture = capture;
    m_window.clear();
    m_contrast.clear();
    const int channels = m_file->GetNumChannels(capture);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float scale = 1.0f / 65535.0f;
        if (ch > 0)
        {
            m_window += ' ';
            m_contrast += ' ';
        }
        // Each channel adds a low and a high value, so two channels make four numbers separated by
        // spaces; the contrast string has one gamma per channel.
        m_window += Formatted(MapDisplayValue(m_file->GetDisplayLow(capture, ch), scale)) + " " +
                    Formatted(MapDisplayValue(m_file->GetDisplayHigh(capture, ch), scale));
        m_contrast += Formatted(m_file->GetGamma(capture, ch));
    }
    std::vector<int> included;
    for (int ch = 0; ch < std::min(channels, 4); ++ch)
        included.push_back(ch);
    // The qualified name calls the base's version directly, without virtual dispatch, while the
    // mutex may be held.
    IReader::SetIncludedChannels(included);
}

void IIIReader::SetSelectedVolume(int volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A wrong index is only a warning: the capture selected before stays in use.
    if (!m_file || volume < 0 || volume >= m_file->GetNumCaptures())
    {
        READER_LOG(1, "Capture %d of %s does not exist", volume, m_path.c_str());
        return;
    }
    Select(volume);
}

std::vector<int> IIIReader::Delivered() const
{
    // The included list can be longer than what a Raster is combined from here; its first four
    // entries are kept in their order.
    std::vector<int> channels = GetIncludedChannels();
    if (channels.size() > 4)
        channels.resize(4);
    return channels;
}

Raster IIIReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // Held for the whole read, so blocks asked for by several threads are read one after another.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        return Raster();
    const int c = m_capture;
    const int columns = m_file->GetNumColumns(c), rows = m_file->GetNumRows(c), planes = m_file->GetNumPlanes(c);
    const int channels = m_file->GetNumChannels(c);
    const std::vector<int> delivered = Delivered();
    // The sum is taken in 64 bits so that a large start cannot overflow. Plane numbers go to the
    // library as uint16_t, hence the limit of 65536 planes (last index 65535). These refusals are
    // not logged.
    if (start.x != 0 || start.y != 0 || size.x != columns || size.y != rows || size.z < 1 || start.z < 0 ||
        int64_t(start.z) + size.z > planes || planes > 65536 || frame < 0 || frame >= m_file->GetNumTimepoints(c) ||
        columns <= 0 || rows <= 0 || delivered.empty())
        return Raster();
    // The included list may name channels that this capture does not have.
    for (const int ch : delivered)
        if (ch < 0 || ch >= channels)
            return Raster();
    std::vector<uint16_t> buffer(size_t(columns) * size_t(rows));
    std::vector<Raster> rasters;
    // A reported count of zero still reads index 0 once.
    const int indices = std::max(1, m_file->GetNumIndices(c));
    for (const int ch : delivered)
    {
        Raster raster = Raster::ConstructEmpty(Raster::DataType(1), size);
        // Several values of the third index are read into the same planes; the last one remains.
        for (int p = 0; p < indices; ++p)
            for (int i = 0; i < size.z; ++i)
            {
                // One failed plane gives up the whole block, including the channels already read.
                if (!m_file->ReadImagePlaneBuf(buffer.data(), c, p, frame, uint16_t(start.z + i), ch))
                {
                    READER_LOG(2, "ReadImagePlaneBuf unexpectedly failed. (%s, capture %d, plane %d, frame %d, "
                                      "channel %d)",
                                   m_path.c_str(), c, start.z + i, frame, ch);
                    return Raster();
                }
                // Rows are copied singly, each to the address the raster gives for it, so its row
                // spacing need not equal the buffer's.
                for (int y = 0; y < rows; ++y)
                    std::memcpy(raster.GetScanLinePtr(y, i), buffer.data() + size_t(y) * size_t(columns),
                                size_t(columns) * 2);
            }
        rasters.push_back(std::move(raster));
    }
    // Between one and four rasters arrive here, so the default case is four. Their order is that
    // of the included list: {2, 0} puts channel 2 first.
    switch (rasters.size())
    {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    }
}

glm::tvec3<int> IIIReader::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        return glm::ivec3(0);
    return glm::ivec3(m_file->GetNumColumns(m_capture), m_file->GetNumRows(m_capture), m_file->GetNumPlanes(m_capture));
}

int IIIReader::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file ? m_file->GetNumTimepoints(m_capture) : 0;
}

glm::tvec3<float> IIIReader::GetVoxelDimensions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    glm::vec3 voxel(0.0f);
    if (m_file)
        m_file->GetVoxelSize(m_capture, voxel.x, voxel.y, voxel.z);
    return voxel;
}

ProjectIO::DataType IIIReader::GetDataType() const
{
    return ProjectIO::UINT16;
}

ProjectIO::Channels IIIReader::GetChannelsCount() const
{
    // Delivered() is already capped at four, so the clamp matters only for an empty list, reported
    // as one channel.
    return ProjectIO::Channels(std::clamp<size_t>(Delivered().size(), 1, 4));
}

int IIIReader::GetSourceChannelsCount() const
{
    // The uncapped count: a capture of 6 channels reports 6 here while GetChannelsCount gives at
    // most 4.
    return m_file ? m_file->GetNumChannels(m_capture) : 0;
}

bool IIIReader::HasSupportOfArbitraryReads() const
{
    return false;
}

std::vector<std::string> IIIReader::GetChannelNames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    if (!m_file)
        return names;
    // Follows the order of Delivered(), so name i belongs to channel i of the rasters from
    // ReadBlock.
    for (const int ch : Delivered())
        names.push_back(Text([&](char* buffer) { return m_file->GetChannelName(buffer, m_capture, ch); }));
    return names;
}

int IIIReader::GetVolumeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file ? m_file->GetNumCaptures() : 1;
}

std::vector<IReader::VolumeInfo> IIIReader::GetVolumeInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<VolumeInfo> volumes;
    if (!m_file)
        return volumes;
    // Passes each capture's index to the library directly, leaving the selected capture unchanged.
    for (int c = 0; c < m_file->GetNumCaptures(); ++c)
    {
        VolumeInfo info;
        info.name = Text([&](char* buffer) { return m_file->GetCaptureName(buffer, c); });
        info.comments = Text([&](char* buffer) { return m_file->GetCaptureComments(buffer, c); });
        info.date = Text([&](char* buffer) { return m_file->GetCaptureDate(buffer, c); });
        info.channelCount = std::to_string(m_file->GetNumChannels(c));
        info.dimensions = std::to_string(m_file->GetNumColumns(c)) + " x " + std::to_string(m_file->GetNumRows(c)) +
                          " x " + std::to_string(m_file->GetNumPlanes(c));
        volumes.push_back(std::move(info));
    }
    return volumes;
}

std::string IIIReader::GetWindowString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied under the lock, because Select rebuilds the string in place.
    return m_window;
}

std::string IIIReader::GetContrastString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contrast;
}

IReader::OpticalModel IIIReader::GetDefaultOpticalModel() const
{
    return MIP;
}

DataProvider Open3i(const std::string& path)
{
    auto reader = std::make_shared<IIIReader>();
    if (!reader->OpenFile(path))
        return DataProvider();
    return DataProvider(reader);
}
