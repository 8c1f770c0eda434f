#pragma once

// The one place through which rendered frames and sound reach whatever captures them: a video being written,
// a one-shot picture, the studio camera's live view. Core owns one; it holds at most one receiver.
//
// Every frame: the application's update calls Update (ticks the receiver, steps the key-frame time or the
// narration to the receiver's capture clock during a video, drops a finished receiver, announces a finished
// video); the frame drawing calls DoOffScreenRender before the eyes are drawn (renders for an off-screen
// receiver in the mode "videoCaptureMode" asks for) and OnScreenRenderDone after the device presented (grabs
// the screen for an on-screen receiver). Sound arrives through PushAudioBuffer. Everything runs on the frame
// thread.
//
// Update, DoOffScreenRender and OnScreenRenderDone reach the renders and the scene; they are built with the
// application (CaptureManagerFrame.cpp), the rest here, so that the scene's features can request captures.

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

class Core;
class ICaptureScene;
class ProjectPicture;
class tsApplication;

class TS_API CaptureManager : public IAudioCaptureSink
{
public:
    explicit CaptureManager(Core* core) : m_core(core) {}
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    // Replaces the active receiver (empty clears it); the manager's hold on the previous one is released.
    void SetReciever(std::shared_ptr<CaptureReciever> receiver)
    {
        m_receiver = std::move(receiver);
        m_hasReceiver.store(m_receiver != nullptr);
        m_thumbnailPicture.reset();
        m_thumbnailWaitsForPicture = false;
    }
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

    void DoOffScreenRender(tsApplication* app);
    void OnScreenRenderDone(tsApplication* app);
    // Forwards to the active receiver; dropped without one. The audio scene and the audio file player push
    // every block they release here.
    void PushAudioBuffer(uint8_t* data, size_t byteCount) override;
    void Update(float dt);

    // The last frame handed to a receiver (empty before the first); copies share the voxels.
    Raster GetLastRaster() const { return m_lastRaster; }
    bool GetIsThumbnailCapture() const { return m_isThumbnailCapture; }
    void SetIsThumbnailCapture(bool thumbnail) { m_isThumbnailCapture = thumbnail; }
    // The thumbnail capture waits for the current voxel project's picture to settle (framed and streamed as
    // `tessaly-host render` takes it) and is then taken of that picture at the receiver's size. Without an
    // application (or a voxel project with a volume) the next frame is captured as usual.
    void SetThumbnailWaitsForPicture(bool wait) { m_thumbnailWaitsForPicture = wait; }
    bool GetThumbnailWaitsForPicture() const { return m_thumbnailWaitsForPicture; }
    // True while a thumbnail's picture is settling.
    bool IsThumbnailPictureSettling() const { return m_thumbnailPicture != nullptr; }
    bool GetIsSeekThumbnailCapture() const { return m_isSeekThumbnailCapture; }
    void SetIsSeekThumbnailCapture(bool seekThumbnail) { m_isSeekThumbnailCapture = seekThumbnail; }
    // For the front end's menu refresh; the manager itself never reads them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }

    // Where a saved video goes next, with its file's path: Core installs the upload to the user's cloud storage.
    // Without one a video stays in the Videos folder only.
    void SetVideoUpload(std::function<void(const std::string&)> upload) { m_videoUpload = std::move(upload); }

    // Prompts shown when a video capture ends, with the next update of the shared task pool; a prompt still
    // waiting when its manager goes (with its Core) is dropped.
    static constexpr const char* k_exportComplete = "Video export complete";
    static constexpr const char* k_exportFailed = "Video export failed";

private:
    // A finished video goes to the user's cloud storage (and the class's) where the user is signed in.
    void UploadCapture();
    // The end of a video capture: finishes the file; true when it was saved.
    bool FinishVideo();

    std::shared_ptr<CaptureReciever> m_receiver;
    std::atomic<bool> m_hasReceiver{false};
    Core* m_core;
    ICaptureScene* m_scene = nullptr;
    Raster m_lastRaster;
    bool m_isThumbnailCapture = false;
    bool m_thumbnailWaitsForPicture = false;
    // The settling picture of a waiting thumbnail (made with the application; shared so that this header needs
    // no complete type).
    std::shared_ptr<ProjectPicture> m_thumbnailPicture;
    bool m_isSeekThumbnailCapture = false;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::function<void(const std::string&)> m_videoUpload;
    // What the queued end-of-video prompt checks before it reaches the Core: the pool outlives every Core of
    // the process, and a completion left behind by a Core that is gone would reach a freed one.
    std::shared_ptr<CaptureManager*> m_self = std::make_shared<CaptureManager*>(this);
};
