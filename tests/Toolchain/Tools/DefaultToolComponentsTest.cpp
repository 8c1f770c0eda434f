// The shared components every tool carries, between two scripted controllers and a small "Toolchain.xml": the
// hand slots of the devices, grabbing objects with one and two hands (the exact matrices), the pointer of the
// in-VR interface (clicks, menu button, ray, touchpad scrolling), the exercise hooks, and what the scene reads
// from its controller model description.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/ControllerExerciseComponent.h"
#include "Toolchain/Components/ControllerExerciseRecorderComponent.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolMenuAction.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Interface/VirtualDisplay/Tablet.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::ScriptedController;
using TestSupport::TwoHandToolchain;

// Every tool the slots may hold carries the shared components; "SwipeTool" adds the swipe control.
std::string DefaultComponentTools()
{
    // The block is pasted unchanged into each tool below, so switching tools in a test keeps the
    // same behaviour. Input is offered in falling priority: the exercise component (30) before the
    // menu action (10), and that before the object mover (5). A trigger click on a menu surface
    // can therefore be taken before the mover would turn it into a grab.
    const std::string components = R"(
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="DefaultToolDevices" inputmode="always"/>
    <component class="ControllerExerciseComponent" inputmode="queue" priority="30"/>
    <component class="DefaultToolMenuAction" inputmode="queue" priority="10"/>
    <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/>
    <component class="LinePointerComponent" inputmode="always"/>)";
    // The first three tools differ in name alone. "SwipeTool" gets one extra component after the
    // shared block, which lets the scrolling tests compare a tool with the swipe control against
    // one without it.
    std::string xml = "<tools>";
    for (const char* name : {"None", "transformTool", "CutplaneTool"})
        xml += std::string("<tool name=\"") + name + "\">" + components + "</tool>";
    xml += "<tool name=\"SwipeTool\">" + components +
           "<component class=\"SwipeControlComponent\" inputmode=\"always\"/></tool></tools>";
    return xml;
}

// The tolerance is absolute and applied to each of the sixteen elements, so it suits the small
// translations and near-unit scales used here. glm indexes by column first, which is why a failure
// names the column before the row.
void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 1e-5f)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

glm::mat4 Translation(const glm::vec3& t) { return glm::translate(glm::mat4(1.0f), t); }

// The pose that puts a controller's pointer tip (0.07 along its -z) at `tip` with the rotation `rotation`.
void PlaceTip(ScriptedController& controller, const glm::vec3& tip, const glm::mat4& rotation = glm::mat4(1.0f))
{
    // The third column of the rotation is the controller's z axis in the room, and the pointer
    // looks along its negative. Stepping 0.07 back along +z gives the pose: for a tip at (0, 0,
    // 0.5) without rotation the controller sits at (0, 0, 0.57). The rotation must be free of
    // scale, or the step would no longer be 0.07 long.
    controller.SetPose(tip + 0.07f * glm::vec3(rotation[2]), rotation);
}

// Each test gets its own kit with a core, two controllers and a full tool chain. Tests place the
// controller tips, call Frame() so that the components see the new poses, and then press or
// release buttons through the kit.
class DefaultToolComponentsTest : public ::testing::Test
{
protected:
    // Runs once, before the first SetUp() of the suite, so the home directory is already the
    // private one when the configuration is loaded there.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("DefaultToolComponentsTest"); }

    void SetUp() override
    {
        // The order matters: the loaded configuration comes first, the test's own values are
        // written over it, and the kit is built last. Values set before LoadConfig() could be
        // replaced by whatever the configuration holds.
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        for (const char* key : {"tool_0_primary", "tool_1_primary", "tool_2_primary", "tool_0_secondary",
                                "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "");
        ConfigManager::SetBoolVariable("demoMode", false);
        m_kit = std::make_unique<TwoHandToolchain>(DefaultComponentTools());
        // These services are put into the core that the kit has just created, so the kit has to
        // exist first.
        CoreTestAccess::InstallVoxelServices(m_kit->GetCore());
        CoreTestAccess::InstallImagePanels(m_kit->GetCore());
        m_kit->AssignControllers();
        // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use Mover()
        // without checking for null. TearDown() still runs in that case.
        ASSERT_NE(Mover(true), nullptr);
        ASSERT_NE(Mover(false), nullptr);
    }

    void TearDown() override
    {
        // The pointer targets are static and outlive the fixture, while a derived fixture passes
        // the address of its own member. Clearing them here, before that member is destroyed,
        // keeps a dangling pointer from reaching the next test.
        DefaultToolMenuAction::SetPointerTargets(nullptr);
        m_kit.reset();
    }

    // The lookup goes through the active tool on each call, so after a tool change it yields the
    // new tool's mover. Do not keep the returned pointer across a tool change or past the life of
    // the kit.
    DefaultToolObjectMover* Mover(bool right) const { return m_kit->GetActiveTool(right)->GetObjectMover(); }
    DefaultToolScene* Scene(bool right) const { return m_kit->GetActiveTool(right)->GetScene(); }
    ObjectScene& Objects() { return *m_kit->GetCore().GetObjectScene(); }
    // Advances the whole chain by one step of 1/90 s. Pose changes made on a controller show up in
    // hovering and dragging after this call.
    void Frame() { m_kit->Chain().Update(1.0f / 90.0f); }

    // A cuboid of edge `edge` centred at `centre`, registered in the object scene.
    std::shared_ptr<InteractiveCuboid> AddBox(const glm::vec3& centre, float edge = 0.2f)
    {
        // The cuboid's origin is a corner, so the transform is shifted back by half an edge. With
        // the default edge 0.2 and the centre (0, 0, 0.5) the box starts at (-0.1, -0.1, 0.4) and
        // ends at (0.1, 0.1, 0.6).
        auto box = std::make_shared<InteractiveCuboid>();
        box->SetSize(glm::vec3(edge));
        box->SetTransform(Translation(centre - glm::vec3(edge / 2)));
        Objects().AddObject(box, ObjectScene::k_defaultGroup);
        return box;
    }

    // Held by pointer so that it can be destroyed at a chosen moment in TearDown(), and built
    // again within one test when a second fresh kit is needed.
    std::unique_ptr<TwoHandToolchain> m_kit;
};

// ---- Devices ---------------------------------------------------------------------------------------------------

TEST(DefaultToolDevicesTest, HandSlotsComeFromTheCallerThenFromTheDeviceList)
{
    auto c1 = std::make_shared<ScriptedController>(true);
    auto c2 = std::make_shared<ScriptedController>(false);
    auto s = std::make_shared<ScriptedController>(false);
    auto p = std::make_shared<ScriptedController>(true);
    using Ptr = QV::VR::IControllerPtr;
    // The first three members after the name are the input of SetDevices(), the other four the
    // expected result. In "secondary given, not taken twice" the list is {s, c2} and s already
    // fills the secondary slot; the search for a primary must skip s and take c2. With a single
    // device the primary slot is filled first and the secondary stays null.
    const struct
    {
        const char* name;
        std::list<Ptr> devices;
        Ptr secondary, primary;
        Ptr hand0, hand1, primaryOut, secondaryOut;
    } cases[] = {
        {"both from the list", {c1, c2}, nullptr, nullptr, c1, c2, c1, c2},
        {"secondary given, not taken twice", {s, c2}, s, nullptr, c2, s, c2, s},
        {"both given", {c1, c2}, s, p, p, s, p, s},
        {"no controllers at all", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"one controller for two slots", {c1}, nullptr, nullptr, c1, nullptr, c1, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Slot assignment is exercised without an owning tool, so SetDevices() and the getters
        // have to work with a null owner.
        DefaultToolDevices devices(nullptr);
        devices.SetDevices(c.devices, c.secondary, c.primary);
        EXPECT_EQ(devices.GetHandController0(), c.hand0);
        EXPECT_EQ(devices.GetHandController1(), c.hand1);
        EXPECT_EQ(devices.GetPrimaryController(), c.primaryOut);
        EXPECT_EQ(devices.GetSecondaryController(), c.secondaryOut);
        EXPECT_EQ(devices.HasHandController1(), c.hand1 != nullptr);
        // The device list keeps all the devices passed in, whether or not they ended up in a slot.
        // In "both given" neither listed controller is used, yet the size is still 2.
        EXPECT_EQ(devices.GetDeviceList().size(), c.devices.size());
    }
}

TEST_F(DefaultToolComponentsTest, TheChainGivesEveryToolBothHands)
{
    // The roles do not swap for the left hand's tool: in both tools the right pointer is the
    // primary controller and the left pointer the secondary one.
    for (bool right : {true, false})
    {
        DefaultToolDevices* devices = m_kit->GetActiveTool(right)->GetDevices();
        ASSERT_NE(devices, nullptr);
        EXPECT_EQ(devices->GetPrimaryController(), m_kit->Pointer(true));
        EXPECT_EQ(devices->GetSecondaryController(), m_kit->Pointer(false));
    }
}

// ---- Object mover: hovering and one hand --------------------------------------------------------------------------

// Without targets of its own the menu action points at the core's tablet: an open tablet whose screen centre lies
// half a metre along the pointer is hit there, and its trigger click is the tablet's; a closed one is not hit.
TEST_F(DefaultToolComponentsTest, ThePointerReachesTheCoresTablet)
{
    Tablet* tablet = m_kit->GetCore().GetTablet();
    ASSERT_NE(tablet, nullptr);
    ScriptedController& right = m_kit->Controller(true);
    right.SetPose(glm::vec3(0.3f, 1.2f, -0.4f));
    const glm::vec3 origin = right.GetPointerOrigin();
    const glm::vec3 along = glm::normalize(-glm::vec3(right.GetPointerTransform()[2]));
    // The tablet turned so that its screen faces the pointer (the screen's normal is the tablet's y axis).
    const glm::vec3 x = glm::normalize(glm::cross(along, glm::vec3(0.0f, 0.0f, 1.0f)));
    // The columns are x, along and z = x × along, so they form a right-handed orthonormal frame. A
    // mirrored frame would turn the screen coordinates round and the hit position could not be
    // trusted to match.
    const glm::vec3 z = glm::cross(x, along);
    glm::mat4 placement(glm::vec4(x, 0.0f), glm::vec4(along, 0.0f), glm::vec4(z, 0.0f), glm::vec4(0, 0, 0, 1));
    // In the tablet's own coordinates the screen lies in the plane y = 0 and starts at a corner,
    // so its centre is half the width along x and half the height along z.
    const glm::vec3 screenCentre(Tablet::k_width / 2.0f, 0.0f, Tablet::k_height / 2.0f);
    // Solves rotation * screenCentre + translation = origin + 0.5 * along for the translation. The
    // chosen point of the screen then lies exactly on the pointer's ray.
    placement[3] = glm::vec4(origin + 0.5f * along - glm::mat3(placement) * screenCentre, 1.0f);
    tablet->SetTransform(placement);

    DefaultToolMenuAction* action = m_kit->GetActiveTool(true)->GetComponent<DefaultToolMenuAction>();
    ASSERT_NE(action, nullptr);
    // The tablet is already in the ray while closed, so the open flag is the one thing that
    // differs between the two hit tests.
    tablet->SetOpen(false);
    EXPECT_FALSE(action->ComputeHit().tabletWins);
    tablet->SetOpen(true);
    const DefaultToolMenuAction::PointerHit hit = action->ComputeHit();
    EXPECT_TRUE(hit.tabletWins);
    // The distance is counted from the pointer origin, hence 0.5. The hit position is relative to
    // the middle of the screen, hence zero in both directions rather than half the width and
    // height.
    EXPECT_NEAR(hit.tablet.distance, 0.5f, 1e-4f);
    EXPECT_NEAR(hit.tablet.position.x, 0.0f, 1e-4f);
    EXPECT_NEAR(hit.tablet.position.y, 0.0f, 1e-4f);
    EXPECT_EQ(hit.tablet.cursor, tablet->GetIntersection(m_kit->Pointer(true)).id);
    // Both the press and the release are consumed, but just one pulse is expected afterwards: the
    // click feedback belongs to the press.
    right.ClearPulses();
    EXPECT_TRUE(action->OnPress(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Trigger));
    EXPECT_TRUE(action->OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Trigger));
    ASSERT_EQ(right.GetPulses().size(), 1u);
    EXPECT_FLOAT_EQ(right.GetPulses()[0].strength, DefaultToolMenuAction::k_clickPulse);
}

TEST_F(DefaultToolComponentsTest, HoveringPulsesOnceAndEndsWithTheHandThatHovered)
{
    auto box = AddBox(glm::vec3(0, 0, 0.5f));
    std::vector<std::string> calls;
    // The flag passed to the callbacks tells which hand hovers, true for the right one. Logging
    // both hands into one list also checks that the distant left hand triggers nothing.
    box->SetHoverBeginCallback([&](bool primary) { calls.push_back(primary ? "begin right" : "begin left"); });
    box->SetHoverEndCallback([&](bool primary) { calls.push_back(primary ? "end right" : "end left"); });
    ScriptedController& right = m_kit->Controller(true);
    PlaceTip(right, glm::vec3(0, 0, 0.5f));
    PlaceTip(m_kit->Controller(false), glm::vec3(3, 3, 3));

    // Two frames with the tip at rest in the box: the contact pulse belongs to the start of the
    // hover, so the second frame must not add another.
    Frame();
    Frame();
    ASSERT_EQ(right.GetPulses().size(), 1u);
    EXPECT_FLOAT_EQ(right.GetPulses()[0].strength, 1.0f);
    EXPECT_EQ(right.GetPulses()[0].axis, 0);
    EXPECT_TRUE(box->m_hoveredFirst);
    EXPECT_FALSE(box->m_hoveredSecond);
    EXPECT_TRUE(Scene(true)->IsHighlighted());
    EXPECT_FALSE(Scene(false)->IsHighlighted());

    PlaceTip(right, glm::vec3(2, 0, 0.5f));
    Frame();
    EXPECT_FALSE(box->m_hoveredFirst);
    EXPECT_FALSE(Scene(true)->IsHighlighted());
    EXPECT_EQ(calls, (std::vector<std::string>{"begin right", "end right"}));

    // A box without haptics is hovered silently.
    right.ClearPulses();
    // Switching off the pulse suppresses the haptics alone. The hover itself is still tracked, as
    // the flag checked below shows.
    box->m_pulseOnContact = false;
    PlaceTip(right, glm::vec3(0, 0, 0.5f));
    Frame();
    EXPECT_TRUE(right.GetPulses().empty());
    EXPECT_TRUE(box->m_hoveredFirst);
}

TEST_F(DefaultToolComponentsTest, AOneHandGrabKeepsTheOffsetToTheController)
{
    auto box = AddBox(glm::vec3(0, 0, 0.5f));
    int grabs = 0, releases = 0;
    box->SetGrabCallback([&] { ++grabs; });
    box->SetReleaseCallback([&] { ++releases; });
    ScriptedController& right = m_kit->Controller(true);
    // The tip is 0.05 off the centre, well inside the half edge of 0.1. With this offset, a box
    // that turned about its own centre instead of the controller would end up in a visibly wrong
    // place.
    PlaceTip(right, glm::vec3(0.05f, 0, 0.5f));
    PlaceTip(m_kit->Controller(false), glm::vec3(3, 3, 3));
    // The frame lets the mover find the box under the tip before the trigger is pressed. It also
    // causes the contact pulse, which is cleared so that the later count covers the grab alone.
    Frame();
    right.ClearPulses();
    // Both matrices must be taken before the press, since they are the reference for the expected
    // result after the move.
    const glm::mat4 atGrab = box->GetTransform();
    const glm::mat4 poseAtGrab = DefaultToolObjectMover::RoomPose(&m_kit->GetCore(), m_kit->Pointer(true));

    m_kit->Press(true, QV::VR::IController::Trigger);
    EXPECT_TRUE(Mover(true)->GetGrab().grabbing);
    EXPECT_EQ(grabs, 1);
    EXPECT_TRUE(box->m_held);
    EXPECT_TRUE(box->m_grabbedOnce);
    ASSERT_EQ(right.GetPulses().size(), 1u);
    // A grab gives a weaker pulse than the contact: 0.25 against 1.0.
    EXPECT_FLOAT_EQ(right.GetPulses()[0].strength, 0.25f);

    // Turned by 90 degrees about z and moved: the box follows rigidly.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1));
    right.SetPose(glm::vec3(0.3f, 0.2f, 0.6f), turn);
    Frame();
    const glm::mat4 pose = DefaultToolObjectMover::RoomPose(&m_kit->GetCore(), m_kit->Pointer(true));
    ExpectMatrixNear(pose, Translation(glm::vec3(0.3f, 0.2f, 0.6f)) * turn);
    // inverse(poseAtGrab) * atGrab is the box as seen from the controller at the moment of the
    // grab. Multiplying it by the current pose carries that fixed offset along, so rotation and
    // translation are both covered by one comparison.
    ExpectMatrixNear(box->GetTransform(), pose * glm::inverse(poseAtGrab) * atGrab);
    EXPECT_TRUE(Scene(true)->IsHighlighted());

    m_kit->Release(true, QV::VR::IController::Trigger);
    EXPECT_FALSE(Mover(true)->GetGrab().grabbing);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(box->m_held);
    // After the release the controller jumps far away. An unchanged transform proves that the grab
    // no longer drives the box.
    const glm::mat4 dropped = box->GetTransform();
    right.SetPose(glm::vec3(1, 1, 1));
    Frame();
    ExpectMatrixNear(box->GetTransform(), dropped);
}

TEST_F(DefaultToolComponentsTest, TheLastTipMovesOnlyBeyondTheHysteresis)
{
    // The half edge of 0.3 leaves room for the small steps below, so the tip starts deep inside
    // the box.
    AddBox(glm::vec3(0, 0, 0.5f), 0.6f);
    ScriptedController& right = m_kit->Controller(true);
    PlaceTip(right, glm::vec3(0, 0, 0.5f));
    PlaceTip(m_kit->Controller(false), glm::vec3(3, 3, 3));
    Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    Frame();
    const glm::vec3 first = Mover(true)->GetGrab().lastTip;
    EXPECT_NEAR(glm::distance(first, glm::vec3(0, 0, 0.5f)), 0.0f, 1e-6f);
    const struct
    {
        // The threshold lies somewhere between 0.04 and 0.06 and is measured from the stored tip,
        // not from the previous frame. After the 0.04 step the stored tip is still the old one, so
        // the second case puts the controller 0.06 from it although it travels just 0.02 since the
        // last frame. That must be enough to move the stored tip.
        float step;
        bool moves;
    } cases[] = {{0.04f, false}, {0.06f, true}};
    for (const auto& c : cases)
    {
        const glm::vec3 before = Mover(true)->GetGrab().lastTip;
        PlaceTip(right, before + glm::vec3(c.step, 0, 0));
        Frame();
        EXPECT_EQ(Mover(true)->GetGrab().lastTip != before, c.moves) << c.step;
    }
}

TEST_F(DefaultToolComponentsTest, AnObjectThatMayNotMoveIsGrabbedButStays)
{
    // Grabbing and moving are separate: the grab callback fires and the object counts as held,
    // while dragging the tip by 0.5 leaves the position exactly as it was, hence the comparison
    // without tolerance.
    auto point = std::make_shared<InteractiveFixedPoint>();
    point->m_position = glm::vec3(0, 0, 0.5f);
    Objects().AddObject(point, ObjectScene::k_defaultGroup);
    int grabs = 0;
    point->SetGrabCallback([&] { ++grabs; });
    ScriptedController& right = m_kit->Controller(true);
    PlaceTip(right, glm::vec3(0, 0, 0.5f));
    Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    PlaceTip(right, glm::vec3(0.5f, 0, 0.5f));
    Frame();
    EXPECT_EQ(grabs, 1);
    EXPECT_TRUE(point->m_held);
    EXPECT_EQ(point->m_position, glm::vec3(0, 0, 0.5f));
}

TEST_F(DefaultToolComponentsTest, AGrabWhoseObjectWentAwayFreesTheHand)
{
    auto first = AddBox(glm::vec3(0, 0, 0.5f));
    ScriptedController& right = m_kit->Controller(true);
    PlaceTip(right, glm::vec3(0, 0, 0.5f));
    Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    ASSERT_TRUE(Mover(true)->GetGrab().grabbing);
    // The object leaves the scene and the test gives up its own reference too, all while the
    // trigger is still down. The mover must cope with a grab whose object no longer exists.
    Objects().RemoveObject(first, ObjectScene::k_defaultGroup);
    first.reset();

    // The release finds nothing to end and is not consumed; the hand can grab the next object.
    Frame();
    m_kit->Release(true, QV::VR::IController::Trigger);
    EXPECT_FALSE(Mover(true)->GetGrab().grabbing);
    // A new box in the same place, with the controller not moved. Had the hand stayed busy with
    // the lost object, this press could not hold the new one.
    auto second = AddBox(glm::vec3(0, 0, 0.5f));
    Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    EXPECT_TRUE(second->m_held);
}

TEST_F(DefaultToolComponentsTest, OtherButtonsAreNotTheMoversAndAPressOverNothingIsNotConsumed)
{
    auto box = AddBox(glm::vec3(0, 0, 0.5f));
    PlaceTip(m_kit->Controller(true), glm::vec3(0, 0, 0.5f));
    Frame();
    // The mover is called directly because its return value is what counts here: false leaves the
    // button to other components. The tip is inside the box, so a refusal comes from the button
    // and not from a lack of something to grab.
    for (Button button : {QV::VR::IController::Grip, QV::VR::IController::Touchpad, QV::VR::IController::AX})
        EXPECT_FALSE(Mover(true)->OnPress(m_kit->Pointer(true), m_kit->Pointer(false), button)) << button;
    EXPECT_FALSE(box->m_held);
    PlaceTip(m_kit->Controller(true), glm::vec3(2, 2, 2));
    Frame();
    // Here it is the right button with nothing under the tip. The press must be reported as not
    // consumed, so that it stays available to others.
    EXPECT_FALSE(Mover(true)->OnPress(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Trigger));
}

TEST_F(DefaultToolComponentsTest, TheMenusDragTheDisplayHandleThroughTheActiveMover)
{
    // The handle is not added to the object scene, so it cannot be found by hovering. The grab has
    // to work from the object, transform and position that the caller hands over.
    auto handle = std::make_shared<InteractivePoint>();
    handle->m_position = glm::vec3(0, 1, 0);
    ScriptedController& right = m_kit->Controller(true);
    PlaceTip(right, glm::vec3(0, 0, 0.5f));
    const glm::vec3 at = right.GetPosition();
    ASSERT_TRUE(m_kit->Chain().GrabWithActiveTool(m_kit->Pointer(true), handle, handle->GetTransform(), at));
    // No trigger is pressed in this test; the grab started by the call above is enough for the
    // handle to follow. A shift of 0.2 along x takes it from (0, 1, 0) to (0.2, 1, 0).
    right.SetPose(right.GetPosition() + glm::vec3(0.2f, 0, 0));
    Frame();
    EXPECT_NEAR(glm::distance(handle->m_position, glm::vec3(0.2f, 1, 0)), 0.0f, 1e-6f);
}

// ---- Object mover: two hands ------------------------------------------------------------------------------------

class TwoHandGrabTest : public DefaultToolComponentsTest
{
protected:
    // Both tips in the box (right at +x, left at -x of the centre), both triggers pressed: right first, or left
    // first.
    void GrabWithBothHands(bool rightFirst, float halfDistance = 0.05f)
    {
        // An edge of 0.4 gives a half edge of 0.2, so tips 0.05 to either side of the centre are
        // both inside the box.
        m_box = AddBox(m_centre, 0.4f);
        PlaceTip(m_kit->Controller(true), m_centre + glm::vec3(halfDistance, 0, 0));
        PlaceTip(m_kit->Controller(false), m_centre - glm::vec3(halfDistance, 0, 0));
        Frame();
        // Taken after the hover frame and before the first press. No frame runs between the two
        // presses either, so this is the transform that both grabs start from.
        m_atGrab = m_box->GetTransform();
        m_kit->Press(rightFirst, QV::VR::IController::Trigger);
        m_kit->Press(!rightFirst, QV::VR::IController::Trigger);
        // An ASSERT in a helper returns from the helper alone. The calling test carries on with
        // its own checks after a failure here.
        ASSERT_TRUE(Mover(true)->GetGrab().grabbing);
        ASSERT_TRUE(Mover(false)->GetGrab().grabbing);
    }

    // The centre is away from the origin on purpose of no axis being zero: a scale or turn taken
    // about the room's origin would shift the box and fail the comparisons.
    const glm::vec3 m_centre{0.1f, 0.2f, 0.5f};
    std::shared_ptr<InteractiveCuboid> m_box;
    glm::mat4 m_atGrab{1.0f};
};

TEST_F(TwoHandGrabTest, TheReferenceLivesInThePrimaryMoverWhicheverHandGrabsSecond)
{
    for (bool rightFirst : {true, false})
    {
        SCOPED_TRACE(rightFirst ? "right first" : "left first");
        // A fresh kit for each order (the old one must go first: it clears the device queries as it goes).
        TearDown();
        SetUp();
        GrabWithBothHands(rightFirst);
        // From the secondary tip to the primary tip, in the box's coordinates at the grab.
        const glm::mat4 inverse = glm::inverse(m_atGrab);
        // The box has its origin at a corner, so its centre is (0.2, 0.2, 0.2) in its own
        // coordinates. The right tip becomes (0.25, 0.2, 0.2) and the left one (0.15, 0.2, 0.2),
        // which gives the vector (0.1, 0, 0) and the midpoint (0.2, 0.2, 0.2).
        const glm::vec3 a = glm::vec3(inverse * glm::vec4(m_centre + glm::vec3(0.05f, 0, 0), 1));
        const glm::vec3 b = glm::vec3(inverse * glm::vec4(m_centre - glm::vec3(0.05f, 0, 0), 1));
        EXPECT_NEAR(glm::distance(Mover(true)->GetTwoHandVector(), a - b), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::distance(Mover(true)->GetTwoHandMidpoint(), 0.5f * (a + b)), 0.0f, 1e-6f);
        // The primary mover must hold the grab transform for both press orders, since the two-hand
        // movement is computed from it.
        ExpectMatrixNear(Mover(true)->GetGrab().objectTransformAtGrab, m_atGrab);
    }
}

TEST_F(TwoHandGrabTest, DoublingTheHandDistanceDoublesTheScaleAboutTheMidpoint)
{
    GrabWithBothHands(true);
    // The tips go from 0.1 apart to 0.2 apart while their midpoint stays put, so the scale is 0.2
    // / 0.1 = 2 with no turn and no shift.
    PlaceTip(m_kit->Controller(true), m_centre + glm::vec3(0.1f, 0, 0));
    PlaceTip(m_kit->Controller(false), m_centre - glm::vec3(0.1f, 0, 0));
    Frame();
    // G x T(mid) x S(2) x T(-mid): the point between the hands stays, everything else doubles away from it.
    const glm::vec3 mid = glm::vec3(glm::inverse(m_atGrab) * glm::vec4(m_centre, 1));
    const glm::mat4 expected =
        m_atGrab * Translation(mid) * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)) * Translation(-mid);
    ExpectMatrixNear(m_box->GetTransform(), expected);
    EXPECT_NEAR(m_box->GetScale(), 2.0f, 1e-5f);
    // The midpoint is the fixed point of the scaling: its box coordinates from the time of the
    // grab must still map to the same place in the room.
    const glm::vec3 centreNow = glm::vec3(m_box->GetTransform() * glm::vec4(mid, 1));
    EXPECT_NEAR(glm::distance(centreNow, m_centre), 0.0f, 1e-5f);

    // Back to the grab distance: back to the grab's transform.
    PlaceTip(m_kit->Controller(true), m_centre + glm::vec3(0.05f, 0, 0));
    PlaceTip(m_kit->Controller(false), m_centre - glm::vec3(0.05f, 0, 0));
    Frame();
    // The transform is worked out from the grab reference in each frame and not built up from
    // frame to frame. Returning the hands to their starting places therefore restores the start,
    // without drift.
    ExpectMatrixNear(m_box->GetTransform(), m_atGrab);
}

TEST_F(TwoHandGrabTest, TurningTheHandsTurnsTheObjectByHalfTheQuaternionStep)
{
    GrabWithBothHands(true);
    // The cases share one grab and run one after another. This works because each result depends
    // on the reference at the grab and the current tips, not on the case before.
    const struct
    {
        const char* name;
        float angle;
    } cases[] = {{"a quarter turn", glm::half_pi<float>()}, {"a small turn", 0.001f}, {"no turn", 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const glm::vec3 offset(0.05f * std::cos(c.angle), 0.05f * std::sin(c.angle), 0.0f);
        // The tips stay opposite each other at 0.05 from the centre, so their distance is still
        // 0.1. The scale remains 1 and the turn is tested alone.
        PlaceTip(m_kit->Controller(true), m_centre + offset);
        PlaceTip(m_kit->Controller(false), m_centre - offset);
        Frame();
        // From u (at the grab) to v (now), in the box's coordinates at the grab: q = (u x v, u . v + 1).
        const glm::vec3 u(0.1f, 0, 0);
        const glm::vec3 v = 2.0f * offset;
        // The vectors are not normalised, so the turn depends on the hand distance as well. For a
        // quarter turn u = (0.1, 0, 0) and v = (0, 0.1, 0) give |u × v| = 0.01 and u · v + 1 = 1,
        // so the angle is atan2(0.01, 1), about 0.01 rad. The quaternion turns by twice that; half
        // a step from the identity leaves this angle as the full rotation.
        const float halfAngleOfQ = std::atan2(glm::length(glm::cross(u, v)), glm::dot(u, v) + 1.0f);
        glm::mat4 turn(1.0f);
        if (halfAngleOfQ > 0.0f)
            turn = glm::rotate(glm::mat4(1.0f), halfAngleOfQ, glm::vec3(0, 0, 1));
        if (c.angle > 0.0f && c.angle < 0.01f)
        {
            // Near the identity the step is the linear mix (0.5 q.xyz, 0.5 + 0.5 q.w), not renormalised.
            const glm::vec4 q = glm::normalize(glm::vec4(glm::cross(u, v), glm::dot(u, v) + 1.0f));
            // Confirms that the small turn really falls in the range of the linear mix: u × v is
            // about 1e-5 long against a w of about 1.01 before normalising. The quarter turn has w
            // of about 0.99995 and stays below this bound.
            ASSERT_GT(q.w, 0.9999999f);
            // glm::quat takes w first, then x, y and z. Swapping the order would still compile and
            // give a wrong rotation.
            turn = glm::mat4_cast(glm::quat(0.5f + 0.5f * q.w, 0.5f * q.x, 0.5f * q.y, 0.5f * q.z));
        }
        const glm::vec3 mid = glm::vec3(glm::inverse(m_atGrab) * glm::vec4(m_centre, 1));
        // The rotation is checked twice: directly through the static function, and below through
        // the box, which also covers the pivot at the midpoint.
        ExpectMatrixNear(DefaultToolObjectMover::TwoHandRotation(u, v), turn);
        const glm::mat4 expected = m_atGrab * Translation(mid) * turn * Translation(-mid);
        // The cuboid keeps a uniform scale and a rotation: compare through its own decomposition.
        auto probe = std::make_shared<InteractiveCuboid>();
        probe->SetTransform(expected);
        ExpectMatrixNear(m_box->GetTransform(), probe->GetTransform());
    }
}

TEST_F(TwoHandGrabTest, OnlyThePrimaryHandMovesAndReleasingOneHandLetsTheOtherCarryOn)
{
    // The left hand grabs first here, so the primary hand that is released later is the one that
    // joined second.
    GrabWithBothHands(false);
    PlaceTip(m_kit->Controller(true), m_centre + glm::vec3(0.1f, 0, 0));
    PlaceTip(m_kit->Controller(false), m_centre - glm::vec3(0.1f, 0, 0));
    Frame();
    ASSERT_NEAR(m_box->GetScale(), 2.0f, 1e-5f);

    m_kit->Release(true, QV::VR::IController::Trigger);
    // Read right after the release. The next frame must leave the box alone: if the left hand went
    // back to its offset from the original grab, the box would snap to its old size and place.
    const glm::mat4 atRelease = m_box->GetTransform();
    Frame();
    ExpectMatrixNear(m_box->GetTransform(), atRelease);

    // The left hand alone moves the box by its own displacement, from where it was left.
    ScriptedController& left = m_kit->Controller(false);
    left.SetPose(left.GetPosition() + glm::vec3(0, 0.3f, 0));
    Frame();
    // The left hand moved 0.3 along y without turning, so the whole step is a translation applied
    // in the room, in front of the scaled transform. The scale of 2 reached with two hands is
    // kept.
    ExpectMatrixNear(m_box->GetTransform(), Translation(glm::vec3(0, 0.3f, 0)) * atRelease);
    EXPECT_NEAR(m_box->GetScale(), 2.0f, 1e-5f);
}

TEST_F(TwoHandGrabTest, HandsThatStartAtOnePointKeepTheScale)
{
    // With half a distance of zero both tips coincide at the grab, and the usual ratio would be
    // 0.2 / 0. The expected answer is to leave the scale at 1.
    GrabWithBothHands(true, 0.0f);
    PlaceTip(m_kit->Controller(true), m_centre + glm::vec3(0.1f, 0, 0));
    PlaceTip(m_kit->Controller(false), m_centre - glm::vec3(0.1f, 0, 0));
    Frame();
    const glm::mat4 now = m_box->GetTransform();
    // All elements are checked, because a division by zero could leave NaN or infinity in the
    // translation or rotation even where the scale looks right.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            ASSERT_TRUE(std::isfinite(now[c][r]));
    EXPECT_NEAR(m_box->GetScale(), 1.0f, 1e-5f);
}

TEST_F(TwoHandGrabTest, AnObjectWithoutTwoHandedGrabsFollowsEachHand)
{
    auto point = std::make_shared<InteractivePoint>();
    point->m_position = m_centre;
    // A radius of 0.3 puts both tips, 0.05 from the centre, inside the point, so each hand can
    // grab it.
    point->SetRadius(0.3f);
    Objects().AddObject(point, ObjectScene::k_defaultGroup);
    PlaceTip(m_kit->Controller(true), m_centre + glm::vec3(0.05f, 0, 0));
    PlaceTip(m_kit->Controller(false), m_centre - glm::vec3(0.05f, 0, 0));
    Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    m_kit->Press(false, QV::VR::IController::Trigger);
    // The right hand alone moves; the left hand, updated after it, puts the point back where it holds it.
    ScriptedController& right = m_kit->Controller(true);
    right.SetPose(right.GetPosition() + glm::vec3(0, 0.2f, 0));
    Frame();
    EXPECT_NEAR(glm::distance(point->m_position, m_centre), 0.0f, 1e-6f);
    // A zero vector shows that no two-hand reference was recorded: the second grab was treated as
    // another one-hand grab.
    EXPECT_EQ(Mover(true)->GetTwoHandVector(), glm::vec3(0.0f));
}

// ---- Menu action ------------------------------------------------------------------------------------------------

// The tablet and the display as the pointer sees them, recording what it asks of them.
class RecordingPointerTargets final : public IMenuPointerTargets
{
public:
    bool IsTabletOpen() const override { return tabletOpen; }
    // The scripted hit is returned for whichever controller asks. Poses therefore play no part in
    // these tests; the preset distances decide what is hit.
    TabletHit GetTabletIntersection(const QV::VR::IControllerPtr&) override { return tablet; }
    void TabletCursorDown(const TabletHit&) override { calls.push_back("tablet down"); }
    void TabletCursorUp(const TabletHit&) override { calls.push_back("tablet up"); }
    void TabletCursorMove(const TabletHit&) override { calls.push_back("tablet move"); }
    MenuViewIntersection GetDisplayIntersection(const QV::VR::IControllerPtr&, bool open) override
    {
        menusOpenAsked = open;
        return display;
    }
    // One bit per view: 1 << 8 makes view 8 visible and leaves the others hidden.
    bool IsViewVisible(int32_t view) const override { return (visibleViews >> view) & 1; }
    void DisplayCursorDown(const MenuViewIntersection& hit) override
    {
        // The view number goes into the log so that a test can tell which view received the click,
        // not merely that the display did.
        calls.push_back("display down " + std::to_string(hit.view));
    }
    void DisplayCursorUp(const MenuViewIntersection& hit) override
    {
        calls.push_back("display up " + std::to_string(hit.view));
    }
    void DisplayCursorMove(const MenuViewIntersection&) override { calls.push_back("display move"); }
    void HideCursor(int32_t id) override { calls.push_back("hide " + std::to_string(id)); }
    void ReleaseCursor(int32_t id) override { calls.push_back("release " + std::to_string(id)); }
    int32_t GetPrevIntersection(int32_t) const override { return previous; }
    bool IsMenuOpen() const override { return menuOpen; }
    void OnMenuButton() override
    {
        calls.push_back("menu button");
        // Flips the state in addition to logging, so a test can check both that the button arrived
        // and that it took effect once.
        menuOpen = !menuOpen;
    }

    bool tabletOpen = false;
    TabletHit tablet;
    MenuViewIntersection display;
    int visibleViews = 0;
    // -1 stands for no earlier intersection. A value of 0 or more makes the action believe that
    // the cursor was on a view before.
    int32_t previous = -1;
    bool menuOpen = false;
    bool menusOpenAsked = false;
    std::vector<std::string> calls;
};

// Records the scroll events dispatched on the event manager, with the masks they reached.
class ScrollProbe final : public QV::EventListener<QV::BasicEvents::OnScrollEvent>
{
public:
    // The mask limits which events arrive, so an event sent to a different view is missed by the
    // probe and shows up as a wrong count.
    ScrollProbe(QV::EventManager& events, int64_t mask) { events.Subscribe<QV::BasicEvents::OnScrollEvent>(this, mask); }
    // The event is copied, so the tests can read it after the dispatch has finished.
    void OnEvent(const QV::BasicEvents::OnScrollEvent& event) override { scrolls.push_back(event); }
    std::vector<QV::BasicEvents::OnScrollEvent> scrolls;
};

class MenuActionTest : public DefaultToolComponentsTest
{
protected:
    void SetUp() override
    {
        // The base builds the kit first; the scripted targets then take the place of the core's
        // own tablet and display. TearDown() of the base removes them again.
        DefaultToolComponentsTest::SetUp();
        DefaultToolMenuAction::SetPointerTargets(&m_targets);
        PlaceTip(m_kit->Controller(true), glm::vec3(5, 5, 5));
        PlaceTip(m_kit->Controller(false), glm::vec3(-5, 5, 5));
    }

    // A negative distance means that the display is not hit. The id is the cursor index that the
    // action passes on when it moves, releases or scrolls.
    void DisplayHitAt(float distance, int view = 0, int id = 0)
    {
        m_targets.display.distance = distance;
        m_targets.display.view = view;
        m_targets.display.id = id;
    }

    RecordingPointerTargets m_targets;
};

TEST_F(MenuActionTest, TheMenuButtonActsOnRelease)
{
    // The press goes through the components one by one to learn whether one of them takes it. It
    // must be consumed although nothing is recorded yet, otherwise another component could act on
    // the same button before the release.
    EXPECT_TRUE(m_kit->GetActiveTool(true)->ForEachComponent(
        [&](const std::shared_ptr<ToolComponent>& c)
        { return c->OnPress(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Menu); }));
    EXPECT_TRUE(m_targets.calls.empty());
    m_kit->Release(true, QV::VR::IController::Menu);
    EXPECT_EQ(m_targets.calls, std::vector<std::string>{"menu button"});
    EXPECT_TRUE(m_targets.menuOpen);
}

TEST_F(MenuActionTest, TriggerClicksGoToTheNearerSurface)
{
    // A tablet distance of 0 and a display distance of -1 stand for no hit. With 0.5 against 0.8
    // the tablet wins, and cursor 1, the id in the scripted tablet hit, is hidden on the display
    // first. With no hit at all, visible view 8 still draws the click to the display, while
    // visible view 7 does not. At 0.8 against 0.8 the display gets it.
    const struct
    {
        const char* name;
        bool tabletOpen;
        float tablet, display;
        int visibleViews;
        bool consumed;
        std::vector<std::string> press, release;
    } cases[] = {
        {"tablet nearer", true, 0.5f, 0.8f, 0, true, {"hide 1", "tablet down"}, {"hide 1", "tablet up"}},
        {"display nearer", true, 0.9f, 0.8f, 0, true, {"display down 4"}, {"display up 4"}},
        {"only the display", true, 0.0f, 0.8f, 0, true, {"display down 4"}, {"display up 4"}},
        {"tablet closed", false, 0.5f, 0.8f, 0, true, {"display down 4"}, {"display up 4"}},
        {"nothing hit, tool list shown", false, 0.0f, -1.0f, 1 << 8, true, {"display down 4"}, {"display up 4"}},
        {"nothing hit", false, 0.0f, -1.0f, 1 << 7, false, {}, {}},
        {"equal distances: the display's own rule", true, 0.8f, 0.8f, 0, true, {"display down 4"}, {"display up 4"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_targets.tabletOpen = c.tabletOpen;
        m_targets.tablet = {c.tablet, glm::vec3(0), 1};
        DisplayHitAt(c.display, 4);
        m_targets.visibleViews = c.visibleViews;
        m_targets.calls.clear();
        ScriptedController& right = m_kit->Controller(true);
        right.ClearPulses();
        DefaultToolMenuAction* action = m_kit->GetActiveTool(true)->GetComponent<DefaultToolMenuAction>();
        ASSERT_NE(action, nullptr);
        // Called on the component directly, so that the return value is the menu action's own and
        // the object mover cannot take the trigger instead.
        EXPECT_EQ(action->OnPress(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Trigger),
                  c.consumed);
        EXPECT_EQ(m_targets.calls, c.press);
        m_targets.calls.clear();
        EXPECT_EQ(action->OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Trigger),
                  c.consumed);
        EXPECT_EQ(m_targets.calls, c.release);
        // The count is taken after press and release together, so one pulse means that the release
        // adds none. A click that hits nothing must not be felt at all.
        ASSERT_EQ(right.GetPulses().size(), c.consumed ? 1u : 0u);
        if (c.consumed)
        {
            EXPECT_FLOAT_EQ(right.GetPulses()[0].strength, 2.0f);
        }
    }
}

TEST_F(MenuActionTest, EqualPositiveDistancesMakeNeitherWin)
{
    m_targets.tabletOpen = true;
    m_targets.tablet = {0.7f, glm::vec3(0), 1};
    DisplayHitAt(0.7f);
    // Both comparisons are strict, so 0.7 against 0.7 leaves both flags false. A click at equal
    // distances still reaches the display, which means the click path does not rest on displayWins
    // alone.
    const DefaultToolMenuAction::PointerHit hit =
        m_kit->GetActiveTool(true)->GetComponent<DefaultToolMenuAction>()->ComputeHit();
    EXPECT_FALSE(hit.tabletWins);
    EXPECT_FALSE(hit.displayWins);
}

TEST_F(MenuActionTest, TheCursorFollowsTheWinnerAndTheRayEndsThere)
{
    TestSupport::RecordingGeometryRenderer* renderer = TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer());
    ASSERT_NE(renderer, nullptr);
    // When the tablet wins, its cursor is hidden and released on the display before it moves on
    // the tablet, so that it does not show on both. When nothing is hit, a cursor that was on a
    // view before (previous 3) is released once, and visible view 7 still earns a thin ray of
    // 0.0002 instead of 0.001. With neither there is no ray.
    const struct
    {
        const char* name;
        bool tabletOpen;
        float tablet, display;
        int visibleViews;
        int32_t previous;
        std::vector<std::string> calls;
        float rayWidth; // 0: no ray
    } cases[] = {
        {"tablet", true, 0.5f, 0.0f, 0, -1, {"hide 1", "release 1", "tablet move"}, 0.001f},
        {"display", false, 0.0f, 0.6f, 0, -1, {"display move"}, 0.001f},
        {"nothing, prompt shown", false, 0.0f, -1.0f, 1 << 7, 3, {"release 0"}, 0.0002f},
        {"nothing", false, 0.0f, -1.0f, 0, -1, {}, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_targets.tabletOpen = c.tabletOpen;
        m_targets.tablet = {c.tablet, glm::vec3(0), 1};
        DisplayHitAt(c.display);
        m_targets.visibleViews = c.visibleViews;
        m_targets.previous = c.previous;
        m_targets.calls.clear();
        // Cleared just before the update, so the vertices counted below come from this case alone.
        renderer->ClearCalls();
        m_kit->GetActiveTool(true)->GetComponent<DefaultToolMenuAction>()->Update(0.01f);
        EXPECT_EQ(m_targets.calls, c.calls);
        std::vector<float> widths;
        // In the recorded calls the value of "AddVertex" is the line width. One ray is a line of
        // two vertices, so any other count means a missing or an extra line.
        for (const auto& call : renderer->GetCalls())
            if (call.name == "AddVertex")
                widths.push_back(call.value);
        if (c.rayWidth == 0.0f)
        {
            EXPECT_TRUE(widths.empty());
            continue;
        }
        ASSERT_EQ(widths.size(), 2u);
        EXPECT_FLOAT_EQ(widths[0], c.rayWidth);
    }
}

TEST_F(MenuActionTest, NoRayDuringAMovieCapture)
{
    TestSupport::RecordingGeometryRenderer* renderer = TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer());
    DisplayHitAt(0.6f);
    // The flag is switched back right after the update and before the checks, so that a failing
    // check cannot leave the capture on.
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(true);
    renderer->ClearCalls();
    m_kit->GetActiveTool(true)->GetComponent<DefaultToolMenuAction>()->Update(0.01f);
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(false);
    // The capture suppresses the drawing alone: the cursor still moves over the display as usual.
    EXPECT_EQ(m_targets.calls, std::vector<std::string>{"display move"});
    for (const auto& call : renderer->GetCalls())
        EXPECT_NE(call.name, "AddVertex");
}

TEST_F(MenuActionTest, TheTouchpadScrollsTheViewUnderTheRay)
{
    // The tool has to be changed before the action is looked up below, because the component
    // belongs to the tool that is active at that time.
    ASSERT_NE(m_kit->Chain().SetPrimaryTool("SwipeTool"), nullptr);
    // The probe listens for view 4, the same view the scripted display hit names. Scrolls are
    // received here only if they are sent to the view under the ray.
    ScrollProbe probe(*m_kit->GetCore().GetEventManager(), VirtualDisplay::GetMask(4));
    DefaultToolMenuAction* action = m_kit->GetActiveTool(true)->GetComponent<DefaultToolMenuAction>();
    ScriptedController& right = m_kit->Controller(true);
    DisplayHitAt(0.6f, 4, 1);

    // Resting near the top of the touched pad: 0.2 y every frame; pressing the pad stops it.
    right.SetTouched(QV::VR::IController::Touchpad, true);
    right.SetAxis(0, glm::vec2(0.0f, 0.8f));
    // The first two updates scroll by 0.2 * 0.8 = 0.16 each. The third runs with the pad pressed
    // and adds nothing, which leaves two events for three updates.
    action->Update(0.01f);
    action->Update(0.01f);
    right.SetPressed(QV::VR::IController::Touchpad, true);
    action->Update(0.01f);
    right.SetPressed(QV::VR::IController::Touchpad, false);
    ASSERT_EQ(probe.scrolls.size(), 2u);
    for (const auto& scroll : probe.scrolls)
    {
        EXPECT_FLOAT_EQ(scroll.amount, 0.16f);
        EXPECT_EQ(scroll.cursorIndex, 1);
    }

    // A sideways flick fires once, and again only after the thumb came back near the centre.
    probe.scrolls.clear();
    // The counts run on from step to step. The first 0.9 fires, holding it does not fire again,
    // and coming back to 0.3 is not close enough to arm the flick anew, so the next 0.9 is
    // ignored. After 0.1 it is armed, and the last 0.9 gives the second event.
    const struct
    {
        glm::vec2 thumb;
        size_t scrolls;
    } steps[] = {{{0.0f, 0.0f}, 0}, {{0.9f, 0.0f}, 1}, {{0.9f, 0.0f}, 1}, {{0.3f, 0.0f}, 1},
                 {{0.9f, 0.0f}, 1}, {{0.1f, 0.0f}, 1}, {{0.9f, 0.0f}, 2}};
    for (const auto& step : steps)
    {
        right.SetAxis(0, step.thumb);
        action->Update(0.01f);
        EXPECT_EQ(probe.scrolls.size(), step.scrolls) << step.thumb.x;
    }
    // A sideways flick passes on the thumb position in full, unlike the vertical scroll, which is
    // scaled by 0.2 in each frame.
    EXPECT_FLOAT_EQ(probe.scrolls.back().amount, 0.9f);

    // Without a hit the pad scrolls nothing.
    probe.scrolls.clear();
    // The thumb goes back to a position that scrolled before, so the missing hit is the sole
    // reason for the silence.
    DisplayHitAt(-1.0f);
    right.SetAxis(0, glm::vec2(0.0f, 0.8f));
    action->Update(0.01f);
    EXPECT_TRUE(probe.scrolls.empty());
}

TEST_F(MenuActionTest, AToolWithoutTheSwipeControlDoesNotScroll)
{
    // A mask of -1 has all bits set, so a scroll sent to any view would be caught. The touch, the
    // thumb and the hit are those that scroll with the swipe control.
    ScrollProbe probe(*m_kit->GetCore().GetEventManager(), -1);
    DisplayHitAt(0.6f, 4, 1);
    ScriptedController& right = m_kit->Controller(true);
    right.SetTouched(QV::VR::IController::Touchpad, true);
    right.SetAxis(0, glm::vec2(0.0f, 0.8f));
    m_kit->GetActiveTool(true)->GetComponent<DefaultToolMenuAction>()->Update(0.01f);
    EXPECT_TRUE(probe.scrolls.empty());
}

// ---- Exercise hooks ---------------------------------------------------------------------------------------------

TEST_F(DefaultToolComponentsTest, WithoutALearningModuleTheExerciseHooksTakeNothing)
{
    // These two components are built by hand beside the tool's own ones, so their return values
    // can be read button by button. False from both press and release leaves the input to the
    // components after them.
    Tool& tool = *m_kit->GetActiveTool(true);
    ControllerExerciseComponent exercise(&tool);
    ControllerExerciseRecorderComponent recorder(&tool);
    for (Button button : {QV::VR::IController::Menu, QV::VR::IController::AX, QV::VR::IController::Grip,
                          QV::VR::IController::Touchpad, QV::VR::IController::Trigger})
    {
        EXPECT_FALSE(exercise.OnPress(m_kit->Pointer(true), m_kit->Pointer(false), button));
        EXPECT_FALSE(exercise.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), button));
        EXPECT_FALSE(recorder.OnPress(m_kit->Pointer(true), m_kit->Pointer(false), button));
        EXPECT_FALSE(recorder.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), button));
    }
    // Carried by the tool (priority 30, before the mover), it leaves the trigger to the mover.
    auto box = AddBox(glm::vec3(0, 0, 0.5f));
    PlaceTip(m_kit->Controller(true), glm::vec3(0, 0, 0.5f));
    Frame();
    m_kit->Press(true, QV::VR::IController::Trigger);
    EXPECT_TRUE(box->m_held);
}

// ---- Scene description ------------------------------------------------------------------------------------------

DefaultToolScene::ControllerModel ReadDescription(const std::string& handlePrimary)
{
    // EXPECT is used instead of ASSERT because the function returns a value, and a fatal assertion
    // needs a void function. The model is returned by value, since the scene and the document end
    // with this call.
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(("<component class=\"DefaultToolScene\">" + handlePrimary + "</component>").c_str()));
    DefaultToolScene scene(nullptr);
    scene.LoadParameters(document.child("component"));
    return scene.GetModelDescription();
}

std::string Part(const std::string& parameters) { return "<part>" + parameters + "</part>"; }
std::string Parameter(const char* name, const char* type, const char* value)
{
    // The texts are joined without XML escaping, so names and values must not contain quotes,
    // ampersands or angle brackets.
    return std::string("<parameter name=\"") + name + "\" type=\"" + type + "\" value=\"" + value + "\"/>";
}

TEST(DefaultToolSceneDescriptionTest, ModelPathsPartsAndHiddenNodes)
{
    // The three parts cover different spellings: the stick has no transform type and gives its
    // second axis separately, the trigger has both "axis" and "axis_x", and the pad has a
    // capitalised type and an input with trailing letters.
    const DefaultToolScene::ControllerModel model = ReadDescription(
        "<handlePrimary>" + Parameter("viveModel", "string", "v.bdae") + Parameter("oculusModelLeft", "string", "ol") +
        Parameter("oculusModelRight", "string", "or") + Parameter("windowsModelLeft", "string", "wl") +
        Parameter("windowsModelRight", "string", "wr") + Parameter("reverbModelLeft", "string", "rl") +
        Parameter("reverbModelRight", "string", "rr") + Parameter("indicator", "string", "ind.bdae") +
        "<MovingParts>" +
        Part(Parameter("node", "string", "stick") + Parameter("scale", "float", "0.01") +
             Parameter("input", "string", "axis0") + Parameter("axis", "vec3", "0 0 1") +
             Parameter("axis_y", "vec3", "1 0 0")) +
        Part(Parameter("node", "string", "trigger") + Parameter("scale", "float", "0.3") +
             Parameter("transformType", "string", "rotate") + Parameter("input", "string", "buttonTrigger") +
             Parameter("axis", "vec3", "1 0 0") + Parameter("axis_x", "vec3", "0 1 0")) +
        Part(Parameter("node", "string", "pad") + Parameter("transformType", "string", "Rotate") +
             Parameter("input", "string", "axis12x") + Parameter("axis_x", "vec3", "0 1 0")) +
        "</MovingParts><node_to_hide name=\"a\"/><node_to_hide name=\"b\"/></handlePrimary>");
    EXPECT_EQ(model.viveModel, "v.bdae");
    EXPECT_EQ(model.oculusModelLeft, "ol");
    EXPECT_EQ(model.oculusModelRight, "or");
    EXPECT_EQ(model.windowsModelLeft, "wl");
    EXPECT_EQ(model.windowsModelRight, "wr");
    EXPECT_EQ(model.reverbModelLeft, "rl");
    EXPECT_EQ(model.reverbModelRight, "rr");
    EXPECT_EQ(model.indicatorModel, "ind.bdae");
    EXPECT_EQ(model.nodesToHide, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(model.parts.size(), 3u);
    const auto& stick = model.parts[0];
    EXPECT_EQ(stick.node, "stick");
    // Without a transform type a part is moved rather than rotated.
    EXPECT_TRUE(stick.translate);
    EXPECT_EQ(stick.inputKind, DefaultToolScene::k_axisInput);
    EXPECT_EQ(stick.axisIndex, 0);
    EXPECT_FLOAT_EQ(stick.scale, 0.01f);
    EXPECT_EQ(stick.axisX, glm::vec3(0, 0, 1));
    EXPECT_EQ(stick.axisY, glm::vec3(1, 0, 0));
    const auto& trigger = model.parts[1];
    EXPECT_FALSE(trigger.translate);
    EXPECT_EQ(trigger.inputKind, DefaultToolScene::k_buttonInput);
    EXPECT_EQ(trigger.button, QV::VR::IController::Trigger);
    EXPECT_EQ(trigger.axisX, glm::vec3(1, 0, 0)); // "axis" wins over "axis_x"
    const auto& pad = model.parts[2];
    EXPECT_TRUE(pad.translate); // only exactly "rotate" rotates
    // The index is read from the digits after "axis" and stops at the first other character, so
    // "axis12x" gives 12.
    EXPECT_EQ(pad.axisIndex, 12);
    EXPECT_EQ(pad.axisX, glm::vec3(0, 1, 0));
    // An axis that is not described stays zero. For the pad this means that the second input
    // direction has no effect on the part.
    EXPECT_EQ(pad.axisY, glm::vec3(0.0f));
    EXPECT_EQ(pad.restTransform, glm::mat4(1.0f));
}

TEST(DefaultToolSceneDescriptionTest, InputTexts)
{
    // The prefix decides the kind, so plain "trigger" is no input at all. "axis" without a
    // readable number falls back to index 0. For kinds other than a button the button member still
    // reads AX, its default, so the kind has to be checked before the button is used.
    const struct
    {
        const char* input;
        int kind;
        int button;
        int axis;
    } cases[] = {
        {"axis", DefaultToolScene::k_axisInput, QV::VR::IController::AX, 0},
        {"axis3", DefaultToolScene::k_axisInput, QV::VR::IController::AX, 3},
        {"axisfoo", DefaultToolScene::k_axisInput, QV::VR::IController::AX, 0},
        {"buttonMenu", DefaultToolScene::k_buttonInput, QV::VR::IController::Menu, 0},
        {"buttonGrip", DefaultToolScene::k_buttonInput, QV::VR::IController::Grip, 0},
        {"buttonTouchpad", DefaultToolScene::k_buttonInput, QV::VR::IController::Touchpad, 0},
        {"buttonTrigger", DefaultToolScene::k_buttonInput, QV::VR::IController::Trigger, 0},
        {"buttonA", DefaultToolScene::k_buttonInput, QV::VR::IController::AX, 0},
        {"trigger", DefaultToolScene::k_noInput, QV::VR::IController::AX, 0},
        {"", DefaultToolScene::k_noInput, QV::VR::IController::AX, 0},
    };
    for (const auto& c : cases)
    {
        const auto model =
            ReadDescription("<handlePrimary><MovingParts>" + Part(Parameter("input", "string", c.input)) +
                            "</MovingParts></handlePrimary>");
        // A part is kept even if its input text is not understood; it merely has no input that
        // drives it.
        ASSERT_EQ(model.parts.size(), 1u);
        EXPECT_EQ(model.parts[0].inputKind, c.kind) << c.input;
        EXPECT_EQ(model.parts[0].button, c.button) << c.input;
        EXPECT_EQ(model.parts[0].axisIndex, c.axis) << c.input;
    }
}

TEST(DefaultToolSceneDescriptionTest, AnAbsentDescriptionIsEmpty)
{
    const auto model = ReadDescription("");
    EXPECT_TRUE(model.viveModel.empty());
    EXPECT_TRUE(model.oculusModelRight.empty());
    EXPECT_TRUE(model.parts.empty());
    EXPECT_TRUE(model.nodesToHide.empty());
    EXPECT_TRUE(model.indicatorModel.empty());
}

TEST(DefaultToolSceneDescriptionTest, FamiliesChooseTheirModelAndMarker)
{
    // The model is filled in by hand with distinct short texts, so each result shows which member
    // it came from.
    DefaultToolScene::ControllerModel model;
    model.viveModel = "wand";
    model.oculusModelLeft = "gl";
    model.oculusModelRight = "gr";
    model.windowsModelLeft = "pl";
    model.windowsModelRight = "pr";
    model.reverbModelLeft = "rl";
    model.reverbModelRight = "rr";
    // Family 0 has a single model for both hands, while 2 and 3 have their own pairs. The other
    // numbers tested, including the unlikely 42, end with the oculus pair, so an unknown family
    // still gets a model. Family 3 alone uses a different marker node.
    const struct
    {
        int family;
        const char* primary;
        const char* secondary;
        const char* marker;
    } cases[] = {{0, "wand", "wand", "Plane001"}, {1, "gr", "gl", "Plane001"},       {2, "pr", "pl", "Plane001"},
                 {3, "rr", "rl", "cutplane_group1"}, {4, "gr", "gl", "Plane001"}, {5, "gr", "gl", "Plane001"},
                 {7, "gr", "gl", "Plane001"},        {42, "gr", "gl", "Plane001"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(DefaultToolScene::ChooseModelPath(model, c.family, true), c.primary) << c.family;
        EXPECT_EQ(DefaultToolScene::ChooseModelPath(model, c.family, false), c.secondary) << c.family;
        EXPECT_STREQ(DefaultToolScene::ChooseMarkerNode(c.family), c.marker) << c.family;
    }
    // A null controller is allowed and reported as family 4, which leads to the oculus pair in the
    // table above.
    EXPECT_EQ(DefaultToolScene::GetControllerFamily(nullptr), 4);
}

TEST(DefaultToolSceneDescriptionTest, TheTraceModelIsNamedInTheLeftFallbackPath)
{
    // The test is a plain search for "trace" anywhere in the path, so "tracer" and "xtrace" count
    // as well, while "trac" does not. A new model whose path happens to contain the word would be
    // treated as the trace model.
    const struct
    {
        const char* path;
        bool trace;
    } cases[] = {{"models/trace_left.bdae", true}, {"trace", true}, {"tracer", true}, {"xtrace", true},
                 {"trac", false},                  {"", false},     {"models/grip.bdae", false}};
    for (const auto& c : cases)
    {
        const auto description =
            "<handlePrimary>" + Parameter("oculusModelLeft", "string", c.path) + "</handlePrimary>";
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(("<component>" + description + "</component>").c_str()));
        DefaultToolScene scene(nullptr);
        scene.LoadParameters(document.child("component"));
        EXPECT_EQ(scene.UsesTraceModel(), c.trace) << c.path;
    }
}

TEST_F(DefaultToolComponentsTest, TouchingThePadShowsThePipAndIsNeverConsumed)
{
    // Each hook returns false, so other components still receive the touch. The pip is tied to the
    // touchpad alone: lifting the finger from the grip leaves it visible, and lifting it from the
    // pad hides it.
    DefaultToolScene* scene = Scene(true);
    EXPECT_FALSE(scene->OnTouch(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Touchpad));
    EXPECT_TRUE(scene->GetModelDescription().trackPipVisible);
    EXPECT_FALSE(scene->OnUntouch(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Grip));
    EXPECT_TRUE(scene->GetModelDescription().trackPipVisible);
    EXPECT_FALSE(scene->OnUntouch(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Touchpad));
    EXPECT_FALSE(scene->GetModelDescription().trackPipVisible);
}

} // namespace
