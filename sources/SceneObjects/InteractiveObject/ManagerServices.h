#pragma once

// What the per-project managers (annotations, meshes, tables, the analyses over them) and the scene objects take
// from the engine's hub, beyond what the volume renderer takes: the room's client and shared state, the scenes
// they draw into, the label factory, the narration player, the learning module state and where their messages
// go. Core is one; the managers are handed it and reach their project through the annotation scene. An accessor
// returns its member unchanged, null for what is not created (graphics off, or a test that installs only what
// it needs).

#include "VolumeRender/Octree/RenderServices.h"
#include "TsApi.h"

class Core;
class IAnnotationScene;
class IGeometryRenderer;
class ImageRender;
class IToolNotices;
class LabelTextureFactory;
class LearningModuleRecorderState;
class LearningModuleState;
class MultiplayerClient;
class NarrationPlayer;
class ObjectScene;
namespace StateSync
{
class WorldState;
}

class TS_API ManagerServices : public RenderServices
{
public:
    MultiplayerClient* GetMultiplayerClient() const { return m_multiplayerClient; }
    StateSync::WorldState* GetWorldState() const { return m_worldState; }
    ObjectScene* GetObjectScene() const { return m_objectScene; }
    IGeometryRenderer* GetGeometryRenderer() const { return m_geometryRenderer; }
    ImageRender* GetImageRender() const { return m_imageRender; }
    // What the annotation managers ask of the scene: their project, the key frames, the room.
    IAnnotationScene* GetAnnotationScene() const { return m_annotationScene; }
    LabelTextureFactory* GetLabelTextureFactory() const { return m_labelTextureFactory; }
    NarrationPlayer* GetNarrationPlayer() const { return m_narrationPlayer; }
    LearningModuleState* GetLearningModuleState() const { return m_learningModuleState; }
    // The recording of exercises by demonstration (the exercise creator's).
    LearningModuleRecorderState* GetLearningModuleRecorderState() const { return m_learningModuleRecorderState; }
    // Where the managers show their messages (the HUD and the menus' prompts); null without graphics.
    IToolNotices* GetToolNotices() const { return m_toolNotices; }
    // The hub itself, as an opaque handle: what the application installs for the layers below (the device
    // choice's queries among them) is keyed on it, and a manager hands it on as it was given.
    Core* AsCore() const { return m_hub; }

protected:
    explicit ManagerServices(Core* hub) : m_hub(hub) {}
    ~ManagerServices() = default;

    Core* m_hub;
    MultiplayerClient* m_multiplayerClient = nullptr;
    StateSync::WorldState* m_worldState = nullptr;
    ObjectScene* m_objectScene = nullptr;
    IGeometryRenderer* m_geometryRenderer = nullptr;
    ImageRender* m_imageRender = nullptr;
    IAnnotationScene* m_annotationScene = nullptr;
    LabelTextureFactory* m_labelTextureFactory = nullptr;
    NarrationPlayer* m_narrationPlayer = nullptr;
    LearningModuleState* m_learningModuleState = nullptr;
    LearningModuleRecorderState* m_learningModuleRecorderState = nullptr;
    IToolNotices* m_toolNotices = nullptr;
};

// The handle of the hub behind `services`; null without one.
inline Core* CoreHandle(const ManagerServices* services)
{
    return services ? services->AsCore() : nullptr;
}
