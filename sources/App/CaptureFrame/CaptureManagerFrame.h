#pragma once

// A capture's per-frame work, which reaches the renders of the application and the scene's players: the Core
// owns one beside its capture manager and drives it on that manager's state. Every frame the application's
// update calls Update (ticks the receiver, steps the key-frame time or the narration to the receiver's capture
// clock during a video, drops a finished receiver, announces a finished video); the frame drawing calls
// DoOffScreenRender before the eyes are drawn (renders for an off-screen receiver in the mode
// "videoCaptureMode" asks for) and OnScreenRenderDone after the device presented (grabs the screen for an
// on-screen receiver). The narration and presentation hosts start their videos with StartVideo.

#include <cstdint>
#include <memory>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "TsApi.h"

class CaptureManager;
class Core;
class ProjectPicture;
class tsApplication;

class TS_API CaptureManagerFrame
{
public:
    // `core` and `manager` outlive the steps.
    CaptureManagerFrame(Core& core, CaptureManager& manager);
    ~CaptureManagerFrame();
    CaptureManagerFrame(const CaptureManagerFrame&) = delete;
    CaptureManagerFrame& operator=(const CaptureManagerFrame&) = delete;

    CaptureManager& GetManager() const { return m_manager; }

    // `app` renders and grabs the frames; without it (null) the steps do nothing.
    void DoOffScreenRender(tsApplication* app);
    void OnScreenRenderDone(tsApplication* app);
    // Starts a video of what plays (a narration or a presentation): a video receiver writing
    // `pathWithoutExtension` + ".mp4" at `size` with the sound at `sampleRate`, without an end of its own (the
    // player ends it), started on the next pass; the key-frame sequence stops and the progress bar cannot cancel.
    void StartVideo(const boost::filesystem::path& pathWithoutExtension, glm::tvec2<int> size, int sampleRate);
    void Update(float dt);
    // True while a thumbnail's picture is settling.
    bool IsThumbnailPictureSettling() const;

private:
    // The settling picture, dropped once another capture replaced the one it was started for.
    ProjectPicture* SettlingPicture() const;
    void DropPicture() const;

    Core& m_core;
    CaptureManager& m_manager;
    // The settling picture of a waiting thumbnail, and the capture it is for.
    mutable std::unique_ptr<ProjectPicture> m_thumbnailPicture;
    uint64_t m_pictureGeneration = 0;
    // What the queued end-of-video prompt checks before it reaches the Core: the pool outlives every Core of
    // the process, and a completion left behind by a Core that is gone would reach a freed one.
    std::shared_ptr<CaptureManagerFrame*> m_self = std::make_shared<CaptureManagerFrame*>(this);
};
