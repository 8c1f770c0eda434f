#pragma once

// The projects the counting tool works on, looked up again at every use (the tool keeps no project): the
// current one (the attached project while it is current, else the bound one) and whether an attached project
// is bound to the main one, so that visibility switches go to both. Core's own queries live above this layer.

#include "Application/Core.h"
#include "Projects/VoxelProject.h"

namespace CountingToolProject
{

inline VoxelProject* Current(const Core* core)
{
    if (!core)
        return nullptr;
    VoxelProject* attached = core->GetAttachedProject();
    if (attached && attached->GetIsCurrent())
        return attached;
    return BaseProject::ToVoxelProject(core->GetProject());
}

inline bool HasBound(const Core* core)
{
    const VoxelProject* current = Current(core);
    const VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    return current && !current->GetIsAttached() && attached && attached->GetIsBound();
}

} // namespace CountingToolProject
