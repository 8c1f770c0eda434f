// Arbitrary bytes as the store's mark of a mesh replacement that an ended process left, as the opening of a project
// reads it before it deletes the meshes the mark names.
//
// Beyond the sanitizers' checks: what is accepted names at least one new mesh and only safe mesh names, and a mark
// written from the accepted lists reads back as the same lists.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Meshes/MeshManager/MeshManager.h"
#include "ProjectFileIO/SafeName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string mark(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> oldNames, newNames;
    if (!MeshManager::ParseReplacementMark(mark, oldNames, newNames))
    {
        if (!oldNames.empty() || !newNames.empty())
            std::abort();
        return 0;
    }
    if (newNames.empty())
        std::abort();
    std::string again;
    for (const std::vector<std::string>* names : {&oldNames, &newNames})
    {
        for (size_t i = 0; i < names->size(); ++i)
        {
            if (!ProjectIO::IsSafeName((*names)[i]))
                std::abort();
            again += (i ? "/" : "") + (*names)[i];
        }
        if (names == &oldNames)
            again += "//";
    }
    std::vector<std::string> oldAgain, newAgain;
    if (!MeshManager::ParseReplacementMark(again, oldAgain, newAgain) || oldAgain != oldNames || newAgain != newNames)
        std::abort();
    return 0;
}
