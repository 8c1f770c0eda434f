#pragma once

// Stand-in for the per-hand slab of a project until the multivariate and molecular overlays are built: the
// slab is never active; the update places nothing.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include "TsApi.h"

class IAnnotatedProject;
namespace QV
{
class VRWorldTransform;
}

class TS_API HeadSlabManager
{
public:
    virtual ~HeadSlabManager() = default;
    HeadSlabManager() {}
    HeadSlabManager(const HeadSlabManager&) = delete;
    HeadSlabManager& operator=(const HeadSlabManager&) = delete;

    // Places the per-hand slab from the controller poses.
    virtual void Update(QV::VRWorldTransform*, IAnnotatedProject*) {}
};
