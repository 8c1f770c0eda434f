// Arbitrary bytes as a mesh review JSON file, imported into a project's store, counted, exported and
// imported again. A file that is no JSON may only be refused.
//
// Beyond the sanitizers' checks: the export of an import imports to the same count of reviewed meshes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MetaStoreFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MetaStoreFuzz;
    StoreMeta& meta = Meta();
    const fs::path input = WriteInput("input.json", data, size);
    if (!meta.ImportMeshReviewJSON("default", input.string()))
        return 0;
    const int reviewed = meta.GetNumberOfReviewedMeshes("default");
    const fs::path exported = Folder() / "exported.json";
    if (!meta.ExportMeshReviewJSON("default", exported.string()))
        return 0;
    meta.DeleteMeshReview("default");
    if (!meta.ImportMeshReviewJSON("default", exported.string()) || meta.GetNumberOfReviewedMeshes("default") != reviewed)
        std::abort();
    return 0;
}
