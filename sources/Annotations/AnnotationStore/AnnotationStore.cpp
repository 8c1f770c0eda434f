/*
 * Reads the project's voxel size and decides whether annotation changes may be stored. VoxelSize
 * lets a read error pass to its caller, while DividingVoxelSize catches it and repairs the value.
 */
#include "Annotations/AnnotationStore/AnnotationStore.h"

#include <cmath>
#include <exception>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVAssert.h"

namespace AnnotationStore
{
glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db) { return db.GetVec3("voxelSize", glm::vec3(1.0f)); }

glm::vec3 DividingVoxelSize(const ProjectIO::DBAccessor* db)
{
    if (!db || !db->IsOpen())
        return glm::vec3(1.0f);
    glm::vec3 size(1.0f);
    try
    {
        size = VoxelSize(*db);
    }
    catch (const std::exception& error)
    {
        Print(1, "The stored voxel size cannot be read; 1, 1, 1 is used: %s\n", error.what());
        return glm::vec3(1.0f);
    }
    // Each axis is repaired alone: (0.5, 0, NaN) becomes (0.5, 1, 1). A negative size counts as
    // normal and stays.
    for (int a = 0; a < 3; ++a)
        if (!std::isnormal(size[a]))
            size[a] = 1.0f;
    return size;
}

bool StoringAllowed(const ManagerServices* core)
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return false;
    // Without a core there is no client to ask, so only demo mode can forbid storing.
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    return !(client && client->IsActiveState());
}
} // namespace AnnotationStore
