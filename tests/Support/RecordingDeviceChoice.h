#pragma once

// A display-device choice whose state and device the test sets; it keeps the states it was asked to switch to
// and answers them with `answer`, the state staying what the test set. A test installs it on its Core
// (CoreTestAccess::InstallDeviceChoice) in place of the core's own, and the layers below see it through their
// services.

#include <memory>
#include <vector>

#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"

namespace TestSupport
{
class RecordingDeviceChoice final : public IDeviceChoice
{
public:
    int GetCurrentState() const override { return state; }
    std::shared_ptr<QV::VR> GetDevice() const override { return device; }
    bool RequestState(int requested) override
    {
        requests.push_back(requested);
        return answer;
    }

    int state = 0;
    std::shared_ptr<QV::VR> device;
    std::vector<int> requests;
    bool answer = false;
};
} // namespace TestSupport
