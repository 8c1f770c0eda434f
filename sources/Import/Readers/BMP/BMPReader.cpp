/*
 * Serves a list of bitmaps as the grey planes of one volume. OpenFiles decodes just the first file
 * and takes size, pixel spacing and unit from it; the other files are opened later, when ReadBlock
 * asks ReadImagePlane for their planes. No decoded picture is kept, so each read decodes again. A
 * failed open zeroes m_size and m_channels, and ReadBlock then hands back an empty Raster.
 */
#include "Import/Readers/BMP/BMPReader.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "Import/Readers/BMP/EasyBMP.h"
#include "Import/Readers/PlaneStack.h"
#include "Import/Readers/ReaderLog.h"
#include "Volumes/VoxelUnit.h"
#include "Framework/QVAssert.h"

namespace
{
}

BMPReader::~BMPReader() = default;

bool BMPReader::OpenFiles(std::vector<std::string> paths)
{
    m_files = std::move(paths);
    try
    {
        if (m_files.empty())
            throw std::runtime_error("no file");
        EasyBMP image;
        image.ReadFromFile(m_files.front());
        m_channels = 1;
        m_size = glm::ivec3(image.GetWidth(), image.GetHeight(), int(m_files.size()));
        m_voxelSize = glm::tvec3<float>(1.0f);
        // Pixels per metre; a resolution of zero (or a negative one, which no writer means) says nothing.
        const int32_t horizontal = image.GetHorizontalResolution();
        const int32_t vertical = image.GetVerticalResolution();
        if (horizontal > 0 && vertical > 0)
        {
            // The finer axis picks the unit and both axes are scaled by the same factor, so x and
            // y stay in one unit. 3780 pixels per metre give 0.0002646 m, which falls in the
            // second case and becomes 264.6; 100 pixels per metre give 0.01 m and become 10 mm.
            float x = 1.0f / float(horizontal);
            float y = 1.0f / float(vertical);
            const float t = std::min(x, y);
            if (t < 1e-6f)
            {
                x *= 1e9f;
                y *= 1e9f;
                m_unit = "nm";
            }
            else if (t < 0.001f)
            {
                x *= 1e6f;
                y *= 1e6f;
                m_unit = VoxelUnit::k_micrometre;
            }
            else if (t < 1.0f)
            {
                x *= 1000.0f;
                y *= 1000.0f;
                m_unit = "mm";
            }
            m_voxelSize.x = x;
            m_voxelSize.y = y;
        }
        return true;
    }
    catch (const std::exception&)
    {
        READER_LOG(2, "Failed to Read BMP");
        m_size = glm::ivec3(0);
        m_channels = 0;
    }
    return false;
}

Raster BMPReader::ReadImagePlane(int z) const
{
    // ReadBlock has checked z against m_size.z, which is the number of files, so the modulo leaves
    // z unchanged; a reader without files does not pass its channel check, so there is no division
    // by zero.
    const std::string& path = m_files[size_t(z) % m_files.size()];
    try
    {
        EasyBMP image;
        image.ReadFromFile(path);
        if (image.GetWidth() != m_size.x || image.GetHeight() != m_size.y)
        {
            READER_LOG(2, "BMPReader: %s has %d x %d pixels, the first file %d x %d", path.c_str(), image.GetWidth(),
                    image.GetHeight(), m_size.x, m_size.y);
            return Raster();
        }
        Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(m_size.x, m_size.y, 1));
        for (int y = 0; y < m_size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (int x = 0; x < m_size.x; ++x)
            {
                const BMPPixel& pixel = image.GetPixel(x, y);
                // The sum is formed wider than a byte before the division: 200 + 100 + 50 = 350
                // gives 116.
                row[x] = uint8_t((unsigned(pixel.blue) + pixel.green + pixel.red) / 3);
            }
        }
        return raster;
    }
    catch (const std::exception&)
    {
    }
    return Raster();
}

Raster BMPReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    if (start.x != 0 || start.y != 0 || size.x != m_size.x || size.y != m_size.y || size.z < 1)
    {
        TSASSERT(false, "Reading arbitrary block from tiff not supported");
        return Raster();
    }
    // The sum is taken in 64 bits, so a start near the largest int cannot wrap round and pass.
    if (m_channels != 1 || start.z < 0 || int64_t(start.z) + size.z > m_size.z || frame != 0)
    {
        READER_LOG(2, "BMPReader: planes %d to %d of frame %d are outside the volume of %d planes and one frame",
                start.z, start.z + size.z - 1, frame, m_size.z);
        return Raster();
    }
    // Index i counts within the block: start.z = 5 and size.z = 3 read files 5, 6 and 7.
    return StackPlanes(size, [&](int i) { return ReadImagePlane(start.z + i); });
}

glm::tvec3<int> BMPReader::GetSize() const
{
    return m_size;
}

int BMPReader::GetFrameCount() const
{
    return 1;
}

glm::tvec3<float> BMPReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType BMPReader::GetDataType() const
{
    return ProjectIO::UINT8;
}

ProjectIO::Channels BMPReader::GetChannelsCount() const
{
    return ProjectIO::Channels(m_channels);
}

bool BMPReader::HasSupportOfArbitraryReads() const
{
    return false;
}

std::string BMPReader::GetVoxelUnit() const
{
    return m_unit;
}

DataProvider OpenBMPs(std::vector<std::string> paths)
{
    auto reader = std::make_shared<BMPReader>();
    if (!reader->OpenFiles(std::move(paths)))
        return DataProvider();
    return DataProvider(reader);
}
