// The spatial-reality display over the simulated panel runtime and tracking network: start-up and its failure
// messages, eye descriptions, the side-by-side picture in the window, the styluses and the tracked camera.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Platform/Clock.h"
#include "Support/LogCapture.h"
#include "Render/VR/SRDVR.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace SpatialRealityGLTestLocal
{

namespace
{
namespace SR = Platform::SpatialReality;
namespace Trk = Platform::Tracking;
using NodeScript = Platform::SimulatedStylusTracking::NodeScript;

// One recorded listener call. For the four button reports, controller is the stylus that changed
// and other is the second one. For "controllers" they are the primary and the secondary, and
// button stays -1.
struct Event
{
    std::string what; // "press", "unpress", "controllers"
    QV::VR::IControllerPtr controller, other;
    int32_t button = -1;
};

// Writes down the calls in the order they arrive and does nothing else, so a test can check both
// which reports came and how many. The tests clear events between steps to count only what a
// single step caused.
class Listener final : public QV::VRControllerListener
{
public:
    void OnPress(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o, QV::VR::IController::Button b) override
    {
        events.push_back({"press", c, o, b});
    }
    void OnUnpress(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o,
                   QV::VR::IController::Button b) override
    {
        events.push_back({"unpress", c, o, b});
    }
    void OnTouch(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o, QV::VR::IController::Button b) override
    {
        events.push_back({"touch", c, o, b});
    }
    void OnUntouch(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o,
                   QV::VR::IController::Button b) override
    {
        events.push_back({"untouch", c, o, b});
    }
    // The list pointer is kept as it came, not copied into a list of its own. A test can therefore
    // compare it with the address of the device's own list and see that the listener was handed
    // the live one.
    void SetControllers(std::list<QV::VR::IControllerPtr>* list, const QV::VR::IControllerPtr& primary,
                        const QV::VR::IControllerPtr& secondary) override
    {
        events.push_back({"controllers", primary, secondary, -1});
        controllers = list;
    }
    std::vector<Event> events;
    std::list<QV::VR::IControllerPtr>* controllers = nullptr;
};

// A node that can run pose tracking, which is what both a stylus and the camera need. The hardware
// name, together with the name of the parent, decides which of the two the device may take it for.
NodeScript TrackerNode(const std::string& hardware, Trk::Node parent = 0)
{
    NodeScript node;
    node.properties["sys/HardwareName"] = hardware;
    node.parent = parent;
    node.supports = {Trk::TaskKind::PoseTracking};
    return node;
}

// The node that supplies the tracking environment. The tests add it first, as node 1; without a
// node of this kind the device finds nothing to track styluses or a camera against.
NodeScript EnvironmentNode()
{
    NodeScript node;
    node.properties["sys/HardwareName"] = "DeskBase";
    node.supports = {Trk::TaskKind::Environment};
    return node;
}

// The button is a node of its own below the stylus tracker, so its task runs on this node and not
// on the tracker. Pass the number of the tracker node as the parent.
NodeScript ButtonNode(Trk::Node parent)
{
    NodeScript node;
    node.properties["sys/HardwareName"] = "StylusButton";
    node.parent = parent;
    node.supports = {Trk::TaskKind::HardwareExtension};
    return node;
}

// Builds a simulated runtime and a simulated tracking network for each test, hands both to the
// device and keeps plain pointers to script them and read their call lists. Tests that loop over
// cases call SetUp again at the top of each round, because the device has taken the pair from the
// round before.
class SpatialRealityGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("SpatialRealityGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }
    // Runs once from the framework and again in each round of the looping tests. A case that needs
    // another setting or script must therefore apply it after this call, or it is overwritten.
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        ConfigManager::SetBoolVariable("MSAA", false);
        // The settings outlive a test, and some tests switch wall mounting on. Putting it back to
        // false here keeps the result independent of the order in which tests run.
        ConfigManager::SetBoolVariable("srdWallMountMode", false);
        auto runtime = std::make_unique<Platform::SimulatedSpatialRealityRuntime>();
        // A small monitor keeps the targets small: 64 x 32 pixels, at (16, 8) on the desktop.
        runtime->devices[0].left = 16;
        runtime->devices[0].top = 8;
        runtime->devices[0].right = 80;
        runtime->devices[0].bottom = 40;
        // The plain pointer is taken before the owner is moved away. It stays usable after Make
        // passes the object on, but only for as long as the device that then owns it.
        m_runtime = runtime.get();
        auto tracking = std::make_unique<Platform::SimulatedStylusTracking>();
        m_tracking = tracking.get();
        m_runtimeOwned = std::move(runtime);
        m_trackingOwned = std::move(tracking);
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may still hold a device, so it is destroyed
        // here, ahead of the base tear-down. When the test already reset it, this does nothing.
        m_device.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        TestSupport::GLTest::TearDown();
    }

    // Stands in for the real window: it remembers the fullscreen flag and writes each request as a
    // line of text, for example "move 16 8 64 32". The functions hold the fixture's this pointer,
    // so the device must be gone before the fixture is.
    QV::SRDWindowHooks Hooks()
    {
        QV::SRDWindowHooks hooks;
        hooks.getFullscreen = [this] { return m_fullscreen; };
        hooks.setFullscreen = [this](bool on)
        {
            m_fullscreen = on;
            m_windowCalls.push_back(on ? "fullscreen 1" : "fullscreen 0");
        };
        hooks.moveWindow = [this](int32_t x, int32_t y, int32_t w, int32_t h)
        {
            m_windowCalls.push_back("move " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                                    " " + std::to_string(h));
        };
        return hooks;
    }
    // Moves both owned objects into the device, so it can be called only once after each SetUp; a
    // second call would pass on empty pointers.
    QV::SRDVR& Make()
    {
        m_device = std::make_unique<QV::SRDVR>(std::move(m_runtimeOwned), std::move(m_trackingOwned), Hooks());
        return *m_device;
    }
    // Init, with what it wrote to the standard output.
    bool Start(std::string& output)
    {
        // The device is built before the capture begins, so the captured text holds only what Init
        // itself prints.
        Make();
        testing::internal::CaptureStdout();
        const bool ok = m_device->Init(0, 0);
        output = testing::internal::GetCapturedStdout();
        return ok;
    }

    // These two only observe. The object belongs first to the matching owner below and, after
    // Make, to the device, so after m_device is reset they must not be used until SetUp has set
    // them again.
    Platform::SimulatedSpatialRealityRuntime* m_runtime = nullptr;
    Platform::SimulatedStylusTracking* m_tracking = nullptr;
    std::unique_ptr<Platform::SimulatedSpatialRealityRuntime> m_runtimeOwned;
    std::unique_ptr<Platform::SimulatedStylusTracking> m_trackingOwned;
    std::unique_ptr<QV::SRDVR> m_device;
    bool m_fullscreen = false;
    // Belongs to the fixture, so it can still be read after the device is destroyed. SetUp does
    // not empty it, which is why a looping test that looks at it clears it first.
    std::vector<std::string> m_windowCalls;
};

TEST_F(SpatialRealityGLTest, EachFailingStartStepSaysWhichOnTheOutputStream)
{
    struct Case
    {
        const char* name;
        std::function<void(Platform::SimulatedSpatialRealityRuntime&)> script;
        const char* output;
        bool ok;
    };
    // These two helpers build the script of a case from a single word. The inner function keeps
    // just the pointer, which is fine for the string literals passed in, as they live for the
    // whole program.
    auto product = [](const char* id) { return [id](auto& r) { r.devices[0].productId = id; }; };
    auto failing = [](const char* call) { return [call](auto& r) { r.failing.push_back(call); }; };
    // Each row breaks one step and leaves the rest working, so the message names the step that
    // failed. The four product rows show that the id must match exactly: a longer, a shorter and a
    // differently cased id are all refused just like a foreign one.
    const Case cases[] = {
        {"no runtime", [](auto& r) { r.startError = "gone"; }, "Runtime is not found.\n", false},
        {"no panel", [](auto& r) { r.devices.clear(); }, "There are no devices.\n", false},
        {"enumeration fails", failing("EnumerateDevices"), "There are no devices.\n", false},
        {"other product", product("TSR-3"), "There are no SR2 devices.\n", false},
        {"longer id", product("TSR-2X"), "There are no SR2 devices.\n", false},
        {"shorter id", product("TSR-"), "There are no SR2 devices.\n", false},
        {"case differs", product("tsr-2"), "There are no SR2 devices.\n", false},
        {"session", failing("CreateSession"), "CreateSession Error.\n", false},
        {"begin", failing("BeginSession"), "BeginSession Error.\n", false},
        {"state query", failing("GetSessionState"), "WaitUntilRunningState Error.\n", false},
        {"spec", failing("GetDisplaySpec"), "GetDisplaySpec Error.\n", false},
        {"lens shift", failing("SetLensShiftEnabled"), "SetHighImageQuality Error.\n", false},
        // Later steps only log and carry on.
        {"priority query", failing("GetPerformancePriorityEnabled"), "", true},
        {"wall mount", failing("SetForce90Degree"), "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The device of the previous round took the runtime and the tracking with it, so each case
        // needs a new pair. In the first round this repeats the set-up the framework has just
        // done.
        SetUp();
        m_windowCalls.clear();
        c.script(*m_runtime);
        TestSupport::LogLines log;
        std::string output;
        EXPECT_EQ(Start(output), c.ok);
        // The whole output is compared, not searched for the message, so steps after the failing
        // one must print nothing more.
        EXPECT_EQ(output, c.output);
        if (std::string(c.name) == "priority query")
        {
            EXPECT_TRUE(log.Contains("Could not assess performance priority mode."));
        }
        // SetUp left wall mounting off, yet the failure is still logged: the call that sets the
        // mode is made for both values of the setting.
        if (std::string(c.name) == "wall mount")
        {
            EXPECT_TRUE(log.Contains("Could not set wall mount mode."));
        }
        // Only a started device takes the window.
        EXPECT_EQ(m_windowCalls.empty(), !c.ok);
        if (c.ok)
        {
            EXPECT_TRUE(m_device->IsReady());
        }
        m_device.reset();
    }
}

// The wait for the running state reads the platform's clock: a hand-driven clock, moved on by each state query,
// shows exactly where the five seconds end.
TEST_F(SpatialRealityGLTest, ASessionThatNeverRunsTimesOutAfterFiveSeconds)
{
    // Query n comes (n - 1) * 0.5 seconds after the start. The tenth is at 4.5 s and may still
    // succeed, while the eleventh is at 5.0 s and is the last one made before giving up.
    struct Case
    {
        const char* name;
        double runningAt; // clock seconds from which the session answers running; negative: never
        bool ok;
        int queries;      // state queries made
    };
    const Case cases[] = {
        {"never runs", -1.0, false, 11},
        {"runs just before the deadline", 4.5, true, 10},
        {"runs at the first query", 0.0, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        // The clock counts nanoseconds and starts at 1000 seconds rather than zero, so the wait
        // has to measure from its own start and cannot compare the bare clock value with five
        // seconds.
        Platform::ManualClockSource clock(1'000'000'000'000ull);
        Platform::SetManualClockSource(&clock);
        const uint64_t start = clock.Get();
        int queries = 0;
        m_runtime->stateAfterBegin = c.runningAt == 0.0 ? Platform::SpatialReality::k_runningState : 3;
        // The hook refers to locals of this round, so the device, which owns the runtime holding
        // the hook, is reset before the round ends. It changes the state before the query is
        // answered: with 4.5, the tenth query both switches the state and sees it, which gives a
        // count of 10.
        m_runtime->onStateQuery = [&, runtime = m_runtime]
        {
            // Each query comes half a second after the one before.
            if (queries++ > 0)
                clock.AdvanceSeconds(0.5);
            if (c.runningAt >= 0.0 && double(clock.Get() - start) >= c.runningAt * 1e9)
                runtime->stateAfterBegin = Platform::SpatialReality::k_runningState;
        };
        std::string output;
        EXPECT_EQ(Start(output), c.ok);
        // The platform holds a plain pointer to a local clock, so it is taken back before that
        // clock goes out of scope. Doing it right after Start also lets the shutdown read the
        // normal clock.
        Platform::SetManualClockSource(nullptr);
        EXPECT_EQ(output, c.ok ? "" : "WaitUntilRunningState Error.\n");
        EXPECT_EQ(queries, c.queries);
        m_device.reset();
    }
}

TEST_F(SpatialRealityGLTest, StartTakesThePanelAndTheWindowAndShutdownGivesThemBack)
{
    // Set before Start because the mode is passed to the runtime during start-up, where it shows
    // up as "SetForce90Degree 1" in the list below.
    ConfigManager::SetBoolVariable("srdWallMountMode", true);
    std::string output;
    ASSERT_TRUE(Start(output));
    EXPECT_EQ(output, "");
    EXPECT_TRUE(m_device->IsReady());
    // The comparison covers the order as well as the calls: a session is created only after a
    // device was found, and stereo is switched on last, when everything before it has gone
    // through. State queries are not in the list.
    const std::vector<std::string> calls = {"Start",          "EnumerateDevices 3",  "CreateSession TSR-2 1 0",
                                            "BeginSession",   "GetDisplaySpec",      "SetLensShiftEnabled 1",
                                            "GetPerformancePriorityEnabled", "SetForce90Degree 1", "EnableStereo 1"};
    EXPECT_EQ(m_runtime->calls, calls);
    EXPECT_TRUE(m_runtime->stereo);
    // Fullscreen is requested first and the move follows. The rectangle comes from the device
    // record: 80 - 16 = 64 wide and 40 - 8 = 32 high, placed at (16, 8).
    EXPECT_EQ(m_windowCalls, (std::vector<std::string>{"fullscreen 1", "move 16 8 64 32"}));
    EXPECT_EQ(m_device->GetDeviceType(), QV::k_deviceSpatialReality);
    EXPECT_EQ(m_device->GetEyeCount(), 2);
    EXPECT_EQ(m_device->GetTrackingSpace(), 1);
    EXPECT_FLOAT_EQ(m_device->GetEyeSeparation(), 0.032f);
    EXPECT_EQ(m_device->GetDisplayResolution(), glm::ivec2(64, 32));
    // One depth texture for both eyes.
    EXPECT_NE(m_device->GetEyeDepthTexture(0), 0u);
    EXPECT_EQ(m_device->GetEyeDepthTexture(0), m_device->GetEyeDepthTexture(1));

    // Ending the session is made to fail to show that shutdown does not stop there: the error is
    // printed, and the window is still released from fullscreen.
    m_runtime->failing = {"EndSession"};
    m_runtime->calls.clear();
    auto* runtime = m_runtime;
    TestSupport::LogLines log;
    // Destroying the device is what shuts it down, so the capture wraps the reset and not a
    // separate call.
    testing::internal::CaptureStdout();
    const std::vector<std::string> before = runtime->calls;
    m_device.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "EndSession Error.\n");
    EXPECT_EQ(m_windowCalls.back(), "fullscreen 0");
    EXPECT_TRUE(log.Contains("Exiting SRDVR"));
}

TEST_F(SpatialRealityGLTest, PanelFactsAndEyeSizesFollowTheSpecAndTheMode)
{
    // Each eye gets half the panel's width, 3840 / 2 = 1920. Performance priority also halves the
    // height, 2160 / 2 = 1080. Wall mounting changes the reported panel height but not the size of
    // the eyes.
    struct Case
    {
        const char* name;
        bool wall;
        bool priority;
        glm::ivec2 eye;
        float panelHeight;
    };
    // The length of the panel's slanted side in metres. On a desk it leans at 0.785398 radians, so
    // its height is 0.1936224 * sin(0.785398) = 0.13691; on a wall the full length counts as
    // height.
    const float h = 0.1936224f;
    const Case cases[] = {{"desk", false, false, {1920, 2160}, 0.13691f},
                          {"wall", true, false, {1920, 2160}, h},
                          {"performance priority", false, true, {1920, 1080}, 0.13691f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        ConfigManager::SetBoolVariable("srdWallMountMode", c.wall);
        m_runtime->devices[0] = SR::DeviceRecord{"TSR-2", 0, 0, 3840, 2160};
        m_runtime->performancePriority = c.priority;
        std::string output;
        ASSERT_TRUE(Start(output));
        QV::VREyeDescription eye;
        m_device->GetEyeDescription(0, eye);
        EXPECT_EQ(glm::ivec2(eye.width, eye.height), c.eye);
        EXPECT_NEAR(m_device->GetDisplayPanelHeight(), c.panelHeight, 1e-5f);
        // The expected depth is the same in all three cases: the mode changes only the height.
        EXPECT_NEAR(m_device->GetDisplayPanelDepth(), h * std::cos(0.785398f), 1e-6f);
        EXPECT_FLOAT_EQ(m_device->GetDisplayPanelWidth(), 0.3442176f);
        EXPECT_EQ(m_device->GetDisplayResolution(), glm::ivec2(3840, 2160));
        m_device.reset();
    }
}

TEST_F(SpatialRealityGLTest, FaceTrackedEyesTakeTheRuntimePosesAndSignedAngles)
{
    m_runtime->poses[SR::k_poseLeftEye].position = {-0.03f, 0.2f, 0.5f};
    m_runtime->poses[SR::k_poseRightEye].position = {0.04f, 0.2f, 0.5f};
    m_runtime->projections[SR::k_poseLeftEye] = {-0.3f, 0.2f, 0.25f, -0.1f};
    m_runtime->projections[SR::k_poseRightEye] = {-0.2f, 0.3f, 0.25f, 0.05f};
    std::string output;
    ASSERT_TRUE(Start(output));
    // Poses are read in Update, not during start-up, so the head is still at the origin here.
    EXPECT_EQ(m_device->GetHeadPosition(), glm::vec3(0.0f));
    m_device->Update(0.016f);
    QV::VREyeDescription left, right;
    m_device->GetEyeDescription(0, left);
    m_device->GetEyeDescription(1, right);
    // Runtime coordinates (x, y, z) become room coordinates (-x, z, y): (-0.03, 0.2, 0.5) turns
    // into (0.03, 0.5, 0.2).
    EXPECT_EQ(left.position, glm::vec3(0.03f, 0.5f, 0.2f));
    EXPECT_EQ(right.position, glm::vec3(-0.04f, 0.5f, 0.2f));
    EXPECT_FLOAT_EQ(left.tanLeft, std::tan(-0.3f));
    EXPECT_FLOAT_EQ(left.tanRight, std::tan(0.2f));
    EXPECT_FLOAT_EQ(left.tanUp, std::tan(0.25f));
    EXPECT_FLOAT_EQ(left.tanDown, std::tan(-0.1f));
    // The lower angle of the right eye is positive, so its whole view lies above the axis. The
    // sign must come through unchanged; taking the size of the angle and negating it would fail
    // here.
    EXPECT_FLOAT_EQ(right.tanDown, std::tan(0.05f));
    // The head is the midpoint of the two eyes. In x that is (0.03 - 0.04) / 2 = -0.005, so
    // unequal eyes do not average out to zero.
    EXPECT_EQ(m_device->GetHeadPosition(), (left.position + right.position) * 0.5f);
    // The identity quaternion gives A * G = G * X * G: a quarter turn about x.
    const glm::mat4 expected = glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(1, 0, 0));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(left.orientation[c][r], expected[c][r], 1e-6f);
    // The target is bound for the eyes to draw into.
    EXPECT_EQ(QV::VR::BoundDrawFramebuffer(), m_device->GetRenderTarget().GetFramebuffer());
}

TEST_F(SpatialRealityGLTest, WallMountTurnsTheEyePosesAndDropsTheirXRotation)
{
    ConfigManager::SetBoolVariable("srdWallMountMode", true);
    m_runtime->poses[SR::k_poseLeftEye].position = {0.0f, 1.0f, 0.0f};
    // A turn of 60 degrees about x: sin(30°) = 0.5 and cos(30°) = 0.8660254. Being purely about x,
    // it should vanish from the result altogether.
    m_runtime->poses[SR::k_poseLeftEye].orientation = {0.5f, 0.0f, 0.0f, 0.8660254f};
    m_runtime->poses[SR::k_poseRightEye].position = {0.0f, 0.0f, 1.0f};
    std::string output;
    ASSERT_TRUE(Start(output));
    m_device->Update(0.016f);
    QV::VREyeDescription left, right;
    m_device->GetEyeDescription(0, left);
    m_device->GetEyeDescription(1, right);
    // Runtime (x, y, z) -> (x, y c1 + z c2, z c1 - y c2) -> room (-x, z', y').
    EXPECT_EQ(left.position, glm::vec3(-0.0f, -0.70710665f, 0.70710689f));
    // The two factors are close to cos and sin of 45 degrees but differ in the last digits, and
    // the comparison is exact. Left and right together therefore show which factor went to which
    // axis, not just that the turn is about right.
    EXPECT_EQ(right.position, glm::vec3(-0.0f, 0.70710689f, 0.70710665f));
    // Only the x part is set to zero; w keeps 0.8660254 and the quaternion is not brought back to
    // unit length. An identity quaternion would not be the same input, and the matrices are
    // compared exactly.
    const glm::mat4 unrotated = QV::SRDVR::EyeOrientation({0.0f, 0.0f, 0.0f, 0.8660254f});
    EXPECT_EQ(left.orientation, unrotated);
}

TEST_F(SpatialRealityGLTest, InvalidPosesAndProjectionsAreLoggedEveryFrame)
{
    std::string output;
    ASSERT_TRUE(Start(output));
    m_runtime->posesValid[SR::k_poseRightEye] = false;
    m_runtime->failing = {"GetProjection2"};
    TestSupport::LogLines log;
    m_device->Update(0.016f);
    m_device->Update(0.016f);
    const std::string text = log.Text();
    size_t poses = 0, projections = 0;
    // Raising the position by one after each hit steps past the start of that match, so the same
    // line is not counted twice. Two updates must give two lines: the message is neither limited
    // to the first frame nor repeated within one.
    for (size_t at = 0; (at = text.find("SRD got invalid eye pose", at)) != std::string::npos; ++at)
        ++poses;
    for (size_t at = 0; (at = text.find("SRD got invalid eye projection; left = 0, right = 3", at)) !=
                        std::string::npos;
         ++at)
        ++projections;
    EXPECT_EQ(poses, 2u);
    EXPECT_EQ(projections, 2u);
    EXPECT_TRUE(log.Contains("File:"));
}

// Clears each eye's half of the target in its own colour, submits and reads the window back.
TestSupport::Picture DrawEyesAndSubmit(QV::SRDVR& device)
{
    // The window starts out black, so any row that Submit leaves alone reads back as zero.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const float colours[2][3] = {{1, 0, 0}, {0, 1, 0}};
    glEnable(GL_SCISSOR_TEST);
    for (int eye = 0; eye < 2; ++eye)
    {
        QV::VREyeDescription description;
        // This call does more than give the size. The helper bound the window above and never
        // binds the eye target itself, so it relies on the device to do that here, before the
        // clear.
        device.GetEyeDescription(eye, description);
        // A clear ignores the viewport but obeys the scissor box, which confines it to one half.
        // With the 64-pixel panel the first eye covers columns 0 to 31 and the second 32 to 63.
        glScissor(eye * description.width, 0, description.width, description.height);
        glClearColor(colours[eye][0], colours[eye][1], colours[eye][2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The scissor test also clips drawing and blits, so if it stayed on, Submit could fill only
    // the box of the last eye.
    glDisable(GL_SCISSOR_TEST);
    device.Submit(QV::ScreenBufferSizes{});
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return TestSupport::ReadPixels(64, 64);
}

TEST_F(SpatialRealityGLTest, EachEyeLandsInItsHalfOfTheWindow)
{
    // The panel is 32 rows high. With performance priority an eye has just 16 rows, which are
    // centred instead of stretched: (32 - 16) / 2 = 8, so rows 8 to 23 show the picture.
    struct Case
    {
        bool priority;
        int bottom, top; // window rows (from the bottom) that show the eyes
    };
    for (const Case& c : {Case{false, 0, 32}, Case{true, 8, 24}})
    {
        SCOPED_TRACE(c.priority);
        SetUp();
        m_runtime->performancePriority = c.priority;
        std::string output;
        ASSERT_TRUE(Start(output));
        m_device->Update(0.016f);
        const TestSupport::Picture window = DrawEyesAndSubmit(*m_device);
        // The picture is saved for people to look at; the checks below read the one in memory.
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "spatial-reality" /
                                  (c.priority ? "priority.png" : "full.png"),
                              window);
        // Sampling every second row gives heights 62 down to 2, which include the first shown row
        // (8) and the first row past the top (24) of the smaller picture. Heights from 32 up lie
        // above the panel's picture and must stay black.
        for (int y = 1; y < 63; y += 2)
        {
            // ReadPixels rows run top-down.
            const int fromBottom = 63 - y;
            const bool shown = fromBottom >= c.bottom && fromBottom < c.top;
            // Column 10 lies in the left half and column 50 in the right. Red and green are
            // checked on both sides, so swapped eyes or one eye spilling over the other would
            // show.
            const unsigned char* left = window.At(10, y);
            const unsigned char* right = window.At(50, y);
            SCOPED_TRACE(fromBottom);
            EXPECT_EQ(left[0], shown ? 255 : 0);
            EXPECT_EQ(left[1], 0);
            EXPECT_EQ(right[0], 0);
            EXPECT_EQ(right[1], shown ? 255 : 0);
        }
        // The helper put back only the read binding after Submit, so the draw binding being the
        // window is Submit's own doing.
        EXPECT_EQ(QV::VR::BoundDrawFramebuffer(), 0u);
        m_device.reset();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Tracking.

TEST_F(SpatialRealityGLTest, TrackingStartUpReportsEachMissingPiece)
{
    struct Case
    {
        const char* name;
        std::function<void(Platform::SimulatedStylusTracking&)> script;
        const char* log;
        const char* output;
        bool ok;
    };
    auto missing = [](Trk::Library l) { return [l](auto& t) { t.missingLibraries.insert(l); }; };
    auto noConstructor = [](Trk::TaskKind k) { return [k](auto& t) { t.missingConstructors.insert(k); }; };
    // Most faults make InitTracking return false and go to the log. The selector and environment
    // libraries differ: they report on the standard output and the start-up still counts as
    // successful, although no stylus can then be tracked.
    const Case cases[] = {
        {"no tracking", [](auto& t) { t.startError = "none"; }, "Failed to get Antilatency Device Network Library", "",
         false},
        {"network library", missing(Trk::Library::DeviceNetwork), "Failed to get Antilatency Device Network Library",
         "", false},
        {"pose library", missing(Trk::Library::PoseTracking), "Failed to get Antilatency Alt Tracking Library", "",
         false},
        {"selector", missing(Trk::Library::EnvironmentSelector), "",
         "Failed to get Antilatency Alt Environment Selector Library\n", true},
        {"environment", missing(Trk::Library::ConfigurableEnvironment), "",
         "Failed to get Antilatency Physical Configurable Environment Selector library\n", true},
        {"environment constructor", noConstructor(Trk::TaskKind::Environment),
         "Failed to create Antilatency Physical Configurable Environment Cotask Constructor", "", false},
        {"hardware library", missing(Trk::Library::HardwareExtension),
         "Failed to get Antilatency Hardware Extension Interface Library", "", false},
        {"network", [](auto& t) { t.networkFails = true; }, "Failed to create Antilatency Device Network", "", false},
        {"pose constructor", noConstructor(Trk::TaskKind::PoseTracking),
         "Failed to create Antilatency Alt Tracking Cotask Constructor", "", false},
        {"hardware constructor", noConstructor(Trk::TaskKind::HardwareExtension),
         "Failed to create Illumetry Hardware Extension Cotask Constructor", "", false},
        {"all there", [](auto&) {}, "Antilatency Device Network created", "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script(*m_tracking);
        m_tracking->AddNode(1, EnvironmentNode());
        m_tracking->AddNode(2, TrackerNode("StylusAlpha"));
        TestSupport::LogLines log;
        Make();
        testing::internal::CaptureStdout();
        // Tracking is started alone, without Init, so this also shows that Update and PollEvents
        // run on a device whose panel was never started.
        EXPECT_EQ(m_device->InitTracking(), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        // Whatever stopped the start-up, frames run; without a network nothing is tracked.
        m_device->Update(0.016f);
        Listener listener;
        m_device->PollEvents(&listener);
        // Success and tracking are separate things. Without the hardware constructor InitTracking
        // returns false, yet the network and pose tracking already work, so the stylus is found
        // and lacks only its button.
        const bool tracked = std::string(c.name) == "all there" || std::string(c.name) == "hardware constructor";
        EXPECT_EQ(m_device->GetRightStylus() != nullptr, tracked);
        m_device.reset();
    }
    // The network is made for every device of the tracking maker.
    SetUp();
    Make();
    m_device->InitTracking();
    EXPECT_NE(std::find(m_tracking->calls.begin(), m_tracking->calls.end(), "CreateDeviceNetwork 0x3237 0 0xF000"),
              m_tracking->calls.end());
}

TEST_F(SpatialRealityGLTest, StylusesAreNamedInOrderAndReportedToTheListener)
{
    m_tracking->AddNode(1, EnvironmentNode());
    m_tracking->AddNode(2, TrackerNode("StylusAlpha"));
    m_tracking->AddNode(3, ButtonNode(2));
    // A tracker on a headset's radio socket, itself or through its parent, is never a stylus.
    m_tracking->AddNode(4, TrackerNode("HmdRadioSocket"));
    m_tracking->AddNode(5, TrackerNode("Tracker", 4));
    QV::SRDVR& device = Make();
    ASSERT_TRUE(device.InitTracking());
    Listener listener;
    device.Update(0.016f);
    device.PollEvents(&listener);
    ASSERT_NE(device.GetRightStylus(), nullptr);
    EXPECT_EQ(device.GetRightStylus()->m_name, "right");
    EXPECT_EQ(device.GetRightStylus()->m_index, 2);
    EXPECT_TRUE(device.GetRightStylus()->m_secondary);
    EXPECT_EQ(device.GetLeftStylus(), nullptr);
    // One report covers the new stylus. With a single stylus there is no primary: the right one is
    // passed as secondary and the first argument is null.
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].what, "controllers");
    EXPECT_EQ(listener.events[0].controller, nullptr);                  // primary
    EXPECT_EQ(listener.events[0].other, device.GetRightStylus());       // secondary
    EXPECT_EQ(listener.controllers, &device.GetControllers());
    EXPECT_EQ(device.GetControllers().size(), 1u);
    // Its button runs on the button node.
    EXPECT_NE(std::find(m_tracking->calls.begin(), m_tracking->calls.end(), "Run 3"), m_tracking->calls.end());

    // A second stylus found later is the left one, at the back, and becomes primary.
    m_tracking->AddNode(6, TrackerNode("StylusAlpha"));
    listener.events.clear();
    device.Update(0.016f);
    device.PollEvents(&listener);
    ASSERT_NE(device.GetLeftStylus(), nullptr);
    EXPECT_EQ(device.GetLeftStylus()->m_index, 6);
    EXPECT_EQ(device.GetLeftStylus()->m_name, "left");
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].controller, device.GetLeftStylus());
    EXPECT_EQ(listener.events[0].other, device.GetRightStylus());
    EXPECT_EQ(device.GetControllers().front(), device.GetRightStylus());
    EXPECT_EQ(device.GetControllers().back(), device.GetLeftStylus());

    // The right stylus's task ends and a new one starts: the new stylus replaces the old in the list.
    const auto oldRight = device.GetRightStylus();
    m_tracking->GetNode(2).taskFinished = true;
    // The node was changed in place, so the update number is raised by hand to have the network
    // looked through again. Within one Update the old task is dropped and a new one starts on the
    // same node.
    ++m_tracking->updateId;
    device.Update(0.016f);
    ASSERT_NE(device.GetRightStylus(), oldRight);
    EXPECT_EQ(device.GetControllers().size(), 2u);
    // The list keeps two entries with the right stylus in front, so the replacement leaves no
    // stale entry behind and does not move ahead of or behind the left one wrongly.
    EXPECT_EQ(device.GetControllers().front(), device.GetRightStylus());
}

TEST_F(SpatialRealityGLTest, TheStylusButtonGivesOnePressAndOneReleaseWithTheOtherStylus)
{
    m_tracking->AddNode(1, EnvironmentNode());
    m_tracking->AddNode(2, TrackerNode("StylusAlpha"));
    m_tracking->AddNode(3, ButtonNode(2));
    QV::SRDVR& device = Make();
    ASSERT_TRUE(device.InitTracking());
    Listener listener;
    device.Update(0.016f);
    device.PollEvents(&listener);
    listener.events.clear();
    // A pin reading of 0 means pressed and 1 released. Step by step the readings give nothing, a
    // press, nothing, an unpress and nothing: only a change is reported, and the first 1 matches
    // the resting state.
    const std::vector<int> pins = {1, 0, 0, 1, 1};
    for (int pin : pins)
    {
        m_tracking->GetNode(3).pinState = pin;
        device.Update(0.016f);
        device.PollEvents(&listener);
    }
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_EQ(listener.events[0].what, "press");
    EXPECT_EQ(listener.events[1].what, "unpress");
    for (const Event& e : listener.events)
    {
        EXPECT_EQ(e.controller, device.GetRightStylus());
        EXPECT_EQ(e.other, nullptr);
        EXPECT_EQ(e.button, QV::VR::IController::Trigger);
    }
    // A pin that fails keeps the buttons as they were, and nothing is reported.
    m_tracking->GetNode(3).pinState = 0;
    device.Update(0.016f);
    device.PollEvents(&listener);
    m_tracking->GetNode(3).pinFails = true;
    listener.events.clear();
    device.Update(0.016f);
    device.PollEvents(&listener);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(device.GetRightStylus()->GetButtons()[4], 2);
}

TEST_F(SpatialRealityGLTest, StylusPoseGoesIntoPanelSpaceWithoutPointerTilt)
{
    m_tracking->AddNode(1, EnvironmentNode());
    NodeScript stylus = TrackerNode("StylusAlpha");
    stylus.state.position = {0.1f, 0.2f, 0.3f};
    stylus.state.velocity = {1.0f, 0.0f, 0.0f};
    stylus.state.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    m_tracking->AddNode(2, stylus);
    std::string output;
    // A full start is needed here and not only InitTracking, because the stylus position is
    // shifted by half the panel's depth.
    ASSERT_TRUE(Start(output));
    Listener listener;
    // The frame that finds the stylus ends without a camera before extrapolating; the next one extrapolates.
    m_device->Update(0.016f);
    m_device->PollEvents(&listener);
    EXPECT_EQ(m_device->GetRightStylus()->GetPosition().x, 0.0f);
    m_device->Update(0.016f);
    m_device->PollEvents(&listener);
    const auto& right = m_device->GetRightStylus();
    ASSERT_NE(right, nullptr);
    // Extrapolated 0.03 s ahead: x moves 0.03 at 1 m/s.
    const float depth = 0.1936224f * std::cos(0.785398f);
    EXPECT_NEAR(right->GetPosition().x, 0.13f, 1e-6f);
    // Tracker z becomes depth and tracker y becomes height. Here y is 0.3 + 0.5 * 0.13691 =
    // 0.36846 and z is -0.01775 + 0.1664 + 0.2 = 0.34865.
    EXPECT_NEAR(right->GetPosition().y, 0.3f + 0.5f * depth, 1e-6f);
    EXPECT_NEAR(right->GetPosition().z, -0.01775f + 0.1664f + 0.2f, 1e-6f);
    EXPECT_EQ(right->GetPointerTransform(), right->GetTransform());
    EXPECT_EQ(right->GetPointerOrigin(), right->GetPosition());
    EXPECT_EQ(right->GetTransform(), QV::SRDVR::StylusRotation({0, 0, 0, 1}));
}

TEST_F(SpatialRealityGLTest, TheEmulatedAxisTurnsFiveRadiansASecond)
{
    struct Case
    {
        int32_t value;
        float angle;
        int32_t entry;
    };
    // Value 2 turns forwards and 1 backwards, while 0 and unknown values such as 7 stand still.
    // Button 3 stores just 1 or 0 for turning or not, so the direction cannot be read from the
    // button list.
    for (const Case& c : {Case{2, 5.0f, 1}, Case{1, -5.0f, 1}, Case{0, 0.0f, 0}, Case{7, 0.0f, 0}})
    {
        SCOPED_TRACE(c.value);
        // The axes are shared by all stylus objects and outlive each of them, so without this a
        // case would begin with what the one before left behind.
        QV::SRDStylusController::ResetSharedAxes();
        QV::SRDStylusController stylus("right", 2);
        stylus.SetButtonState(3, c.value);
        EXPECT_EQ(stylus.GetButtons()[3], c.entry);
        // Sixty frames of 1/60 second add up to one second, so the angle ends at plus or minus 5
        // radians; the tolerance allows for rounding in the sum.
        for (int frame = 0; frame < 60; ++frame)
            stylus.Update(1.0f / 60.0f);
        EXPECT_NEAR(stylus.GetAxisAngle(), c.angle, 1e-4f);
        EXPECT_NEAR(stylus.GetAxes()[0].x, std::sin(c.angle), 1e-4f);
        EXPECT_NEAR(stylus.GetAxes()[0].y, std::cos(c.angle), 1e-4f);
        EXPECT_EQ(stylus.GetAxes()[1], glm::vec2(0.0f));
    }
    // Other buttons store the value; out-of-range buttons change nothing.
    QV::SRDStylusController stylus("left", 6);
    stylus.SetButtonState(0, 2);
    stylus.SetButtonState(6, 2);
    stylus.SetButtonState(-1, 2);
    // There are six buttons, 0 to 5, so 6 is the first index past the end. Only the write to
    // button 0 leaves a trace.
    EXPECT_EQ(stylus.GetButtons(), (std::vector<int32_t>{2, 0, 0, 0, 0, 0}));
    // The axes are shared: the stylus updated last decides axis 0.
    QV::SRDStylusController other("right", 2);
    other.SetButtonState(3, 2);
    other.Update(0.1f);
    // The first stylus has turned by 5 * 0.1 = 0.5 radians and written that to the shared axis.
    // This one has angle zero, and even an update of no time overwrites it with (sin 0, cos 0) =
    // (0, 1).
    stylus.Update(0.0f);
    EXPECT_EQ(other.GetAxes()[0], glm::vec2(0.0f, 1.0f));
}

TEST_F(SpatialRealityGLTest, ATrackedCameraReplacesTheFaceTrackedEyes)
{
    m_tracking->AddNode(1, EnvironmentNode());
    // A stylus tracker is never taken for the camera.
    m_tracking->AddNode(2, TrackerNode("StylusAlpha"));
    // A busy node cannot be given a task, so no stylus appears and the camera is the only thing
    // tracked in this test.
    m_tracking->GetNode(2).busy = true;
    // The camera tracker sits on a headset radio socket, which keeps it from being taken for a stylus.
    NodeScript socket;
    socket.properties["sys/HardwareName"] = "HmdRadioSocket";
    m_tracking->AddNode(4, socket);
    m_tracking->AddNode(7, TrackerNode("Tracker", 4));
    std::string output;
    ASSERT_TRUE(Start(output));
    m_device->Update(0.016f);
    ASSERT_TRUE(m_device->IsCameraTracked());
    EXPECT_EQ(m_device->GetRightStylus(), nullptr);
    const float h = 0.1936224f, tilt = 0.785398f, w = 0.3442176f;
    // The panel is treated as a slanted line in the y-z plane, from its lower edge at (0, 0) to
    // its upper edge at (dy, dz). The expected values below are worked out from that line alone.
    const float dy = h * std::cos(tilt), dz = h * std::sin(tilt);
    struct Case
    {
        const char* name;
        std::array<float, 3> camera; // tracker (x, y, z)
    };
    const Case cases[] = {{"centred", {0.0f, 0.3f, 0.2f}}, {"left and low", {-0.2f, -0.16f, 0.4f}},
                          {"high above the top", {0.1f, 0.8f, -0.1f}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_tracking->GetNode(7).state.position = c.camera;
        m_device->Update(0.016f);
        const glm::vec3 e(c.camera[0], c.camera[2] + 0.5f * dy, -0.01775f + 0.1664f + c.camera[1]);
        // The position along the slope of the point nearest to the camera: 0 is the lower edge and
        // 1 the upper. For the centred camera e is (0, 0.26846, 0.44865), which gives t = 2.62, a
        // point beyond the upper edge.
        const float t = (e.y * dy + e.z * dz) / (dy * dy + dz * dz);
        const glm::vec2 foot(t * dy, t * dz);
        // The distance from the camera to the panel's plane. Dividing an offset within the plane
        // by it gives the tangent for that edge.
        const float d = glm::length(foot - glm::vec2(e.y, e.z));
        QV::VREyeDescription left, right;
        m_device->GetEyeDescription(0, left);
        m_device->GetEyeDescription(1, right);
        // A single camera sees one picture, so both eyes get the same position and there is no eye
        // separation.
        EXPECT_EQ(left.position, right.position);
        EXPECT_NEAR(left.position.x, e.x, 1e-6f);
        EXPECT_NEAR(left.position.y, e.y, 1e-6f);
        EXPECT_NEAR(left.position.z, e.z, 1e-6f);
        EXPECT_NEAR(left.tanLeft, (-w / 2 - e.x) / d, 1e-4f);
        EXPECT_NEAR(left.tanRight, (w / 2 - e.x) / d, 1e-4f);
        EXPECT_NEAR(left.tanDown, (t > 0 ? -1.0f : 1.0f) * glm::length(foot) / d, 1e-4f);
        // Beyond t = 1 even the upper edge lies below the viewing axis, so its tangent turns
        // negative. That holds for the three cameras here, with t at about 2.62, 1.67 and 3.35.
        EXPECT_NEAR(left.tanUp, (t > 1 ? -1.0f : 1.0f) * glm::length(foot - glm::vec2(dy, dz)) / d, 1e-4f);
        if (c.camera[0] == 0.0f)
        {
            EXPECT_NEAR(left.tanLeft, -left.tanRight, 1e-6f);
        }
        EXPECT_EQ(m_device->GetHeadPosition(), left.position);
    }
    // The camera task ends: the runtime's face tracking is back.
    m_tracking->GetNode(7).taskFinished = true;
    m_device->Update(0.016f);
    QV::VREyeDescription eye;
    m_device->GetEyeDescription(0, eye);
    // With the camera gone the eye comes from the runtime's own pose again. Undoing the (-x, z, y)
    // mapping, that pose is (-0.032, 0.3, 0.6).
    EXPECT_EQ(eye.position, glm::vec3(0.032f, 0.6f, 0.3f));
}

TEST_F(SpatialRealityGLTest, AFailingTaskStartOrNetworkErrorLeavesTheFrameRunning)
{
    m_tracking->AddNode(1, EnvironmentNode());
    m_tracking->AddNode(2, TrackerNode("StylusAlpha"));
    m_tracking->AddNode(3, ButtonNode(2));
    // Only the button's task is refused. The stylus must still appear and be usable, with its
    // trigger at rest.
    m_tracking->GetNode(3).refuseStart = true;
    std::string output;
    ASSERT_TRUE(Start(output));
    TestSupport::LogLines log;
    Listener listener;
    m_device->Update(0.016f);
    m_device->PollEvents(&listener);
    EXPECT_TRUE(log.Contains("main: failed to start stylus button task"));
    ASSERT_NE(m_device->GetRightStylus(), nullptr);
    EXPECT_EQ(m_device->GetRightStylus()->GetButtons()[4], 0);
    // A network with no environment node skips the rest of the call.
    m_tracking->GetNode(1).taskFinished = true;
    // With nothing left to support, node 1 cannot be chosen again after its task has ended, so the
    // next search finds no environment.
    m_tracking->GetNode(1).supports.clear();
    m_tracking->GetNode(2).taskFinished = true;
    ++m_tracking->updateId;
    m_device->Update(0.016f);
    EXPECT_TRUE(log.Contains("Couldn't find device node"));
}
} // namespace

} // namespace SpatialRealityGLTestLocal
