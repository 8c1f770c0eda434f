#pragma once

// A narration player's host over a world state and a multiplayer client the test owns: it keeps what the player
// shows and asks for (messages, viewer placements, audio calls, the save prompt's two actions) and holds the
// thumbnail requests until the test delivers a picture.

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Media/Narration/NarrationHost.h"

namespace TestSupport
{

class RecordingNarrationHost final : public NarrationHost
{
public:
    RecordingNarrationHost(StateSync::WorldState* world, MultiplayerClient* client) : m_world(world), m_client(client) {}

    StateSync::WorldState* GetWorldState() override { return m_world; }
    MultiplayerClient* GetClient() override { return m_client; }
    void StartMicrophone(const std::string& path) override { calls.push_back("StartMicrophone " + path); }
    void StopMicrophone() override { calls.push_back("StopMicrophone"); }
    void StartConversionRecorder(const std::string& path, int format) override
    {
        calls.push_back("StartConversionRecorder " + path + " " + std::to_string(format));
        converting = true;
    }
    void EncodeConversionFrame(const int16_t* samples, int byteCount) override
    {
        encodedFrames.push_back({samples[0], byteCount});
    }
    void StopConversionRecorder() override
    {
        calls.push_back("StopConversionRecorder");
        converting = false;
    }
    bool GetConversionRecorderIsRecording() const override { return converting; }
    bool OpenAudio(const std::string& path) override
    {
        calls.push_back("OpenAudio " + path);
        audioOpen = true;
        return true;
    }
    void CloseAudio() override
    {
        calls.push_back("CloseAudio");
        audioOpen = false;
    }
    bool GetAudioIsOpen() const override { return audioOpen; }
    void SeekAudio(double seconds) override { audioSeeks.push_back(seconds); }
    void RequestThumbnail(bool seek, glm::ivec2 size, std::function<void(Raster)> delivered) override
    {
        thumbnailRequests.push_back({seek, size});
        pendingThumbnails.push_back(std::move(delivered));
    }
    // Hands `picture` to every request made since the last delivery.
    void DeliverThumbnails(const Raster& picture)
    {
        std::vector<std::function<void(Raster)>> pending;
        pending.swap(pendingThumbnails);
        for (auto& deliver : pending)
            deliver(picture);
    }
    void PlaceViewer(const glm::vec3& position, const glm::vec3& look) override { placements.push_back({position, look}); }
    void PlaceStudioCamera(const glm::vec3& position, bool enabled) override
    {
        studioCamera.push_back({position, enabled});
    }
    void SwitchTool(bool primary, const std::string& name) override
    {
        calls.push_back(std::string("SwitchTool ") + (primary ? "primary " : "secondary ") + name);
    }
    void ShowSupplementalImage(const std::string& path) override { calls.push_back("ShowSupplementalImage " + path); }
    bool GetBoundProjectName(std::string& name) const override
    {
        name = boundProject;
        return hasBoundProject;
    }
    bool GetAttachedProjectName(std::string& name) const override
    {
        name = attachedProject;
        return hasAttachedProject;
    }
    bool GetMeshesAwaitPlacement() const override { return meshesAwaitPlacement; }
    bool GetIsProjectLoading(const std::string& name) const override { return loadingProject == name; }
    void ShowMessage(const std::string& text, int durationMs) override
    {
        messages.push_back(text + " " + std::to_string(durationMs));
    }
    void ShowLargeMessage(const std::string& text, int durationMs) override
    {
        messages.push_back(text + " " + std::to_string(durationMs));
    }
    std::pair<float, std::vector<uint16_t>> GetAudioMagnitudes(const std::string& path, int window) override
    {
        calls.push_back("GetAudioMagnitudes " + path + " " + std::to_string(window));
        return magnitudes;
    }
    bool CombineAudio(const std::string& first, const std::string& second, const std::string& output, float w1,
                      float w2) override
    {
        calls.push_back("CombineAudio " + first + " " + second + " " + output + " " + std::to_string(w1) + " " +
                        std::to_string(w2));
        return true;
    }
    // A cut writes "cut <start> <end>" as the output file when `trimWorks`.
    bool TrimAudio(const std::string& path, float start, float end, const std::string& output) override
    {
        calls.push_back("TrimAudio " + path);
        if (!trimWorks)
            return false;
        std::ofstream(output, std::ios::binary) << "cut " << start << " " << end;
        return true;
    }
    bool GetSubtitlesEnabled() const override { return subtitlesEnabled; }
    void ShowSubtitle(const std::string& text, int durationMs) override
    {
        subtitles.push_back(text + " " + std::to_string(durationMs));
    }
    bool GetMessageRanOut() const override { return messageRanOut; }
    bool GetIsCapturing() const override { return capturing; }
    NarrationLibrary* GetNarrationLibrary() override { return library; }
    void UploadSavedNarration(const boost::filesystem::path& file) override { uploads.push_back(file); }
    void StartVideoCapture(const boost::filesystem::path& path, glm::ivec2 size, int sampleRate) override
    {
        calls.push_back("StartVideoCapture " + path.string() + " " + std::to_string(size.x) + "x" +
                        std::to_string(size.y) + " " + std::to_string(sampleRate));
    }
    void EndVideoCapture() override { calls.push_back("EndVideoCapture"); }
    void ResetVirtualDisplay() override { calls.push_back("ResetVirtualDisplay"); }
    void ReloadSettingsMenu() override { calls.push_back("ReloadSettingsMenu"); }
    bool ShowSavePrompt(const std::string& message, const std::string& title, std::function<void()> cancel,
                        std::function<void()> save) override
    {
        prompts.push_back(title + "|" + message);
        cancelAction = std::move(cancel);
        saveAction = std::move(save);
        return true;
    }

    std::vector<std::string> calls;
    // The files handed to the cloud upload, in order.
    std::vector<boost::filesystem::path> uploads;
    // The library the player files its recordings in (none: it writes them itself).
    NarrationLibrary* library = nullptr;
    std::vector<std::string> messages;
    std::vector<std::string> prompts;
    std::vector<std::pair<bool, glm::ivec2>> thumbnailRequests;
    std::vector<std::function<void(Raster)>> pendingThumbnails;
    std::vector<std::pair<glm::vec3, glm::vec3>> placements;
    std::vector<double> audioSeeks;
    std::function<void()> cancelAction;
    std::function<void()> saveAction;
    std::vector<std::pair<glm::vec3, bool>> studioCamera;
    // The projects the host reports as bound and attached.
    bool hasBoundProject = false;
    std::string boundProject;
    bool hasAttachedProject = false;
    std::string attachedProject;
    // What a conversion waits for: meshes standing unplaced, the library project of this name still loading.
    bool meshesAwaitPlacement = false;
    std::string loadingProject;
    // Subtitles shown ("<text> <ms>"), whether they are on, and what the display says of the last message.
    std::vector<std::string> subtitles;
    bool subtitlesEnabled = false;
    bool messageRanOut = false;
    bool capturing = false;
    // What the audio conversions answer.
    std::pair<float, std::vector<uint16_t>> magnitudes;
    bool trimWorks = true;
    bool audioOpen = false;
    bool converting = false;
    // The first sample and the byte count of every voice frame handed to the conversion encoder.
    std::vector<std::pair<int16_t, int>> encodedFrames;

private:
    StateSync::WorldState* m_world;
    MultiplayerClient* m_client;
};

} // namespace TestSupport
