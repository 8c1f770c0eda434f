/*
 * Answers from the current and attached projects whether a bound pair is shown; a missing project
 * gives false.
 */
#include "Toolchain/ToolServices.h"

#include "Scene/Projects/VoxelProject.h"

bool ToolServices::HasBoundProject() const
{
    const VoxelProject* current = GetCurrentProject();
    return current && !current->GetIsAttached() && m_attachedProject && m_attachedProject->GetIsBound();
}
