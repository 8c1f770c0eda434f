/*
 * Builds the concrete scene objects and managers and hands each to its caller as the sole owner,
 * through a unique_ptr. Callers reach the factory through Get, which picks the one set by Install
 * or, when none is set, a default built on first use. The Make methods are virtual, so an
 * installed subclass replaces just the objects it overrides and inherits the rest. The installed
 * pointer is the state shared here. It must be set before the first object is made, because
 * objects already handed out are not replaced.
 */
#include "Scene/Projects/SceneObjectFactory.h"

#include <atomic>

#include "Scene/CloudXR/CloudXRConcierge.h"
#include "Annotations/AutoTracker/AutoTracker.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/DVIDGrabber/DVIDGrabber.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/HeadSlabManager.h"
#include "Tables/MultivariateData/PDBManager.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Scene/Room/RoomManager.h"

namespace
{
// Not owned: whoever installs a factory keeps it alive until another pointer, or null, has taken
// its place. The constant initialiser makes the null valid even while other files' static objects
// are still being constructed.
std::atomic<SceneObjectFactory*> s_installed{nullptr};
} // namespace

SceneObjectFactory::~SceneObjectFactory() = default;

SceneObjectFactory& SceneObjectFactory::Get()
{
    // Constructed on the first call, also when another factory is installed. The language makes
    // this first construction thread-safe.
    static SceneObjectFactory s_default;
    // The acquire pairs with the release half of the exchange in Install: a thread that sees the
    // pointer also sees the factory it points to fully constructed.
    SceneObjectFactory* installed = s_installed.load(std::memory_order_acquire);
    return installed ? *installed : s_default;
}

// The returned pointer lets a caller undo its change. Install(&a) on a fresh program returns null,
// Install(&b) then returns &a, and Install(&a) puts the first one back.
SceneObjectFactory* SceneObjectFactory::Install(SceneObjectFactory* factory)
{
    // One exchange reads and replaces in a single step, so two installers cannot both be given the
    // same predecessor.
    return s_installed.exchange(factory, std::memory_order_acq_rel);
}

// The result is held and deleted through the interface, so IGeometryRenderer needs a virtual
// destructor. The header only forward-declares these classes; a caller that lets a result be
// destroyed must include the class's own header.
std::unique_ptr<IGeometryRenderer> SceneObjectFactory::MakeGeometryRenderer(int reserve)
{
    return std::make_unique<GeometryRenderer>(reserve);
}

std::unique_ptr<RoomManager> SceneObjectFactory::MakeRoomManager()
{
    return std::make_unique<RoomManager>();
}

std::unique_ptr<KeyFrameManager> SceneObjectFactory::MakeKeyFrameManager(SceneServices* core)
{
    return std::make_unique<KeyFrameManager>(core);
}

std::unique_ptr<NarrationPlayer> SceneObjectFactory::MakeNarrationPlayer()
{
    return std::make_unique<NarrationPlayer>();
}

std::unique_ptr<SupplementalFileManager> SceneObjectFactory::MakeSupplementalFileManager()
{
    return std::make_unique<SupplementalFileManager>();
}

std::unique_ptr<ICloudXRConcierge> SceneObjectFactory::MakeCloudXRConcierge()
{
    return std::make_unique<CloudXRConcierge>();
}

std::unique_ptr<SWCManager> SceneObjectFactory::MakeSWCManager()
{
    return std::make_unique<SWCManager>();
}

std::unique_ptr<PointTraceManager> SceneObjectFactory::MakePointTraceManager()
{
    return std::make_unique<PointTraceManager>();
}

std::unique_ptr<CountingPointManager> SceneObjectFactory::MakeCountingPointManager()
{
    return std::make_unique<CountingPointManager>();
}

std::unique_ptr<MeshReviewPointManager> SceneObjectFactory::MakeMeshReviewPointManager()
{
    return std::make_unique<MeshReviewPointManager>();
}

std::unique_ptr<CountProofreader> SceneObjectFactory::MakeCountProofreader()
{
    return std::make_unique<CountProofreader>();
}

// The argument is unnamed because this manager is built without services; it stays in the
// signature for overrides that want it.
std::unique_ptr<CutPlaneManager> SceneObjectFactory::MakeCutPlaneManager(SceneServices*)
{
    return std::make_unique<CutPlaneManager>();
}

// The manager is given the ManagerServices form of the hub, while the ray caster and the key-frame
// manager take SceneServices itself.
std::unique_ptr<ROIManager> SceneObjectFactory::MakeROIManager(SceneServices* core, bool attached)
{
    return std::make_unique<ROIManager>(ManagerServicesOf(core), attached);
}

std::unique_ptr<RayCaster> SceneObjectFactory::MakeRayCaster(SceneServices* core)
{
    return std::make_unique<RayCaster>(core);
}

std::unique_ptr<MeasuringToolManager> SceneObjectFactory::MakeMeasuringToolManager()
{
    return std::make_unique<MeasuringToolManager>();
}

std::unique_ptr<DecoratorToolManager> SceneObjectFactory::MakeDecoratorToolManager()
{
    return std::make_unique<DecoratorToolManager>();
}

std::unique_ptr<MeshManager> SceneObjectFactory::MakeMeshManager()
{
    return std::make_unique<MeshManager>();
}

std::unique_ptr<HeadSlabManager> SceneObjectFactory::MakeHeadSlabManager()
{
    return std::make_unique<HeadSlabManager>();
}

std::unique_ptr<LineageTrackingManager> SceneObjectFactory::MakeLineageTrackingManager()
{
    return std::make_unique<LineageTrackingManager>();
}

std::unique_ptr<LabelManager> SceneObjectFactory::MakeLabelManager(SceneServices* core)
{
    return std::make_unique<LabelManager>(ManagerServicesOf(core));
}

std::unique_ptr<DVIDGrabber> SceneObjectFactory::MakeDVIDGrabber()
{
    return std::make_unique<DVIDGrabber>();
}

std::unique_ptr<PDBManager> SceneObjectFactory::MakePDBManager(SceneServices* core)
{
    return std::make_unique<PDBManager>(ManagerServicesOf(core));
}

std::unique_ptr<DrawingManager> SceneObjectFactory::MakeDrawingManager(SceneServices* core)
{
    return std::make_unique<DrawingManager>(ManagerServicesOf(core));
}

std::unique_ptr<LandmarkManager> SceneObjectFactory::MakeLandmarkManager(SceneServices* core, bool attached)
{
    return std::make_unique<LandmarkManager>(ManagerServicesOf(core), attached);
}

std::unique_ptr<MeshSet> SceneObjectFactory::MakeMeshSet(SceneServices* core, bool attached)
{
    return std::make_unique<MeshSet>(ManagerServicesOf(core), attached);
}

// The tracker comes back without project hooks; VoxelProject sets them before it injects the
// database.
std::unique_ptr<AutoTracker> SceneObjectFactory::MakeAutoTracker(SceneServices* core, bool attached)
{
    return std::make_unique<AutoTracker>(ManagerServicesOf(core), attached);
}
