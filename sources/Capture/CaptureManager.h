#pragma once

// The one place through which rendered frames and sound reach whatever captures them: a video being written,
// a one-shot picture, the studio camera's live view. The application owns one; it holds at most one receiver.
//
// Every frame: the application's update calls Update (ticks the receiver, steps the key-frame time or the
// narration to the receiver's capture clock during a video, drops a finished receiver, announces a finished
// video); the frame drawing calls DoOffScreenRender before the eyes are drawn (renders for an off-screen
// receiver in the mode "videoCaptureMode" asks for) and OnScreenRenderDone after the device presented (grabs
// the screen for an on-screen receiver). Sound arrives through PushAudioBuffer. Everything runs on the frame
// thread.
//
// Update, DoOffScreenRender, OnScreenRenderDone and StartVideo reach the renders and the scene: the application
// installs them as the manager's frame steps (without them these calls do nothing), and the manager keeps what
// it owns, so that the scene's features can request captures without seeing the application.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "Capture/AudioCaptureSink.h"
#include "Capture/CaptureReciever.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

class ICaptureScene;
class tsApplication;

// The per-frame work of a capture, made by the application for the manager it drives.
class TS_API ICaptureFrameSteps
{
public:
    virtual ~ICaptureFrameSteps() = default;
    virtual void DoOffScreenRender(tsApplication* app) = 0;
    virtual void OnScreenRenderDone(tsApplication* app) = 0;
    virtual void StartVideo(const boost::filesystem::path& pathWithoutExtension, glm::tvec2<int> size,
                            int sampleRate) = 0;
    virtual void Update(float dt) = 0;
    // True while a thumbnail's picture is settling.
    virtual bool IsThumbnailPictureSettling() const = 0;
};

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

    // Starts a video of what plays (a narration or a presentation): a video receiver writing
    // `pathWithoutExtension` + ".mp4" at `size` with the sound at `sampleRate`, without an end of its own (the
    // player ends it), started on the next pass; the key-frame sequence stops and the progress bar cannot cancel.
    void StartVideo(const boost::filesystem::path& pathWithoutExtension, glm::tvec2<int> size, int sampleRate);

    // The application's frame steps; the manager owns them.
    void SetFrameSteps(std::unique_ptr<ICaptureFrameSteps> steps) { m_steps = std::move(steps); }
    bool HasFrameSteps() const { return m_steps != nullptr; }

    void DoOffScreenRender(tsApplication* app);
    void OnScreenRenderDone(tsApplication* app);
    // Forwards to the active receiver; dropped without one. The audio scene and the audio file player push
    // every block they release here.
    void PushAudioBuffer(uint8_t* data, size_t byteCount) override;
    void Update(float dt);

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
    // True while a thumbnail's picture is settling.
    bool IsThumbnailPictureSettling() const { return m_steps && m_steps->IsThumbnailPictureSettling(); }
    bool GetIsSeekThumbnailCapture() const { return m_isSeekThumbnailCapture; }
    void SetIsSeekThumbnailCapture(bool seekThumbnail) { m_isSeekThumbnailCapture = seekThumbnail; }
    // For the front end's menu refresh; the manager itself never reads them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }

    // Where a saved video goes next, with its file's path: the application installs the upload to the user's
    // cloud storage. Without one a video stays in the Videos folder only.
    void SetVideoUpload(std::function<void(const std::string&)> upload) { m_videoUpload = std::move(upload); }

    // Prompts shown when a video capture ends, with the next update of the shared task pool; a prompt still
    // waiting when its manager goes (with its application) is dropped.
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
    // Last, so that the steps go before the state they drive.
    std::unique_ptr<ICaptureFrameSteps> m_steps;
};
