#pragma once

// What the volume renderer takes from the engine's hub: the head's world transform, the desktop camera, the scene
// it draws in, the linear sampler and the video memory query found at start-up. Core implements it (and the
// wider service interfaces above it, each of which extends this one), so the octree driver is handed a Core
// without knowing it. An accessor returns null (or 0) for what is not created: graphics off, or a bare test.

#include "TsApi.h"

class IVolumeScene;
namespace QV
{
class Camera;
class VRWorldTransform;
}

class TS_API IRenderServices
{
public:
    virtual ~IRenderServices() = default;

    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
    virtual QV::Camera* GetCamera() const = 0;
    // The scene as the volume renderer sees it (never null on a Core).
    virtual IVolumeScene* GetVolumeScene() const = 0;
    virtual unsigned int GetLinearSampler() const = 0;
    virtual int GetVRamSizeGLint() const = 0;
};
