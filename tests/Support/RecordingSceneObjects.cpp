// The recording scene object factory (RecordingSceneObjects.h), compiled once for the programs that install it.

#include "Support/RecordingSceneObjects.h"

#include <gtest/gtest.h>

namespace TestSupport
{

// The reserve is passed on unchanged. As with the other Make methods here, the caller owns the
// result and holds it through the base type.
std::unique_ptr<IGeometryRenderer> RecordingSceneObjects::MakeGeometryRenderer(int reserve)
{
    return std::make_unique<RecordingGeometryRenderer>(reserve);
}

std::unique_ptr<RoomManager> RecordingSceneObjects::MakeRoomManager()
{
    return std::make_unique<RecordingRoomManager>();
}

// The recording kind takes `core` itself, as the ray caster's does; the kinds that need only
// manager services get them through ManagerServicesOf.
std::unique_ptr<KeyFrameManager> RecordingSceneObjects::MakeKeyFrameManager(SceneServices* core)
{
    return std::make_unique<RecordingKeyFrameManager>(core);
}

std::unique_ptr<NarrationPlayer> RecordingSceneObjects::MakeNarrationPlayer()
{
    return std::make_unique<RecordingNarrationPlayer>();
}

std::unique_ptr<SupplementalFileManager> RecordingSceneObjects::MakeSupplementalFileManager()
{
    return std::make_unique<RecordingSupplementalFileManager>();
}

std::unique_ptr<MenuStateMachine> RecordingSceneObjects::MakeMenuStateMachine()
{
    return std::make_unique<RecordingMenuStateMachine>();
}

std::unique_ptr<ICloudXRConcierge> RecordingSceneObjects::MakeCloudXRConcierge()
{
    return std::make_unique<RecordingCloudXRConcierge>();
}

std::unique_ptr<SWCManager> RecordingSceneObjects::MakeSWCManager()
{
    return std::make_unique<RecordingSWCManager>();
}

std::unique_ptr<PointTraceManager> RecordingSceneObjects::MakePointTraceManager()
{
    return std::make_unique<RecordingPointTraceManager>();
}

std::unique_ptr<CountingPointManager> RecordingSceneObjects::MakeCountingPointManager()
{
    return std::make_unique<RecordingCountingPointManager>();
}

std::unique_ptr<MeshReviewPointManager> RecordingSceneObjects::MakeMeshReviewPointManager()
{
    return std::make_unique<RecordingMeshReviewPointManager>();
}

std::unique_ptr<CountProofreader> RecordingSceneObjects::MakeCountProofreader()
{
    return std::make_unique<RecordingCountProofreader>();
}

// The services stay unnamed because the recording cut plane manager is built without them; the
// parameter is there to match the overridden signature.
std::unique_ptr<CutPlaneManager> RecordingSceneObjects::MakeCutPlaneManager(SceneServices*)
{
    return std::make_unique<RecordingCutPlaneManager>();
}

// `core` goes through ManagerServicesOf because the constructor takes that form of the services,
// and `attached` is handed on so the recording kind knows which of the two it was made as.
std::unique_ptr<ROIManager> RecordingSceneObjects::MakeROIManager(SceneServices* core, bool attached)
{
    return std::make_unique<RecordingROIManager>(ManagerServicesOf(core), attached);
}

std::unique_ptr<RayCaster> RecordingSceneObjects::MakeRayCaster(SceneServices* core)
{
    return std::make_unique<RecordingRayCaster>(core);
}

std::unique_ptr<MeasuringToolManager> RecordingSceneObjects::MakeMeasuringToolManager()
{
    return std::make_unique<RecordingMeasuringToolManager>();
}

std::unique_ptr<DecoratorToolManager> RecordingSceneObjects::MakeDecoratorToolManager()
{
    return std::make_unique<RecordingDecoratorToolManager>();
}

std::unique_ptr<MeshManager> RecordingSceneObjects::MakeMeshManager()
{
    return std::make_unique<RecordingMeshManager>();
}

std::unique_ptr<HeadSlabManager> RecordingSceneObjects::MakeHeadSlabManager()
{
    return std::make_unique<RecordingHeadSlabManager>();
}

std::unique_ptr<LineageTrackingManager> RecordingSceneObjects::MakeLineageTrackingManager()
{
    return std::make_unique<RecordingLineageTrackingManager>();
}

std::unique_ptr<LabelManager> RecordingSceneObjects::MakeLabelManager(SceneServices* core)
{
    return std::make_unique<RecordingLabelManager>(ManagerServicesOf(core));
}

std::unique_ptr<DVIDGrabber> RecordingSceneObjects::MakeDVIDGrabber()
{
    return std::make_unique<RecordingDVIDGrabber>();
}

std::unique_ptr<PDBManager> RecordingSceneObjects::MakePDBManager(SceneServices* core)
{
    return std::make_unique<RecordingPDBManager>(ManagerServicesOf(core));
}

std::unique_ptr<DrawingManager> RecordingSceneObjects::MakeDrawingManager(SceneServices* core)
{
    return std::make_unique<RecordingDrawingManager>(ManagerServicesOf(core));
}

std::unique_ptr<LandmarkManager> RecordingSceneObjects::MakeLandmarkManager(SceneServices* core, bool attached)
{
    return std::make_unique<RecordingLandmarkManager>(ManagerServicesOf(core), attached);
}

std::unique_ptr<MeshSet> RecordingSceneObjects::MakeMeshSet(SceneServices* core, bool attached)
{
    return std::make_unique<RecordingMeshSet>(ManagerServicesOf(core), attached);
}

std::unique_ptr<AutoTracker> RecordingSceneObjects::MakeAutoTracker(SceneServices* core, bool attached)
{
    return std::make_unique<RecordingAutoTracker>(ManagerServicesOf(core), attached);
}

namespace
{
// Puts the engine's own factory back once a suite that installed the recording one has ended. CTest runs each
// suite in a process of its own, so a suite that needs the recording kinds installs them itself; a later suite of
// the same process (a whole program run, or a filter naming several suites) that starts the real application
// would otherwise make its renderer, room and menus as recording kinds, and a panel it draws would be a recorded
// call, not pixels.
class RestoreAfterSuite : public ::testing::EmptyTestEventListener
{
public:
    // `recording` is kept for comparison only; the listener neither owns nor calls it.
    explicit RestoreAfterSuite(SceneObjectFactory* recording) : m_recording(recording) {}
    // Runs after every suite, also those that never installed the recording factory, so it must
    // find out which one is in place. Install hands back the factory it replaces: installing null
    // both takes the current one out and tells which it was. If it was the recording one, null
    // stays and the engine's own factory serves again. If it was another, that one is put back, so
    // a suite's own factory survives. GoogleTest sends this event after TearDownTestSuite, so the
    // recording kinds are still made during that teardown.
    void OnTestSuiteEnd(const ::testing::TestSuite&) override
    {
        SceneObjectFactory* installed = SceneObjectFactory::Install(nullptr);
        if (installed != m_recording)
            SceneObjectFactory::Install(installed);
    }

private:
    SceneObjectFactory* m_recording;
};
} // namespace

// Can be called any number of times, from each suite that wants the recording kinds. The factory
// is static because the installed pointer and the listener's copy outlive this call.
void RecordSceneObjects()
{
    static RecordingSceneObjects s_factory;
    // A static's initializer runs once per process, so repeated calls add a single listener.
    // GoogleTest takes ownership of an appended listener and deletes it, which is why the bare
    // `new` has no matching delete here.
    static const bool s_restoring = []
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new RestoreAfterSuite(&s_factory));
        // The value means nothing; the lambda returns something only so that a static can hold it.
        return true;
    }();
    (void)s_restoring;
    // Kept outside the once-only part: the listener takes the factory out at the end of a suite,
    // so the next suite's call has to install it again. With two suites A and B both calling this,
    // the listener is added in A, while the factory is installed in A, removed after A, and
    // installed again in B.
    SceneObjectFactory::Install(&s_factory);
}

} // namespace TestSupport
