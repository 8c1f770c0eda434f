// A peer's shared geometry text (the world state carries it from any user of a room) replayed into a renderer:
// it must neither crash nor read out of bounds, nothing may be left pending to join the next primitive, and
// every index must name a vertex that exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Framework/QVAssert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoggingFunc = nullptr;
    GeometryRenderer renderer(0);
    UserGeometrySync::ApplyText(std::string(reinterpret_cast<const char*>(data), size), renderer);
    if (!renderer.GetPendingVertices().empty())
        std::abort();
    const size_t vertices = renderer.GetVertices().size();
    for (const auto* list : {&renderer.GetPointIndices(), &renderer.GetLineIndices(),
                             &renderer.GetCylinderIndices(), &renderer.GetSphereIndices()})
        for (uint32_t index : *list)
            if (index >= vertices)
                std::abort();
    if (renderer.GetLineIndices().size() % 2 != 0 || renderer.GetCylinderIndices().size() % 2 != 0)
        std::abort();
    return 0;
}
