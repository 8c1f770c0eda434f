#pragma once

// What the supplemental file manager reaches outside its own layer: the peers it reads (the library, the room's
// client and its shared state, the narration player, the presentation player, the capture cards, whether a
// learning module runs) and what it does to the room above it (pictures and videos on the room's screens, the
// prompt, the slide pictures of the presenter's previews). The application installs its own kind
// (Studio/SupplementalHostOfCore.h); an accessor answers null for what is not there.

#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "Volumes/Raster.h"
#include "Media/Presentations/PresentationFile.h"
#include "TsApi.h"

class CardManager;
class MultiplayerClient;
class NarrationPlayer;
class PresentationManager;
class SupplementalLibrary;
namespace StateSync
{
class WorldState;
}

class TS_API SupplementalHost
{
public:
    virtual ~SupplementalHost() = default;

    virtual SupplementalLibrary* GetLibrary() const = 0;
    virtual MultiplayerClient* GetClient() const = 0;
    virtual StateSync::WorldState* GetWorldState() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() const = 0;
    virtual PresentationManager* GetPresentationManager() const = 0;
    // The presentation playing (or being converted); one without files when none is open. Copies share their
    // files.
    virtual PresentationFile GetCurrentPresentation() const = 0;
    virtual CardManager* GetCardManager() const = 0;
    virtual bool IsLearningModuleRunning() const = 0;

    // The room's screens show `picture` (row 0 at the bottom) and keep it for the slide display.
    virtual void DisplayRaster(const Raster& picture) = 0;
    // The screens back to their text lines.
    virtual void TurnScreensOff() = 0;
    // The room's video player: opens and starts a local file, or closes what plays.
    virtual bool PlayVideo(const boost::filesystem::path& path) = 0;
    virtual void CloseVideo() = 0;
    // The three-button prompt; a button shows only with an action.
    virtual void ShowPrompt(const std::string& message, const std::string& title, const std::string& first,
                            const std::function<void()>& firstAction, const std::string& second,
                            const std::string& third, const std::function<void()>& thirdAction) = 0;
    // The presenter's slide previews rebuild their pictures at their next update.
    virtual void RefreshSlidePreviews() = 0;
};
