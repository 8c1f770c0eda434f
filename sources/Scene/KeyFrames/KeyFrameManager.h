#pragma once

// The key-frame time line. It owns two tracks (0: the camera path of the introduction; 1: the user's world-state
// key frames, kept in the project's store), the current time in milliseconds, the playback and capture flags and
// the rotation handle, a point the user grabs whose position and axis become the world state's spin point and
// direction. Each frame Update advances the time while a sequence plays (looping past its end), applies the
// playing track, keeps the volumes' time points in step with the time, and draws the key frames and the handle.
// Frame thread only.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Scene/Projects/SceneObjectFactory.h).

#include <functional>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <glm/glm.hpp>

#include "Scene/KeyFrames/CameraValueTrack.h"
#include "Scene/KeyFrames/ITrack.h"
#include "Scene/KeyFrames/WorldStateTrack.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Scene/Projects/SceneServices.h"
#include "TsApi.h"

class InteractivePoint;
class VoxelProject;
namespace QV
{
class Texture;
}

namespace Constants
{
TS_API extern const glm::vec3 start_look_at_direction;    // (0, 1, 0)
TS_API extern const glm::vec3 start_monitor_mode_position; // (0, -1.5, 1.5)
}

class TS_API KeyFrameManager
{
public:
    static constexpr int32_t k_cameraTrack = 0;
    static constexpr int32_t k_worldStateTrack = 1;
    static constexpr int32_t k_minimumTotalTime = 10000;
    // The capture preview: a picture of what a movie would see, framed by a coloured border.
    static constexpr int k_previewWidth = 640;
    static constexpr int k_previewHeight = 360;
    static constexpr int k_previewBorder = 12;

    explicit KeyFrameManager(SceneServices* core);
    virtual ~KeyFrameManager();
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    // Once per frame: nothing unless key frames are active.
    void Update(float seconds);

    // The shared world-state track takes a copy of the store; the camera path never gets one.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    // Track 0 or 1; null for any other index.
    std::shared_ptr<ITrack> GetKeyFrameTrack(int index) const;
    std::shared_ptr<CameraValueTrack> GetCameraTrack() const { return m_cameraTrack; }
    std::shared_ptr<WorldStateTrack> GetWorldStateTrack() const { return m_worldStateTrack; }

    // Milliseconds.
    int32_t GetTime() const { return m_time; }
    int32_t GetLastTime() const { return m_lastTime; }
    int32_t GetTotalTime() const { return m_totalTime; }
    // The largest of 0, the end of the world-state track and, while the introduction plays, of the camera path.
    int32_t GetEndTime() const;
    // A negative time changes nothing; with `apply` the playing track is applied at the new time.
    void SetTime(int32_t time, bool apply);
    // (time, duration) of the track's key frame under the current time, (-1, -1) when none.
    std::pair<int32_t, int32_t> GetKeyFrameTime(int index) const;
    void DeleteCurrentKeyFrame(int index);
    // Every user key frame gone, the region of interest back to the whole volume, the time at 0.
    void DeleteAllKeyFrames();
    // To the next (previous) key frame's time, wrapping to the first (last).
    void JumpTimeToKeyFrame(int index, bool forward);
    // Moves the key frame under the current time with the time, and every later key frame by as much.
    void SetTimeAndMoveKeyFrame(int index, int32_t newTime);
    // Removes the user key frames.
    virtual void ResetUserKeyFrames();
    // While key frames are active, the world-state key frame under the current time (if any) takes the live
    // world state, keeping its camera: a change made during editing is recorded into the key frame it shows.
    void RefreshWorldStateKeyFrame();

    bool GetPlayIntroSequence() const { return m_playIntroSequence; }
    void SetPlayIntroSequence(bool play);
    bool GetPlayKeyFrameSequence() const { return m_playKeyFrameSequence; }
    void SetPlayKeyFrameSequence(bool play);
    bool GetAreKeyFramesActive() const { return m_areKeyFramesActive; }
    virtual void SetAreKeyFramesActive(bool active) { m_areKeyFramesActive = active; }
    // A movie capture runs.
    bool GetIsCapturing() const { return m_isCapturing; }
    void SetIsCapturing(bool capturing) { m_isCapturing = capturing; }
    // A capture preview runs.
    bool GetIsCapturingPreview() const { return m_isCapturingPreview; }
    void SetIsCapturingPreview(bool previewing) { m_isCapturingPreview = previewing; }
    // A video capture was requested: the capture manager starts it on its next off-screen pass.
    bool GetShouldStartCapture() const { return m_shouldStartCapture; }
    void SetShouldStartCapture(bool start) { m_shouldStartCapture = start; }
    // The next world-state key frame takes the camera of the key frame before it.
    bool GetUsePrevCamera() const { return m_usePrevCamera; }
    void SetUsePrevCamera(bool use) { m_usePrevCamera = use; }

    // The key-frame menus of both hands must refresh; the time line's length is recomputed.
    void SetAreMenusDirty(bool first, bool second);
    void SetAreMenusDirty(bool dirty) { SetAreMenusDirty(dirty, dirty); }
    std::pair<bool, bool> GetAreMenusDirtyPair() const { return m_menusDirty; }
    bool GetAreMenusDirty() const { return m_menusDirty.first || m_menusDirty.second; }

    void SetShowRotationHandle(bool show);
    bool GetShowRotationHandle() const { return m_showRotationHandle; }
    const std::shared_ptr<InteractivePoint>& GetRotationHandle() const { return m_rotationHandle; }
    // The handle's axis in the bound project's coordinates; (0, 0, 0) without a bound project.
    glm::vec3 GetRotationDirection() const;

    // Column 3 the position, column 1 up, minus column 2 the direction.
    glm::mat4 GetLastAddedCameraTransform() const { return m_lastAddedCameraTransform; }
    void SetLastAddedCameraTransform(const glm::mat4& transform) { m_lastAddedCameraTransform = transform; }
    // The last capture preview's picture, null until one was taken.
    std::shared_ptr<QV::Texture> GetPreviewTexture() const;
    void SetPreviewTexture(std::shared_ptr<QV::Texture> texture);
    // Frame thread, with a GL context: the capture manager's last picture becomes the preview texture (sRGB),
    // framed by the border, and the preview is ready. Nothing happens without an RGB picture.
    void UploadPreviewTexture();

    // Raises a project's rendering quality for a capture (the render mode's "Quality" to its least, foveation
    // remembered), and puts back what was saved.
    virtual void SaveStrideAndFoveation(VoxelProject* project);
    void RecoverStrideAndFoveation(VoxelProject* project);

    // Stops the intro and puts the world transform and the camera back to the device's default view: the start
    // pose on the desktop and the spatial display; in a headset the room is turned to face the camera and set
    // below the bound project. Only the intro stops while the multiplayer client is connected.
    virtual void ResetCameraTransformation();
    // Records the key-frame animation as a video in the user's Videos folder (under the bound project's name),
    // sized by "videoCaptureMode" and "videoCaptureResolution"; the capture manager starts it on its next pass.
    void RecordMP4();

private:
    ITrack* PlayingTrack() const;
    void RecomputeTotalTime();
    // The volumes' time points for the current time.
    void LoadVolumeFrame();
    void UpdateRotationHandle();
    // Installs a one-shot receiver for the preview's picture, unless a movie holds the capture manager.
    void RequestPreviewFrame();

    SceneServices* m_core;
    std::optional<ProjectIO::DBAccessor> m_db;
    std::shared_ptr<CameraValueTrack> m_cameraTrack;
    std::shared_ptr<WorldStateTrack> m_worldStateTrack;
    bool m_playIntroSequence = false;
    bool m_playKeyFrameSequence = false;
    bool m_shouldStartCapture = false;
    bool m_isCapturing = false;
    bool m_isCapturingPreview = false;
    bool m_previewReady = false;
    bool m_usePrevCamera = false;
    bool m_areKeyFramesActive = false;
    int32_t m_time = 0;
    int32_t m_lastTime = 0;
    int32_t m_totalTime = k_minimumTotalTime;
    float m_msFraction = 0.0f;
    glm::mat4 m_lastAddedCameraTransform{1.0f};
    std::array<float, 2> m_savedQuality{-1.0f, -1.0f};
    std::array<bool, 2> m_savedFoveated{false, false};
    std::pair<bool, bool> m_menusDirty{false, false};
    std::shared_ptr<InteractivePoint> m_rotationHandle;
    std::shared_ptr<QV::Texture> m_handleLabel;
    glm::ivec2 m_handleLabelSize{0};
    std::shared_ptr<QV::Texture> m_previewTexture;
    // Lets a preview upload queued on the task pool find out that the manager is gone.
    std::shared_ptr<KeyFrameManager*> m_self;
    bool m_handleWasHeld = false;
    bool m_showRotationHandle = false;
};
