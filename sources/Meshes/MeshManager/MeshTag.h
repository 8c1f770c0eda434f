#pragma once

// A tag of surface meshes with its review state: the grade a reviewer gave it and the time spent on it. The
// mesh manager keeps one object per tag of the project; meshes, the mesh set and the review records share it.

#include <cstdint>
#include <string>

struct MeshTag
{
    std::string name;
    int32_t grade = 0; // 0 unreviewed, 1 good, 2 bad
    float reviewTime = 0.0f;
};
