#pragma once

// NarrationHost: what the narration player reaches beyond its own layer. The player records into and plays from
// the world state and the multiplayer client (both below it); the microphone, the audio track's player, the
// current project's strokes, the view, the capture of thumbnails, the head-up display and the save prompt belong
// to the scene and the application above it, so it asks for them here. The application installs the host over
// its Core (App/CoreNarrationHost.h); the base class is the host of a player without a scene: no world,
// no client, no sound, nothing shown.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Media/Narration/NarrationFile.h"
#include "TsApi.h"

class NarrationLibrary;

class MultiplayerClient;
namespace StateSync
{
class WorldState;
}

class TS_API NarrationHost
{
public:
    virtual ~NarrationHost() = default;

    virtual StateSync::WorldState* GetWorldState() { return nullptr; }
    virtual MultiplayerClient* GetClient() { return nullptr; }
    virtual int32_t GetBuildNumber() const { return 0; }
    // The user's narration library, which files what is saved and finds narrations in its folders; without one
    // the player stores and reads "narration/<name>.tsn" under ProgramData itself and lists nothing.
    virtual NarrationLibrary* GetNarrationLibrary() { return nullptr; }

    // The microphone recorder writes `pathWithoutExtension` + ".wav" until StopMicrophone.
    virtual void StartMicrophone(const std::string& /*pathWithoutExtension*/) {}
    virtual void StopMicrophone() {}

    // The player's own encoder for the narrator's voice of an old narration (format 1: ".wav", else ".mp3").
    virtual void StartConversionRecorder(const std::string& /*pathWithoutExtension*/, int /*format*/) {}
    virtual void EncodeConversionFrame(const int16_t* /*samples*/, int /*byteCount*/) {}
    virtual void StopConversionRecorder() {}
    virtual bool GetConversionRecorderIsRecording() const { return false; }

    // The audio track's player (a file decoded on a thread of its own, released in step with Update).
    virtual bool OpenAudio(const std::string& /*path*/) { return false; }
    virtual void CloseAudio() {}
    virtual bool GetAudioIsOpen() const { return false; }
    virtual bool GetAudioIsPlaying() const { return false; }
    virtual void PlayAudio() {}
    virtual void PauseAudio() {}
    virtual void SeekAudio(double /*seconds*/) {}
    virtual void SetAudioSpeed(float /*speed*/) {}
    virtual void UpdateAudio(double /*dt*/) {}
    virtual void ResetAudioSource() {}
    // The open file's sample rate (0 when none is open) and the playing volume.
    virtual int GetAudioSampleRate() const { return 0; }
    virtual void SetAudioVolume(double /*volume*/) {}

    // The audio conversions (files by absolute path): the loudness of each window of `window` samples and the
    // seconds it covers; `first` mixed with `second` (weights w1, w2) into `output`; `path` cut to
    // [start, end] seconds into `output`. False when no file was written.
    virtual std::pair<float, std::vector<uint16_t>> GetAudioMagnitudes(const std::string& /*path*/, int /*window*/)
    {
        return {0.0f, {}};
    }
    virtual bool CombineAudio(const std::string& /*first*/, const std::string& /*second*/,
                              const std::string& /*output*/, float /*w1*/, float /*w2*/)
    {
        return false;
    }
    virtual bool TrimAudio(const std::string& /*path*/, float /*start*/, float /*end*/, const std::string& /*output*/)
    {
        return false;
    }

    // The current project's own strokes (empty without a project).
    virtual NarrationFile::Strokes GetLocalStrokes() { return {}; }
    // The strokes each hand's drawing tool is drawing now, those not empty.
    virtual NarrationFile::Strokes GetStrokesBeingDrawn() { return {}; }
    virtual void SetLocalStrokes(const NarrationFile::Strokes& /*strokes*/) {}
    // After a drawing-points record: the project takes the other users' strokes from the world state.
    virtual void MergeRemoteStrokes() {}
    // After a seek: the volume renderer drops the masked volume it built from the state before.
    virtual void ResetMaskedVolume() {}

    // Reports, through the client in its recording mode, the scene as it is when a recording starts (what no
    // record of the recording would otherwise carry): room, avatar, projects, viewer and head.
    // Called before the client starts the recording, which clears the shared state: the host keeps what its
    // report of the scene reads from that state.
    virtual void PrepareInitialState() {}
    virtual void ShareInitialState(MultiplayerClient& /*client*/) {}
    // The projects' managers write to their stores again once a recording ends.
    virtual void ReinjectProjectStores() {}
    // A narration just saved at `file` (absolute) goes to the user's cloud storage where the account allows it.
    virtual void UploadSavedNarration(const boost::filesystem::path& /*file*/) {}
    // A video of what plays starts: written to `pathWithoutExtension` + ".mp4", `size` pixels, the sound at
    // `sampleRate`; it runs until the narration ends it. The key-frame sequence stops playing for it.
    virtual void StartVideoCapture(const boost::filesystem::path& /*pathWithoutExtension*/, glm::ivec2 /*size*/,
                                   int /*sampleRate*/)
    {
    }
    // The video of what plays ends with the frames it has, and the supplemental image it showed goes.
    virtual void EndVideoCapture() {}
    // The main in-room screen returns to its place before the viewer (after a viewer placement, after a stop).
    virtual void ResetVirtualDisplay() {}
    // The settings menu, when it is the menu shown, reads its values again.
    virtual void ReloadSettingsMenu() {}

    // One picture of the next frame, `size` pixels without alpha, handed to `delivered` on the frame thread;
    // `seekThumbnail` tells the capture which kind it takes (a seek thumbnail or the preview).
    virtual void RequestThumbnail(bool /*seekThumbnail*/, glm::ivec2 /*size*/, std::function<void(Raster)> /*delivered*/) {}

    // Places the viewer (the room's camera) at `position` looking along `look`.
    virtual void PlaceViewer(const glm::vec3& /*position*/, const glm::vec3& /*look*/) {}
    virtual glm::vec3 GetCameraDirection() const { return glm::vec3(0.0f, 1.0f, 0.0f); }
    // Restoring a saved state: the studio camera stands at `position` and is on exactly when `enabled`; a hand
    // (true: the primary one) switches to the named tool; the supplemental files show the image at `path`.
    virtual void PlaceStudioCamera(const glm::vec3& /*position*/, bool /*enabled*/) {}
    virtual void SwitchTool(bool /*primary*/, const std::string& /*name*/) {}
    virtual void ShowSupplementalImage(const std::string& /*path*/) {}
    // The names of the bound and the attached project; false when there is no such project.
    virtual bool GetBoundProjectName(std::string& /*name*/) const { return false; }
    // The script the teleprompter shows, when it is shown and its library has scripts; else empty.
    virtual std::string GetShownScriptName() const { return std::string(); }
    virtual bool GetAttachedProjectName(std::string& /*name*/) const { return false; }
    // A conversion waits while either of these holds, so its thumbnails and snapshots show the projects as the
    // narration placed them: meshes of the bound or attached project still stand at an unplaced (identity) bound
    // project; the library's project of that name is a project file that is not yet bound with its root block
    // loaded.
    virtual bool GetMeshesAwaitPlacement() const { return false; }
    virtual bool GetIsProjectLoading(const std::string& /*name*/) const { return false; }
    // The core closes its projects (a presentation's next narration opens others).
    virtual void CloseProjects() {}
    // Whether a video capture runs (the narration is then stepped by the capture).
    virtual bool GetIsCapturing() const { return false; }

    virtual void ShowMessage(const std::string& /*text*/, int /*durationMs*/) {}
    // Subtitles show when the configuration's "enableSubtitles" is on: a subtitle is word-wrapped and shown for
    // `durationMs` below the view; it shows again once the head-up display's last message has run out.
    virtual bool GetSubtitlesEnabled() const { return false; }
    virtual void ShowSubtitle(const std::string& /*text*/, int /*durationMs*/) {}
    virtual bool GetMessageRanOut() const { return true; }
    virtual void ShowLargeMessage(const std::string& /*text*/, int /*durationMs*/) {}
    virtual void ShowAvatarMirror(int /*durationMs*/) {}
    virtual void DrawFade(float /*opacity*/) {}
    // The menus close (a narration starts) and follow the narration's menu state.
    virtual void CloseMenus() {}
    virtual void UpdateNarrationMenuState(uint16_t /*state*/) {}
    virtual void UpdatePlaybackSpeedLabel() {}
    // The save question after a recording; false when no prompt could be shown (the caller then decides).
    virtual bool ShowSavePrompt(const std::string& /*message*/, const std::string& /*title*/,
                                std::function<void()> /*cancel*/, std::function<void()> /*save*/)
    {
        return false;
    }
};
