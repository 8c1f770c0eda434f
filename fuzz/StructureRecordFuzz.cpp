// Arbitrary bytes as a stored molecular structure record: decoded as a project store value, embedded from a
// structure cache file, and as a structure placement value. Bad bytes may only end in the serialisation's own
// errors (std::runtime_error for bytes that end early, std::length_error for a negative count), as documented
// for all three.
//
// Beyond the sanitizers' checks: a record that decodes encodes to bytes that decode to the same encoding
// (its version words are normalised by the first encoding).
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "MetaStoreFuzz.h"
#include "Framework/QVRecordsStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MetaStoreFuzz;
    StoreMeta& meta = Meta();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try
    {
        MolecularStructure structure;
        ProjectIO::DBAccessor::Decode(bytes, structure);
        const std::string once = ProjectIO::DBAccessor::Encode(structure);
        MolecularStructure again;
        ProjectIO::DBAccessor::Decode(once, again);
        if (ProjectIO::DBAccessor::Encode(again) != once)
            std::abort();
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }

    // The cache file of a placed structure, embedded into the store.
    fs::create_directories(Folder() / "state" / "Tessaly");
    std::ofstream((Folder() / "state" / "Tessaly" / "1abc.bin").string(), std::ios::binary | std::ios::trunc) << bytes;
    meta.SetPDB("default", "1abc", glm::mat4(1.0f));
    try
    {
        meta.EmbedPDBs("default");
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }
    // The same bytes as a placement value.
    meta.Db().Put("default::pdb::2def", bytes);
    try
    {
        meta.GetPDBs("default");
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }
    return 0;
}
