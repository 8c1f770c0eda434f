// Arbitrary bytes as a CZI file held in memory: the file header, the metadata segment, the sub-block
// directory and every sub-block segment it names are parsed, and each sub-block's pixel data is decoded as
// compression 0, 5 and 6 (its variable-length header and Zstandard frame sizes included). Every read must
// stay inside the bytes given, and nothing may be allocated beyond what they can back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Import/Readers/CZI/CZIStructures.h"

namespace CZIStructuresFuzzLocal
{
// Decoded sizes the fuzzer may ask for; real sub-blocks are bounded by the reader's own checks.
constexpr size_t k_maxDecoded = size_t(1) << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace CZIStructuresFuzzLocal;
    CZI::MemorySource source(data, size);
    CZI::ReadSegmentKind(source, 0);
    CZI::FileHeader header;
    std::string error;
    if (!CZI::ReadFileHeader(source, header, error))
        return 0;
    std::string xml;
    bool wrong = false;
    if (header.metadataPosition >= 0)
        CZI::ReadMetadata(source, uint64_t(header.metadataPosition), xml, wrong, error);
    std::vector<CZI::DirectoryEntry> entries;
    if (header.directoryPosition < 0 ||
        !CZI::ReadDirectory(source, uint64_t(header.directoryPosition), entries, wrong, error))
        return 0;
    for (const CZI::DirectoryEntry& entry : entries)
    {
        CZI::SubBlockSegment segment;
        if (entry.head.filePosition < 0 ||
            !CZI::ReadSubBlockSegment(source, uint64_t(entry.head.filePosition), entry.head.dimensionCount, segment, error))
            continue;
        const uint8_t* pixels = data + segment.dataPosition;
        const size_t stored = size_t(segment.subBlock.dataSize);
        size_t expected = 1;
        for (size_t i = 0; i < segment.dimensions.size() && i < 2; ++i)
            expected *= size_t(uint32_t(segment.dimensions[i].size) % 1024);
        expected = std::min(expected, k_maxDecoded);
        std::vector<uint8_t> decoded;
        for (const int32_t compression : {0, 5, 6, entry.head.compression})
            CZI::DecodePixels(compression, pixels, stored, expected, decoded, error);
        size_t position = 0;
        CZI::ReadVariableSize(pixels, stored, position);
    }
    return 0;
}
