#pragma once

// The room's show as the multiplayer tool sees it: a list of slides (a path ending in ".tsc" is a card), the
// slide shown, and the confetti emitter. Every call that changes something is written into `calls`, one line
// each ("ShowNextSlide", "LaunchCard <path>", "ShootConfetti", "SetConfettiEmitter set|clear"); the slide
// buttons move the index as the presentations do, up to the "no slide" index.

#include <string>
#include <vector>

#include "Toolchain/RoomShowControls.h"

namespace TestSupport
{
class RecordingRoomShow final : public IRoomShowControls
{
public:
    int32_t GetSlideIndex() const override { return index; }
    std::vector<boost::filesystem::path> GetActiveFiles() const override { return files; }
    bool IsCard(const boost::filesystem::path& path) const override { return path.extension() == ".tsc"; }
    void ShowNextSlide() override
    {
        calls.push_back("ShowNextSlide");
        if (size_t(index) < files.size())
            ++index;
    }
    void ShowPreviousSlide() override
    {
        calls.push_back("ShowPreviousSlide");
        if (index > 0)
            --index;
    }
    void LaunchCard(const boost::filesystem::path& path) override { calls.push_back("LaunchCard " + path.string()); }
    void ShootConfetti() override { calls.push_back("ShootConfetti"); }
    void SetConfettiEmitter(const QV::VR::IControllerPtr& controller) override
    {
        emitter = controller;
        calls.push_back(controller ? "SetConfettiEmitter set" : "SetConfettiEmitter clear");
    }
    QV::VR::IControllerPtr GetConfettiEmitter() const override { return emitter; }

    std::vector<boost::filesystem::path> files;
    int32_t index = 0;
    QV::VR::IControllerPtr emitter;
    std::vector<std::string> calls;
};
} // namespace TestSupport
