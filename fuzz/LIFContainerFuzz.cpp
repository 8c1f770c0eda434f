// Arbitrary bytes as a LIF container held in memory: the header chunk and the memory-block map are read as
// version 1 and as version 2. Every read must stay inside the bytes given, and every block the map lists
// must lie inside them too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Import/Readers/LIF/LIFContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LIF::MemorySource source(data, size);
    LIF::Header header;
    std::string error;
    const uint64_t start = LIF::ReadHeader(source, header, error) ? header.blocksPosition : 0;
    for (const int version : {1, 2})
    {
        std::vector<LIF::MemoryBlock> blocks;
        LIF::MapMemoryBlocks(source, start, version, blocks, error);
        for (const LIF::MemoryBlock& block : blocks)
            if (block.position > size || block.size > size - block.position)
                std::abort();
    }
    return 0;
}
