// Shader presets stored in the project, and the render settings kept in step with the other users of a room.

#include "Projects/VoxelProject.h"

bool VoxelProject::HasShaderPreset(int)
{
    return false;
}

void VoxelProject::SetShaderPreset(int preset)
{
    m_shaderPreset = preset;
}

void VoxelProject::SaveShaderSettings() {}

void VoxelProject::SaveSettings() {}

void VoxelProject::ShareShaderSettings() const {}

void VoxelProject::ShareProjectSettings() {}

void VoxelProject::ReceiveSharedProjectSettings() {}
