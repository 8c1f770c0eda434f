// Arbitrary bytes as an avatar model file (a peer's glTF binary). Beyond the sanitizers' checks: an accepted
// model's buffer views lie inside their buffers, as the drawing relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tiny_gltf.h>

#include "Multiplayer/AvatarManager/AvatarManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tinygltf::Model model;
    std::string error;
    std::string warning;
    if (!AvatarManager::ParseModel(bytes, model, error, warning))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    for (const tinygltf::BufferView& view : model.bufferViews)
        if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size() ||
            view.byteOffset + view.byteLength > model.buffers[size_t(view.buffer)].data.size())
            std::abort();
    return 0;
}
