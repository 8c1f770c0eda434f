#pragma once

// Components for the tool chain's tests: each kind N writes "<N>:<event>" into one shared log when it gets an
// event and answers what the test set. Distinct kinds, because a tool holds one component of each kind.

#include <string>
#include <vector>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Tool.h"

namespace ToolchainTest
{

inline std::vector<std::string>& ProbeLog()
{
    static std::vector<std::string> s_log;
    return s_log;
}

template <int N>
class Probe final : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;

    bool OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button) override
    {
        return Log("press", button);
    }
    bool OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button) override
    {
        return Log("unpress", button);
    }
    bool OnTouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button) override
    {
        return Log("touch", button);
    }
    bool OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button) override
    {
        return Log("untouch", button);
    }
    void Update(float) override { ProbeLog().push_back(std::to_string(N) + ":update"); }
    bool IsUnavailable() const override { return unavailable; }

    bool consumes = false;
    bool unavailable = false;

private:
    bool Log(const char* event, QV::VR::IController::Button button)
    {
        ProbeLog().push_back(std::to_string(N) + ":" + event + " " + std::to_string(int(button)));
        return consumes;
    }
};

// A scene that counts its initialisations and can answer inert.
class ProbeScene final : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
    ~ProbeScene() override { ++Destroyed(); }

    bool IsInert() const override { return inert; }
    void Init(bool primary) override { inits.push_back(primary); }

    static int& Destroyed()
    {
        static int s_destroyed = 0;
        return s_destroyed;
    }

    bool inert = false;
    std::vector<bool> inits;
};

// Adds a probe of kind N with that mode, priority and answer.
template <int N>
Probe<N>* AddProbe(Tool& tool, int32_t mode, int32_t priority, bool consumes = false)
{
    Probe<N>* probe = tool.AddComponent<Probe<N>>();
    probe->SetInputMode(mode);
    probe->SetPriority(priority);
    probe->consumes = consumes;
    return probe;
}

} // namespace ToolchainTest
