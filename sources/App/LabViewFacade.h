#pragma once

// Entry functions for a LabVIEW host: one shared driver in manual mode, steered from the host's one calling
// thread. Init creates the decorated window and the application (once until Terminate); Update runs one frame;
// ToForeground and ToBackground move the window; IsGoingToClose tells the host to stop calling Update;
// Terminate ends the run and frees the application and the window, after which Init may start a new one.
//
// The names keep C++ linkage: the host binds the decorated names, which carry the argument types.

#include <glm/vec3.hpp>

#include "TsApi.h"

class ExecutionDriver;

TS_API void LabViewFacade_Init();
TS_API void LabViewFacade_Update();
TS_API void LabViewFacade_ToForeground();
TS_API void LabViewFacade_ToBackground();
TS_API bool LabViewFacade_IsGoingToClose();
TS_API void LabViewFacade_Terminate();

// Creates the project `projectName` in `parentFolder` from the image files of `referenceFile` (a TIFF, DICOM,
// PNG or JPEG series, or one Imaris, VSI, OIR, ND2 or CZI file; with tiffFileIsFrame each TIFF file is one time
// frame), running frames while it converts, and adds it to the project library. False, with "Unsupported file
// type." on standard output, for any other input; false too when the conversion fails.
TS_API bool LabViewFacade_CreateProject(const char* projectName, const char* parentFolder, const char* referenceFile,
                                        bool tiffFileIsFrame);
// Opens the project file at `path` as the bound project.
TS_API void LabViewFacade_OpenProject(const char* path);
// The crosshair and the region of interest of the bound voxel project, in voxel indices; without one the setters
// do nothing and the getters return 0.
TS_API void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible);
TS_API int LabViewFacade_GetCrosshairPositionX();
TS_API int LabViewFacade_GetCrosshairPositionY();
TS_API int LabViewFacade_GetCrosshairPositionZ();
TS_API void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1);

// Voxel index and project position (centred, physical units) of a project with `voxelSize` and `dimensions`
// (voxels): p = (i - d/2) * v; i = p / v + d/2, truncated toward zero.
TS_API glm::vec3 LabViewFacade_IndexToPosition(const glm::vec3& index, const glm::vec3& voxelSize,
                                               const glm::vec3& dimensions);
TS_API glm::ivec3 LabViewFacade_PositionToIndex(const glm::vec3& position, const glm::vec3& voxelSize,
                                                const glm::vec3& dimensions);

// The shared driver (for the project and crosshair functions and for tests).
TS_API ExecutionDriver* LabViewFacade_GetDriver();
