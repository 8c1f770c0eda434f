// The stored decorations and drawings of a project, loaded by their managers: the input is cut into the values
// of a fresh store (two arrows, a box, an older arrow and box, the arrow counters, the voxel size and the
// drawing). Whatever the bytes, loading may not crash; every loaded decoration and node is finite, every node
// has a known command and brush, no loaded arrow or box has an identifier at or above the next one handed
// out, and a new arrow is stored beside the loaded ones.
//
// Input: up to ten values, each a 2-byte little-endian length followed by that many bytes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "MetaStoreFuzz.h"

namespace DecorationStoreFuzzLocal
{
void CheckDecoration(bool condition)
{
    if (!condition)
        std::abort();
}

bool FiniteVector(const glm::vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
} // namespace DecorationStoreFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace DecorationStoreFuzzLocal;
    ConfigManager::SetBoolVariable("demoMode", false);
    // A fresh small store per input: one store filled by every input slowed the run tenfold.
    ProjectIO::DBAccessor& db = MetaStoreFuzz::Meta().Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    const char* const names[] = {"arrowDecorations::0", "arrowDecorations::10", "boxDecorations::3", "arrows::x",
                                 "boxes::y",           "m_next_arrow_id",      "m_arrow_count",     "m_next_box_id",
                                 "voxelSize",          "drawings"};
    size_t at = 0;
    for (const char* name : names)
    {
        std::string key;
        if (std::string(name) == "voxelSize")
            key = name;
        else if (!db.MakeExperimentKey(name, key))
            return 0;
        if (size - at < 2)
        {
            db.Put(key, "");
            continue;
        }
        const size_t length = std::min<size_t>(data[at] | (size_t(data[at + 1]) << 8), size - at - 2);
        db.Put(key, std::string(reinterpret_cast<const char*>(data + at + 2), length));
        at += 2 + length;
    }

    DecoratorToolManager decorations;
    decorations.InjectDB(db);
    for (const DecoratorToolManager::Arrow& arrow : decorations.GetArrowContainer())
    {
        CheckDecoration(FiniteVector(arrow.a) && FiniteVector(arrow.b));
        CheckDecoration(arrow.id < decorations.GetNextArrowId() || arrow.id == INT32_MAX);
    }
    for (const DecoratorToolManager::Box& box : decorations.GetBoxContainer())
    {
        CheckDecoration(FiniteVector(box.min) && FiniteVector(box.max));
        CheckDecoration(box.id < decorations.GetNextBoxId() || box.id == INT32_MAX);
    }
    // A new arrow never takes a loaded one's place: the store then holds the loaded arrows and the new one, under
    // an identifier of its own (unless the identifiers ran out at the largest one, which a loaded arrow may hold).
    const size_t before = decorations.GetArrowContainer().size();
    const int32_t newId = decorations.GetNextArrowId();
    const auto& loaded = decorations.GetArrowContainer();
    const bool taken = std::any_of(loaded.begin(), loaded.end(),
                                   [newId](const DecoratorToolManager::Arrow& arrow) { return arrow.id == newId; });
    decorations.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
    DecoratorToolManager reloaded;
    reloaded.InjectDB(db);
    const auto& again = reloaded.GetArrowContainer();
    CheckDecoration(again.size() == (taken ? before : before + 1));
    CheckDecoration(std::any_of(again.begin(), again.end(),
                                [newId](const DecoratorToolManager::Arrow& arrow) { return arrow.id == newId; }));

    DrawingManager drawings(nullptr);
    drawings.InjectDB(db);
    for (const DrawingManager::DrawingNodes& stroke : drawings.GetLocalStrokes())
        for (const DrawingManager::DrawingNode& node : stroke)
        {
            CheckDecoration(std::isfinite(node.position.x) && std::isfinite(node.position.y) &&
                            std::isfinite(node.position.z) && std::isfinite(node.size));
            CheckDecoration(node.command >= 0 && node.command <= 3);
            CheckDecoration(node.brushType == 0 || node.brushType == 1);
        }
    return 0;
}
