// The tracking boxes without graphics: numbering, clamping to the volume, corner and edge drags, the stored
// records and their reading back, demo mode, the drawing calls, and saves that are killed or meet a full disk.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoTracker/AutoTracker.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Platform/HelperProcess.h"
#include "Platform/MessageBox.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/RecordingProcessWindows.h"
#include "Support/ScratchFolder.h"

namespace
{
using MeasuringTest::MeasuringCore;
using MeasuringTest::ScratchStore;

// One stored box as the tests read and write it: the corners in voxel units, not the units AddBox
// takes, and the time point the box belongs to.
struct TrackerRecord
{
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    int32_t frame = 0;
};

// Packs the record by hand into 28 bytes: six floats (min x, y, z, then max x, y, z) in bytes 0 to
// 23 and the int32 frame in bytes 24 to 27, in the machine's own byte order. Going through the
// float array keeps the layout independent of how the struct and glm::vec3 are laid out.
std::string TrackerRecordBytes(const TrackerRecord& record)
{
    const float values[6] = {record.min.x, record.min.y, record.min.z, record.max.x, record.max.y, record.max.z};
    std::string bytes(28, '\0');
    std::memcpy(bytes.data(), values, 24);
    std::memcpy(bytes.data() + 24, &record.frame, 4);
    return bytes;
}

// Reads a box's raw value straight from the store, past the tracker, so that a test sees what was
// really written. False means either no value under the key or a value shorter than 28 bytes;
// `record` is then left as it was.
bool ReadTrackerRecord(const ProjectIO::DBAccessor& db, int box, TrackerRecord& record, size_t* size = nullptr)
{
    std::string bytes;
    if (!db.Get("default::autoTracking::boxes::" + std::to_string(box), bytes))
        return false;
    // Set before the length check, and left alone when the key is missing. A caller that starts
    // with 0 can therefore tell a missing record (still 0) from a cut one (1 to 27).
    if (size)
        *size = bytes.size();
    if (bytes.size() < 28)
        return false;
    float values[6];
    std::memcpy(values, bytes.data(), 24);
    std::memcpy(&record.frame, bytes.data() + 24, 4);
    record.min = glm::vec3(values[0], values[1], values[2]);
    record.max = glm::vec3(values[3], values[4], values[5]);
    return true;
}

// Compares with an absolute tolerance of 1e-5 per axis, which leaves room for the rounding of
// midpoints and of the voxel scaling. `what` names the failing check, as several share one test.
void ExpectNearVec(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// Hovers a handle the way the object mover does: the callback once, then the hand's mark.
void HoverTrackerHandle(InteractivePoint& point, bool rightHand)
{
    // The first mark belongs to the right hand and the second to the left; `true` means the right
    // hand in the tracker's hover calls as well.
    bool& mark = rightHand ? point.m_hoveredFirst : point.m_hoveredSecond;
    // A handle this hand already marks gets no second callback, so hovering twice counts as one
    // entry.
    if (!mark && point.m_hoverBeginCallback)
        point.m_hoverBeginCallback(rightHand);
    mark = true;
}

// Gives each test a core whose volume is known and a scratch store. The tracker is not part of the
// fixture: tests build their own, since some fill the store first and others run without one.
class AutoTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The setting is global to the process, so it is put to false both before and after each
        // test; a test that stops early in demo mode can't pass it on to the next.
        ConfigManager::SetBoolVariable("demoMode", false);
        // The upper corner comes first here. The clamping checks still expect -10..10, -20..20 and
        // -30..30, so the tracker has to cope with a volume box given in this order.
        core.project->placement.box = {glm::vec3(10.0f, 20.0f, 30.0f), glm::vec3(-10.0f, -20.0f, -30.0f)};
    }
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }

    // The keys come back without the "default::" in front that Get and Put use in this file.
    std::vector<std::string> StoredBoxKeys() const { return store.Keys("autoTracking::boxes::"); }
    int Frame() const { return core.project->GetCurrentFrameId(); }

    MeasuringCore core;
    ScratchStore store;
};

// Adds and removes boxes and checks after each step that the map, the stored keys and the handle
// groups agree. A number freed by a removal must be free in all three, or the next box to take it
// would inherit old handles or an old record.
TEST_F(AutoTrackerTest, BoxesTakeTheSmallestFreeNumberAndAreClampedToTheVolume)
{
    AutoTracker tracker(core.Get(), false);
    tracker.InjectDB(store.db);
    EXPECT_EQ(tracker.AddBox(glm::vec3(1.0f), glm::vec3(-1.0f)), 0);
    EXPECT_EQ(tracker.AddBox(glm::vec3(2.0f), glm::vec3(3.0f)), 1);
    // Far outside on every axis, the corners given in either order.
    EXPECT_EQ(tracker.AddBox(glm::vec3(100.0f, -100.0f, 5.0f), glm::vec3(-100.0f, 100.0f, 1000.0f)), 2);
    // Each axis is sorted and clamped by itself: x -100..100 becomes -10..10, while z 5..1000
    // keeps its 5 and only the upper end drops to 30.
    ExpectNearVec(tracker.GetBoxes().at(2).min, glm::vec3(-10.0f, -20.0f, 5.0f), "clamped min");
    ExpectNearVec(tracker.GetBoxes().at(2).max, glm::vec3(10.0f, 20.0f, 30.0f), "clamped max");
    ExpectNearVec(tracker.GetBoxes().at(0).min, glm::vec3(-1.0f), "box 0 sorted");
    EXPECT_EQ(StoredBoxKeys(), (std::vector<std::string>{"autoTracking::boxes::0", "autoTracking::boxes::1",
                                                         "autoTracking::boxes::2"}));

    tracker.RemoveBox(0);
    EXPECT_EQ(StoredBoxKeys(), (std::vector<std::string>{"autoTracking::boxes::1", "autoTracking::boxes::2"}));
    EXPECT_TRUE(tracker.GetHandleScene()->GetGroup("0").empty());
    // Boxes 1 and 2 are left, so the gap at 0 is filled first; with 0, 1 and 2 taken, the next box
    // gets 3.
    EXPECT_EQ(tracker.AddBox(glm::vec3(0.0f), glm::vec3(1.0f)), 0);
    EXPECT_EQ(tracker.AddBox(glm::vec3(0.0f), glm::vec3(1.0f)), 3);
    // 8 corners and 12 edge midpoints, in a group named after the box's number.
    EXPECT_EQ(tracker.GetHandleScene()->GetGroup("3").size(), 20u);

    tracker.RemoveAllBoxes();
    EXPECT_TRUE(tracker.GetBoxes().empty());
    EXPECT_TRUE(StoredBoxKeys().empty());
    for (const char* group : {"0", "1", "2", "3"})
        EXPECT_TRUE(tracker.GetHandleScene()->GetGroup(group).empty()) << group;
}

// Fixes the numbering of the handles, which the drags rely on. A corner's number is made of bits:
// 1 for the upper x, 2 for the upper y, 4 for the upper z. Corner 6 = 2 + 4 is thus (min x, max y,
// max z), here (1, 6, 8).
TEST_F(AutoTrackerTest, HandlesSitOnTheCornersAndEdgeMidpoints)
{
    AutoTracker tracker(core.Get(), false);
    tracker.InjectDB(store.db);
    tracker.AddBox(glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(4.0f, 6.0f, 8.0f));
    const AutoTracker::BoundingBox& box = tracker.GetBoxes().at(0);
    ExpectNearVec(box.corners[0]->m_position, glm::vec3(1.0f, 2.0f, 3.0f), "corner 0");
    ExpectNearVec(box.corners[1]->m_position, glm::vec3(4.0f, 2.0f, 3.0f), "corner 1 (x)");
    ExpectNearVec(box.corners[2]->m_position, glm::vec3(1.0f, 6.0f, 3.0f), "corner 2 (y)");
    ExpectNearVec(box.corners[4]->m_position, glm::vec3(1.0f, 2.0f, 8.0f), "corner 4 (z)");
    ExpectNearVec(box.corners[7]->m_position, glm::vec3(4.0f, 6.0f, 8.0f), "corner 7");
    ExpectNearVec(box.edges[0]->m_position, glm::vec3(2.5f, 2.0f, 3.0f), "edge 0: corners 0 and 1");
    // Corners 7 (4, 6, 8) and 6 (1, 6, 8) differ in x only, so the handle lies halfway at x = 2.5.
    ExpectNearVec(box.edges[3]->m_position, glm::vec3(2.5f, 6.0f, 8.0f), "edge 3: corners 7 and 6");
    ExpectNearVec(box.edges[9]->m_position, glm::vec3(2.5f, 6.0f, 3.0f), "edge 9: corners 3 and 2");

    // A hovered handle sets its hand's pair and clears the other kind; leaving clears it.
    HoverTrackerHandle(*box.edges[5], false);
    // The pair is the box's number and the handle's number within its kind; (-1, -1) stands for no
    // hover.
    EXPECT_EQ(tracker.GetHoveredEdge(false), std::make_pair(0, 5));
    HoverTrackerHandle(*box.corners[6], false);
    EXPECT_EQ(tracker.GetHoveredCorner(false), std::make_pair(0, 6));
    EXPECT_EQ(tracker.GetHoveredEdge(false), std::make_pair(-1, -1));
    EXPECT_EQ(tracker.GetHoveredCorner(true), std::make_pair(-1, -1)) << "the other hand is untouched";
    box.corners[6]->m_hoverEndCallback(false);
    EXPECT_EQ(tracker.GetHoveredCorner(false), std::make_pair(-1, -1));
}

// Drags corner 0 past the box's upper x face. The box has to stay sorted, so the dragged corner
// gets another number, and the hover pair, the marks and the callbacks must all move on to it;
// otherwise the next drag would pull the wrong corner.
TEST_F(AutoTrackerTest, ACornerDraggedAcrossTheOppositeFaceBecomesTheOtherCorner)
{
    AutoTracker tracker(core.Get(), false);
    tracker.InjectDB(store.db);
    tracker.AddBox(glm::vec3(0.0f), glm::vec3(2.0f));
    const AutoTracker::BoundingBox& box = tracker.GetBoxes().at(0);
    int entered = 0;
    int left = 0;
    HoverTrackerHandle(*box.corners[0], true);
    // The callbacks are wrapped only after the first hover, so the counters see just the change of
    // corner made by the drag. The originals are still called, because they keep the tracker's
    // hover pair.
    const auto enterOne = box.corners[1]->m_hoverBeginCallback;
    box.corners[1]->m_hoverBeginCallback = [&entered, enterOne](bool hand) { ++entered, enterOne(hand); };
    const auto leaveZero = box.corners[0]->m_hoverEndCallback;
    box.corners[0]->m_hoverEndCallback = [&left, leaveZero](bool hand) { ++left, leaveZero(hand); };

    // Within the box: only the dragged corner moves.
    glm::vec3 target(1.0f, 0.5f, 0.0f);
    tracker.MoveCorner(target, true);
    ExpectNearVec(box.min, glm::vec3(1.0f, 0.5f, 0.0f), "min follows corner 0");
    EXPECT_EQ(tracker.GetHoveredCorner(true), std::make_pair(0, 0));

    // Past x = 2 (and far outside the volume on y, which clamps the target).
    target = glm::vec3(5.0f, -100.0f, 0.0f);
    // The corner opposite the dragged one stays at (2, 2, 2). The clamped target (5, -20, 0) and
    // that corner give x 2..5, y -20..2 and z 0..2. The target is now on the upper x side but
    // still on the lower y and z sides, so corner 0 becomes corner 1.
    tracker.MoveCorner(target, true);
    ExpectNearVec(target, glm::vec3(5.0f, -20.0f, 0.0f), "the target written back is the clamped one");
    ExpectNearVec(box.min, glm::vec3(2.0f, -20.0f, 0.0f), "sorted min");
    ExpectNearVec(box.max, glm::vec3(5.0f, 2.0f, 2.0f), "sorted max");
    EXPECT_EQ(tracker.GetHoveredCorner(true), std::make_pair(0, 1));
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(box.corners[0]->m_hoveredFirst);
    EXPECT_TRUE(box.corners[1]->m_hoveredFirst);
    ExpectNearVec(box.corners[1]->m_position, target, "the hand's corner is under the hand");

    // Dragging on with the new corner: no further crossing.
    target = glm::vec3(6.0f, -19.0f, 0.0f);
    // Corner 1 holds max x, min y and min z, so this target changes max x to 6 and min y to -19
    // and leaves the other sides alone.
    tracker.MoveCorner(target, true);
    EXPECT_EQ(tracker.GetHoveredCorner(true), std::make_pair(0, 1));
    EXPECT_EQ(entered, 1);
    ExpectNearVec(box.max, glm::vec3(6.0f, 2.0f, 2.0f), "max x follows");
    ExpectNearVec(box.min, glm::vec3(2.0f, -19.0f, 0.0f), "min y follows");

    // The other hand hovers nothing: its drags do nothing.
    glm::vec3 other(0.0f);
    tracker.MoveCorner(other, false);
    tracker.MoveEdge(other, false);
    ExpectNearVec(box.max, glm::vec3(6.0f, 2.0f, 2.0f), "unchanged");
}

// Drags one edge handle per case. The box moves by the handle's shift from its midpoint and is
// stopped as a whole at the volume's faces, so its size stays the same; the target is written back
// as the place the handle really reached.
TEST_F(AutoTrackerTest, AnEdgeDragMovesTheWholeBoxAndStopsAtTheFaces)
{
    struct Case
    {
        int edge;
        glm::vec3 target;
        glm::vec3 min;
        glm::vec3 used;
    };
    // Box (0,0,0)-(4,2,6) in the volume (-10,-20,-30)-(10,20,30).
    const Case cases[] = {
        // Edge 0 runs along x at y = 0, z = 0: inside, the box follows the handle.
        {0, glm::vec3(3.0f, 1.0f, 1.0f), glm::vec3(1.0f, 1.0f, 1.0f), glm::vec3(3.0f, 1.0f, 1.0f)},
        // Pushed past the upper x face: the box's max x stops at 10, the handle 2 short of it.
        {0, glm::vec3(50.0f, 0.0f, 0.0f), glm::vec3(6.0f, 0.0f, 0.0f), glm::vec3(8.0f, 0.0f, 0.0f)},
        // Edge 3 (corners 7 and 6) lies on the upper y and z faces of the box: pushed below the lower faces.
        {3, glm::vec3(0.0f, -100.0f, -100.0f), glm::vec3(-2.0f, -20.0f, -30.0f), glm::vec3(0.0f, -18.0f, -24.0f)},
    };
    for (const Case& c : cases)
    {
        // A fresh tracker per case puts the box back at its start and at number 0. It has no
        // store, and adding and dragging work without one.
        AutoTracker tracker(core.Get(), false);
        tracker.AddBox(glm::vec3(0.0f), glm::vec3(4.0f, 2.0f, 6.0f));
        const AutoTracker::BoundingBox& box = tracker.GetBoxes().at(0);
        HoverTrackerHandle(*box.edges[size_t(c.edge)], true);
        glm::vec3 target = c.target;
        tracker.MoveEdge(target, true);
        const std::string what = "edge " + std::to_string(c.edge);
        ExpectNearVec(target, c.used, what + " target");
        ExpectNearVec(box.min, c.min, what + " min");
        ExpectNearVec(box.max - box.min, glm::vec3(4.0f, 2.0f, 6.0f), what + " size kept");
        ExpectNearVec(box.edges[size_t(c.edge)]->m_position, c.used, what + " handle under the hand");
    }
}

// Follows a box to the store and back: positions are divided by the voxel size when saved and
// multiplied by it when read. The inner block destroys the first tracker, so the second can know
// the box only from the store.
TEST_F(AutoTrackerTest, RecordsAreStoredInVoxelUnitsAndReadBack)
{
    store.db.PutVec3("voxelSize", glm::vec3(2.0f, 2.0f, 4.0f));
    {
        AutoTracker tracker(core.Get(), false);
        tracker.InjectDB(store.db);
        tracker.AddBox(glm::vec3(4.0f, 6.0f, 12.0f), glm::vec3(2.0f, 4.0f, 8.0f));
        TrackerRecord record;
        size_t size = 0;
        ASSERT_TRUE(ReadTrackerRecord(store.db, 0, record, &size));
        EXPECT_EQ(size, 28u);
        // The sorted min (2, 4, 8) divided by the voxel size (2, 2, 4) gives (1, 2, 2), and the
        // max (4, 6, 12) gives (2, 3, 3).
        EXPECT_EQ(record.min, glm::vec3(1.0f, 2.0f, 2.0f));
        EXPECT_EQ(record.max, glm::vec3(2.0f, 3.0f, 3.0f));
        EXPECT_EQ(record.frame, Frame());

        // A drag is stored when the tool asks for it, at the next frame.
        HoverTrackerHandle(*tracker.GetBoxes().at(0).corners[7], true);
        glm::vec3 target(6.0f, 8.0f, 16.0f);
        tracker.MoveCorner(target, true);
        ASSERT_TRUE(ReadTrackerRecord(store.db, 0, record));
        EXPECT_EQ(record.max, glm::vec3(2.0f, 3.0f, 3.0f)) << "not yet";
        tracker.SetBoxToSave(0);
        // The requested save is done in Update, which needs no renderer for it. The new max (6, 8,
        // 16) is stored as (3, 4, 4).
        tracker.Update(nullptr);
        ASSERT_TRUE(ReadTrackerRecord(store.db, 0, record));
        EXPECT_EQ(record.max, glm::vec3(3.0f, 4.0f, 4.0f));
    }

    // Records another writer left: one good, an unreadable key, a short value, and a held box replaced.
    store.db.Put("default::autoTracking::boxes::7", TrackerRecordBytes({glm::vec3(1.0f), glm::vec3(2.0f), 5}));
    store.db.Put("default::autoTracking::boxes::x7", TrackerRecordBytes({glm::vec3(1.0f), glm::vec3(2.0f), 5}));
    // All digits, but larger than an int can hold (2147483647), so it must not turn into some
    // other box number.
    store.db.Put("default::autoTracking::boxes::99999999999", TrackerRecordBytes({glm::vec3(0.0f), glm::vec3(1.0f), 1}));
    store.db.Put("default::autoTracking::boxes::3", std::string(20, '\1'));
    // A whole record under another directory than "default", which must not be loaded.
    store.db.Put("other::autoTracking::boxes::4", TrackerRecordBytes({glm::vec3(0.0f), glm::vec3(1.0f), 0}));
    AutoTracker tracker(core.Get(), false);
    TestSupport::LogCapture log;
    tracker.AddBox(glm::vec3(-5.0f), glm::vec3(-4.0f)); // box 0, replaced by the stored one
    tracker.InjectDB(store.db);
    // Of all the records only 0 and 7 give boxes; a bad record is skipped without stopping the
    // others from loading.
    ASSERT_EQ(tracker.GetBoxes().size(), 2u);
    ExpectNearVec(tracker.GetBoxes().at(0).min, glm::vec3(2.0f, 4.0f, 8.0f), "box 0 multiplied back");
    ExpectNearVec(tracker.GetBoxes().at(0).max, glm::vec3(6.0f, 8.0f, 16.0f), "box 0 max");
    ExpectNearVec(tracker.GetBoxes().at(0).corners[7]->m_position, glm::vec3(6.0f, 8.0f, 16.0f), "handles follow");
    // 20 and not 40: the handles of the box held before must leave the group when the stored box
    // takes its number.
    EXPECT_EQ(tracker.GetHandleScene()->GetGroup("0").size(), 20u) << "the old handles are gone";
    ExpectNearVec(tracker.GetBoxes().at(7).max, glm::vec3(4.0f, 4.0f, 8.0f), "box 7");
    EXPECT_EQ(tracker.GetBoxes().at(7).frame, 5);
    EXPECT_EQ(tracker.GetBoxes().at(7).corners[0]->m_enabled, Frame() == 5) << "enabled only at its time point";
    EXPECT_NE(log.Text().find("autoTracking::boxes::x7"), std::string::npos);
    EXPECT_NE(log.Text().find("autoTracking::boxes::3"), std::string::npos);
}

// Changes boxes in every way with demo mode on, then checks that the store still holds just the
// box saved before, with its old corners.
TEST_F(AutoTrackerTest, DemoModeLeavesTheStoreUntouched)
{
    AutoTracker tracker(core.Get(), false);
    tracker.InjectDB(store.db);
    tracker.AddBox(glm::vec3(0.0f), glm::vec3(1.0f));
    TrackerRecord before;
    ASSERT_TRUE(ReadTrackerRecord(store.db, 0, before));

    ConfigManager::SetBoolVariable("demoMode", true);
    tracker.AddBox(glm::vec3(2.0f), glm::vec3(3.0f));
    HoverTrackerHandle(*tracker.GetBoxes().at(0).corners[7], true);
    glm::vec3 target(5.0f);
    tracker.MoveCorner(target, true);
    // In demo mode the save reports success although nothing is written, so callers don't take the
    // mode for a failed save.
    EXPECT_TRUE(tracker.SaveBox(0));
    tracker.RemoveBox(1);
    tracker.RemoveAllBoxes();
    EXPECT_TRUE(tracker.GetBoxes().empty()) << "memory does change";
    // Switched off before the last check, because a save in demo mode would not show how an
    // unknown number is treated.
    ConfigManager::SetBoolVariable("demoMode", false);

    EXPECT_EQ(StoredBoxKeys(), std::vector<std::string>{"autoTracking::boxes::0"});
    TrackerRecord after;
    ASSERT_TRUE(ReadTrackerRecord(store.db, 0, after));
    EXPECT_EQ(after.max, before.max);
    EXPECT_FALSE(tracker.SaveBox(0)) << "an unknown box is not saved";
}

// Checks one frame's drawing calls in order: the current box's wire frame, its 20 handles, the end
// of the spheres, then the box of the other time point without handles.
TEST_F(AutoTrackerTest, OnlyTheCurrentTimePointsBoxesGetHandlesDrawn)
{
    // Box 1 comes from another time point through the store.
    store.db.Put("default::autoTracking::boxes::1",
                 TrackerRecordBytes({glm::vec3(-3.0f), glm::vec3(-2.0f), Frame() + 1}));
    AutoTracker tracker(core.Get(), false);
    tracker.InjectDB(store.db);
    // Comes after InjectDB, when number 1 is already taken by the stored box; this one becomes box
    // 0.
    tracker.AddBox(glm::vec3(0.0f), glm::vec3(2.0f));
    const AutoTracker::BoundingBox& box = tracker.GetBoxes().at(0);
    HoverTrackerHandle(*box.corners[3], true);
    HoverTrackerHandle(*box.edges[4], false);
    // The first argument is the left hand's mark: below, the left hand's edge turns red while the
    // right hand's corner keeps the hover colour.
    tracker.SetRemovalMark(true, false);

    TestSupport::RecordingGeometryRenderer renderer;
    // Without a request nothing is drawn, but this call still switches the handles on or off by
    // time point, as the next checks show.
    tracker.Update(&renderer);
    EXPECT_TRUE(renderer.GetCalls().empty()) << "nothing drawn unless asked";
    EXPECT_TRUE(box.corners[0]->m_enabled);
    EXPECT_FALSE(tracker.GetBoxes().at(1).corners[0]->m_enabled);

    tracker.RequestDraw(true);
    tracker.Update(&renderer);
    const std::vector<TestSupport::RecordingGeometryRenderer::Call>& calls = renderer.GetCalls();
    ASSERT_EQ(calls.size(), 1u + 20u + 1u + 1u);
    EXPECT_EQ(calls[0].name, "DrawWireBox");
    EXPECT_EQ(calls[0].colour, glm::ivec4(10, 160, 10, 255));
    EXPECT_EQ(calls[0].value, -1.0f);
    EXPECT_EQ(calls[0].width, 0.002f);
    ExpectNearVec(calls[0].b, glm::vec3(2.0f), "wire box max");
    int hoveredRight = 0, hoveredLeft = 0, plain = 0;
    for (size_t i = 1; i <= 20; ++i)
    {
        ASSERT_EQ(calls[i].name, "AddVertex");
        // A hovered handle differs from a plain one in both colour and value (0.0075 against
        // 0.005). A handle with any other mix adds to no counter, so the count of 18 plain ones
        // below would fall short.
        if (calls[i].colour == glm::ivec4(25, 235, 15, 255) && calls[i].value == 0.0075f)
        {
            ++hoveredRight;
            ExpectNearVec(calls[i].a, box.corners[3]->m_position, "right hand's corner");
        }
        else if (calls[i].colour == glm::ivec4(160, 10, 10, 255) && calls[i].value == 0.0075f)
        {
            ++hoveredLeft;
            ExpectNearVec(calls[i].a, box.edges[4]->m_position, "left hand's edge, marked for removal");
        }
        else if (calls[i].colour == glm::ivec4(158, 43, 17, 255) && calls[i].value == 0.005f)
            ++plain;
    }
    EXPECT_EQ(hoveredRight, 1);
    EXPECT_EQ(hoveredLeft, 1);
    EXPECT_EQ(plain, 18);
    EXPECT_EQ(calls[21].name, "EndSpheres");
    EXPECT_EQ(calls[22].name, "DrawWireBox");
    EXPECT_EQ(calls[22].colour, glm::ivec4(10, 160, 10, 50)) << "the other time point's box, faint";

    renderer.ClearCalls();
    tracker.Update(&renderer);
    EXPECT_TRUE(renderer.GetCalls().empty()) << "each request draws once";
}

// Runs a whole pass with recorders in place of the windows, the message box and the project, and
// checks the order of events: playback hook, hidden window, log, reload, window back, handles back
// on.
TEST_F(AutoTrackerTest, TheTrackingPassAnnouncesEachBoxAndSkipsFlatOnes)
{
    AutoTracker tracker(core.Get(), false);
    std::vector<std::string> projectCalls;
    int reloadsWhileHandlesOn = 0;
    // The application window (1) makes way for the pass; the one that was hidden before (2) is left alone.
    TestSupport::RecordingProcessWindows windows;
    windows.Add(1, true);
    windows.Add(2, false);
    // Set for the whole process and pointing at a local object, so it has to be cleared again
    // before the test ends.
    Platform::SetProcessWindows(&windows);
    int reloadsWhileWindowsShown = 0;
    tracker.SetProjectHooks({[&] { projectCalls.push_back("stop"); },
                             [&] {
                                 projectCalls.push_back("reload");
                                 // Looks at the handles and windows at the moment of the reload;
                                 // after the pass both are back to normal and would show nothing.
                                 for (const auto& entry : tracker.GetBoxes())
                                     reloadsWhileHandlesOn += entry.second.corners[0]->m_enabled;
                                 reloadsWhileWindowsShown += !windows.Visible().empty();
                             }});
    tracker.AddBox(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(2.0f, 2.0f, 1.0f)); // 0: flat on z
    tracker.AddBox(glm::vec3(0.0f), glm::vec3(1.0f));
    tracker.AddBox(glm::vec3(3.0f), glm::vec3(4.0f));
    // The gap shows how the log counts: the first number is the box's own number plus 1, the
    // second how many boxes there are. Box 2 of two boxes is therefore reported as "3/2".
    tracker.RemoveBox(1); // boxes 0 and 2
    // Cleared first, so that the two true values at the end can only come from the pass.
    tracker.SetMenuRefresh(false);

    ConfigManager::SetFloatVariable("AutoTrackerLambdaTTA", 0.5f);
    // No tracking model in the folder of the tool scripts: the pass says so and runs as before.
    const TestSupport::ScratchFolder scripts("ts-no-tracker");
    Platform::SetPythonFolder(scripts.Path().string());
    // Records the message instead of opening a real box, which would wait for a click.
    const auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    const auto previous = Platform::SetMessageBoxPresenter(presenter);
    TestSupport::LogCapture log;
    tracker.RunTracking(2);
    Platform::SetProcessWindows(nullptr);
    EXPECT_EQ(reloadsWhileWindowsShown, 0);
    EXPECT_EQ(windows.Calls(), (std::vector<std::string>{"hide 1", "open console", "close console", "show 1"}));
    EXPECT_EQ(windows.Visible(), std::vector<int>{1});
    Platform::SetMessageBoxPresenter(previous);
    Platform::SetPythonFolder("");
    // The whole text is compared, so a change to any message of the pass, or an extra one, shows
    // up here.
    EXPECT_EQ(log.Text(),
              "The Auto Tracker is now working to track the bounding boxes. The GUI window is hidden, but Tessaly "
              "is still running!\n"
              "When the prediction has finished, the GUI window will reopen. Please do not close this console "
              "window.\n"
              "\nNo tracking model is installed (" +
                  (scripts.Path() / "autoTrackerRunner" / "trackBoundingBox.py").string() +
                  ")."
                  "\nSkipping tracking of box 1/2 because one or more if its dimensions are zero."
                  "\nStarting tracking of box 3/2");
    ASSERT_EQ(presenter->GetShown().size(), 1u);
    EXPECT_EQ(presenter->GetShown()[0].text, "No tracking model is installed.\n");
    EXPECT_EQ(projectCalls, (std::vector<std::string>{"stop", "reload"}));
    EXPECT_EQ(reloadsWhileHandlesOn, 0) << "the handles are off during the pass";
    EXPECT_EQ(tracker.GetMenuRefresh(), (std::array<bool, 2>{true, true}));
    EXPECT_TRUE(tracker.GetBoxes().at(2).corners[0]->m_enabled) << "back on for the current time point";
}

// Saves a moved box while the files may not grow. The save must report the failure, and the record
// from before must survive it.
TEST_F(AutoTrackerTest, AFullDiskIsReportedAndKeepsTheStoredBox)
{
    AutoTracker tracker(core.Get(), false);
    tracker.InjectDB(store.db);
    tracker.AddBox(glm::vec3(0.0f), glm::vec3(1.0f));
    HoverTrackerHandle(*tracker.GetBoxes().at(0).corners[7], true);
    glm::vec3 target(4.0f);
    tracker.MoveCorner(target, true);
    TestSupport::RunWithFileSizeLimit(1, [&] {
        TestSupport::LogCapture log;
        EXPECT_FALSE(tracker.SaveBox(0));
        EXPECT_NE(log.Text().find("could not be stored"), std::string::npos);
    });
    // Closed and opened again, so the record is read from the files and not from what the open
    // store may still hold in memory. The stored max must be the old 1, not the 4 the failed save
    // tried to write.
    store.db.Close();
    ASSERT_TRUE(store.db.Open());
    ASSERT_TRUE(store.db.SetCurrentDirectory("default"));
    TrackerRecord record;
    ASSERT_TRUE(ReadTrackerRecord(store.db, 0, record));
    EXPECT_EQ(record.max, glm::vec3(1.0f));
}

// Run by KilledSavesLeaveWholeRecords in a process of its own (this one already runs the store's compaction
// thread, which a forked copy would lack): moves the four boxes' corners to and fro, saving each, until killed.
TEST_F(AutoTrackerTest, ChildSavesBoxesUntilKilled)
{
    // The parent test passes the store's path in this variable; in an ordinary run it is not set
    // and the test skips itself.
    const char* storePath = std::getenv("TS_TRACKER_STORE");
    if (!storePath)
        GTEST_SKIP() << "runs only as the child of KilledSavesLeaveWholeRecords";
    // This process's own fixture store is not used, and a killed process would leave its folder behind.
    store.db.Close();
    boost::filesystem::remove_all(store.Path(""));
    ProjectIO::DBAccessor db;
    db.SetPath(storePath);
    ASSERT_TRUE(db.Open());
    db.SetCurrentDirectory("default");
    AutoTracker tracker(core.Get(), false);
    tracker.InjectDB(db);
    // The store outlives each child, so later children load the boxes of earlier ones and add only
    // what is lacking. New boxes take the smallest free number, so the numbers stay 0 to 3.
    while (tracker.GetBoxes().size() < 4)
        tracker.AddBox(glm::vec3(0.0f), glm::vec3(1.0f));
    TestSupport::ChildWorkBegun();
    for (int round = 0;; ++round)
        for (int box = 0; box < 4; ++box)
        {
            // Sets the hover pair directly, without a handle's callbacks, since MoveCorner moves
            // only the corner that the given hand hovers.
            tracker.SetHoveredCorner(box, 7, true);
            // Even rounds write a max of 3 and odd rounds 1. The min stays at 0 and the target
            // never passes it, so corner 7 keeps its number.
            glm::vec3 target(round % 2 ? 1.0f : 3.0f);
            tracker.MoveCorner(target, true);
            tracker.SaveBox(box);
        }
}

// A save killed at any moment leaves every box either as it was or as it became: a whole record of one of the
// two shapes the child writes in turn.
TEST_F(AutoTrackerTest, KilledSavesLeaveWholeRecords)
{
    // All 30 trials use this one store, so it also has to survive being killed again and again.
    // The fixture's handle is closed first to leave the store to the child.
    const boost::filesystem::path storePath = store.db.GetPath();
    store.db.Close();
    // A fixed seed repeats the same delays, 0 to 40 ms, from run to run; where in a save the kill
    // lands still depends on the machine.
    std::mt19937 random(112);
    int moved = 0;
    for (int trial = 0; trial < 30; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 40000)(random));
        const int status = TestSupport::KillChildTestDuringWork(delay, "AutoTrackerTest.ChildSavesBoxesUntilKilled",
                                                                {"TS_TRACKER_STORE=" + storePath.string()});
        // The child must have died by the signal. One that skipped, or failed a check and exited,
        // would leave a store that proves nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;

        ProjectIO::DBAccessor db;
        db.SetPath(storePath);
        std::string error;
        ASSERT_TRUE(db.Open(&error)) << error;
        db.SetCurrentDirectory("default");
        for (int box = 0; box < 4; ++box)
        {
            TrackerRecord record;
            size_t size = 0;
            if (!ReadTrackerRecord(db, box, record, &size))
            {
                // A box without any record is accepted, as `size` then stays 0; a value of 1 to 27
                // bytes is not.
                EXPECT_EQ(size, 0u) << "trial " << trial << " box " << box << ": a partial record";
                continue;
            }
            EXPECT_EQ(size, 28u);
            EXPECT_EQ(record.min, glm::vec3(0.0f)) << "trial " << trial << " box " << box;
            // Compares whole vectors, so a max mixed from both shapes, such as (3, 1, 1), fails as
            // well.
            EXPECT_TRUE(record.max == glm::vec3(1.0f) || record.max == glm::vec3(3.0f))
                << "trial " << trial << " box " << box;
            moved += record.max == glm::vec3(3.0f);
        }
        // Loads the store through the tracker too: what the kill left must be readable by it and
        // hold no box beyond the four.
        AutoTracker reader(core.Get(), false);
        reader.InjectDB(db);
        for (const auto& [number, box] : reader.GetBoxes())
            EXPECT_LE(number, 3);
        // The next trial's child opens the same store, so this handle has to let go of it first.
        db.Close();
    }
    // Only reported, not checked: how many boxes were caught in the larger shape depends on
    // timing.
    RecordProperty("moved", moved);
}

} // namespace
