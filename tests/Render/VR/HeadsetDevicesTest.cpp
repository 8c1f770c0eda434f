// The two headsets over their simulated runtimes, without drawing: start and its failures, the controllers the
// runtimes' tracking makes, button events, debounce, button thresholds, haptic pulses and the poses.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Platform/VRRuntimes.h"
#include "Render/VR/OculusVR.h"
#include "Render/VR/ViveVR.h"

namespace
{
namespace OVR = Platform::OpenVR;
namespace OC = Platform::Oculus;
using Button = QV::VR::IController::Button;

// Records what a device tells the tool chain, and marks the secondary controller as the tool chain does.
class RecordingListener final : public QV::VRControllerListener
{
public:
    // One button callback as it arrived. The callbacks fill it by brace initialisation, so the
    // order of these members must match the order in the push_back calls.
    struct Call
    {
        std::string kind;
        // Owning pointers: a recorded controller stays alive until calls is cleared, even if its
        // device has dropped it. The first is the hand the event is about, the second is the
        // opposite hand, and either may be null while a hand is absent.
        QV::VR::IControllerPtr controller, other;
        int button;
    };
    void OnPress(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o, Button b) override
    {
        calls.push_back({"press", c, o, b});
    }
    void OnUnpress(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o, Button b) override
    {
        calls.push_back({"unpress", c, o, b});
    }
    void OnTouch(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o, Button b) override
    {
        calls.push_back({"touch", c, o, b});
    }
    void OnUntouch(const QV::VR::IControllerPtr& c, const QV::VR::IControllerPtr& o, Button b) override
    {
        calls.push_back({"untouch", c, o, b});
    }
    // Takes the pair a device publishes. Either hand may be null. The secondary flags the tests
    // read are written here, not by the test bodies, so a newly made right controller only counts
    // as secondary once a poll has brought it here.
    void SetControllers(std::list<QV::VR::IControllerPtr>* list, const QV::VR::IControllerPtr& p,
                        const QV::VR::IControllerPtr& s) override
    {
        // Counted before the early return, so a repeated report of the same pair still shows up.
        // The tests rely on this to prove that a device stays quiet when nothing has changed.
        ++setCalls;
        controllers = list;
        if (p == primary && s == secondary)
            return;
        primary = p;
        secondary = s;
        // Secondary is marked before primary, so a controller passed in both roles would end up as
        // the primary one. A null hand is skipped.
        if (secondary)
            secondary->m_secondary = true;
        if (primary)
            primary->m_secondary = false;
    }

    std::vector<Call> calls;
    int setCalls = 0;
    // Points at the list the device itself owns rather than at a copy, so it must not be followed
    // once the device is destroyed.
    std::list<QV::VR::IControllerPtr>* controllers = nullptr;
    QV::VR::IControllerPtr primary, secondary;
};

class HeadsetDevicesTest : public testing::Test
{
protected:
    // The setting is shared by the whole process, so it is written again before each test. The
    // pose tests compare positions exactly after a single update and need a known smoothing value.
    void SetUp() override { ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f); }
};

// ---- the OpenVR-style headset -----------------------------------------------------------------------------------

struct ViveRig
{
    // Builds a device over a simulated runtime. The script changes the runtime before the device
    // is constructed, so even what a device reads while starting can be scripted. With no script
    // the function is empty and is skipped.
    explicit ViveRig(const std::function<void(Platform::SimulatedOpenVRRuntime&)>& script = {})
    {
        auto made = std::make_unique<Platform::SimulatedOpenVRRuntime>();
        // The plain pointer is taken before ownership moves into the device. It stays valid
        // exactly as long as the device lives, so after device.reset() nothing may go through it.
        runtime = made.get();
        if (script)
            script(*runtime);
        device = std::make_unique<QV::ViveVR>(std::move(made));
    }
    // Init, one update and one event, so the controllers are published.
    void Start()
    {
        // A failed assertion here leaves only Start, not the calling test. That is why some tests
        // assert again that a controller exists before using it.
        ASSERT_TRUE(device->Init(0, 0));
        // The update comes before the event: it lets the device take in the runtime's poses, and
        // the poll that follows then hands the resulting controllers to the listener.
        device->Update(0.0f);
        // An update event triggers the publishing without reaching a button callback, so the
        // listener starts with setCalls at 1 and an empty calls list.
        runtime->events.push_back({OVR::k_deviceUpdated, 0, 0});
        device->PollEvents(&listener);
    }
    // Queues one event and polls at once, so whatever the listener records between two calls
    // belongs to this event. Time does not advance here; a test that needs elapsed time calls
    // Update first.
    void Event(uint32_t type, int32_t device_, uint32_t button)
    {
        runtime->events.push_back({type, device_, button});
        device->PollEvents(&listener);
    }

    Platform::SimulatedOpenVRRuntime* runtime = nullptr;
    std::unique_ptr<QV::ViveVR> device;
    RecordingListener listener;
};

// Each row starts a fresh device. The first row fails on the runtime's own error and the second on
// a missing compositor; the others start and differ only in the maker's name, which selects the
// device type. A maker without a type of its own falls back to the general one.
TEST_F(HeadsetDevicesTest, ViveStartsOnlyWithRuntimeAndCompositorAndKnowsItsMaker)
{
    struct Case
    {
        const char* startError;
        bool compositor;
        const char* manufacturer;
        bool started;
        int32_t type;
    };
    const Case cases[] = {{"headset unplugged", true, "HTC", false, 0},
                          {"", false, "HTC", false, 0},
                          {"", true, "HTC", true, QV::k_deviceHtc},
                          {"", true, "Oculus", true, QV::k_deviceOculus},
                          {"", true, "WindowsMR", true, QV::k_deviceWindowsMR},
                          {"", true, "Valve", true, QV::k_deviceOtherOpenVR}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.manufacturer) + " " + c.startError + (c.compositor ? "" : " no compositor"));
        ViveRig rig(
            [&](Platform::SimulatedOpenVRRuntime& r)
            {
                r.startError = c.startError;
                r.compositor = c.compositor;
                r.devices[0].strings[OVR::StringProperty::ManufacturerName] = c.manufacturer;
            });
        std::string error;
        EXPECT_EQ(rig.device->InitWithError(error), c.started);
        EXPECT_EQ(rig.device->IsReady(), c.started);
        if (!c.started)
        {
            // A start error from the runtime is passed on word for word, while a missing
            // compositor has a fixed message. The two causes never meet in one row, so the
            // compositor flag alone tells which text to expect.
            EXPECT_EQ(error, c.compositor ? c.startError : "Compositor initialization failed");
            // Without a compositor nothing waits for poses and the space is the seated default.
            rig.device->Update(0.0f);
            EXPECT_EQ(rig.runtime->waitCount, 0);
            EXPECT_EQ(rig.device->GetTrackingSpace(), 1);
            continue;
        }
        EXPECT_EQ(rig.device->GetDeviceType(), c.type);
        // The simulated eyes sit 0.032 m to either side of the head, and the separation is the
        // distance between them: 2 * 0.032 = 0.064.
        EXPECT_FLOAT_EQ(rig.device->GetEyeSeparation(), 0.064f);
    }
}

TEST_F(HeadsetDevicesTest, ViveFirstEventPublishesLeftAsPrimaryAndFollowsDevicesComingAndGoing)
{
    ViveRig rig;
    rig.Start();
    ASSERT_EQ(rig.listener.setCalls, 1);
    ASSERT_TRUE(rig.listener.primary && rig.listener.secondary);
    // m_index is the runtime's device index: 0 is the head, 1 the left hand and 2 the right.
    // GetTrackedObject takes the same index.
    EXPECT_EQ(rig.listener.primary->m_index, 1);
    EXPECT_EQ(rig.listener.primary->m_name, "simulated_controller_left");
    EXPECT_EQ(rig.listener.secondary->m_index, 2);
    // Compares addresses: the listener must get the device's live list, so that later arrivals and
    // departures show in it without another copy.
    EXPECT_EQ(rig.listener.controllers, &rig.device->GetControllers());
    EXPECT_EQ(rig.device->GetControllers().size(), 2u);
    ASSERT_TRUE(rig.device->GetTrackedObject(0));
    // The kinds seen in this test are 1 for the head, 2 for a hand controller and 3 for a tracking
    // reference.
    EXPECT_EQ(rig.device->GetTrackedObject(0)->GetKind(), 1);
    EXPECT_EQ(rig.device->GetTrackedObject(1)->GetKind(), 2);
    EXPECT_EQ(rig.device->GetControllerModel(false), "Simulated controller");
    EXPECT_TRUE(rig.device->HasButtonA());

    // The right hand is switched off: it leaves the list and the listener hears of it.
    rig.runtime->devices[2].pose.connected = false;
    // A hand that goes away loses its role as well as its connection, so both are changed before
    // the update. The listener is told at the poll that follows.
    rig.runtime->roles.erase(OVR::Role::RightHand);
    rig.device->Update(0.0f);
    rig.Event(OVR::k_deviceDeactivated, 2, 0);
    EXPECT_EQ(rig.listener.setCalls, 2);
    EXPECT_FALSE(rig.listener.secondary);
    EXPECT_EQ(rig.device->GetControllers().size(), 1u);
    EXPECT_FALSE(rig.device->GetTrackedObject(2));

    // A tracking reference comes: it is tracked but is no hand controller.
    OVR::Pose reference = Platform::SimulatedOpenVRRuntime::Translation(1, 2, 3);
    // Slot 5 was not in use before. Class and pose are set together, then the update and the
    // activation event run in the same order as for a hand.
    rig.runtime->devices[5].deviceClass = OVR::DeviceClass::TrackingReference;
    rig.runtime->devices[5].pose = reference;
    rig.device->Update(0.0f);
    rig.Event(OVR::k_deviceActivated, 5, 0);
    ASSERT_TRUE(rig.device->GetTrackedObject(5));
    EXPECT_EQ(rig.device->GetTrackedObject(5)->GetKind(), 3);
    EXPECT_EQ(rig.device->GetControllers().size(), 1u);
}

TEST_F(HeadsetDevicesTest, ViveButtonEventsReachTheListenerWithTheirHandAndIndex)
{
    ViveRig rig;
    rig.Start();
    // The first three fields make the event and the rest is the expected callback. The secondary
    // flag names the hand that must arrive as the controller; the other hand must then arrive as
    // its counterpart.
    struct Case
    {
        uint32_t type;
        int32_t device;
        uint32_t id;
        const char* kind;
        bool secondary;
        int index;
    };
    // The button id is translated into the device-independent index. An id without a mapping, such
    // as 99, is still reported, as Unmapped, and not swallowed.
    const Case cases[] = {
        {OVR::k_buttonPress, 1, OVR::k_buttonMenu, "press", false, Button::Menu},
        {OVR::k_buttonUnpress, 1, OVR::k_buttonA, "unpress", false, Button::AX},
        {OVR::k_buttonTouch, 2, OVR::k_buttonGrip, "touch", true, Button::Grip},
        {OVR::k_buttonUntouch, 2, OVR::k_buttonAxis0, "untouch", true, Button::Touchpad},
        {OVR::k_buttonPress, 2, OVR::k_buttonAxis1, "press", true, Button::Trigger},
        {OVR::k_buttonPress, 1, 99, "press", false, Button::Unmapped},
        // An event of no device, or of the head, is reported on the primary hand.
        {OVR::k_buttonPress, -1, OVR::k_buttonMenu, "press", false, Button::Menu},
        {OVR::k_buttonPress, 0, OVR::k_buttonMenu, "press", false, Button::Menu},
        {OVR::k_buttonPress, 200, OVR::k_buttonMenu, "press", false, Button::Menu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " device " + std::to_string(c.device) + " id " + std::to_string(c.id));
        rig.listener.calls.clear();
        rig.Event(c.type, c.device, c.id);
        ASSERT_EQ(rig.listener.calls.size(), 1u);
        const RecordingListener::Call& call = rig.listener.calls[0];
        EXPECT_EQ(call.kind, c.kind);
        EXPECT_EQ(call.button, c.index);
        EXPECT_EQ(call.controller, c.secondary ? rig.listener.secondary : rig.listener.primary);
        // The opposite hand is passed along with each event, so swapping the two arguments would
        // fail here even when the button is right.
        EXPECT_EQ(call.other, c.secondary ? rig.listener.primary : rig.listener.secondary);
    }
    // Updates and unknown types reach nobody.
    rig.listener.calls.clear();
    rig.Event(OVR::k_deviceUpdated, 1, 0);
    // The device and the button are both valid, so only the unknown event type can be what stops
    // this one.
    rig.Event(7777, 1, OVR::k_buttonMenu);
    EXPECT_TRUE(rig.listener.calls.empty());
}

TEST_F(HeadsetDevicesTest, ViveGripReleasesOfTheOculusMakerAreDebounced)
{
    ViveRig rig([](Platform::SimulatedOpenVRRuntime& r)
                { r.devices[0].strings[OVR::StringProperty::ManufacturerName] = "Oculus"; });
    rig.Start();
    // One step advances the device's time by dt and then sends one event from the left hand. The
    // steps build on each other: the time since the last accepted grip release carries over from
    // row to row, so they cannot be reordered.
    struct Step
    {
        float dt;
        uint32_t type;
        uint32_t id;
        bool heard;
    };
    // The time runs from the accepted release: 0.1 + 0 + 0.05 + 0.06 = 0.21 s at the last step.
    // The dropped release does not restart it; if it did, only 0.11 s would have passed by then.
    const Step steps[] = {
        {0.25f, OVR::k_buttonUnpress, OVR::k_buttonGrip, true},  // 0.25 s since the start: accepted, restarts
        {0.1f, OVR::k_buttonUnpress, OVR::k_buttonGrip, false},  // 0.1 s later: dropped
        {0.0f, OVR::k_buttonPress, OVR::k_buttonGrip, true},     // presses are never dropped
        {0.05f, OVR::k_buttonUnpress, OVR::k_buttonMenu, true},  // nor releases of other buttons
        {0.06f, OVR::k_buttonUnpress, OVR::k_buttonGrip, true},  // 0.21 s since the accepted one
    };
    int i = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(i++);
        rig.listener.calls.clear();
        // Time must move before the event is polled, since the decision to drop a release uses the
        // time added up by the updates.
        rig.device->Update(s.dt);
        rig.Event(s.type, 1, s.id);
        EXPECT_EQ(rig.listener.calls.size(), s.heard ? 1u : 0u);
    }

    // Another maker's grip releases all pass.
    ViveRig other;
    other.Start();
    other.listener.calls.clear();
    other.Event(OVR::k_buttonUnpress, 1, OVR::k_buttonGrip);
    // No update lies between the two releases, so no time has passed at all. With debouncing the
    // second one would be dropped.
    other.Event(OVR::k_buttonUnpress, 1, OVR::k_buttonGrip);
    EXPECT_EQ(other.listener.calls.size(), 2u);
}

TEST_F(HeadsetDevicesTest, ViveMixedRealityControllersMapTheirOwnLayout)
{
    ViveRig rig(
        [](Platform::SimulatedOpenVRRuntime& r)
        {
            // The maker is a string of the headset, device 0, while the model number belongs to
            // each hand. Both are set before the device is built.
            r.devices[0].strings[OVR::StringProperty::ManufacturerName] = "WindowsMR";
            for (uint32_t hand : {1u, 2u})
                r.devices[hand].strings[OVR::StringProperty::ModelNumber] = "WindowsMR: 0x045E/0x066A/0/1";
        });
    rig.Start();
    ASSERT_TRUE(rig.listener.primary);
    // A reference into the simulated runtime. The controllers answer from this state when asked,
    // so the checks below need no update after a change. It dangles once the device is gone.
    OVR::ControllerState& state = rig.runtime->devices[1].state;

    // Button 32 counts as the A/X button only while the pad is touched off its centre (or to release it).
    rig.listener.calls.clear();
    rig.Event(OVR::k_buttonPress, 1, OVR::k_buttonAxis0);
    state.axes[0] = {0.5f, -0.25f};
    rig.Event(OVR::k_buttonPress, 1, OVR::k_buttonAxis0);
    state.axes[0] = {0.0f, 0.0f};
    // The pad is back at its centre, yet this release still counts as A/X because the press before
    // it did. Otherwise the tool chain would see a press that never ends. The next release finds
    // no such press and is Unmapped.
    rig.Event(OVR::k_buttonUnpress, 1, OVR::k_buttonAxis0);
    rig.Event(OVR::k_buttonUnpress, 1, OVR::k_buttonAxis0);
    ASSERT_EQ(rig.listener.calls.size(), 4u);
    EXPECT_EQ(rig.listener.calls[0].button, Button::Unmapped);
    EXPECT_EQ(rig.listener.calls[1].button, Button::AX);
    EXPECT_EQ(rig.listener.calls[2].button, Button::AX);
    EXPECT_EQ(rig.listener.calls[3].button, Button::Unmapped);

    // The state vector: A on 0, the pad's bits without A's on 1, axis 2 on 3; the axes are 2, 1, 3.
    state.pressed = OVR::ButtonMask(OVR::k_buttonA) | OVR::ButtonMask(OVR::k_buttonAxis2);
    state.touched = OVR::ButtonMask(OVR::k_buttonA) | OVR::ButtonMask(OVR::k_buttonAxis0);
    // Each axis has a value of its own, so the expected list shows the order directly: (3, 3) is
    // axis 2, (2, 2) is axis 1 and (4, 4) is axis 3.
    state.axes = {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}};
    // An entry is 2 for pressed plus 1 for touched. A is both, so entry 0 is 3. The pad is only
    // touched, which is 1, and taking away A's bits leaves 0 in entry 1. Axis 2 is only pressed,
    // so entry 3 is 2.
    EXPECT_EQ(rig.listener.primary->GetButtons(), (std::vector<int32_t>{3, 0, 0, 2, 0, 0}));
    EXPECT_EQ(rig.listener.primary->GetAxes(),
              (std::vector<glm::vec2>{glm::vec2(3, 3), glm::vec2(2, 2), glm::vec2(4, 4)}));
}

TEST_F(HeadsetDevicesTest, ViveControllersReadTheirStateSplitPulsesAndFreezeWithTheDevice)
{
    ViveRig rig;
    rig.Start();
    // An owning copy, so the controller outlives the device that made it; the end of this test
    // depends on that.
    const QV::VR::IControllerPtr left = rig.listener.primary;
    ASSERT_TRUE(left);
    OVR::ControllerState& state = rig.runtime->devices[1].state;
    state.pressed = OVR::ButtonMask(OVR::k_buttonMenu) | OVR::ButtonMask(OVR::k_buttonAxis1);
    state.touched = OVR::ButtonMask(OVR::k_buttonAxis1) | OVR::ButtonMask(OVR::k_buttonAxis0);
    state.axes = {{{0.5f, -0.5f}, {0.9f, 0}, {0, 0}, {0, 0}, {0, 0}}};
    // Pressed adds 2 and touched adds 1: the menu button is pressed (2 in entry 0), the pad on
    // axis 0 is touched (1 in entry 3) and the trigger on axis 1 is both (3 in entry 4).
    EXPECT_EQ(left->GetButtons(), (std::vector<int32_t>{2, 0, 0, 1, 3, 0}));
    ASSERT_EQ(left->GetAxes().size(), 5u);
    EXPECT_EQ(left->GetAxes()[0], glm::vec2(0.5f, -0.5f));

    // 10 ms: 3999, 3999 and 2002 microseconds on three frames, then nothing; another axis is refused.
    left->SetAxisPulse(10.0f, 0);
    // The controller has five axes, 0 to 4, so 9 and -1 fall outside on either side. Had one of
    // them been accepted, the count of three pulses below would not hold.
    left->SetAxisPulse(1.0f, 9);
    left->SetAxisPulse(1.0f, -1);
    // One frame more than the pulse needs, to show that nothing is sent once it is used up.
    for (int frame = 0; frame < 4; ++frame)
        rig.device->Update(0.011f);
    ASSERT_EQ(rig.runtime->pulses.size(), 3u);
    // The pieces add up to the request: 3999 + 3999 + 2002 = 10000 microseconds, with no piece
    // above 3999. Losing the remainder would shorten the pulse.
    const uint16_t sent[] = {3999, 3999, 2002};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(rig.runtime->pulses[i].device, 1u);
        EXPECT_EQ(rig.runtime->pulses[i].axis, 0);
        EXPECT_EQ(rig.runtime->pulses[i].microseconds, sent[i]);
    }

    // The device goes, and its runtime with it; a controller held elsewhere keeps its last answers (one that
    // still read the runtime would read freed memory, which the sanitizer runs report).
    rig.device.reset();
    // From here on the runtime pointer and the state reference are dangling, so the test talks
    // only to the controller. The expected values are those last read above.
    EXPECT_EQ(left->GetButtons(), (std::vector<int32_t>{2, 0, 0, 1, 3, 0}));
    EXPECT_EQ(left->GetAxes()[0], glm::vec2(0.5f, -0.5f));
    // Nothing is left to check the pulse against. The point is that storing it and updating
    // afterwards do not touch the destroyed runtime.
    left->SetAxisPulse(5.0f, 0);
    left->Update(0.011f); // reaches no runtime
}

TEST_F(HeadsetDevicesTest, VivePosesReachRoomSpaceAndAnInvalidPoseKeepsTheLastOne)
{
    ViveRig rig;
    rig.Start();
    // Property, button, pose and universe are all changed before one update, and the checks after
    // it see them together.
    rig.runtime->devices[0].int32s[QV::ViveVR::k_headsetProperty] = 3;
    rig.runtime->devices[0].state.pressed = OVR::ButtonMask(OVR::k_buttonProximity);
    rig.runtime->devices[1].pose = Platform::SimulatedOpenVRRuntime::Translation(0.1f, 1.2f, -0.4f);
    rig.runtime->universe = OVR::Universe::Standing;
    rig.device->Update(0.01f);
    // Runtime (x, y, z) is room (x, -z, y).
    EXPECT_EQ(rig.device->GetHeadPosition(), glm::vec3(0.0f, 0.0f, 1.6f));
    const QV::VR::IControllerPtr left = rig.listener.primary;
    // The runtime's (0.1, 1.2, -0.4) becomes (0.1, 0.4, 1.2): x stays, the negated z becomes y,
    // and the height moves from y to z.
    EXPECT_EQ(left->GetPosition(), glm::vec3(0.1f, 0.4f, 1.2f));
    EXPECT_TRUE(rig.device->GetHeadsetFlag());
    // The previous flag trails the current one by an update. It is still false after the first
    // update that sees the property and turns true with the second.
    EXPECT_FALSE(rig.device->GetPreviousHeadsetFlag());
    EXPECT_TRUE(rig.device->IsHeadsetWorn());
    // The standing universe gives 0; the seated one, which is also the default before a start,
    // gives 1.
    EXPECT_EQ(rig.device->GetTrackingSpace(), 0);
    rig.device->Update(0.01f);
    EXPECT_TRUE(rig.device->GetPreviousHeadsetFlag());

    rig.runtime->devices[1].pose = Platform::SimulatedOpenVRRuntime::Translation(9, 9, 9);
    // The new position is far from the old one, so using an invalid pose even in part would show
    // in the comparison below.
    rig.runtime->devices[1].pose.valid = false;
    rig.device->Update(0.01f);
    EXPECT_EQ(left->GetPosition(), glm::vec3(0.1f, 0.4f, 1.2f));
}

// ---- the Oculus-style headset -----------------------------------------------------------------------------------

struct OculusRig
{
    // Works like the other rig: the script runs before the device exists, and the runtime pointer
    // is good only while the device lives.
    explicit OculusRig(const std::function<void(Platform::SimulatedOculusRuntime&)>& script = {})
    {
        auto made = std::make_unique<Platform::SimulatedOculusRuntime>();
        runtime = made.get();
        if (script)
            script(*runtime);
        device = std::make_unique<QV::OculusVR>(std::move(made));
    }
    // One frame as the application runs it. The update takes in tracking and input, and the poll
    // then reports the differences to the listener. In the opposite order a change would be heard
    // one frame late.
    void Frame(float dt = 0.011f)
    {
        device->Update(dt);
        device->PollEvents(&listener);
    }

    Platform::SimulatedOculusRuntime* runtime = nullptr;
    std::unique_ptr<QV::OculusVR> device;
    RecordingListener listener;
};

TEST_F(HeadsetDevicesTest, OculusStartsWithASessionAndAHeadset)
{
    OculusRig failing([](Platform::SimulatedOculusRuntime& r) { r.startError = "no session"; });
    std::string error;
    EXPECT_FALSE(failing.device->InitWithError(64, 48, error));
    EXPECT_EQ(error, "no session");
    OculusRig absent([](Platform::SimulatedOculusRuntime& r) { r.present = false; });
    // Starting needs only a session. An absent headset does not fail Init and shows only in
    // IsReady, so callers have to check both.
    EXPECT_TRUE(absent.device->Init(64, 48));
    EXPECT_FALSE(absent.device->IsReady());

    OculusRig rig;
    ASSERT_TRUE(rig.device->Init(64, 48));
    EXPECT_TRUE(rig.device->IsReady());
    EXPECT_TRUE(rig.device->GetSplitEyeDisplay());
    EXPECT_EQ(rig.device->GetMirrorSize(), glm::ivec2(64, 48));
    EXPECT_EQ(rig.device->GetDeviceType(), QV::k_deviceOculus);
    EXPECT_EQ(rig.device->GetTrackingSpace(), 1);
    EXPECT_FALSE(rig.device->IsMultisampled());
    // No update follows, so the worn state is taken from the runtime's status at the moment of the
    // question.
    rig.runtime->status.hmdMounted = true;
    EXPECT_TRUE(rig.device->IsHeadsetWorn());
}

TEST_F(HeadsetDevicesTest, OculusHandsComeAndGoWithTheirTracking)
{
    OculusRig rig;
    ASSERT_TRUE(rig.device->Init(64, 48));
    rig.Frame();
    ASSERT_EQ(rig.listener.setCalls, 1);
    // Unlike the other headset, no event has to be queued: the tracking status alone creates the
    // hands, and the first poll publishes them.
    ASSERT_TRUE(rig.device->GetLeftController() && rig.device->GetRightController());
    EXPECT_EQ(rig.listener.primary, rig.device->GetLeftController());
    EXPECT_EQ(rig.listener.secondary, rig.device->GetRightController());
    EXPECT_EQ(rig.device->GetLeftController()->m_name, "left_controller");
    EXPECT_EQ(rig.device->GetRightController()->m_name, "right_controller");
    EXPECT_EQ(rig.device->GetControllers().size(), 2u);

    // Both tracked, both there: nothing to report.
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.listener.setCalls, 1);

    // The right hand loses tracking: it leaves the list and is reported at the next poll.
    rig.runtime->tracking.handStatus[1] = 0;
    rig.Frame();
    EXPECT_EQ(rig.listener.setCalls, 2);
    EXPECT_FALSE(rig.device->GetRightController());
    EXPECT_EQ(rig.device->GetControllers().size(), 1u);
    // The loss is reported once. A further frame with the hand still missing must not raise the
    // count.
    rig.Frame();
    EXPECT_EQ(rig.listener.setCalls, 2);

    // It comes back as a new controller.
    const std::weak_ptr<QV::OculusController> gone = rig.device->GetRightController();
    // The orientation bit alone is enough for a hand to count as tracked; no position bit is set.
    rig.runtime->tracking.handStatus[1] = OC::k_orientationTracked;
    rig.Frame();
    EXPECT_EQ(rig.listener.setCalls, 3);
    ASSERT_TRUE(rig.device->GetRightController());
    // The controller is a new object, so its mark can only come from the listener being told about
    // it again.
    EXPECT_TRUE(rig.device->GetRightController()->m_secondary);
    EXPECT_EQ(rig.device->GetControllers().size(), 2u);

    // No hand at all.
    rig.runtime->tracking.handStatus[0] = rig.runtime->tracking.handStatus[1] = 0;
    rig.Frame();
    EXPECT_TRUE(rig.device->GetControllers().empty());
    // Losing both hands publishes a null pair, which the listener must take without following
    // either pointer.
    EXPECT_FALSE(rig.listener.primary || rig.listener.secondary);
}

TEST_F(HeadsetDevicesTest, OculusButtonsFollowTheirMasksAndStrictThresholds)
{
    OculusRig rig;
    ASSERT_TRUE(rig.device->Init(64, 48));
    rig.Frame();
    // Both hands stay tracked through the whole table, so these two pointers remain the device's
    // current controllers for each row.
    const auto left = rig.device->GetLeftController();
    const auto right = rig.device->GetRightController();
    ASSERT_TRUE(left && right && right->m_secondary && !left->m_secondary);
    struct Case
    {
        const char* name;
        OC::InputState input;
        std::vector<int32_t> left, right;
    };
    // Builds a complete input state from the defaults and replaces the runtime's with it, so a row
    // inherits nothing from the one before. Triggers come as left and right index, then left and
    // right hand.
    auto input = [](uint32_t buttons, uint32_t touches, float indexL, float indexR, float handL, float handR)
    {
        OC::InputState s;
        s.buttons = buttons;
        s.touches = touches;
        s.indexTrigger[0] = indexL;
        s.indexTrigger[1] = indexR;
        s.handTrigger[0] = handL;
        s.handTrigger[1] = handR;
        return s;
    };
    // The six entries are upper face button, lower face button, grip, stick, trigger and enter,
    // each 2 for pressed plus 1 for touched. Grip and trigger count as pressed only strictly above
    // 0.3 and 0.1: a grip of 0.3 gives 0 and 0.31 gives 2.
    const Case cases[] = {
        {"nothing", input(0, 0, 0, 0, 0, 0), {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"grip at the threshold", input(0, 0, 0, 0, 0.3f, 0.3f), {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"grip above it", input(0, 0, 0, 0, 0.31f, 0.0f), {0, 0, 2, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"trigger at the threshold", input(0, 0, 0.1f, 0.1f, 0, 0), {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"trigger above it", input(0, 0, 0.0f, 0.11f, 0, 0), {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 2, 0}},
        {"face buttons", input(OC::k_buttonY | OC::k_buttonA, OC::k_touchY | OC::k_touchB, 0, 0, 0, 0),
         {3, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}},
        {"lower face of the left", input(OC::k_buttonX, OC::k_touchX, 0, 0, 0, 0), {0, 2, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0}},
        {"sticks and trigger touches",
         input(OC::k_buttonRThumb, OC::k_touchLThumb | OC::k_touchRIndexTrigger, 0, 0, 0, 0), {0, 0, 0, 1, 0, 0},
         {0, 0, 0, 2, 1, 0}},
        {"enter for either hand", input(OC::k_buttonEnter, 0, 0, 0, 0, 0), {0, 0, 0, 0, 0, 2},
         {0, 0, 0, 0, 0, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.runtime->input = c.input;
        rig.Frame();
        EXPECT_EQ(left->GetButtons(), c.left);
        EXPECT_EQ(right->GetButtons(), c.right);
    }
    // The values differ by hand and by trigger, so a mix-up would show. They are exact in binary,
    // which allows comparing without a tolerance. The axes are the stick, the index trigger and
    // the hand trigger, the last two with their value in x.
    rig.runtime->input = input(0, 0, 0.25f, 0.75f, 0.5f, 1.0f);
    rig.runtime->input.thumbstick[1][0] = -1.0f;
    rig.Frame();
    EXPECT_EQ(right->GetAxes(), (std::vector<glm::vec2>{glm::vec2(-1, 0), glm::vec2(0.75f, 0), glm::vec2(1, 0)}));
    EXPECT_EQ(left->GetAxes(), (std::vector<glm::vec2>{glm::vec2(0, 0), glm::vec2(0.25f, 0), glm::vec2(0.5f, 0)}));
}

TEST_F(HeadsetDevicesTest, OculusButtonChangesBecomeListenerEvents)
{
    OculusRig rig;
    ASSERT_TRUE(rig.device->Init(64, 48));
    rig.Frame();
    const QV::VR::IControllerPtr left = rig.device->GetLeftController();
    const QV::VR::IControllerPtr right = rig.device->GetRightController();
    rig.listener.calls.clear();
    // The right trigger touched and pressed in one frame: the touch comes first.
    rig.runtime->input.touches = OC::k_touchRIndexTrigger;
    // 0.5 is above the trigger's threshold of 0.1, so the entry goes from 0 to 3 in one frame and
    // yields two events.
    rig.runtime->input.indexTrigger[1] = 0.5f;
    rig.Frame();
    ASSERT_EQ(rig.listener.calls.size(), 2u);
    EXPECT_EQ(rig.listener.calls[0].kind, "touch");
    EXPECT_EQ(rig.listener.calls[1].kind, "press");
    for (const auto& call : rig.listener.calls)
    {
        EXPECT_EQ(call.button, Button::Trigger);
        EXPECT_EQ(call.controller, right);
        EXPECT_EQ(call.other, left);
    }
    // Held: nothing new. Let go of the press, keep the touch; then the left X button.
    rig.listener.calls.clear();
    rig.Frame();
    EXPECT_TRUE(rig.listener.calls.empty());
    // The entry falls from 3 to 1: the press ends and the touch stays, so only an unpress may
    // follow.
    rig.runtime->input.indexTrigger[1] = 0.0f;
    rig.runtime->input.buttons = OC::k_buttonX;
    rig.Frame();
    ASSERT_EQ(rig.listener.calls.size(), 2u);
    // The left hand's changes are reported before the right hand's, whatever order the input was
    // set in.
    EXPECT_EQ(rig.listener.calls[0].kind, "press");
    EXPECT_EQ(rig.listener.calls[0].controller, left);
    EXPECT_EQ(rig.listener.calls[0].button, Button::AX);
    EXPECT_EQ(rig.listener.calls[1].kind, "unpress");
    EXPECT_EQ(rig.listener.calls[1].controller, right);
}

TEST_F(HeadsetDevicesTest, OculusPulsesVibrateAxisZeroForTheirFrameTime)
{
    OculusRig rig;
    ASSERT_TRUE(rig.device->Init(64, 48));
    rig.Frame();
    const auto left = rig.device->GetLeftController();
    const auto right = rig.device->GetRightController();
    left->SetAxisPulse(0.05f, 0);
    right->SetAxisPulse(0.05f, 2);
    right->SetAxisPulse(1.0f, 5);
    // A pulse is stored in thousandths: 0.05 * 1000 = 50.
    EXPECT_EQ(left->GetHapticCounters()[0], 50);
    EXPECT_EQ(right->GetHapticCounters()[2], 50);
    // 50 units, 1111 per frame at 90 Hz: one frame of vibration. A pulse of 30 lasts about 0.3 s.
    rig.runtime->vibrations.clear();
    rig.Frame(0.0111f);
    rig.Frame(0.0111f);
    // Each frame sends one vibration per hand, left first, so two frames give four entries and the
    // left hand has the even ones.
    ASSERT_EQ(rig.runtime->vibrations.size(), 4u);
    EXPECT_EQ(rig.runtime->vibrations[0].type, OC::k_leftTouch);
    EXPECT_EQ(rig.runtime->vibrations[0].amplitude, 255.0f);
    EXPECT_EQ(rig.runtime->vibrations[1].type, OC::k_rightTouch);
    EXPECT_EQ(rig.runtime->vibrations[1].amplitude, 0.0f); // axis 2 is stored, never played
    EXPECT_EQ(rig.runtime->vibrations[2].amplitude, 0.0f);
    // Only one frame is taken off although two have run: 50 - 1110 = -1060. A counter at or below
    // zero is not lowered further; a second subtraction would give -2170 and break the lower
    // bound.
    EXPECT_LE(left->GetHapticCounters()[0], 50 - 1109);
    EXPECT_GE(left->GetHapticCounters()[0], 50 - 1111);

    // The new pulse replaces the leftover -1060 instead of adding to it. Added up, 28940 units
    // would last only 27 frames.
    left->SetAxisPulse(30.0f, 0);
    int frames = 0;
    for (rig.runtime->vibrations.clear(); frames < 100; ++frames)
    {
        rig.Frame(0.0111f);
        // The left hand's entry of the current frame, as each frame adds two. The first silent one
        // ends the loop; if the vibration never stopped, the limit of 100 would end it and the
        // count below would fail.
        if (rig.runtime->vibrations[size_t(2 * frames)].amplitude == 0.0f)
            break;
    }
    // After 27 frames 30000 - 27 * 1110 = 30 units remain, so a 28th frame still vibrates.
    // Counting from 0, the first silent frame is number 28.
    EXPECT_EQ(frames, 28); // 30000 units at 1110 a frame

    // A controller held after its device (and the runtime) went reaches nothing.
    left->SetAxisPulse(1.0f, 0);
    // A pulse is still pending on the left controller, so the update that follows has something it
    // would want to play.
    rig.device.reset();
    left->Update(0.0111f);
    EXPECT_EQ(left->GetButtons().size(), 6u);
}

TEST_F(HeadsetDevicesTest, OculusPosesAndEyesReachRoomSpace)
{
    OculusRig rig;
    ASSERT_TRUE(rig.device->Init(64, 48));
    rig.runtime->tracking.hands[0].position = {0.1f, 1.2f, -0.4f};
    rig.Frame();
    EXPECT_EQ(rig.device->GetHeadPosition(), glm::vec3(0.0f, 0.0f, 1.6f));
    EXPECT_EQ(rig.device->GetLeftController()->GetPosition(), glm::vec3(0.1f, 0.4f, 1.2f));
    // A head turned 90 degrees about the runtime's up axis: the room's z.
    const float s = std::sqrt(0.5f);
    // The order is x, y, z, w: for 90 degrees, sine and cosine of the half angle are both the
    // square root of 0.5.
    rig.runtime->tracking.head.orientation = {0.0f, s, 0.0f, s};
    rig.Frame();
    // The columns are the room directions of the head's own x, y and z axes. The turn takes x to
    // -z, which is y in the room; y stays up, which is the room's z; and z goes to x, which is the
    // same in both.
    const glm::mat4 expected(glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(1, 0, 0, 0),
                             glm::vec4(0, 0, 0, 1));
    const glm::mat4 turned = QV::OculusVR::ToRoom(rig.runtime->tracking.head.orientation);
    // The first index is the column and the second the row, as in glm. A small tolerance is needed
    // because the square root of 0.5 is rounded.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(turned[c][r], expected[c][r], 1e-6f) << c << "," << r;
    // Turning the head does not move it.
    EXPECT_NEAR(rig.device->GetHeadPosition().z, 1.6f, 1e-6f);
}
} // namespace
