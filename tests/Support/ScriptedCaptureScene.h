#pragma once

// A captured scene whose readiness a test sets, recording the full-resolution switches it was asked for
// ("on", "off").

#include <string>
#include <vector>

#include "Capture/CaptureScene.h"

namespace TestSupport
{
class ScriptedCaptureScene final : public ICaptureScene
{
public:
    bool IsReadyForVideoFrame() const override { return ready; }
    void SetCaptureFullResolution(bool on) override { switches.push_back(on ? "on" : "off"); }

    bool ready = true;
    std::vector<std::string> switches;
};
} // namespace TestSupport
