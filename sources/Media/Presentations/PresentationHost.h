#pragma once

// PresentationHost: what the presentation manager reaches beyond its own layer. The manager plays through the
// narration player and the learning-module state (both beside it); the presentation library, the head-up
// display, the menus and podium, the supplemental display, the virtual display, the video capture, the status
// report of a class and the results upload belong to the libraries and the application above it, so it asks
// for them here. The application installs the host over its Core (App/CorePresentationHost.h); the
// base class is the host of a manager without a scene: the library is the folder "presentation" under
// ProgramData, nothing is shown and nothing is uploaded.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class IExerciseServices;
struct PresentationFile;

class TS_API PresentationHost
{
public:
    virtual ~PresentationHost() = default;

    virtual int32_t GetBuildNumber() const { return 0; }

    // [Library]
    // The path (under ProgramData) of the library's presentation with that file name ("<title>.tsp"); empty when
    // the library holds none.
    virtual boost::filesystem::path GetPresentationPath(const std::string& fileName) const;
    // The library's presentation file names, with their extension.
    virtual std::vector<std::string> GetPresentationFileNames() const;
    // Replaces the stored presentation at `path` (under ProgramData) with `presentation`; false, with the old
    // file kept, when it cannot be written.
    virtual bool StorePresentation(const PresentationFile& presentation, const boost::filesystem::path& path);
    // The narration library's narration names (without extension).
    virtual std::vector<std::string> GetNarrationNames() const { return {}; }
    // Whether the project library knows a project of that hash.
    virtual bool IsProjectKnown(const std::string& /*hash*/) const { return true; }

    // [Display]
    virtual void ShowMessage(const std::string& /*text*/, int32_t /*durationMs*/) {}
    virtual void ShowLargeMessage(const std::string& /*text*/, int32_t /*durationMs*/) {}
    // The prompt at the end of a presentation: `message` under `title`, one button "Ok" that only closes it.
    virtual void ShowEndPrompt(const std::string& /*message*/, const std::string& /*title*/) {}
    // The podium switches to its viewer mode and the core's preview view is rebuilt next time it shows.
    virtual void ShowViewerPodium() {}
    virtual void ReloadViewerPodium() {}
    virtual void ReloadSeekableUIElements() {}
    // The podium's time shows the player's time (the menu stack's sentinel) and its seek bar follows.
    virtual void ShowCurrentPresentationTime() {}
    // The slide show ends; the supplemental display shows nothing.
    virtual void EndSlideShow() {}
    virtual void ClearSupplementalDisplay() {}
    // The main virtual display returns to its place.
    virtual void ResetVirtualDisplay() {}

    // [Video capture]
    virtual bool GetIsCapturing() const { return false; }
    // The running video ends (its receiver's end time becomes 0).
    virtual void EndCapture() {}
    // The next video is captured into `pathWithoutExtension` + ".mp4" (absolute), `size` pixels, the sound at
    // `sampleRate`: the key-frame sequence stops, the capture receiver is installed and the capture is asked
    // to start.
    virtual void StartVideoCapture(const boost::filesystem::path& /*pathWithoutExtension*/, int /*width*/,
                                   int /*height*/, int /*sampleRate*/)
    {
    }
    // The names of the bound and the attached project; false when there is no such project.
    virtual bool GetBoundProjectName(std::string& /*name*/) const { return false; }
    virtual bool GetAttachedProjectName(std::string& /*name*/) const { return false; }

    // [Class reporting]
    // Whether the presentation status is reported to a class's dashboard.
    virtual bool GetReportsStatus() const { return false; }
    virtual int32_t GetLastPresentationStatus() const { return 0; }
    virtual void SetLastPresentationStatus(int32_t /*status*/) {}

    // [Results]
    // What an exercise that never ran is initialised with before its results are read (null: not initialised).
    virtual IExerciseServices* GetExerciseServices() { return nullptr; }
    // The local date and time of the results file name ("%04u-%02u-%02u_%02u-%02u-%02u").
    virtual std::string GetDateTime() const;
    // The results file at `path` (absolute) goes to the class's cloud storage under its file name.
    virtual void UploadResults(const boost::filesystem::path& /*path*/, const std::string& /*fileName*/) {}

    // [Batch conversion]
    // Whether a project is open; CloseProjects closes them and returns the menus to the root (frame thread).
    virtual bool HasOpenProject() const { return false; }
    virtual void CloseProjects() {}

    // [Subtitles]
    // Writes the narrators' voice of a presentation whose voice travels inside its recordings as one WAV file
    // at `path` (absolute); false when nothing was written. Runs on a worker thread.
    virtual bool WritePresentationVoice(const PresentationFile& /*presentation*/, const boost::filesystem::path& /*path*/)
    {
        return false;
    }
    // Transcribes the speech of the audio file at `audio` into the segment file at `transcription` (both
    // absolute); false when no transcription was written. Runs on a worker thread.
    virtual bool Transcribe(const boost::filesystem::path& /*audio*/, const boost::filesystem::path& /*transcription*/)
    {
        return false;
    }
};
