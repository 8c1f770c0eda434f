#pragma once

// What the tools (the toolchain, its components and the hand tools of every tool target) take from the engine's
// hub, beyond what the in-room interface and the audio take: the record of what this user draws for the room, the
// confirmation prompt, the flip menu and the wristwatch on the hands, the picture arc, the studio camera and
// teleprompter as the drone director reaches them, and whether the attached project is bound to the current one.
// Core is one, and the tools hold it as this set. An accessor returns its member unchanged, null for what is not
// created (graphics off, or a test that installs only what it needs). What the application installs for the
// layers below stays keyed on the hub's handle (AsCore).

#include "Audio/AudioServices.h"
#include "TsApi.h"

class ConfirmationPrompt;
class FlipMenu;
class IExerciseRecorderControls;
class IRoomShowControls;
class ImageArc;
class IStudioCameraControls;
class UserGeometrySync;
class Wristwatch;

class TS_API ToolServices : public AudioServices
{
public:
    UserGeometrySync* GetUserGeometrySync() const { return m_userGeometrySync; }
    ConfirmationPrompt* GetConfirmationPrompt() const { return m_confirmationPrompt; }
    FlipMenu* GetFlipMenu() const { return m_flipMenu; }
    Wristwatch* GetWristwatch() const { return m_wristwatch; }
    ImageArc* GetImageArc() const { return m_imageArc; }
    IStudioCameraControls* GetStudioControls() const { return m_studioControls; }
    // True when the current project is the bound one and an attached project is bound to it.
    bool HasBoundProject() const;
    // The room's slides and confetti, and the exercise recorder, as the layers that own them install them (not
    // owned; null until installed).
    IRoomShowControls* GetRoomShowControls() const { return m_roomShow; }
    void SetRoomShowControls(IRoomShowControls* show) { m_roomShow = show; }
    IExerciseRecorderControls* GetExerciseRecorder() const { return m_exerciseRecorder; }
    void SetExerciseRecorder(IExerciseRecorderControls* recorder) { m_exerciseRecorder = recorder; }

protected:
    ToolServices(Core* hub, bool graphics, bool torchMode) : AudioServices(hub, graphics, torchMode) {}
    ~ToolServices() = default;

    UserGeometrySync* m_userGeometrySync = nullptr;
    ConfirmationPrompt* m_confirmationPrompt = nullptr;
    FlipMenu* m_flipMenu = nullptr;
    Wristwatch* m_wristwatch = nullptr;
    ImageArc* m_imageArc = nullptr;
    IStudioCameraControls* m_studioControls = nullptr;
    IRoomShowControls* m_roomShow = nullptr;
    IExerciseRecorderControls* m_exerciseRecorder = nullptr;
};
