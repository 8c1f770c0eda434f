#pragma once

// What the scene (the projects, the room, the ray caster, the key frames, the crosshair and a voxel project's
// block selector) takes from the engine's hub, beyond what the managers below it take: the two open projects,
// the key frames, the room, the menus' hooks, the capture manager, the volume library, the input and event
// managers, the menu state machine, the cards, the supplemental files and the material factory. Core is one.
// An accessor returns its member unchanged, null for what is not created (graphics off, or a test that installs
// only what it needs).

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "TsApi.h"

class BaseProject;
class CaptureManager;
class CardManager;
class InputManager;
class ISceneMenus;
class KeyFrameManager;
class MenuStateMachine;
class RoomManager;
class SupplementalFileManager;
class VolumeLibrary;
class VoxelProject;
namespace QV
{
class EventManager;
class IMaterialFactory;
}

class TS_API SceneServices : public ManagerServices
{
public:
    QV::EventManager* GetEventManager() const { return m_eventManager; }
    InputManager* GetInputManager() const { return m_inputManager; }
    MenuStateMachine* GetMenuStateMachine() const { return m_menuStateMachine; }
    QV::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
    RoomManager* GetRoom() const { return m_room; }
    VolumeLibrary* GetVolumeLibrary() const { return m_volumeLibrary; }
    SupplementalFileManager* GetSupplementalFileManager() const { return m_supplementalFileManager; }
    CardManager* GetCardManager() const { return m_cardManager; }
    KeyFrameManager* GetKeyFrameManager() const { return m_keyFrameManager; }
    CaptureManager* GetCaptureManager() const { return m_captureManager; }
    // What the projects ask of the menus and the tablet.
    ISceneMenus* GetSceneMenus() const { return m_sceneMenus; }
    bool HasGraphics() const { return m_graphics; }

    // Projects. The bound project is the main one; the attached one is shown beside it.
    BaseProject* GetProject() const { return m_project; }
    VoxelProject* GetAttachedProject() const { return m_attachedProject; }
    VoxelProject* GetCurrentProject() const;
    bool HasAttachedProject() const { return m_attachedProject != nullptr; }

protected:
    SceneServices(Core* hub, bool graphics) : ManagerServices(hub), m_graphics(graphics) {}
    ~SceneServices() = default;

    QV::EventManager* m_eventManager = nullptr;
    InputManager* m_inputManager = nullptr;
    MenuStateMachine* m_menuStateMachine = nullptr;
    QV::IMaterialFactory* m_materialFactory = nullptr;
    RoomManager* m_room = nullptr;
    BaseProject* m_project = nullptr;
    VoxelProject* m_attachedProject = nullptr;
    VolumeLibrary* m_volumeLibrary = nullptr;
    SupplementalFileManager* m_supplementalFileManager = nullptr;
    CardManager* m_cardManager = nullptr;
    KeyFrameManager* m_keyFrameManager = nullptr;
    CaptureManager* m_captureManager = nullptr;
    ISceneMenus* m_sceneMenus = nullptr;
    bool m_graphics = false;
};
