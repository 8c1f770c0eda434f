#include "Projects/BaseProject.h"

#include "Projects/VoxelProject.h"

BaseProject::~BaseProject() = default;

void BaseProject::Update(float) {}

void BaseProject::OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) {}

VoxelProject::~VoxelProject() = default;
