#include "ProjectFileIO/PathTable.h"

#include <cstdint>

#include "Framework/QVAssert.h"

namespace
{
glm::ivec3 ChildOffset(int child)
{
    if (child > 7)
        return glm::ivec3(-1000);
    return glm::ivec3(child & 1, (child >> 1) & 1, (child >> 2) & 1);
}
} // namespace

void FillTable(int k, std::map<int, glm::ivec4>& table, int path, int depth, glm::ivec3 position, int nodeCount)
{
    table[path] = glm::ivec4(position, depth);
    if (k < 2)
    {
        // An arity of 1 would recurse once per node; 0 or less has no children.
        if (k == 1)
            Print(2, "FillTable: arity %d is not a tree; only path %d is written", k, path);
        return;
    }
    // 64-bit, so that a path near the top of the int range cannot overflow the leaf test.
    const int64_t firstChild = int64_t(k) * path + 1;
    if (firstChild >= nodeCount)
        return;
    for (int child = 0; child < k; ++child)
        FillTable(k, table, static_cast<int>(firstChild + child), depth + 1, 2 * position + ChildOffset(child),
                  nodeCount);
}
