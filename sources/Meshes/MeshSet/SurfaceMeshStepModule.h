#pragma once

// What the STEP import (SurfaceMeshSTEP.cpp, in the engine) and its reader (SurfaceMeshStepModule.cpp, in the
// module libtessaly_cad.so beside libtessaly.so) share. The reader is a module of its own so that only the
// import's child process loads the CAD libraries (a fifth of what a process would load otherwise, and slow to
// start); the engine never links them.

#include <cstdint>
#include <vector>

// What the child reports: a status word, the triangle count, then 9 floats per triangle.
enum class SurfaceMeshStepStatus : int32_t
{
    ReadFailed = 0,
    NoTriangles = 1,
    TooManyTriangles = 2,
    Meshed = 3,
    ModuleMissing = 4,
};

// The most triangles stored from one file (each becomes three vertices of 16 bytes and three indices, and the
// vertex count must stay an int32).
inline constexpr uint64_t k_surfaceMeshStepMaxTriangles = uint64_t(1) << 25;

inline constexpr const char* k_surfaceMeshStepModule = "libtessaly_cad.so";
inline constexpr const char* k_surfaceMeshStepFunction = "ts_cad_step_triangles";

// Reads and meshes the file: the corner positions, three per triangle. Throws nothing.
using SurfaceMeshStepTrianglesFunction = SurfaceMeshStepStatus (*)(const char* path, uint64_t* triangleTotal,
                                                                   std::vector<float>* positions);
