// Arbitrary bytes as the JPEG files of a plane stack: planes 0 and 2 are the input, plane 1 the input cut
// short by (size % 64) bytes, as a copy that stopped early would leave it. Greyscale, colour and CMYK
// files, baseline, progressive and arithmetic-coded, go through libjpeg's decoding and the reader's checks.
//
// Beyond the sanitizers' checks: a plane that reads is complete, in the size and type the stack announced.
#include <cstdint>
#include <string>
#include <vector>

#include "Import/Readers/JPEG/JPEGReader.h"
#include "ImageStackFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ImageStackFuzz::Run(data, size, "jpg", [](std::vector<std::string> paths) {
        return OpenJPEGs(std::move(paths));
    });
}
