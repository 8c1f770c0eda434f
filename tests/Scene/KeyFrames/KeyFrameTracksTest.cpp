// The key-frame time line without graphics: spans, placing and moving key frames, sampling with its spline and
// its 100 ms rule, the world-state interpolation field by field, the manager's time line (length, frame steps,
// jumps, ripple moves, looping), and the user's key frames kept in the project's store through reopening, kills
// and a full disk.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/KeyFrames/KeyFrameValues.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Support/DeepJson.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

namespace
{
using KeyFrames::CameraValue;
namespace G = StateSync::Global;

glm::mat4 CameraAt(const glm::vec3& position, float turn = 0.0f)
{
    return glm::translate(glm::mat4(1.0f), position) * glm::rotate(glm::mat4(1.0f), turn, glm::vec3(0, 0, 1));
}

// A camera path with key frames (time, duration) at x = its index.
CameraValueTrack PathOf(const std::vector<std::pair<int32_t, int32_t>>& frames)
{
    CameraValueTrack track(nullptr);
    for (size_t i = 0; i < frames.size(); ++i)
        track.AddKeyFrame(frames[i].first, frames[i].second, CameraAt(glm::vec3(float(i), 0.0f, 0.0f)));
    return track;
}

class KeyFrameTracksTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("KeyFrameTracksTest"); }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
    }
    KeyFrameManager& Manager() { return *m_core.Get()->GetKeyFrameManager(); }
    WorldStateTrack& Track() { return *Manager().GetWorldStateTrack(); }
    StateSync::WorldState& Live() { return *m_core.World(); }

    MeasuringTest::MeasuringCore m_core;
};

TEST(KeyFrameSpansTest, SpansPlacingAndMovingFollowTheirRules)
{
    CameraValueTrack track = PathOf({{0, 1000}, {3000, 0}});
    EXPECT_EQ(track.GetEndTime(), 3000);
    EXPECT_EQ(CameraValueTrack(nullptr).GetEndTime(), 0);
    // The end of a span is outside it; a key frame of no duration holds only its own time.
    const struct
    {
        int32_t t;
        std::pair<int32_t, int32_t> found;
    } spans[] = {{0, {0, 1000}}, {999, {0, 1000}}, {1000, {-1, -1}}, {2999, {-1, -1}}, {3000, {3000, 0}}, {3001, {-1, -1}}};
    for (const auto& c : spans)
        EXPECT_EQ(track.GetKeyFrameAt(c.t), c.found) << c.t;

    // A span inside an existing one replaces that key frame's value, keeping its time and duration; one that
    // reaches past the end is a key frame of its own.
    track.AddKeyFrame(200, 300, CameraAt({9, 0, 0}));
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 1000}, {3000, 0}}));
    EXPECT_EQ(track.GetValueAt(0).position, glm::vec3(9, 0, 0));
    track.AddKeyFrame(500, 600, CameraAt({7, 0, 0}));
    EXPECT_EQ(track.GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 1000}, {500, 600}, {3000, 0}}));

    CameraValueTrack moving = PathOf({{0, 1000}, {2000, 500}, {4000, 0}});
    const struct
    {
        const char* name;
        int32_t from, to, duration;
        bool moved;
    } moves[] = {
        {"onto the next key frame's time", 2000, 4000, 0, false},
        {"a span reaching into the next key frame", 2000, 3000, 1001, false},
        {"into the previous span", 2000, 999, 100, false},
        {"onto the previous key frame's time", 2000, 0, 100, false},
        {"to a negative time", 0, -1, 10, false},
        {"from a time no span holds", 1500, 1600, 10, false},
        {"the same time, a new duration", 2000, 2000, 800, true},
        {"into the gap", 2100, 3000, 1000, true},
    };
    for (const auto& m : moves)
        EXPECT_EQ(moving.MoveKeyFrame(m.from, m.to, m.duration), m.moved) << m.name;
    EXPECT_EQ(moving.GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 1000}, {3000, 1000}, {4000, 0}}));
    EXPECT_EQ(moving.GetValueAt(3000).position, glm::vec3(1, 0, 0)) << "the value moved with its key frame";
}

TEST(KeyFrameSpansTest, SamplingHoldsWithinSpansAndShortGapsAndSplinesLongerOnes)
{
    // Gaps after each span: 100 ms (held), 101 ms (splined).
    CameraValueTrack track = PathOf({{0, 900}, {1000, 899}, {2000, 0}});
    EXPECT_EQ(track.GetValueAt(-50).position.x, 0.0f) << "before the first key frame";
    EXPECT_EQ(track.GetValueAt(5000).position.x, 2.0f) << "after the last";
    EXPECT_EQ(track.GetValueAt(500).position.x, 0.0f) << "inside a span";
    EXPECT_EQ(track.GetValueAt(950).position.x, 0.0f) << "a gap of 100 ms holds and then jumps";
    EXPECT_EQ(track.GetValueAt(1000).position.x, 1.0f);
    EXPECT_EQ(track.GetValueAt(1899).position.x, 1.0f) << "the start of a splined gap is the earlier value";
    const float middle = track.GetValueAt(1950).position.x;
    EXPECT_GT(middle, 1.0f);
    EXPECT_LT(middle, 2.0f);

    // Equal neighbours and equal ends divide by nothing.
    EXPECT_EQ(KeyFrames::CatmullRomScalar(1, 1, 1, 1, 0.5f), 1.0f);
    EXPECT_TRUE(std::isfinite(KeyFrames::CatmullRomScalar(0, 0, 1, 1, 0.3f)));
    EXPECT_EQ(KeyFrames::CatmullRomVec3({2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, 0.7f), glm::vec3(2.0f));
    const glm::vec3 mid = KeyFrames::CatmullRomVec3({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0.5f);
    EXPECT_NEAR(mid.x, 0.5f, 1e-5f);
    // Between q and -q (the same rotation) the spline stays put: the hemispheres are matched first.
    CameraValue a, b;
    a.rotation = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
    b.rotation = -a.rotation;
    const CameraValue s = KeyFrames::SplineCameraValue(a, 0, b, 1000, 500, a, b);
    EXPECT_NEAR(std::abs(glm::dot(s.rotation, a.rotation)), 1.0f, 1e-5f);

    // Stored key frames may lie far apart in time: the halfway point of -2e9 and 2e9 ms is halfway.
    CameraValue from, to;
    to.position = glm::vec3(2.0f, 0.0f, 0.0f);
    EXPECT_NEAR(KeyFrames::SplineCameraValue(from, -2000000000, to, 2000000000, 0, from, to).position.x, 1.0f, 1e-4f);
}

TEST(KeyFrameInterpolationTest, EachFieldMovesAsItsRuleSays)
{
    StateSync::WorldState start, end;
    start.GetSlots().Set<StateSync::Slot::ShaderUniforms>(R"({"u_colour":"0 0 1","u_five":"1 2 3 4 5","u_only":"3"})");
    end.GetSlots().Set<StateSync::Slot::ShaderUniforms>(R"({"u_colour":"1 0 0","u_five":"5 4 3 2 1","u_new":"1"})");
    StateSync::CutplaneArray planes{};
    planes[0] = {1, 0, 0, -2};
    planes[1] = {0, 1, 0, 1};
    StateSync::CutplaneArray endPlanes{};
    endPlanes[0] = {1, 0, 0, -4};
    start.Set(G::Cutplanes, planes);
    end.Set(G::Cutplanes, endPlanes);
    start.Set(G::ROI, StateSync::RoiBox{glm::vec3(0), glm::vec3(2)});
    end.Set(G::ROI, StateSync::RoiBox{glm::vec3(1), glm::vec3(4)});
    start.Set(G::SurfaceGlobalOpacity, 0.0f);
    end.Set(G::SurfaceGlobalOpacity, 1.0f);
    start.GetSlots().Set<StateSync::Slot::TransferFunctionOpacity>({{0.0f, 0.0f}, {1.0f, 1.0f}});
    end.GetSlots().Set<StateSync::Slot::TransferFunctionOpacity>({{0.5f, 1.0f}, {0.8f, 0.0f}, {0.9f, 0.5f}});
    end.Set(G::RotationCount, 2);
    end.Set(G::RotationDirection, glm::vec3(0, 0, 1));
    end.Set(G::RotationPoint, glm::vec3(1, 0, 0));

    const StateSync::WorldState half = KeyFrames::InterpolateWorldState(1000, start, 2000, end, 1500, start, end);
    std::string uniforms;
    half.GetSlots().GetSlot(StateSync::Slot::ShaderUniforms, uniforms);
    EXPECT_EQ(uniforms, R"({"u_colour":"0.5 0 0.5","u_five":"","u_only":"1.5"})");
    const StateSync::CutplaneArray halfPlanes = half.Get(G::Cutplanes);
    EXPECT_NEAR(halfPlanes[0].x, 1.0f, 1e-5f);
    EXPECT_NEAR(halfPlanes[0].w, -3.0f, 1e-4f) << "the plane moves halfway";
    EXPECT_EQ(halfPlanes[1], planes[1]) << "a plane unused at the end stays";
    const StateSync::RoiBox roi = half.Get(G::ROI);
    EXPECT_EQ(roi[0], glm::vec3(0.5f));
    EXPECT_EQ(roi[1], glm::vec3(3.0f));
    EXPECT_FLOAT_EQ(half.Get(G::SurfaceGlobalOpacity), 0.5f);
    const StateSync::OpacityAnchorList opacity = half.GetSlots().Get<StateSync::Slot::TransferFunctionOpacity>();
    ASSERT_EQ(opacity.size(), 3u) << "the longer list's tail follows";
    EXPECT_FLOAT_EQ(opacity[0].first, 0.25f);
    EXPECT_FLOAT_EQ(opacity[1].second, 0.5f);
    EXPECT_EQ(opacity[2], (std::pair<float, float>(0.9f, 0.5f)));
    // Two turns eased over the gap: at the middle one full turn, so the transform is back where it was; a
    // quarter of the way (smoothstep 0.15625) it is turned about (1, 0, 0).
    const glm::mat4 turned = half.Get(G::ProjectTransformation);
    EXPECT_NEAR(glm::length(glm::vec3(turned[3])), 0.0f, 1e-4f);
    const glm::mat4 quarter =
        KeyFrames::InterpolateWorldState(1000, start, 2000, end, 1250, start, end).Get(G::ProjectTransformation);
    const float angle = 6.2831855f * 2.0f * 0.15625f;
    const glm::vec3 origin(quarter * glm::vec4(0, 0, 0, 1));
    EXPECT_NEAR(origin.x, 1.0f - std::cos(angle), 1e-4f);
    EXPECT_NEAR(origin.y, -std::sin(angle), 1e-4f);

    // At the start of the gap everything is the start's, the spin fields too; a millisecond later they are the end's.
    const StateSync::WorldState atStart = KeyFrames::InterpolateWorldState(1000, start, 2000, end, 1000, start, end);
    EXPECT_EQ(atStart.Get(G::RotationCount), 0);
    EXPECT_EQ(atStart.Get(G::ROI), start.Get(G::ROI));
    EXPECT_EQ(KeyFrames::InterpolateWorldState(1000, start, 2000, end, 1001, start, end).Get(G::RotationCount), 2);

    // An empty region at the start stays empty; an empty one at the end keeps the start's. A start uniform text
    // that does not parse gives the null value.
    StateSync::WorldState noRegion = start.Clone();
    noRegion.Set(G::ROI, StateSync::RoiBox{glm::vec3(0), glm::vec3(0)});
    noRegion.GetSlots().Set<StateSync::Slot::ShaderUniforms>("not json");
    const StateSync::WorldState a = KeyFrames::InterpolateWorldState(0, noRegion, 1000, end, 500, noRegion, end);
    EXPECT_EQ(a.Get(G::ROI), noRegion.Get(G::ROI));
    a.GetSlots().GetSlot(StateSync::Slot::ShaderUniforms, uniforms);
    EXPECT_EQ(uniforms, "null");
    const StateSync::WorldState b = KeyFrames::InterpolateWorldState(0, start, 1000, noRegion, 500, start, noRegion);
    EXPECT_EQ(b.Get(G::ROI), start.Get(G::ROI));
    // One nested deeper than the JSON reader goes is read as one that does not parse, at either end.
    std::string unparsedEnd;
    b.GetSlots().GetSlot(StateSync::Slot::ShaderUniforms, unparsedEnd);
    StateSync::WorldState deep = start.Clone();
    deep.GetSlots().Set<StateSync::Slot::ShaderUniforms>("{\"u_colour\": " + TestSupport::DeepJsonArrays() + "}");
    KeyFrames::InterpolateWorldState(0, deep, 1000, end, 500, deep, end)
        .GetSlots()
        .GetSlot(StateSync::Slot::ShaderUniforms, uniforms);
    EXPECT_EQ(uniforms, "null");
    KeyFrames::InterpolateWorldState(0, start, 1000, deep, 500, start, deep)
        .GetSlots()
        .GetSlot(StateSync::Slot::ShaderUniforms, uniforms);
    EXPECT_EQ(uniforms, unparsedEnd);
}

TEST_F(KeyFrameTracksTest, TheTimeLineGrowsStepsJumpsAndLoops)
{
    KeyFrameManager& manager = Manager();
    EXPECT_EQ(manager.GetTotalTime(), 10000);
    // Key frames at 0, 4000 and 11,000 (ending at 12,000): the length becomes 12,000 + 5 % of 10,000.
    for (const auto& [time, duration] : {std::pair{0, 0}, {4000, 0}, {11000, 1000}})
        Track().AddKeyFrame(time, duration, true);
    manager.SetTime(100, false);
    EXPECT_EQ(manager.GetTotalTime(), 12500);
    manager.SetTime(-5, false);
    EXPECT_EQ(manager.GetTime(), 100) << "a negative time changes nothing";

    // Frames of 16.7 ms keep their fractions.
    manager.SetTime(0, false);
    manager.SetPlayKeyFrameSequence(true);
    for (int i = 0; i < 3; ++i)
        manager.Update(0.0167f);
    EXPECT_EQ(manager.GetTime(), 50);
    manager.SetTime(1234, false);
    manager.SetPlayKeyFrameSequence(false);
    EXPECT_EQ(manager.GetTime(), 1200) << "stopping rounds down to 100 ms";

    manager.SetTime(11500, false);
    manager.JumpTimeToKeyFrame(1, true);
    EXPECT_EQ(manager.GetTime(), 0) << "forward from the last wraps to the first";
    manager.JumpTimeToKeyFrame(1, false);
    EXPECT_EQ(manager.GetTime(), 11000) << "backward from the first wraps to the last";
    manager.JumpTimeToKeyFrame(1, false);
    EXPECT_EQ(manager.GetTime(), 4000);

    // Moving the key frame at 4,000 by 500 moves the later ones too; a move into the previous one does nothing.
    manager.SetTimeAndMoveKeyFrame(1, 4500);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {4500, 0}, {11500, 1000}}));
    EXPECT_EQ(manager.GetTime(), 4500);
    manager.SetTimeAndMoveKeyFrame(1, 0);
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 0}, {4500, 0}, {11500, 1000}}));

    // Played past the end, the time starts again in the same update.
    manager.SetTime(12450, false);
    manager.SetPlayKeyFrameSequence(true);
    manager.Update(0.1f);
    EXPECT_EQ(manager.GetTime(), 0);
    manager.SetPlayKeyFrameSequence(false);
}

TEST_F(KeyFrameTracksTest, PlayingMakesTheSampledStateTheLiveOneAndAddingInheritsTheCamera)
{
    Live().Set(G::SurfaceGlobalOpacity, 0.0f);
    Live().Set(G::HeadTransform, 0, CameraAt({0, 0, 1}));
    Track().AddKeyFrame(0, 0, true);
    Live().Set(G::SurfaceGlobalOpacity, 1.0f);
    Live().Set(G::HeadTransform, 0, CameraAt({0, 0, 5}));
    Track().AddKeyFrame(1000, 0, true);
    // Without the current head, a key frame takes the camera of the key frame before it.
    Live().Set(G::HeadTransform, 0, CameraAt({9, 9, 9}));
    Track().AddKeyFrame(3000, 0, false);
    EXPECT_EQ(Track().GetValueAt(3000).Get(G::HeadTransform, 0), CameraAt({0, 0, 5}));
    EXPECT_EQ(Manager().GetLastAddedCameraTransform(), CameraAt({0, 0, 5}));

    Manager().SetAreKeyFramesActive(true);
    Manager().SetTime(500, true);
    EXPECT_FLOAT_EQ(Live().Get(G::SurfaceGlobalOpacity), 0.5f);
    EXPECT_NEAR(Live().Get(G::HeadTransform, 0)[3].z, 3.0f, 0.5f);
    EXPECT_TRUE(Live().GetChanged());
    // The key frames were placed while no project had a room name (opened by path); the project opened since
    // stays open: a sample never names other projects.
    Live().SetOpenedProject("opened");
    Live().SetAttachedProject("\n");
    Manager().SetTime(1500, true);
    EXPECT_EQ(Live().GetOpenedProject(), "opened");
    EXPECT_EQ(Live().GetAttachedProject(), "\n");

    // The previous-camera request on an empty track adds nothing and clears itself and the preview.
    Manager().ResetUserKeyFrames();
    Manager().SetUsePrevCamera(true);
    Manager().SetIsCapturingPreview(true);
    Track().AddKeyFrame(0, 0, true);
    EXPECT_TRUE(Track().GetKeyFrames().empty());
    EXPECT_FALSE(Manager().GetUsePrevCamera());
    EXPECT_FALSE(Manager().GetIsCapturingPreview());
    Manager().SetAreKeyFramesActive(false);
}

// Whether the scene turns at a time is what the sampled state says, read without sampling: before the first
// key frame, within holds, at a hold's end, in short gaps and long spline segments, and past the last one.
TEST_F(KeyFrameTracksTest, TheTurnAtATimeIsTheSampledStatesTurn)
{
    const struct
    {
        int32_t time, hold, count;
    } frames[] = {{500, 300, 0}, {900, 0, 1}, {3000, 500, 0}, {6000, 0, 2}, {6050, 200, 0}};
    for (const auto& f : frames)
    {
        Live().Set(G::RotationCount, f.count);
        Track().AddKeyFrame(f.time, f.hold, true);
    }
    ASSERT_EQ(Track().GetKeyFrames().size(), 5u);
    int turning = 0;
    for (int32_t t = 0; t <= 7000; t += 25)
    {
        const bool sampled = Track().GetValueAt(t).Get(G::RotationCount) > 0;
        EXPECT_EQ(Track().HasSpinAt(t), sampled) << t;
        turning += sampled;
    }
    EXPECT_GT(turning, 10) << "the table reaches turning spans";
    Track().DeleteAllKeyFrames();
    EXPECT_FALSE(Track().HasSpinAt(0));
}

// A change made while key frames are active goes into the key frame shown at the current time, which keeps its
// time, span and camera; with key frames off, or between key frames, nothing is recorded.
TEST_F(KeyFrameTracksTest, AnEditRecordsIntoTheKeyFrameUnderTheCurrentTime)
{
    Live().Set(G::HeadTransform, 0, CameraAt({0, 0, 1}));
    Live().Set(G::SurfaceGlobalOpacity, 0.0f);
    Track().AddKeyFrame(0, 1000, true);
    Track().AddKeyFrame(3000, 0, true);
    Live().Set(G::HeadTransform, 0, CameraAt({7, 7, 7}));
    Live().Set(G::SurfaceGlobalOpacity, 0.5f);
    Manager().SetTime(500, false);
    Manager().RefreshWorldStateKeyFrame();
    EXPECT_FLOAT_EQ(Track().GetValueAt(0).Get(G::SurfaceGlobalOpacity), 0.0f) << "key frames are off";

    Manager().SetAreKeyFramesActive(true);
    Manager().RefreshWorldStateKeyFrame();
    EXPECT_EQ(Track().GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 1000}, {3000, 0}}));
    EXPECT_FLOAT_EQ(Track().GetValueAt(0).Get(G::SurfaceGlobalOpacity), 0.5f);
    EXPECT_EQ(Track().GetValueAt(0).Get(G::HeadTransform, 0), CameraAt({0, 0, 1})) << "the key frame's camera stays";

    Live().Set(G::SurfaceGlobalOpacity, 0.9f);
    Manager().SetTime(2000, false);
    Manager().RefreshWorldStateKeyFrame();
    EXPECT_EQ(Track().GetKeyFrames().size(), 2u) << "no key frame under the time: nothing added";
    EXPECT_FLOAT_EQ(Track().GetValueAt(3000).Get(G::SurfaceGlobalOpacity), 0.0f);
    Manager().SetAreKeyFramesActive(false);
}

TEST_F(KeyFrameTracksTest, TheUserKeyFramesSurviveReopeningAndDamagedOnesLeaveTheTrackAsItWas)
{
    MeasuringTest::ScratchStore store;
    Manager().InjectDB(store.db);
    Live().Set(G::SurfaceGlobalOpacity, 0.25f);
    Live().GetSlots().Set<StateSync::Slot::ShaderUniforms>(R"({"u_a":"1"})");
    Track().AddKeyFrame(0, 200, true);
    Live().Set(G::SurfaceGlobalOpacity, 0.75f);
    Track().AddKeyFrame(2000, 0, true);
    ASSERT_TRUE(store.Has("worldStateTrack"));

    WorldStateTrack reopened(m_core.Get());
    reopened.InjectDB(store.db);
    EXPECT_EQ(reopened.GetKeyFrames(), (std::map<int32_t, int32_t>{{0, 200}, {2000, 0}}));
    EXPECT_FLOAT_EQ(reopened.GetValueAt(0).Get(G::SurfaceGlobalOpacity), 0.25f);
    EXPECT_FLOAT_EQ(reopened.GetValueAt(2000).Get(G::SurfaceGlobalOpacity), 0.75f);
    EXPECT_EQ(reopened.GetValueAt(0).GetSlots().Get<StateSync::Slot::ShaderUniforms>(), R"({"u_a":"1"})");

    // A stored track cut short: the reader keeps what it had and says why.
    std::string bytes;
    ASSERT_TRUE(store.db.Get("default::worldStateTrack", bytes));
    ASSERT_TRUE(store.db.Put("default::worldStateTrack", bytes.substr(0, bytes.size() / 2)));
    TestSupport::LogCapture log;
    reopened.InjectDB(store.db);
    EXPECT_EQ(reopened.GetKeyFrames().size(), 2u);
    EXPECT_NE(log.Text().find("cannot be read"), std::string::npos) << log.Text();

    Track().DeleteAllKeyFrames();
    EXPECT_FALSE(store.Has("worldStateTrack"));
}

// Run by AKilledSaveLeavesAReadableTrackAndAFullDiskIsReported in a process of its own (this one already runs
// the store's compaction thread, which a forked copy would lack): adds key frames, each a save of the track, until
// killed, and says it has begun once the number of saves the test chose is done.
TEST_F(KeyFrameTracksTest, ChildSavesKeyFramesUntilKilled)
{
    const char* folder = std::getenv("TS_KEYFRAME_STORE");
    const char* saves = std::getenv("TS_KEYFRAME_SAVES");
    if (!folder || !saves)
        GTEST_SKIP() << "runs only as the child of AKilledSaveLeavesAReadableTrackAndAFullDiskIsReported";
    ProjectIO::DBAccessor db;
    db.SetPath(folder);
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.SetCurrentDirectory("default"));
    WorldStateTrack track(m_core.Get());
    track.InjectDB(db);
    for (int i = 0;; ++i)
    {
        track.AddKeyFrame(1000 * (i % 20), 0, true);
        if (i + 1 == std::atoi(saves))
            TestSupport::ChildWorkBegun();
    }
}

// Run by AKilledSaveLeavesAReadableTrackAndAFullDiskIsReported in a process of its own, with writes past 64 KiB
// failing as on a full disk: key frames larger than that are reported as not stored.
TEST_F(KeyFrameTracksTest, ChildSavesKeyFramesOnAFullDisk)
{
    const char* folder = std::getenv("TS_KEYFRAME_FULL_STORE");
    if (!folder || !TestSupport::TakeChildFileSizeLimit())
        GTEST_SKIP() << "runs only as the child of AKilledSaveLeavesAReadableTrackAndAFullDiskIsReported";
    ProjectIO::DBAccessor full;
    full.SetPath(folder);
    ASSERT_TRUE(full.Open());
    full.SetCurrentDirectory("default");
    WorldStateTrack track(m_core.Get());
    track.InjectDB(full);
    TestSupport::LogCapture log;
    // Big key frames: the supplemental image makes each one larger than the limit.
    Live().SetSupplementalImage("big.png", QV::FileHandle(new QV::MemoryFile(nullptr, 200 * 1024), {}));
    for (int i = 0; i < 3; ++i)
        track.AddKeyFrame(50000 + i * 1000, 0, true);
    EXPECT_NE(log.Text().find("could not be stored"), std::string::npos) << log.Text();
}

// Saves killed at random moments (each after the child reported a number of finished saves) leave the stored
// track readable, holding the key frames of one of the saves; a full disk is reported and the store keeps the
// last track it held.
TEST_F(KeyFrameTracksTest, AKilledSaveLeavesAReadableTrackAndAFullDiskIsReported)
{
    MeasuringTest::ScratchStore store;
    const std::string folder = store.db.GetPath().string();
    store.db.Close();
    std::mt19937 random(117);
    for (int trial = 0; trial < 12; ++trial)
    {
        const int saves = std::uniform_int_distribution<int>(1, 8)(random);
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 3000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "KeyFrameTracksTest.ChildSavesKeyFramesUntilKilled",
            {"TS_KEYFRAME_STORE=" + folder, "TS_KEYFRAME_SAVES=" + std::to_string(saves)});
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        ProjectIO::DBAccessor db;
        db.SetPath(folder);
        ASSERT_TRUE(db.Open());
        db.SetCurrentDirectory("default");
        std::string bytes;
        ASSERT_TRUE(db.Get("default::worldStateTrack", bytes)) << "trial " << trial;
        const auto frames = WorldStateTrack::Parse(bytes);
        EXPECT_GE(frames.size(), 1u) << "trial " << trial;
        for (const auto& [time, frame] : frames)
            EXPECT_EQ(time % 1000, 0);
        db.Close();
    }

    ProjectIO::DBAccessor db;
    db.SetPath(folder);
    ASSERT_TRUE(db.Open());
    db.SetCurrentDirectory("default");
    std::string before;
    ASSERT_TRUE(db.Get("default::worldStateTrack", before));
    db.Close();
    // The store runs its compaction thread in this process by now, so the full disk is met in a process of its
    // own: a forked copy could find the store's lock held by a thread it lacks, and wait for ever.
    TestSupport::RunChildTestWithFileSizeLimit(64 * 1024, "KeyFrameTracksTest.ChildSavesKeyFramesOnAFullDisk",
                                               {"TS_KEYFRAME_FULL_STORE=" + folder});
    ASSERT_TRUE(db.Open());
    db.SetCurrentDirectory("default");
    std::string after;
    ASSERT_TRUE(db.Get("default::worldStateTrack", after));
    EXPECT_EQ(after, before) << "the store keeps the last track it held";
}

// Run by AKilledMoveLeavesTheLaterKeyFramesShiftedTogether in a process of its own (this one already runs the
// store's compaction thread, which a forked copy would lack): moves the second key frame back and forth until
// killed, and says it has begun after the first move.
TEST_F(KeyFrameTracksTest, ChildMovesKeyFramesUntilKilled)
{
    const char* folder = std::getenv("TS_KEYFRAME_STORE");
    if (!folder || !std::getenv("TS_KEYFRAME_MOVES"))
        GTEST_SKIP() << "runs only as the child of AKilledMoveLeavesTheLaterKeyFramesShiftedTogether";
    ProjectIO::DBAccessor db;
    db.SetPath(folder);
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.SetCurrentDirectory("default"));
    KeyFrameManager& manager = Manager();
    manager.InjectDB(db);
    // Back to whole seconds first when the last child was killed after a move.
    const bool shifted = Track().GetKeyFrames().count(1500) != 0;
    for (int round = 0;; ++round)
    {
        const bool forward = (round % 2 == 0) != shifted;
        manager.SetTime(forward ? 1000 : 1500, false);
        manager.SetTimeAndMoveKeyFrame(1, forward ? 1500 : 1000);
        TestSupport::ChildWorkBegun();
    }
}

// A move of one key frame shifts every later one with it; a process killed while it moves key frames back and
// forth leaves the stored track shifted whole or not at all, never with some of the later key frames moved.
TEST_F(KeyFrameTracksTest, AKilledMoveLeavesTheLaterKeyFramesShiftedTogether)
{
    constexpr int k_frames = 12;
    MeasuringTest::ScratchStore store;
    {
        WorldStateTrack track(m_core.Get());
        track.InjectDB(store.db);
        for (int i = 0; i < k_frames; ++i)
            track.AddKeyFrame(1000 * i, 0, true);
    }
    const std::string folder = store.db.GetPath().string();
    store.db.Close();
    std::mt19937 random(118);
    for (int trial = 0; trial < 15; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 20000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "KeyFrameTracksTest.ChildMovesKeyFramesUntilKilled",
            {"TS_KEYFRAME_STORE=" + folder, "TS_KEYFRAME_MOVES=1"});
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        ProjectIO::DBAccessor db;
        db.SetPath(folder);
        ASSERT_TRUE(db.Open());
        std::string bytes;
        ASSERT_TRUE(db.Get("default::worldStateTrack", bytes)) << "trial " << trial;
        const auto frames = WorldStateTrack::Parse(bytes);
        ASSERT_EQ(frames.size(), size_t(k_frames)) << "trial " << trial;
        std::set<int32_t> offsets;
        for (auto it = std::next(frames.begin()); it != frames.end(); ++it)
            offsets.insert(it->first % 1000);
        EXPECT_EQ(offsets.size(), 1u) << "trial " << trial << ": some later key frames moved, others not";
        db.Close();
    }
}
} // namespace
