// Arbitrary bytes as the stored proofreading state of a skeleton: parsed, and what parses replayed as visits
// over a small branched skeleton. Text that is no such state may only be refused.
//
// Beyond the sanitizers' checks: the state written after the replay lists exactly the ids replayed, each once,
// in ascending order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Annotations/SWCManager/SWCManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<int64_t> ids;
    if (!SWCManager::ParseProofreadingJSON(std::string(reinterpret_cast<const char*>(data), size), ids))
        return 0;

    // 0-1-2-3 in a chain, 4 on 1, 5 on 4 and back to 2: a loop as well as a branch.
    SWCManager manager;
    for (int i = 0; i < 6; ++i)
        manager.InsertPoint(glm::vec3(float(i), float(i % 2), 0.0f), 1.0f, 2);
    for (const auto& [child, parent] : {std::pair{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 4}, {2, 5}})
        manager.InsertEdge(child, parent);
    manager.SetContractedNode(3, SWCManager::ContractedNode{2, 0, false, false});
    manager.SetContractedNode(5, SWCManager::ContractedNode{4, 7, false, false});
    for (const int64_t id : ids)
        manager.SetVisited(id);
    while (manager.UndoLastVisit() && !manager.GetVisitHistory().empty())
        ;

    SWCManager replay;
    for (const int64_t id : ids)
        replay.SetVisited(id);
    std::vector<int64_t> written;
    if (!SWCManager::ParseProofreadingJSON(replay.BuildProofreadingJSON(), written))
        std::abort();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (written != ids)
        std::abort();
    return 0;
}
