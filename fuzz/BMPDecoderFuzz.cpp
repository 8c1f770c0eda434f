// Arbitrary bytes as a Windows bitmap stream for the BMP decoder. It either refuses them with one of its
// runtime errors or delivers an image; anything else it throws escapes and is reported. The same bytes, as a
// file, go through the layout the folder classification reads from a bitmap's header.
//
// Beyond the sanitizers' checks: a delivered image is at least 1 x 1, its rows (as the header's bit count
// lays them out) fit in the input, every pixel can be read, and the classification's layout of the file,
// when it gives one, has the decoded image's size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Import/Readers/BMP/EasyBMP.h"
#include "Import/Readers/ReaderRegistry.h"

namespace BMPDecoderFuzzLocal
{
// A file of this process's own, for the layout (which reads a path).
const std::string& ScratchFile()
{
    static const std::string s_path = []
    {
        const char* root = std::getenv("TMPDIR");
        return std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/ts-bmp-fuzz-" +
               std::to_string(::getpid()) + ".bmp";
    }();
    return s_path;
}

std::optional<ImageLayout> LayoutOf(const uint8_t* data, size_t size)
{
    const std::string& path = ScratchFile();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return std::nullopt;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return std::nullopt;
    const ReaderFormat* format = ReaderRegistry::Get().Find(InputFileType::BMP);
    std::optional<ImageLayout> layout = format != nullptr && format->layout ? format->layout(path) : std::nullopt;
    std::remove(path.c_str());
    return layout;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace BMPDecoderFuzzLocal;
    const std::optional<ImageLayout> layout = LayoutOf(data, size);
    if (layout && (layout->size.x < 1 || layout->size.y < 1 || layout->size.z != 1 || layout->channels != 1))
        std::abort();
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    EasyBMP image;
    try
    {
        image.ReadFromStream(stream);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (width < 1 || height < 1)
        std::abort();
    if (layout && (layout->size.x != width || layout->size.y != height))
        std::abort();
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(image.GetBitDepth()) + 31) / 32 * 4;
    if (rowBytes * uint64_t(height) > size)
        std::abort();
    unsigned sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const BMPPixel& pixel = image.GetPixel(x, y);
            sum += pixel.blue + pixel.green + pixel.red + pixel.alpha;
        }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
