/*
 * Turns an image file read through an external library into blocks of whole planes. Opening takes
 * the picture's size and depth from the JSON attributes, the voxel size from the JSON metadata,
 * and the planes, frames and their nesting from the list of loops. ReadBlock then turns each plane
 * and frame into a sequence index and copies that picture row by row. The shared state is m_file,
 * where 0 means no file; OpenFile, ReadBlock, LastOpenFileSucceeded and the destructor lock
 * m_mutex around it, while Close and Reset count on the caller for that.
 */
#include "Import/Readers/ND2/Nd2Reader.h"

#include <cstring>
#include <memory>

#include <json/json.h>

#include "Import/Readers/ReaderLog.h"
#include "Framework/QVJson.h"

namespace
{
// Parses a library text and gives it back to the library; a null text or one that does not parse gives null.
Json::Value ParseAndFree(Platform::INd2Library& library, char* text)
{
    Json::Value value;
    if (text == nullptr)
        return value;
    std::string errors;
    if (!QV::ParseJson(std::string_view(text, std::strlen(text)), value, &errors, "The ND2 library's metadata"))
        READER_LOG(1, "%s", errors.c_str());
    // Freed only after parsing, since the view given to the parser points into this text.
    library.Lim_FileFreeString(text);
    return value;
}

// A missing, non-numeric or out-of-range member gives 0, which OpenFile refuses for the width and
// height. The range is tested before the cast because converting a double that does not fit an int
// is undefined; fractions are cut, so 512.9 gives 512.
int IntMember(const Json::Value& object, const char* key)
{
    if (!object.isObject() || !object.isMember(key) || !object[key].isNumeric())
        return 0;
    const double value = object[key].asDouble();
    return value >= -2147483648.0 && value <= 2147483647.0 ? int(value) : 0;
}
}

Nd2Reader::Nd2Reader() : m_library(Platform::GetNd2Library()) {}

Nd2Reader::~Nd2Reader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Close();
}

// Does not lock: the callers already hold m_mutex, which is not recursive. Zeroing m_file makes a
// second call harmless.
void Nd2Reader::Close()
{
    if (m_file != 0)
        m_library->Lim_FileClose(m_file);
    m_file = 0;
}

void Nd2Reader::Reset()
{
    m_voxelSize = glm::vec3(1.0f);
    m_width = m_height = m_planes = 0;
    m_frames = 1;
    m_timeOutsideZ = true;
    m_bitsPerComponent = m_components = 0;
}

void Nd2Reader::OpenFile(std::string path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Close();
    Reset();
    // Kept for the messages of ReadBlock, which has no path of its own.
    m_path = path;
    if (!m_library->IsAvailable())
    {
        READER_LOG(2, "%s cannot be read: %s is not available", path.c_str(), m_library->GetName().c_str());
        return;
    }
    m_file = m_library->Lim_FileOpenForReadUtf8(path.c_str());
    if (m_file == 0)
    {
        READER_LOG(2, "The ND2 library cannot open %s", path.c_str());
        return;
    }
    const Json::Value attributes = ParseAndFree(*m_library, m_library->Lim_FileGetAttributes(m_file));
    m_width = IntMember(attributes, "widthPx");
    m_height = IntMember(attributes, "heightPx");
    m_bitsPerComponent = IntMember(attributes, "bitsPerComponentInMemory");
    m_components = IntMember(attributes, "componentCount");
    // A file without a z-stack loop has one plane; the loop below replaces this where there is
    // one.
    m_planes = 1;
    if (m_width <= 0 || m_height <= 0 || m_components > 4)
    {
        READER_LOG(2, "%s holds pictures of %d x %d pixels with %d components; only 1 to 4 components can be read",
                       path.c_str(), m_width, m_height, m_components);
        // Comes after the message, which still needs the sizes. Reset then takes them back to 0,
        // so that GetSize does not report a picture that was refused.
        Close();
        Reset();
        return;
    }

    const Json::Value metadata = ParseAndFree(*m_library, m_library->Lim_FileGetMetadata(m_file));
    const Json::Value& channels = metadata.isObject() ? metadata["channels"] : Json::Value::nullSingleton();
    if (channels.isArray() && channels.size() > 0 && channels[0].isObject() && channels[0].isMember("volume"))
    {
        // Only the first channel's calibration is used. An entry that is missing or not a number
        // leaves that axis at the 1.0 set by Reset.
        const Json::Value& calibration = channels[0]["volume"]["axesCalibration"];
        for (Json::ArrayIndex i = 0; i < 3; ++i)
            if (calibration.isArray() && i < calibration.size() && calibration[i].isNumeric())
                m_voxelSize[int(i)] = calibration[i].asFloat();
    }

    bool zStackSeen = false;
    const uint32_t coordinates = m_library->Lim_FileGetCoordSize(m_file);
    for (uint32_t i = 0; i < coordinates; ++i)
    {
        char type[128] = {};
        const uint32_t size = m_library->Lim_FileGetCoordInfo(m_file, i, type, sizeof(type));
        // Ends the text even if the library filled the whole buffer, as strcmp needs.
        type[sizeof(type) - 1] = '\0';
        if (std::strcmp(type, "TimeLoop") == 0)
        {
            m_frames = int(std::min<uint32_t>(size, INT32_MAX));
            // Loops listed earlier count as the outer ones: time is outside z unless a z-stack
            // loop came before it. TimeLoop then ZStackLoop gives true, the reverse order false.
            m_timeOutsideZ = !zStackSeen;
        }
        else if (std::strcmp(type, "ZStackLoop") == 0)
        {
            m_planes = int(std::min<uint32_t>(size, INT32_MAX));
            zStackSeen = true;
        }
    }
}

bool Nd2Reader::LastOpenFileSucceeded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != 0;
}

// The inner loop's index counts single steps and the outer one's is multiplied by the inner loop's
// length. With 5 planes and 4 frames, plane 2 of frame 1 is 2 + 1 * 5 = 7 with time outside, and 2
// * 4 + 1 = 9 with z outside.
uint32_t Nd2Reader::GetSequenceIndex(int z, int frame) const
{
    return m_timeOutsideZ ? uint32_t(z) + uint32_t(frame) * uint32_t(m_planes)
                          : uint32_t(z) * uint32_t(m_frames) + uint32_t(frame);
}

Raster Nd2Reader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The sum is taken in 64 bits, so that a large start.z plus size.z cannot overflow and pass
    // the test.
    if (m_file == 0 || start.x != 0 || start.y != 0 || size.x != m_width || size.y != m_height || size.z < 1 ||
        start.z < 0 || int64_t(start.z) + size.z > m_planes || frame < 0 || frame >= m_frames)
        return Raster();
    Raster result = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount()), size);
    const size_t rowBytes = size_t(result.GetBytesPerVoxel()) * size_t(m_width);
    // One picture serves all planes of the block; once it is initialised, each way out has to
    // destroy it.
    Platform::LimPicture picture;
    if (m_library->Lim_InitPicture(&picture, uint32_t(m_width), uint32_t(m_height), uint32_t(m_bitsPerComponent),
                                   uint32_t(m_components)) == 0)
    {
        READER_LOG(2, "The ND2 library could not make a picture for %s", m_path.c_str());
        return Raster();
    }
    for (int i = 0; i < size.z; ++i)
    {
        const int status = m_library->Lim_FileGetImageData(m_file, GetSequenceIndex(start.z + i, frame), &picture);
        // The picture's rows are copied at its own stride; a picture smaller than the image is not read.
        if (status != 0 || picture.imageData == nullptr || picture.widthBytes < rowBytes ||
            picture.size < picture.widthBytes * size_t(m_height - 1) + rowBytes)
        {
            READER_LOG(2, "The ND2 library could not deliver plane %d of frame %d of %s", start.z + i, frame,
                           m_path.c_str());
            m_library->Lim_DestroyPicture(&picture);
            return Raster();
        }
        const uint8_t* pixels = static_cast<const uint8_t*>(picture.imageData);
        for (int y = 0; y < m_height; ++y)
            std::memcpy(result.GetScanLinePtr(y, i), pixels + size_t(y) * picture.widthBytes, rowBytes);
    }
    m_library->Lim_DestroyPicture(&picture);
    return result;
}

glm::tvec3<int> Nd2Reader::GetSize() const
{
    return glm::ivec3(m_width, m_height, m_planes);
}

int Nd2Reader::GetFrameCount() const
{
    return m_frames;
}

glm::tvec3<float> Nd2Reader::GetVoxelDimensions()
{
    return m_voxelSize;
}

// Each depth other than 8 and 32 is given as UINT16, as is the 0 of a reader without a file.
ProjectIO::DataType Nd2Reader::GetDataType() const
{
    switch (m_bitsPerComponent)
    {
    case 8: return ProjectIO::UINT8;
    case 32: return ProjectIO::FLOAT;
    default: return ProjectIO::UINT16;
    }
}

ProjectIO::Channels Nd2Reader::GetChannelsCount() const
{
    // A component count of 0, as when the attribute is missing, counts as a single channel.
    return m_components >= 2 && m_components <= 4 ? ProjectIO::Channels(m_components) : ProjectIO::SingleChannel;
}

bool Nd2Reader::HasSupportOfArbitraryReads() const
{
    return false;
}

DataProvider OpenNd2(const std::string& path)
{
    auto reader = std::make_shared<Nd2Reader>();
    reader->OpenFile(path);
    // OpenFile returns nothing, so this query is how a failure is learnt.
    if (!reader->LastOpenFileSucceeded())
        return DataProvider();
    return DataProvider(reader);
}
