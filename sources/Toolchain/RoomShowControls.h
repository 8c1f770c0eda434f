#pragma once

// What the multiplayer tool asks of the room's show: the slides of the supplemental library's active list as
// the supplemental file manager shows them one at a time, the launch of a card's project, and the confetti. The
// application installs it into the tool services (ToolServices::SetRoomShowControls) once the presentations are
// up; without it the tool's slide buttons and confetti do nothing. Frame thread only.

#include <cstdint>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Render/VR/QVVR.h"

class IRoomShowControls
{
public:
    virtual ~IRoomShowControls() = default;

    // The shown slide's index into GetActiveFiles, from 0 to the number of files: the number of files means
    // that no slide is shown.
    virtual int32_t GetSlideIndex() const = 0;
    virtual std::vector<boost::filesystem::path> GetActiveFiles() const = 0;
    // Whether the file is a card: a saved view of a project.
    virtual bool IsCard(const boost::filesystem::path& path) const = 0;
    // The next and the previous slide on the current preview.
    virtual void ShowNextSlide() = 0;
    virtual void ShowPreviousSlide() = 0;
    // Opens the project the card was saved from.
    virtual void LaunchCard(const boost::filesystem::path& path) = 0;

    // One burst of confetti from the viewer.
    virtual void ShootConfetti() = 0;
    // Confetti stream from the emitter's controller while one is set; an empty handle stops it.
    virtual void SetConfettiEmitter(const QV::VR::IControllerPtr& controller) = 0;
    virtual QV::VR::IControllerPtr GetConfettiEmitter() const = 0;
};
