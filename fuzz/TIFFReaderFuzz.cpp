// Arbitrary bytes as a TIFF file: the bytes are written to a private temporary file, opened as a TIFF stack
// and as a list of two files (the second the same file), and every plane of every frame is read (whole, its
// lower rows, and those rows cut into column windows), then the first plane again with the channels reversed.
//
// Inputs whose planes would exceed k_maxPlaneBytes, or whose stack would exceed k_maxStackBytes, are only
// opened: a few header bytes may declare gigabytes, and allocating them proves nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Import/Readers/TIFF/TIFFReader.h"
#include "Platform/MessageBox.h"

namespace TIFFReaderFuzzLocal
{
constexpr uint64_t k_maxPlaneBytes = uint64_t(4) << 20;
constexpr uint64_t k_maxStackBytes = uint64_t(32) << 20;

const std::string& TemporaryPath()
{
    static const std::string s_path = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-tiff-fuzz-" +
               std::to_string(::getpid()) + ".tif";
    }();
    return s_path;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

void ReadEverything(DataProvider& reader)
{
    const glm::ivec3 size = reader.GetSize();
    const int frames = reader.GetFrameCount();
    if (size.x <= 0 || size.y <= 0 || size.z <= 0 || frames <= 0)
        return;
    const uint64_t planeBytes = reader.GetDataSizeForBlock(glm::ivec3(size.x, size.y, 1));
    if (planeBytes > k_maxPlaneBytes || planeBytes * uint64_t(size.z) * uint64_t(frames) > k_maxStackBytes)
        return;
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(reader.GetDataType(), reader.GetChannelsCount());
    for (int frame = 0; frame < frames; ++frame)
        for (int z = 0; z < size.z; ++z)
        {
            const Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
            // A plane is either refused or complete, in the type the reader announced.
            if (plane.Valid() && (plane.GetSize() != glm::ivec3(size.x, size.y, 1) || plane.GetDataType() != type))
                std::abort();
            // The lower rows straight into a wider raster, off its corner: reads stay inside it.
            const int firstRow = size.y / 3;
            const int rows = size.y - firstRow;
            Raster target = Raster::ConstructEmpty(type, glm::ivec3(size.x + 3, size.y + 1, 1));
            const bool read = reader.ReadPlaneRows(z, frame, firstRow, rows, target, glm::ivec3(3, 1, 0));
            // The same rows cut into two windows, the column between them left out, each into a target just
            // large enough: where both reads succeed the windows hold the same voxels as the rows.
            const int half = size.x / 2;
            const int right = std::max(0, size.x - half - 1);
            Raster left = Raster::ConstructEmpty(type, glm::ivec3(half + 1, rows, 1));
            Raster other = Raster::ConstructEmpty(type, glm::ivec3(std::max(1, right), rows, 1));
            const bool windowed = reader.ReadPlaneRowWindows(
                z, frame, firstRow, rows, {{0, half, &left, glm::ivec3(1, 0, 0)}, {half + 1, right, &other}});
            const uint64_t bytes = target.GetBytesPerVoxel();
            for (int y = 0; read && windowed && y < rows; ++y)
            {
                const uint8_t* row = target.GetScanLinePtr(1 + y, 0) + 3 * bytes;
                if (std::memcmp(left.GetScanLinePtr(y, 0) + bytes, row, bytes * uint64_t(half)) != 0 ||
                    std::memcmp(other.GetScanLinePtr(y, 0), row + bytes * uint64_t(half + 1), bytes * uint64_t(right)) != 0)
                    std::abort();
            }
        }
    const int channels = int(reader.GetChannelsCount());
    if (channels > 1)
    {
        reader.SetIncludedChannels({channels - 1, 0});
        const Raster plane = reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
        if (plane.Valid() && plane.GetDataType() !=
                                 ProjectIO::DataTypeAndChannelToRasterType(reader.GetDataType(), ProjectIO::TwoChannels))
            std::abort();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TIFFReaderFuzzLocal;
    const std::string& path = TemporaryPath();
    if (!WriteFile(path, data, size))
        return 0;
    for (int list = 0; list < 2; ++list)
    {
        try
        {
            DataProvider reader = list == 0 ? OpenTIFF(path) : OpenTIFFs({path, path}, false);
            ReadEverything(reader);
        }
        catch (const TIFFReader::TIFFException<0>&)
        {
        }
        catch (const TIFFReader::TIFFException<4>&)
        {
        }
    }
    std::remove(path.c_str());
    return 0;
}
