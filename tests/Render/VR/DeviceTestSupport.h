#pragma once

// A display device for tests that overrides only the operations every device must provide, each doing nothing
// (two eyes, no tracking). A test derives from it and overrides what it watches; every other operation keeps the
// interface's own default.

#include <list>

#include "Render/VR/QVVR.h"

namespace TestSupport
{

class StubDevice : public QV::VR
{
public:
    bool Init(int32_t, int32_t) override { return true; }
    bool IsReady() override { return true; }
    int32_t CreateEyeBuffers() override { return 0; }
    void GetEyeDescription(int32_t, QV::VREyeDescription&) override {}
    void BlitEyeToWindow(int32_t) override {}
    uint32_t GetEyeDepthTexture(int32_t) override { return 0; }
    void SetScreenBufferSizes(const QV::ScreenBufferSizes&) override {}
    int32_t GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float) override {}
    void Submit(const QV::ScreenBufferSizes&) override {}
    void PollEvents(QV::VRControllerListener*) override {}
    std::list<IControllerPtr>& GetControllers() override { return controllers; }
    int32_t GetDeviceType() override { return QV::k_deviceOtherOpenVR; }

    std::list<IControllerPtr> controllers;
};

} // namespace TestSupport
