#pragma once

// The narration player's host over a Core: the core's world state, multiplayer client, microphone recorder,
// head-up display, menus, capture manager, camera and current project, and an audio player of its own for the
// narration's audio track and an encoder of its own for the voice of an old narration being converted. Any of the core's objects may be missing (a Core without graphics); the calls that
// need one then do nothing.

#include <memory>

#include "Media/Narration/NarrationHost.h"
#include "TsApi.h"

class AudioPlayer;
class AudioRecorder;
class BaseProject;
class Toolchain;
class Core;
class VoxelProject;
namespace QV
{
class Camera;
class VRWorldTransform;
}

class TS_API CoreNarrationHost final : public NarrationHost
{
public:
    explicit CoreNarrationHost(Core* core);
    ~CoreNarrationHost() override;

    StateSync::WorldState* GetWorldState() override;
    MultiplayerClient* GetClient() override;
    int32_t GetBuildNumber() const override;
    NarrationLibrary* GetNarrationLibrary() override;
    void StartMicrophone(const std::string& pathWithoutExtension) override;
    void StopMicrophone() override;
    void StartConversionRecorder(const std::string& pathWithoutExtension, int format) override;
    void EncodeConversionFrame(const int16_t* samples, int byteCount) override;
    void StopConversionRecorder() override;
    bool GetConversionRecorderIsRecording() const override;
    bool OpenAudio(const std::string& path) override;
    void CloseAudio() override;
    bool GetAudioIsOpen() const override;
    bool GetAudioIsPlaying() const override;
    void PlayAudio() override;
    void PauseAudio() override;
    void SeekAudio(double seconds) override;
    void SetAudioSpeed(float speed) override;
    void UpdateAudio(double dt) override;
    void ResetAudioSource() override;
    NarrationFile::Strokes GetLocalStrokes() override;
    // The strokes the drawing tools of the hands are drawing (the active tool of each hand, when it is the
    // drawing tool), from the tool chain the application installs; none without one.
    NarrationFile::Strokes GetStrokesBeingDrawn() override;
    void SetToolchain(std::weak_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
    void SetLocalStrokes(const NarrationFile::Strokes& strokes) override;
    void ResetMaskedVolume() override;
    void MergeRemoteStrokes() override;
    void PrepareInitialState() override;
    void ShareInitialState(MultiplayerClient& client) override;
    // The bound and the attached volume project's counting-point, lineage, measuring, decorator, drawing and
    // label managers load their project's store again: what was changed while recording lives in the narration
    // only (the managers store nothing while the client records), and they write to the store again.
    void ReinjectProjectStores() override;
    void UploadSavedNarration(const boost::filesystem::path& file) override;
    void StartVideoCapture(const boost::filesystem::path& pathWithoutExtension, glm::ivec2 size,
                           int sampleRate) override;
    void EndVideoCapture() override;
    void ResetVirtualDisplay() override;
    void ReloadSettingsMenu() override;
    void RequestThumbnail(bool seekThumbnail, glm::ivec2 size, std::function<void(Raster)> delivered) override;
    void PlaceViewer(const glm::vec3& position, const glm::vec3& look) override;
    // In a headset the room turns about the vertical so that the tracked head's forward runs along `look`, and
    // shifts so that the tracked head lands on `position`; the camera follows the second tracked point.
    static void PlaceViewerInHeadset(QV::VRWorldTransform& world, QV::Camera& camera, const glm::vec3& position,
                                     const glm::vec3& look);
    glm::vec3 GetCameraDirection() const override;
    void PlaceStudioCamera(const glm::vec3& position, bool enabled) override;
    int GetAudioSampleRate() const override;
    void SetAudioVolume(double volume) override;
    std::pair<float, std::vector<uint16_t>> GetAudioMagnitudes(const std::string& path, int window) override;
    bool CombineAudio(const std::string& first, const std::string& second, const std::string& output, float w1,
                      float w2) override;
    bool TrimAudio(const std::string& path, float start, float end, const std::string& output) override;
    void CloseProjects() override;
    bool GetSubtitlesEnabled() const override;
    // Word-wrapped to 2,000 pixels, below the view: lower on the desktop than in a headset.
    void ShowSubtitle(const std::string& text, int durationMs) override;
    bool GetMessageRanOut() const override;
    void SwitchTool(bool primary, const std::string& name) override;
    void ShowSupplementalImage(const std::string& path) override;
    bool GetBoundProjectName(std::string& name) const override;
    std::string GetShownScriptName() const override;
    bool GetAttachedProjectName(std::string& name) const override;
    bool GetMeshesAwaitPlacement() const override;
    bool GetIsProjectLoading(const std::string& name) const override;
    bool GetIsCapturing() const override;
    void ShowMessage(const std::string& text, int durationMs) override;
    void ShowLargeMessage(const std::string& text, int durationMs) override;
    void ShowAvatarMirror(int durationMs) override;
    void DrawFade(float opacity) override;
    void CloseMenus() override;
    void UpdateNarrationMenuState(uint16_t state) override;
    void UpdatePlaybackSpeedLabel() override;
    bool ShowSavePrompt(const std::string& message, const std::string& title, std::function<void()> cancel,
                        std::function<void()> save) override;

    // The audio track's player (for the capture of a narration's sound and for tests).
    AudioPlayer* GetAudioPlayer() const { return m_audio.get(); }

private:
    void ShareBoundProject(MultiplayerClient& client, BaseProject& project);
    void ShareAttachedProject(MultiplayerClient& client, VoxelProject& project);

    Core* m_core;
    // The scatter plot's data source shown when the recording began (the shared state is cleared before the
    // report reads it).
    int32_t m_scatterPlotSource = 0;
    std::unique_ptr<AudioPlayer> m_audio;
    std::unique_ptr<AudioRecorder> m_conversionRecorder;
    std::weak_ptr<Toolchain> m_toolchain;
};
