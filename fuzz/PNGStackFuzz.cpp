// Arbitrary bytes as the PNG files of a plane stack: planes 0 and 2 are the input, plane 1 the input cut
// short by (size % 64) bytes, as a copy that stopped early would leave it. Every pixel format libpng
// delivers goes through the reader's mapping (sub-byte grey, palettes, 16-bit samples, interlacing).
//
// Beyond the sanitizers' checks: a plane that reads is complete, in the size and type the stack announced.
#include <cstdint>
#include <string>
#include <vector>

#include "Import/Readers/PNG/PNGReader.h"
#include "ImageStackFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ImageStackFuzz::Run(data, size, "png", [](std::vector<std::string> paths) {
        return OpenPNGs(std::move(paths));
    });
}
