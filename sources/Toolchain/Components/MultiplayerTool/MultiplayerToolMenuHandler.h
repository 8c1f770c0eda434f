#pragma once

// The multiplayer tool's page ("MultiplayerToolMenu.xml"), one per hand: a row for every other user in the room
// (colour, name, volume slider and value, mute marker, teacher marker, teleport button; rows 165 pt apart, from
// "MultiplayerUserItemTemplate.xml"), the buttons that make this user the teacher, clear the teacher and leave
// the room, the mirror-mode and passthrough check boxes, which always show the room's shared state, the five
// avatar emotion faces and the user's own microphone.
//
// The teacher is the user slot in the high byte of the shared NarrationMenuState (0: none); its low byte holds
// the teacher's menu type, which the other users' menus follow. A change on one hand's page marks the other
// hand's page for a rebuild through the client's pair of menus-dirty flags (first: the primary hand's page).
// The rows are rebuilt when the occupied slots, the client's state or the teacher change, and when this hand's
// flag is set. Leaving the room is deferred to the task manager's next completion pass, so that the page is
// not torn down inside the action that asked for it.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Toolchain/ToolMenuHandler.h"

class MultiplayerClient;
class ToolServices;
namespace StateSync
{
class WorldState;
}

class TS_API MultiplayerToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float k_rowPitch = 165.0f;
    // The avatar emotions in the order of their shared codes.
    static constexpr std::array<const char*, 5> k_emotions = {"neutral", "happy", "sad", "angry", "party"};

    explicit MultiplayerToolMenuHandler(Tool* owner);
    ~MultiplayerToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;

    QV::GUIElement* GetRoot() const { return m_root; }
    // Turns the world about z and moves it so that the viewer's tracked point lands on that user's head.
    void TeleportTo(int32_t slot);

private:
    ToolServices* GetCore() const;
    MultiplayerClient* Client() const;
    StateSync::WorldState* World() const;
    bool IsPrimaryHand() const;
    int64_t EventMask() const { return IsPrimaryHand() ? 8 : 16; }
    void MarkOtherHand() const;
    uint8_t TeacherSlot() const;
    void RebuildUserRows();
    void RemoveUserRows();
    void RefreshEmotionFaces();
    void RefreshMuteIcon();
    void ShowWorldSwitches();
    void SetButtonEnabled(const char* name, bool enabled);
    void SetElementColour(QV::GUIElement* element, const char* variable) const;
    void Leave();

    std::unique_ptr<QV::GUIElement> m_rowTemplate;
    QV::GUIElement* m_root = nullptr;
    uint8_t m_lastClientState = 255;
    uint32_t m_lastClientSlots = 0;
    uint8_t m_lastTeacherSlot = 0;
    // Gone with the handler, so that a leave queued before does not reach it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
