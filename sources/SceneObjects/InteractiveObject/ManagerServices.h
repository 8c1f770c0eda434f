#pragma once

// What the per-project managers (annotations, meshes, tables, the analyses over them) and the scene objects ask of
// the application: the room's client and shared state, the scenes they draw into, the label factory, the narration
// player, the learning module state and where their messages go. Core implements it (App/Core.h); the managers are
// handed it and reach their project through the annotation scene. An accessor returns null for what is not created
// (graphics off, or a test that installs only what it needs).

#include "TsApi.h"

class IAnnotationScene;
class IDeviceChoice;
class IGeometryRenderer;
class IToolNotices;
class ImageRender;
class LabelTextureFactory;
class LearningModuleRecorderState;
class LearningModuleState;
class MultiplayerClient;
class NarrationPlayer;
class ObjectScene;
namespace QV
{
class VRWorldTransform;
}
namespace StateSync
{
class WorldState;
}

class TS_API ManagerServices
{
public:
    virtual QV::VRWorldTransform* GetVRWorldTransform() const = 0;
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
    // The recording of exercises by demonstration (the exercise creator's).
    virtual LearningModuleRecorderState* GetLearningModuleRecorderState() const = 0;
    // Where the managers show their messages (the HUD and the menus' prompts); null without graphics.
    virtual IToolNotices* GetToolNotices() const = 0;
    // The display-device choice (its state, device and switch).
    virtual IDeviceChoice& GetDeviceChoice() const = 0;

protected:
    ManagerServices() = default;
    ManagerServices(const ManagerServices&) = delete;
    ManagerServices& operator=(const ManagerServices&) = delete;
    ~ManagerServices() = default;
};

// The managers' interface of the hub behind `services`, any interface of a layer that hands it on
// (AsManagerServices); null without one.
template <class Services>
ManagerServices* ManagerServicesOf(const Services* services)
{
    return services ? services->AsManagerServices() : nullptr;
}
