#pragma once

// What the volume renderer takes from the engine's hub: the head's world transform, the desktop camera, the scene
// it draws in, the linear sampler and the video memory query found at start-up. Core is one (and the wider
// service sets above it, each of which extends this one): it creates and deletes what these point to, and the
// octree driver is handed a Core without knowing it. An accessor returns its member unchanged, null (or 0) for
// what is not created: graphics off, or a bare test.
//
// The members are held here and read inline, as Core's own are: a service set is a part of Core, not a table of
// calls, and is never created or deleted on its own.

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
    RenderServices(const RenderServices&) = delete;
    RenderServices& operator=(const RenderServices&) = delete;

    QV::VRWorldTransform* GetVRWorldTransform() const { return m_vrWorldTransform; }
    QV::Camera* GetCamera() const { return m_camera; }
    // The scene as the volume renderer sees it (never null on a Core).
    IVolumeScene* GetVolumeScene() const { return m_volumeScene; }
    unsigned int GetLinearSampler() const { return m_linearSampler; }
    int GetVRamSizeGLint() const { return m_vramSizeGLint; }

protected:
    RenderServices() = default;
    ~RenderServices() = default;

    unsigned int m_linearSampler = 0;
    int m_vramSizeGLint = 0;
    IVolumeScene* m_volumeScene = nullptr;
    QV::Camera* m_camera = nullptr;
    QV::VRWorldTransform* m_vrWorldTransform = nullptr;
};
