#pragma once

// What the per-project managers (annotations, meshes, tables, the analyses over them) and the scene objects take
// from the engine's hub, beyond what the volume renderer takes: the room's client and shared state, the scenes
// they draw into, the label factory, the narration player, the learning module state and where their messages
// go. Core implements it; the managers are handed it and reach their project through the annotation scene. An
// accessor returns null for what is not created (graphics off, or a test that installs only what it needs).

#include "Foundation/Voxels/Octree/RenderServices.h"
#include "TsApi.h"

class Core;
class IAnnotationScene;
class IGeometryRenderer;
class ImageRender;
class IToolNotices;
class LabelTextureFactory;
class LearningModuleState;
class MultiplayerClient;
class NarrationPlayer;
class ObjectScene;
namespace StateSync
{
class WorldState;
}

class TS_API IManagerServices : public IRenderServices
{
public:
    ~IManagerServices() override = default;

    virtual MultiplayerClient* GetMultiplayerClient() const = 0;
    virtual StateSync::WorldState* GetWorldState() const = 0;
    virtual ObjectScene* GetObjectScene() const = 0;
    virtual IGeometryRenderer* GetGeometryRenderer() const = 0;
    virtual ImageRender* GetImageRender() const = 0;
    // What the annotation managers ask of the scene: their project, the key frames, the room.
    virtual IAnnotationScene* GetAnnotationScene() const = 0;
    virtual LabelTextureFactory* GetLabelTextureFactory() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() const = 0;
    virtual LearningModuleState* GetLearningModuleState() const = 0;
    // Where the managers show their messages (the HUD and the menus' prompts); null without graphics.
    virtual IToolNotices* GetToolNotices() const = 0;
    // The hub itself, as an opaque handle: what the application installs for the layers below (the device
    // choice's queries among them) is keyed on it, and a manager hands it on as it was given.
    virtual Core* AsCore() const = 0;
};

// The handle of the hub behind `services`; null without one.
inline Core* CoreHandle(const IManagerServices* services)
{
    return services ? services->AsCore() : nullptr;
}
