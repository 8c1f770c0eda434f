#pragma once

// Exhibit mode's attract loop. After 15 seconds without input it starts: the project's intro sequence plays
// and, every 38 seconds, the next library project tagged for the exhibit opens (the configuration text
// "exhibitModeKeywords", comma-separated, searched in the entries' notes). Any input stops it. It also resets
// the camera whenever the headset is put on.
//
// Input means: with a headset or the spatial display, the head moving more than 0.005 from where it was last
// seen (0.05 while the loop runs); on the desktop, the camera controller having input (a movement key held or a
// look velocity). The application calls Update every frame while exhibit mode is on, with the frame's time step:
// that is the only clock the loop reads. Frame thread only.

#include <memory>

#include <glm/glm.hpp>

#include "TsApi.h"

class InterfaceServices;
class IMenuToolchain;

class TS_API ScreenSaver
{
public:
    static constexpr float k_idleSeconds = 15.0f;
    static constexpr float k_projectSeconds = 38.0f;

    // `core` may be null: nothing is reached then and the desktop counts as idle.
    explicit ScreenSaver(InterfaceServices* core);
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    // Switching it on also gives each hand with a controller the exhibit's tools (the tool chain's default
    // tools: the cut plane, then the transform tool) and hides the in-VR screen's views 2, 4, 3 and 5; off only
    // clears the flag.
    void SetIsExhibitMode(bool exhibitMode);
    bool GetIsExhibitMode() const { return m_exhibitMode; }
    bool GetIsScreenSaverOn() const { return m_on; }
    void SetToolchain(std::shared_ptr<IMenuToolchain> toolchain) { m_toolchain = std::move(toolchain); }
    void Update(float dt);
    // Opens the library project after the open one (in library order, wrapping) whose notes hold a keyword and
    // whose path is a project; one pass over the entries at most.
    void OpenNextExhibitProject();

    // The distance from the head position last seen to the device's current one.
    float GetHeadMovement() const;

private:
    bool HasMoved() const;
    glm::vec3 CurrentHeadPosition() const;

    InterfaceServices* m_core;
    // Lives as long as the saver: the completion OpenNextExhibitProject queues on the process-wide pool holds a
    // weak copy and reaches the core only while the saver (and so the core that owns it) is still there.
    std::shared_ptr<ScreenSaver*> m_self = std::make_shared<ScreenSaver*>(this);
    glm::vec3 m_lastHeadPosition{0.0f};
    float m_idleTimeOn = 0.0f;
    float m_idleTimeOff = 0.0f;
    std::shared_ptr<IMenuToolchain> m_toolchain;
    bool m_on = false;
    bool m_exhibitMode = false;
    bool m_headsetWorn = false;
};
