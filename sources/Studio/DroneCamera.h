#pragma once

// The studio camera: a movable virtual camera in the room that films the scene from its position towards its
// focus point. Switched on, it installs its own capture receiver in the capture manager, so the scene is rendered
// from its view every frame; the last captured picture is shown on the mirror panel (image panel kind 2) that
// floats behind it. In a headset the main camera, which draws the desktop window, is put at the studio camera,
// and the presenter's head is drawn where the presenter stands, so the camera films it.
//
// Core owns the one camera. The frame update calls Update after the podium and passes every new window size to
// SetCaptureSize. Room coordinates, +Z up. Frame thread only (the picture upload uses the GL context).

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLUtils.h"
#include "TsApi.h"

class StudioServices;
class CaptureReciever;
class ImagePanel;
namespace QV
{
class SceneNode;
}

class TS_API DroneCamera
{
public:
    // The picture size used when the window reports a zero width or height.
    static constexpr int k_fallbackWidth = 870;
    static constexpr int k_fallbackHeight = 546;
    // The viewer's head closer than this to the camera hides the camera and its mirror.
    static constexpr float k_nearDistance = 0.4f;

    // Stands at the stored "lastDronePosition", looks at (0, 0, 2), off; adds its mirror panel to the core's
    // image panels when there are any, and loads its model ("models/DroneCamera/CameraModel.bdae") with graphics.
    explicit DroneCamera(StudioServices* core);
    // Stores the position as "lastDronePosition" and saves the configuration.
    ~DroneCamera();
    DroneCamera(const DroneCamera&) = delete;
    DroneCamera& operator=(const DroneCamera&) = delete;

    void Update();

    // On: makes a new receiver of the capture size's window size and hands it to the capture manager (refused
    // while a movie capture runs). Off: clears the capture manager's receiver unless a movie capture runs.
    void SetDroneEnabled(bool on);
    // Switches the camera on at the next Update, which then does nothing else.
    void SetShouldEnableDrone() { m_enableRequested = true; }
    bool GetIsDroneEnabled() const { return m_enabled; }

    // Moves the camera; what rides beside it (the teleprompter) keeps its distance and its side relative to
    // the view direction.
    void SetDronePosition(const glm::vec3& position);
    // Where `point`, beside a camera moved from `from` to `to` looking at `focus`, goes: the offset turns with
    // the camera's horizontal heading and keeps its length. A vertical view leaves the offset unturned.
    static glm::vec3 CarriedAlong(const glm::vec3& from, const glm::vec3& to, const glm::vec3& focus,
                                  const glm::vec3& point);
    // What rides beside the camera (the teleprompter installs its place here); empty: nothing.
    struct Carried
    {
        std::function<glm::vec3()> get;
        std::function<void(const glm::vec3&)> set;
    };
    void SetCarried(std::optional<Carried> carried) { m_carried = std::move(carried); }
    glm::vec3 GetDronePosition() const { return m_position; }
    // Overwritten by the next Update (except in mode 1 without a project).
    void SetFocusPoint(const glm::vec3& point) { m_focus = point; }
    glm::vec3 GetFocusPoint() const { return m_focus; }
    // 1: the current project's origin; anything else: the viewer's eye. Sets the focus point at once.
    void SetFocusMode(int mode);
    int GetFocusMode() const { return m_focusMode; }

    // Columns right, up, forward (towards the focus point) and the position.
    glm::mat4 GetTransform() const;
    // The look-at frame from `position` towards `focus` (right = +Z x forward).
    static glm::mat4 LookFrame(const glm::vec3& position, const glm::vec3& focus);

    void SetCaptureSize(const QV::ScreenBufferSizes& size);
    QV::ScreenBufferSizes GetCaptureSize() const { return m_captureSize; }
    // Empty until the camera is first switched on; kept afterwards.
    std::shared_ptr<CaptureReciever> GetCaptureReceiver() const { return m_receiver; }
    // The mirror panel (null without image panels).
    std::shared_ptr<ImagePanel> GetMirrorPanel() const;

    // Whether the camera model is shown this frame (on, and the viewer not near).
    bool GetIsModelVisible() const { return m_modelVisible; }
    // The camera's model, placed with the look-at frame and visible as above; null without graphics or without
    // the model file. The frame drawing draws it in a headset's eyes.
    QV::SceneNode* GetNode() const { return m_model.get(); }
    bool GetIsViewerNear() const { return m_viewerNear; }
    // Set in frames of an enabled camera in which the presenter's avatar model has loaded: the frame's drawing
    // then draws that model at the presenter's head in the camera's pictures, instead of the built-in head that
    // Update queues otherwise.
    bool GetShouldDrawAvatarMesh() const { return m_drawAvatarMesh; }
    float GetAvatarMouthOpen() const { return m_mouthOpen; }

    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }

private:
    bool MovieCaptureRuns() const;
    int NarrationState() const;
    bool ClientConnected() const;
    bool HeadsetInUse() const;
    void UploadPicture(const std::shared_ptr<ImagePanel>& panel);

    StudioServices* m_core;
    glm::vec3 m_position{0.0f};
    glm::vec3 m_focus{0.0f, 0.0f, 2.0f};
    glm::vec3 m_recordedFocus{0.0f, 0.0f, 2.0f};
    glm::vec3 m_recordedPosition{0.0f};
    int m_focusMode = 0;
    bool m_enabled = false;
    float m_mouthOpen = 0.0f;
    bool m_captureSizeChanged = false;
    bool m_viewerNear = false;
    bool m_enableRequested = false;
    bool m_drawAvatarMesh = false;
    bool m_modelVisible = false;
    std::pair<bool, bool> m_menusDirty{true, true};
    QV::ScreenBufferSizes m_captureSize;
    std::shared_ptr<CaptureReciever> m_receiver;
    QV::FBO m_picture;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
    bool m_pictureAlpha = false;
    std::optional<Carried> m_carried;
    std::unique_ptr<QV::SceneNode> m_model;
};
