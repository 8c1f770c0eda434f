#pragma once

// What the volume renderer asks of the application: the head's world transform, the desktop camera, the scene it
// draws in, the linear sampler and the video memory query found at start-up. Each consumer below the application
// is handed an interface of its own, holding only what it uses; Core implements them all (App/Core.h) and is
// handed to the octree driver as this one. An accessor returns null (or 0) for what is not created: graphics off,
// or a bare test.

#include "TsApi.h"

class IVolumeScene;
namespace QV
{
class Camera;
class VRWorldTransform;
}

class TS_API RenderServices
{
public:
    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
    virtual QV::Camera* GetCamera() const = 0;
    // The scene as the volume renderer sees it (never null on a Core).
    virtual IVolumeScene* GetVolumeScene() const = 0;
    virtual unsigned int GetLinearSampler() const = 0;
    virtual int GetVRamSizeGLint() const = 0;

protected:
    RenderServices() = default;
    RenderServices(const RenderServices&) = delete;
    RenderServices& operator=(const RenderServices&) = delete;
    ~RenderServices() = default;
};

// The volume renderer's interface of the hub behind `services`, any interface of a layer that hands it on
// (AsRenderServices); null without one.
template <class Services>
RenderServices* RenderServicesOf(const Services* services)
{
    return services ? services->AsRenderServices() : nullptr;
}
