#pragma once

// Stand-in for the per-hand slab of a project until the multivariate and molecular overlays are built: the
// slab is never active; the update journals itself and places nothing.

#include "Projects/CallJournal.h"
#include "TsApi.h"

class BaseProject;
namespace QV
{
class VRWorldTransform;
}

class TS_API HeadSlabManager
{
public:
    HeadSlabManager() { CallJournal::Append("HeadSlabManager::HeadSlabManager"); }
    HeadSlabManager(const HeadSlabManager&) = delete;
    HeadSlabManager& operator=(const HeadSlabManager&) = delete;

    // Places the per-hand slab from the controller poses.
    void Update(QV::VRWorldTransform*, BaseProject*) { CallJournal::Append("HeadSlabManager::Update"); }
};
