#pragma once

// The one place through which rendered frames and sound reach whatever captures them: a video being written,
// a one-shot picture, the studio camera's live view. The application owns one; it holds at most one receiver.
//
// The manager keeps the capture's state: the receiver, the thumbnail's flags, the last frame, the video's
// upload. Sound arrives through PushAudioBuffer. The per-frame work that reaches the renders and the scene (the
// update that ticks the receiver and ends a finished video, the off-screen render before the eyes, the screen
// grab after the device presented, a played video's start) is the application's: it drives it on this state,
// so that the scene's features can request captures without seeing the application. Everything runs on the
// frame thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Capture/AudioCaptureSink.h"
#include "Capture/CaptureReciever.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class ICaptureScene;

class TS_API CaptureManager : public IAudioCaptureSink
{
public:
    CaptureManager() = default;
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    // Replaces the active receiver (empty clears it); the manager's hold on the previous one is released.
    void SetReciever(std::shared_ptr<CaptureReciever> receiver)
    {
        m_receiver = std::move(receiver);
        m_hasReceiver.store(m_receiver != nullptr);
        ++m_receiverGeneration;
        m_thumbnailWaitsForPicture = false;
    }
    // Puts `receiver` back as the active one (empty clears it) without counting it as a new capture: the
    // studio camera's view taking over again after a capture ends.
    void ResumeReceiver(std::shared_ptr<CaptureReciever> receiver)
    {
        m_receiver = std::move(receiver);
        m_hasReceiver.store(m_receiver != nullptr);
    }
    // Counts SetReciever calls: work started for one capture is dropped once another replaces it.
    uint64_t GetReceiverGeneration() const { return m_receiverGeneration; }
    std::shared_ptr<CaptureReciever> GetCaptureReceiver() const { return m_receiver; }
    // The scene the receivers capture, as the manager hands it to them: the application installs its own (null
    // until it does; `scene` outlives the manager).
    void SetScene(ICaptureScene* scene) { m_scene = scene; }
    ICaptureScene* GetScene() const { return m_scene; }
    // Whether a receiver is installed; the one question other threads may ask.
    bool HasCaptureReceiver() const { return m_hasReceiver.load(); }

    // Forwards to the active receiver; dropped without one. The audio scene and the audio file player push
    // every block they release here.
    void PushAudioBuffer(uint8_t* data, size_t byteCount) override;

    // The last frame handed to a receiver (empty before the first); copies share the voxels.
    Raster GetLastRaster() const { return m_lastRaster; }
    // Hands `frame` to `receiver` and keeps it as the last frame.
    void PushFrame(const std::shared_ptr<CaptureReciever>& receiver, const Raster& frame)
    {
        receiver->PushFrame(frame);
        m_lastRaster = frame;
    }
    bool GetIsThumbnailCapture() const { return m_isThumbnailCapture; }
    void SetIsThumbnailCapture(bool thumbnail) { m_isThumbnailCapture = thumbnail; }
    // The thumbnail capture waits for the current voxel project's picture to settle (framed and streamed as
    // `tessaly-host render` takes it) and is then taken of that picture at the receiver's size. Without an
    // application (or a voxel project with a volume) the next frame is captured as usual.
    void SetThumbnailWaitsForPicture(bool wait) { m_thumbnailWaitsForPicture = wait; }
    bool GetThumbnailWaitsForPicture() const { return m_thumbnailWaitsForPicture; }
    bool GetIsSeekThumbnailCapture() const { return m_isSeekThumbnailCapture; }
    void SetIsSeekThumbnailCapture(bool seekThumbnail) { m_isSeekThumbnailCapture = seekThumbnail; }
    // For the front end's menu refresh; the manager itself never reads them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }

    // Where a saved video goes next, with its file's path: the application installs the upload to the user's
    // cloud storage. Without one a video stays in the Videos folder only.
    void SetVideoUpload(std::function<void(const std::string&)> upload) { m_videoUpload = std::move(upload); }

    // Prompts shown when a video capture ends, with the next update of the shared task pool; a prompt still
    // waiting when the application's frame steps that queued it go (with their Core) is dropped.
    static constexpr const char* k_exportComplete = "Video export complete";
    static constexpr const char* k_exportFailed = "Video export failed";

    // A finished video goes to the user's cloud storage (and the class's) where the user is signed in.
    void UploadCapture();
    // The end of a video capture: finishes the file; true when it was saved.
    bool FinishVideo();

private:
    std::shared_ptr<CaptureReciever> m_receiver;
    std::atomic<bool> m_hasReceiver{false};
    ICaptureScene* m_scene = nullptr;
    Raster m_lastRaster;
    bool m_isThumbnailCapture = false;
    bool m_thumbnailWaitsForPicture = false;
    uint64_t m_receiverGeneration = 0;
    bool m_isSeekThumbnailCapture = false;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::function<void(const std::string&)> m_videoUpload;
};
