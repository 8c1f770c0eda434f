#pragma once

// The presenter's desk in a headset: a half ring in front of the presenter with a row of buttons, the handles of
// the teleprompter and the studio camera, and the slides around it. Two modes: recorder (1) and viewer (0).
// Core owns the one podium; the frame update calls Update, the frame drawing calls Draw while a headset is in
// use and the podium is visible; the hand flip menu and the voice commands show and hide it, the narrator and
// multiplayer tools and the presentation player set its mode, and the tools' object mover hands in the poses of
// the two hand controllers every frame.
//
// This face is what the layers below the studio reach (they see the visible flag, the mode and the hand poses);
// the desk itself (its models, buttons, handles, layout and actions) stands above the scene objects and the
// studio it drives, so the application installs it (PodiumDesk, Studio/PodiumDesk.h). Without a desk (no
// graphics, or a test that installs none) the podium keeps its flag, mode and poses and shows nothing.
// Frame thread only.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class Model;
}

// What the installed desk does for the podium's calls.
class TS_API IPodiumDesk
{
public:
    virtual ~IPodiumDesk() = default;
    virtual void Update(float dt) = 0;
    virtual void Draw(QV::Model* model) = 0;
    virtual void Hide() = 0;
    // The podium's mode has just been set to `mode` (any value).
    virtual void ModeChanged(int mode) = 0;
};

class TS_API Podium
{
public:
    static constexpr int k_viewerMode = 0;
    static constexpr int k_recorderMode = 1;

    Podium() = default;
    // Deletes the desk first (it stores the podium's offset).
    ~Podium();
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    // Takes the desk over (null: none). The desk starts in the podium's mode without a switch: a new podium
    // leaves the previews and the panels' kinds as they are until its mode is set.
    void SetDesk(std::unique_ptr<IPodiumDesk> desk);
    IPodiumDesk* GetDesk() const { return m_desk.get(); }

    // The per-frame step; dt in seconds.
    void Update(float dt);
    // Draws the half ring and the buttons through the frame's model renderer.
    void Draw(QV::Model* model);
    // Hides everything the podium shows; the visible flag is kept.
    void Hide();

    // Whether the podium is wanted; Update shows or hides it accordingly. Hidden at first.
    bool GetIsVisible() const { return m_visible; }
    void SetIsVisible(bool visible) { m_visible = visible; }

    // 1 recorder (the first mode), 0 viewer; other values are only kept.
    int GetMode() const { return m_mode; }
    void SetMode(int mode);

    // The room pose of the controller that the first object mover serves, and of the other one (kept only).
    void SetHandPosition(const glm::vec3& position) { m_handPosition = position; }
    void SetHandTransform(const glm::mat4& transform) { m_handTransform = transform; }
    void SetOtherHandPosition(const glm::vec3& position) { m_otherHandPosition = position; }
    void SetOtherHandTransform(const glm::mat4& transform) { m_otherHandTransform = transform; }
    glm::vec3 GetHandPosition() const { return m_handPosition; }
    glm::mat4 GetHandTransform() const { return m_handTransform; }
    glm::vec3 GetOtherHandPosition() const { return m_otherHandPosition; }
    glm::mat4 GetOtherHandTransform() const { return m_otherHandTransform; }

private:
    std::unique_ptr<IPodiumDesk> m_desk;
    glm::vec3 m_handPosition{0.0f};
    glm::mat4 m_handTransform{1.0f};
    glm::vec3 m_otherHandPosition{0.0f};
    glm::mat4 m_otherHandTransform{1.0f};
    int32_t m_mode = k_recorderMode;
    bool m_visible = false;
};
