#pragma once

// What the scene's objects reach of the application, over a Core: the device choice (the VR selector), the ray
// caster's host (the head-up display and the capture manager) and the room's progress bar (the head-up display).
// Core makes one of each for itself and hands them to the layers below. Each asks the core for its object at
// every call, since the core makes those after the objects that hold the hosts; a core without one (graphics
// off) is the plain window, shows nothing and captures nothing.

#include "Scene/RayCaster/RayCasterHost.h"
#include "Scene/Room/RoomManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"

class Core;

class CoreDeviceChoice final : public IDeviceChoice
{
public:
    explicit CoreDeviceChoice(const Core& core) : m_core(core) {}

    int GetCurrentState() const override;
    std::shared_ptr<QV::VR> GetDevice() const override;
    bool RequestState(int state) override;

private:
    const Core& m_core;
};

class CoreRayCasterHost final : public RayCasterHost
{
public:
    explicit CoreRayCasterHost(Core& core) : m_core(core) {}

    void ShowMessage(const std::string& text, int durationMs) override;
    // A one-shot capture of the current view, marked as a thumbnail capture until it arrives (so the volumes keep
    // the resolution on screen); false without a capture manager.
    bool CaptureView(glm::ivec2 size, std::function<void(Raster)> deliver) override;

private:
    Core& m_core;
};

class CoreRoomProgressDisplay final : public RoomProgressDisplay
{
public:
    explicit CoreRoomProgressDisplay(const Core& core) : m_core(core) {}

    void Show() override;
    void SetProgress(float fraction) override;
    void Hide() override;

private:
    const Core& m_core;
};
