#pragma once

// The key-frame timeline and movie capture. Of the tracks only the camera path's key frames are kept (start-up
// fills it from the room's camera nodes); nothing plays them yet and a recorded movie is as long as the (empty)
// timeline. What works already: the camera reset to the start pose and the recording of the timeline through the
// capture manager. Tests steer the two capture flags through the
// setters below.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <cstdint>
#include <memory>
#include <optional>

#include <glm/glm.hpp>

#include "KeyFrames/CameraKeyFrameTrack.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class Core;
class VoxelProject;

namespace Constants
{
TS_API extern const glm::vec3 start_look_at_direction;    // (0, 1, 0)
TS_API extern const glm::vec3 start_monitor_mode_position; // (0, -1.5, 1.5)
}

class TS_API KeyFrameManager
{
public:
    virtual ~KeyFrameManager() = default;
    explicit KeyFrameManager(Core* core) : m_core(core) {}
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    // Advances the timeline and the capture.
    void Update(float) {}
    // A movie capture runs.
    bool GetIsCapturing() const { return m_isCapturing; }
    // A capture preview runs.
    bool GetIsCapturingPreview() const { return m_isCapturingPreview; }
    // A video capture was requested: the capture manager starts it on its next off-screen pass.
    bool GetShouldStartCapture() const { return m_shouldStartCapture; }
    void SetShouldStartCapture(bool start) { m_shouldStartCapture = start; }
    bool GetPlayIntroSequence() const { return m_playIntroSequence; }
    void SetPlayIntroSequence(bool play) { m_playIntroSequence = play; }
    bool GetPlayKeyFrameSequence() const { return false; }
    // Milliseconds: the timeline's current time and the time of its last key frame.
    int32_t GetTime() const { return m_time; }
    int32_t GetEndTime() const { return 0; }
    void SetTime(int32_t time, bool) { m_time = time; }
    void SetAreMenusDirty(bool dirty) { m_areMenusDirty = dirty; }
    virtual void SetAreKeyFramesActive(bool active)
    {
        m_areKeyFramesActive = active;
    }
    // Remembers the project's quality settings for a capture.
    virtual void SaveStrideAndFoveation(VoxelProject*) {}
    // Puts back what SaveStrideAndFoveation remembered.
    void RecoverStrideAndFoveation(VoxelProject*) {}
    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    // Column 3 the position, column 1 up, minus column 2 the direction.
    glm::mat4 GetLastAddedCameraTransform() const { return glm::mat4(1.0f); }
    // Stops the intro and puts the world transform and the camera back to the device's default view: the start
    // pose on the desktop and the spatial display; in a headset the room is turned to face the camera and set
    // below the bound project. Only the intro stops while the multiplayer client is connected.
    virtual void ResetCameraTransformation();
    // Removes the user key frames.
    virtual void ResetUserKeyFrames() {}
    // Records the key-frame animation as a video in the user's Videos folder (under the bound project's name),
    // sized by "videoCaptureMode" and "videoCaptureResolution"; the capture manager starts it on its next pass.
    void RecordMP4();
    int32_t GetLastTime() const { return m_lastTime; }
    // Track 0 is the camera path; the world-state track (1) is not kept yet: null for it and any other index.
    std::shared_ptr<CameraKeyFrameTrack> GetKeyFrameTrack(int index) const
    {
        return index == 0 ? m_cameraTrack : nullptr;
    }

    void SetIsCapturing(bool capturing) { m_isCapturing = capturing; }
    void SetIsCapturingPreview(bool previewing) { m_isCapturingPreview = previewing; }
    Core* GetCore() const { return m_core; }
    bool GetAreMenusDirty() const { return m_areMenusDirty; }
    bool GetAreKeyFramesActive() const { return m_areKeyFramesActive; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    Core* m_core;
    bool m_isCapturing = false;
    bool m_isCapturingPreview = false;
    bool m_shouldStartCapture = false;
    bool m_playIntroSequence = false;
    bool m_areMenusDirty = false;
    bool m_areKeyFramesActive = false;
    int32_t m_time = 0;
    int32_t m_lastTime = 0;
    std::optional<ProjectIO::DBAccessor> m_db;
    std::shared_ptr<CameraKeyFrameTrack> m_cameraTrack = std::make_shared<CameraKeyFrameTrack>();
};
