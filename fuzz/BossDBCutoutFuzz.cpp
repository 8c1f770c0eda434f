// Arbitrary bytes as a BossDB cutout body; the first two bytes pick the sample count asked for.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Import/Readers/BossDB/BossDBReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint64_t expected = uint64_t(data[0]) | (uint64_t(data[1]) << 8);
    std::vector<uint8_t> samples;
    if (BossDB::DecodeCutout(reinterpret_cast<const char*>(data + 2), size - 2, expected, samples) &&
        samples.size() != expected)
        std::abort();
    return 0;
}
