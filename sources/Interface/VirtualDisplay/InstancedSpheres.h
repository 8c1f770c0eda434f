#pragma once

// Coloured spheres drawn in one instanced draw with the frame's views (the flip menu's items show their grab
// spheres through it). The renderer stands above the interface: the application hands its own out
// (InterfaceServices::GetInstancedSpheres). Frame thread only.

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API IInstancedSpheres
{
public:
    // One sphere of radius 1 under `transform` for this frame; the colour is RGBA from 0 to 1.
    virtual void AddInstance(const glm::mat4& transform, const glm::vec4& colour) = 0;

protected:
    ~IInstancedSpheres() = default;
};
