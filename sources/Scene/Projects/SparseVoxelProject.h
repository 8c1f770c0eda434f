#pragma once

// A project kind the casts of BaseProject name; it has no implementation, so every cast to it yields null.

#include "Scene/Projects/BaseProject.h"

class SparseVoxelProject;
