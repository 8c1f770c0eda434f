#pragma once

// Volume sources over the projects open in the room, for making new projects from them:
// GetCombinedDataProvider reads the main and the attached project as one volume (their channels side by side,
// or stitched), GetProjectExtractorDataProvider the region of interest of the main project. The readers are
// ProjectFileIO/ProjectReaders/ProjectVolumeReaders.h; here they are built from the room's state at the
// time of the call: later moves of the projects do not change a combined reader, while the region reader asks
// the ROI manager for the box at every read.

#include <vector>

#include "Volumes/DataProvider.h"
#include "ProjectFileIO/Project.h"
#include "TsApi.h"

class SceneServices;
class VoxelProject;

// A reader over nothing (and a log line) unless both a main and an attached voxel project are open.
TS_API DataProvider GetCombinedDataProvider(SceneServices* core);
// A reader over nothing unless a main voxel project is open.
TS_API DataProvider GetProjectExtractorDataProvider(SceneServices* core);

// Carries the colour settings of the source's current render mode in `shaderPreset` over to a project made
// from a region of it with `channels`: the preset's colour-switch list and the per-channel settings, remapped.
TS_API void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int shaderPreset,
                                   const std::vector<int>& channels);
