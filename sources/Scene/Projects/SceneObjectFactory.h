#pragma once

// Creates the scene objects that tests replace with recording kinds (the geometry renderer, the room, the key-frame
// manager, the narration player, the supplemental display, the menus, the streaming concierge, and the per-project
// managers a project builds), so that Core and the projects never name the concrete class. The factory in use is the default one unless another is
// installed; tests install one that makes recording kinds.

#include <memory>

#include "TsApi.h"

class AutoTracker;
class SceneServices;
class CountProofreader;
class CountingPointManager;
class CutPlaneManager;
class DVIDGrabber;
class DecoratorToolManager;
class DrawingManager;
class HeadSlabManager;
class ICloudXRConcierge;
class IGeometryRenderer;
class KeyFrameManager;
class LabelManager;
class LandmarkManager;
class LineageTrackingManager;
class MeasuringToolManager;
class MenuStateMachine;
class MeshManager;
class MeshReviewPointManager;
class MeshSet;
class NarrationPlayer;
class PDBManager;
class PointTraceManager;
class ROIManager;
class RayCaster;
class RoomManager;
class SWCManager;
class SupplementalFileManager;

class TS_API SceneObjectFactory
{
public:
    virtual ~SceneObjectFactory();

    // The installed factory, or the default one.
    static SceneObjectFactory& Get();
    // Installs `factory` (not owned; null: the default again) and returns the one installed before. Called
    // before the objects are made, from the thread that makes them.
    static SceneObjectFactory* Install(SceneObjectFactory* factory);

    // Core's scene services.
    virtual std::unique_ptr<IGeometryRenderer> MakeGeometryRenderer(int reserve);
    virtual std::unique_ptr<RoomManager> MakeRoomManager();
    virtual std::unique_ptr<KeyFrameManager> MakeKeyFrameManager(SceneServices* core);
    virtual std::unique_ptr<NarrationPlayer> MakeNarrationPlayer();
    virtual std::unique_ptr<SupplementalFileManager> MakeSupplementalFileManager();
    virtual std::unique_ptr<MenuStateMachine> MakeMenuStateMachine();
    virtual std::unique_ptr<ICloudXRConcierge> MakeCloudXRConcierge();

    // A project's managers.
    virtual std::unique_ptr<SWCManager> MakeSWCManager();
    virtual std::unique_ptr<PointTraceManager> MakePointTraceManager();
    virtual std::unique_ptr<CountingPointManager> MakeCountingPointManager();
    virtual std::unique_ptr<MeshReviewPointManager> MakeMeshReviewPointManager();
    virtual std::unique_ptr<CountProofreader> MakeCountProofreader();
    virtual std::unique_ptr<CutPlaneManager> MakeCutPlaneManager(SceneServices* core);
    virtual std::unique_ptr<ROIManager> MakeROIManager(SceneServices* core, bool attached);
    virtual std::unique_ptr<RayCaster> MakeRayCaster(SceneServices* core);
    virtual std::unique_ptr<MeasuringToolManager> MakeMeasuringToolManager();
    virtual std::unique_ptr<DecoratorToolManager> MakeDecoratorToolManager();
    virtual std::unique_ptr<MeshManager> MakeMeshManager();
    virtual std::unique_ptr<HeadSlabManager> MakeHeadSlabManager();
    virtual std::unique_ptr<LineageTrackingManager> MakeLineageTrackingManager();
    virtual std::unique_ptr<LabelManager> MakeLabelManager(SceneServices* core);
    virtual std::unique_ptr<DVIDGrabber> MakeDVIDGrabber();
    virtual std::unique_ptr<PDBManager> MakePDBManager(SceneServices* core);
    virtual std::unique_ptr<DrawingManager> MakeDrawingManager(SceneServices* core);
    virtual std::unique_ptr<LandmarkManager> MakeLandmarkManager(SceneServices* core, bool attached);
    // A voxel project's mesh set and automatic tracker.
    virtual std::unique_ptr<MeshSet> MakeMeshSet(SceneServices* core, bool attached);
    virtual std::unique_ptr<AutoTracker> MakeAutoTracker(SceneServices* core, bool attached);
};
