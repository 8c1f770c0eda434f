// Arbitrary bytes as a model file (glTF binary). Beyond the sanitizers' checks: an accepted description only
// names what it holds (every index names a vertex, every node reference and mesh index is in range).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Render/Scene/QVModelFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV::ModelFile::Description description;
    std::string error;
    if (!QV::ModelFile::Parse(data, size, description, error))
        return 0;
    for (const auto& mesh : description.meshes)
        for (const auto& primitive : mesh.primitives)
        {
            const size_t vertices = primitive.vertices.size() / 8;
            if (primitive.vertices.size() % 8 != 0 || primitive.indices.size() % 3 != 0)
                std::abort();
            for (uint32_t index : primitive.indices)
                if (index >= vertices)
                    std::abort();
        }
    const int nodes = int(description.nodes.size());
    for (const auto& node : description.nodes)
    {
        if (node.mesh >= int(description.meshes.size()))
            std::abort();
        for (int child : node.children)
            if (child < 0 || child >= nodes)
                std::abort();
    }
    for (int root : description.roots)
        if (root < 0 || root >= nodes)
            std::abort();
    return 0;
}
