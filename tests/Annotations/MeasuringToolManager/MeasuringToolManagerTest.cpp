// Distance and angle measurements: the stored records and their older forms, the write gates, labels with
// their stored positions, selection, deletion with renumbering, dashed lines, the per-frame update and the
// scale bar.

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "MeasuringTestSupport.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"

using namespace MeasuringTest;
using Anchor = MeasuringToolManager::Anchor;
using AngleAnchor = MeasuringToolManager::AngleAnchor;
using Calls = std::vector<TestSupport::RecordingGeometryRenderer::Call>;

namespace
{

// The demoMode and scaleBar settings live in ConfigManager's static state and outlast a test, so
// SetUp puts both to false before each one. A test that needs another value sets it itself.
// googletest builds a new fixture object per test, so the store starts empty every time.
class MeasuringToolManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("MeasuringToolManagerTest"); }
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("scaleBar", false);
    }
    // Runs even when a test stopped early at a failed ASSERT, so demo mode does not carry over
    // into the suites that follow in the same process.
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }

    // Stores a position in voxels with both lengths zero, so a nonzero length seen after loading
    // must have been recomputed by the manager. A failed ASSERT here leaves only this helper; the
    // calling test runs on.
    void PutAnchor(const std::string& name, glm::vec3 position)
    {
        ASSERT_TRUE(m_store.db.SetValueInExperiment(name, Anchor{position, 0.0f, 0.0f}));
    }
    void PutAngle(const std::string& name, const AngleAnchor& angle)
    {
        ASSERT_TRUE(m_store.db.SetValueInExperiment(name, angle));
    }
    // The fallback is a value that no test stores, so a missing key shows up as a failed
    // comparison instead of passing for an anchor at the origin.
    Anchor StoredAnchor(const std::string& name) const
    {
        return m_store.db.GetValueInExperiment(name, Anchor{glm::vec3(-99.0f), -1.0f, -1.0f});
    }

    ScratchStore m_store;
};

// Reduces a poly-line to its positions so that a whole line can be compared with ==. Lengths are
// left out; the tests that care about them check them separately.
std::vector<glm::vec3> Positions(const MeasuringToolManager::PolyLine& line)
{
    std::vector<glm::vec3> positions;
    for (const Anchor& anchor : line)
        positions.push_back(anchor.position);
    return positions;
}

} // namespace

// [SECTION] Records and the store

TEST_F(MeasuringToolManagerTest, LoadingFollowsTheCountsAndMigratesTheOlderForms)
{
    struct Case
    {
        const char* name;
        // Fills the emptied store before the manager loads it. The lambdas capture the fixture by
        // reference, so they write to m_store at the moment they are called, not when the table is
        // built.
        std::function<void()> store;
        std::vector<std::vector<glm::vec3>> lines;
        std::vector<AngleAnchor> angles;
        // Compared whole and in iteration order, so a surplus key fails a case just as a missing
        // one does. voxelSize is written for every case but is not listed, because Keys sees only
        // names under the "default::" prefix.
        std::vector<std::string> keysAfter; // every key of the experiment afterwards
        // Extra checks for cases that need more than positions and keys; null by default, so the
        // loop tests it before calling.
        std::function<void(const MeasuringToolManager&)> check = nullptr;
    };
    // The arms from the vertex (1, 1, 1) are (1, 0, 0) and (0, 1, 0), a right angle, while the
    // stored angle is 0. The 90 degrees expected after loading can therefore only come from a
    // recomputation.
    const AngleAnchor angle1{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, 0.0f};
    const Case cases[] = {
        {"an empty store writes nothing", [] {}, {}, {}, {}},
        {"a single anchor is dropped, the next number still loads",
         [&] {
             // Measurement 1 has one anchor and so no length. It is left out of memory, but its
             // record stays in the store, and measurement 2 becomes entry 0 of the list.
             m_store.db.SetInt("numberOfMeasurements", 2);
             PutAnchor("distanceMeasurements::1::1", {1, 0, 0});
             PutAnchor("distanceMeasurements::2::1", {0, 0, 0});
             PutAnchor("distanceMeasurements::2::2", {0, 3, 0});
         },
         {{{0, 0, 0}, {0, 3, 0}}},
         {},
         {"distanceMeasurements::1::1", "distanceMeasurements::2::1", "distanceMeasurements::2::2",
          "numberOfMeasurements"}},
        {"the count bounds the measurement numbers",
         [&] {
             // With a count of 1 only number 1 is looked for. Number 2 has two good anchors and
             // still stays out of memory, and loading does not delete it.
             m_store.db.SetInt("numberOfMeasurements", 1);
             PutAnchor("distanceMeasurements::2::1", {0, 0, 0});
             PutAnchor("distanceMeasurements::2::2", {0, 3, 0});
         },
         {},
         {},
         {"distanceMeasurements::2::1", "distanceMeasurements::2::2", "numberOfMeasurements"}},
        {"a damaged count costs only the numbers stored",
         [&] {
             // The largest 32-bit int. Loading has to go by the keys that exist, since trying each
             // number up to the count would take billions of lookups, and an int counter compared
             // with <= would overflow.
             m_store.db.SetInt("numberOfMeasurements", 2147483647);
             PutAnchor("distanceMeasurements::2::1", {0, 0, 0});
             PutAnchor("distanceMeasurements::2::2", {0, 3, 0});
         },
         {{{0, 0, 0}, {0, 3, 0}}},
         {},
         {"distanceMeasurements::2::1", "distanceMeasurements::2::2", "numberOfMeasurements"}},
        {"older distances at voxel size 2",
         [&] {
             // The older "measurements::" records hold physical positions, the current ones
             // voxels. At voxel size 2, x = 2 and 6 are stored again as 1 and 3, and multiplied
             // back to 2 and 6 in memory.
             m_store.db.PutVec3("voxelSize", glm::vec3(2.0f));
             m_store.db.SetInt("numberOfMeasurements", 1);
             PutAnchor("measurements::1::1", {2, 0, 0});
             PutAnchor("measurements::1::2", {6, 0, 0});
         },
         {{{2, 0, 0}, {6, 0, 0}}},
         {},
         {"distanceMeasurements::1::1", "distanceMeasurements::1::2", "numberOfMeasurements"},
         // In voxels under the current key; lengths recomputed in memory.
         [&](const MeasuringToolManager& manager) {
             // 2 / 2 = 1 here and 6 / 2 = 3 for the second anchor: the division by the voxel size
             // happens once, on migration.
             EXPECT_EQ(StoredAnchor("distanceMeasurements::1::1").position, glm::vec3(1, 0, 0));
             EXPECT_EQ(StoredAnchor("distanceMeasurements::1::2").position, glm::vec3(3, 0, 0));
             const auto line = manager.GetLengthMeasurements().at(0);
             EXPECT_EQ(line[0].length, 0.0f);
             EXPECT_EQ(line[0].totalLength, 0.0f);
             // The records were written with zero lengths, so this is the distance recomputed from
             // the physical positions, 6 - 2 = 4.
             EXPECT_EQ(line[1].length, 4.0f);
             EXPECT_EQ(line[1].totalLength, 4.0f);
         }},
        {"an older angle keeps its number, in voxels",
         [&] {
             // The number 5 lies above the count of 1. Migration still moves the record to its new
             // key, but memory follows the count and gets one empty angle for the absent number 1.
             m_store.db.PutVec3("voxelSize", glm::vec3(2.0f));
             m_store.db.SetInt("numberOfAngles", 1);
             PutAngle("angles::5", AngleAnchor{{2, 2, 2}, {4, 2, 2}, {2, 4, 2}, 33.0f});
         },
         {},
         {AngleAnchor{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.0f}},
         {"angleMeasurements::5", "numberOfAngles"}},
        {"the angle count makes missing angles all zero",
         [&] {
             // Unlike a distance without enough anchors, a missing angle is not dropped: numbers 2
             // and 3 become zero-filled entries, so an angle's place in the list stays its number
             // minus one.
             m_store.db.SetInt("numberOfAngles", 3);
             PutAngle("angleMeasurements::1", angle1);
         },
         {},
         {AngleAnchor{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, 90.0f}, AngleAnchor{}, AngleAnchor{}},
         {"angleMeasurements::1", "numberOfAngles"}},
    };
    for (const Case& c : cases)
    {
        // Keys returns a finished vector, so the loop deletes from the store without an iterator
        // open on it.
        SCOPED_TRACE(c.name);
        for (const std::string& key : m_store.Keys(""))
            m_store.db.Delete(key);
        // voxelSize is not among the keys deleted above. Without this reset a case that set it to
        // 2 would scale the positions of the cases after it.
        m_store.db.PutVec3("voxelSize", glm::vec3(1.0f));
        c.store();
        // A new manager per case, so nothing loaded for the previous case can satisfy this one.
        MeasuringToolManager manager;
        manager.LoadFromDB(m_store.db);
        const auto lines = manager.GetLengthMeasurements();
        // An ASSERT, because the loop below indexes both lists by the same i and would read past
        // the end of the shorter one.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(Positions(lines[i]), c.lines[i]);
        const auto angles = manager.GetAngleMeasurements();
        ASSERT_EQ(angles.size(), c.angles.size());
        for (size_t i = 0; i < angles.size(); ++i)
        {
            EXPECT_EQ(angles[i].position, c.angles[i].position);
            EXPECT_EQ(angles[i].ref1, c.angles[i].ref1);
            // An angle whose points coincide has arms of zero length and no defined value, for
            // which ComputeAngle gives NaN. NaN equals nothing, itself included, so it needs
            // isnan; an expected 0 accepts either result.
            if (std::isnan(c.angles[i].angle) || c.angles[i].angle == 0.0f)
                EXPECT_TRUE(std::isnan(angles[i].angle) || angles[i].angle == 0.0f);
            else
                EXPECT_NEAR(angles[i].angle, c.angles[i].angle, 1e-4);
        }
        // Checked after loading, so it also shows that migration removed the old keys and that
        // loading an empty store did not write a count.
        EXPECT_EQ(m_store.Keys(""), c.keysAfter);
        if (c.check)
            c.check(manager);
    }
}

TEST_F(MeasuringToolManagerTest, OlderAngleIsStoredAgainInVoxels)
{
    m_store.db.PutVec3("voxelSize", glm::vec3(2.0f));
    // The count reaches 5 so that the migrated angle falls within it and can be read from memory
    // as entry 4, with empty entries before it.
    m_store.db.SetInt("numberOfAngles", 5);
    PutAngle("angles::5", AngleAnchor{{2, 2, 2}, {4, 2, 2}, {2, 4, 2}, 33.0f});
    MeasuringToolManager manager;
    manager.LoadFromDB(m_store.db);
    const AngleAnchor stored = m_store.db.GetValueInExperiment("angleMeasurements::5", AngleAnchor{});
    // (2, 2, 2) / 2 gives (1, 1, 1), and the first arm's end (4, 2, 2) becomes (2, 1, 1).
    EXPECT_EQ(stored.position, glm::vec3(1, 1, 1));
    EXPECT_EQ(stored.ref1, glm::vec3(2, 1, 1));
    // Migration converts the points but carries the stored angle over as it was. The value in
    // memory is worked out anew below: the arms (2, 0, 0) and (0, 2, 0) give 90, not 33.
    EXPECT_EQ(stored.angle, 33.0f);
    EXPECT_FALSE(m_store.Has("angles::5"));
    const AngleAnchor loaded = manager.GetAngleMeasurements().at(4);
    EXPECT_EQ(loaded.position, glm::vec3(2, 2, 2));
    EXPECT_NEAR(loaded.angle, 90.0f, 1e-4);
}

TEST_F(MeasuringToolManagerTest, DamagedRecordIsLoggedNotThrown)
{
    m_store.db.SetInt("numberOfMeasurements", 1);
    // Written as raw bytes under the full key, past the typed setter. Seven bytes are fewer than
    // the five floats of an Anchor take up.
    m_store.db.Put("default::distanceMeasurements::1::1", std::string(7, '\1'));
    // Must exist before LoadFromDB runs, since it is the load that logs the message.
    TestSupport::LogCapture log;
    MeasuringToolManager manager;
    EXPECT_NO_THROW(manager.LoadFromDB(m_store.db));
    EXPECT_TRUE(log.Contains("could not be read"));
    // The unreadable anchor was the only one, so no line is left to keep, although the count says
    // 1.
    EXPECT_TRUE(manager.GetLengthMeasurements().empty());
}

TEST_F(MeasuringToolManagerTest, AnglesAreDegreesInMemoryAndVoxelSpaceInTheStore)
{
    // The vertex is the middle argument; the outer two are the ends of the arms.
    EXPECT_NEAR(MeasuringToolManager::ComputeAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0}), 90.0f, 1e-5);
    // The tolerance is wider here because close to 180 degrees a tiny rounding error in the cosine
    // becomes a much larger one in the angle.
    EXPECT_NEAR(MeasuringToolManager::ComputeAngle({1, 0, 0}, {0, 0, 0}, {-1, 0, 0}), 180.0f, 1e-3);
    // The first end lies on the vertex, so that arm has no direction and the result is NaN, not 0.
    EXPECT_TRUE(std::isnan(MeasuringToolManager::ComputeAngle({0, 0, 0}, {0, 0, 0}, {0, 1, 0})));

    m_store.db.PutVec3("voxelSize", glm::vec3(1, 1, 4));
    MeasuringToolManager manager;
    // Loading the empty store is still needed: it gives the manager the voxel size and the store
    // that the save below writes to.
    manager.LoadFromDB(m_store.db);
    // 45 degrees between (4, 0, 4) and (4, 0, 0) physically; in voxels (4, 0, 1) and (4, 0, 0): atan(1/4).
    manager.SaveAngleMeasurement({4, 0, 4}, {0, 0, 0}, {4, 0, 0});
    // In physical space the cosine is 16 / (sqrt(32) * 4) = 0.707, hence 45 degrees.
    EXPECT_NEAR(manager.GetAngleMeasurements().at(0).angle, 45.0f, 1e-4);
    const AngleAnchor stored = m_store.db.GetValueInExperiment("angleMeasurements::1", AngleAnchor{});
    EXPECT_EQ(stored.ref1, glm::vec3(4, 0, 1));
    // The stored angle is measured between the voxel positions, about 14.04 degrees, and so
    // differs from the one in memory. With cubic voxels the two would agree.
    EXPECT_NEAR(stored.angle, std::atan(0.25) * 180.0 / M_PI, 1e-4);
    EXPECT_EQ(m_store.db.GetInt("numberOfAngles", 0), 1);
}

TEST_F(MeasuringToolManagerTest, AnisotropicVoxelsGiveThePhysicalLength)
{
    // Voxel (0, 0, 0) to voxel (3, 0, 1) at 1 x 1 x 4: physically (3, 0, 4), a length of 5 (not sqrt(10)).
    m_store.db.PutVec3("voxelSize", glm::vec3(1, 1, 4));
    m_store.db.SetInt("numberOfMeasurements", 1);
    PutAnchor("distanceMeasurements::1::1", {0, 0, 0});
    PutAnchor("distanceMeasurements::1::2", {3, 0, 1});
    MeasuringToolManager manager;
    manager.LoadFromDB(m_store.db);
    const auto line = manager.GetLengthMeasurements().at(0);
    // Each axis is scaled by its own voxel size: z = 1 * 4, while x stays 3.
    EXPECT_EQ(line[1].position, glm::vec3(3, 0, 4));
    EXPECT_FLOAT_EQ(line[1].totalLength, 5.0f);

    // Saved back: positions in voxels again, the physical lengths kept.
    manager.SaveLengthMeasurements({{0, 0, 0}, {3, 0, 4}, {3, 0, 8}}, {0.0f, 5.0f, 4.0f});
    // The key carries number 2 because one measurement was already loaded. The position goes back
    // to voxels, 8 / 4 = 2 in z, and the total adds up the segment lengths passed in, 0 + 5 + 4 =
    // 9.
    const Anchor third = StoredAnchor("distanceMeasurements::2::3");
    EXPECT_EQ(third.position, glm::vec3(3, 0, 2));
    EXPECT_EQ(third.totalLength, 9.0f);
    EXPECT_EQ(manager.GetLengthMeasurements().at(1).back().totalLength, 9.0f);
}

TEST_F(MeasuringToolManagerTest, WritesStopInDemoModeAndWhileTheClientIsActiveButSharingGoesOn)
{
    struct Case
    {
        const char* name;
        bool demo;
        bool recording;
        // Says only whether the store is expected to change. The lists in memory and in the world
        // state are filled in all three cases.
        bool writes;
    };
    const Case cases[] = {
        {"writes allowed", false, false, true},
        {"demo mode", true, false, false},
        {"recording a narration", false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A store of its own per case, so the exact key lists below start from nothing.
        ScratchStore store;
        MeasuringCore core;
        ConfigManager::SetBoolVariable("demoMode", c.demo);
        // Recording is what makes the client active in this test; an empty file handle is enough
        // for that.
        if (c.recording)
            core.Client()->Record(QV::FileHandle());
        MeasuringToolManager manager;
        manager.InjectCore(core.Get());
        manager.LoadFromDB(store.db);
        manager.SaveLengthMeasurements({{0, 0, 0}, {1, 0, 0}}, {0.0f, 1.0f});
        manager.SaveAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
        manager.CreateLengthLabel({0.5f, 0, 0});
        // The gates cover the store only: the measurement is in memory even when nothing may be
        // written.
        EXPECT_EQ(manager.GetLengthMeasurements().size(), 1u);
        EXPECT_EQ(manager.GetAngleMeasurements().size(), 1u);
        // The room's lists follow either way.
        const auto& slots = core.World()->GetSlots();
        EXPECT_EQ(slots.Get<StateSync::Slot::LengthMeasurements>().size(), 1u);
        EXPECT_EQ(slots.Get<StateSync::Slot::AngleMeasurements>().size(), 1u);
        // In the order the store iterates its keys. One distance, one angle and one label also
        // bring both counts and the label's position.
        const std::vector<std::string> written = {"angleMeasurements::1", "distanceMeasurements::1::1",
                                                  "distanceMeasurements::1::2", "measurementsLabelPos::1",
                                                  "numberOfAngles", "numberOfMeasurements"};
        EXPECT_EQ(store.Keys(""), c.writes ? written : std::vector<std::string>());
        // While the client is active no label is made at all.
        EXPECT_EQ(manager.GetLengthLabels().size(), c.recording ? 0u : 1u);
        manager.RemoveLastLengthMeasurement();
        // The second call finds the list already empty. It must change nothing; in particular the
        // stored count has to stay 0 and not become -1.
        manager.RemoveLastLengthMeasurement();
        EXPECT_TRUE(manager.GetLengthMeasurements().empty());
        // The removal must reach the shared list as well, or the room would go on showing a
        // deleted measurement.
        EXPECT_TRUE(slots.Get<StateSync::Slot::LengthMeasurements>().empty());
        EXPECT_EQ(store.Has("numberOfMeasurements"), c.writes);
        // The fallback -1 tells a count that was not written from one written as 0.
        EXPECT_EQ(store.db.GetInt("numberOfMeasurements", -1), c.writes ? 0 : -1);
        EXPECT_EQ(store.Keys("distanceMeasurements::").size(), 0u);
        ConfigManager::SetBoolVariable("demoMode", false);
    }
}

TEST_F(MeasuringToolManagerTest, SaveMeasurementsRenumbersClearRemovesEveryKeyOfItsKind)
{
    MeasuringToolManager manager;
    manager.LoadFromDB(m_store.db);
    manager.SaveLengthMeasurements({{0, 0, 0}, {1, 0, 0}}, {0.0f, 1.0f});
    manager.SaveLengthMeasurements({{0, 0, 0}, {0, 2, 0}}, {0.0f, 2.0f});
    // Eleven angles give two-digit numbers. In byte order "::10" and "::11" sort before "::2", so
    // deleting whichever key comes last would hit "::9", and "::1" is also a prefix of "::10".
    for (int i = 1; i <= 11; ++i)
        manager.SaveAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, float(i), 0});
    // Without a Core this test has no labels, so the position is put in the store by hand for
    // ClearLengthMeasurements to remove.
    m_store.db.SetValueInExperiment("measurementsLabelPos::1", glm::vec3(1));
    manager.RemoveLastAngleMeasurement();
    EXPECT_TRUE(m_store.Has("angleMeasurements::10"));
    EXPECT_FALSE(m_store.Has("angleMeasurements::11"));
    EXPECT_EQ(m_store.db.GetInt("numberOfAngles", 0), 10);

    manager.SaveMeasurements();
    // Two lines of two anchors each, one key per anchor.
    EXPECT_EQ(m_store.Keys("distanceMeasurements::").size(), 4u);
    EXPECT_EQ(m_store.Keys("angleMeasurements::").size(), 10u);
    manager.ClearLengthMeasurements();
    EXPECT_EQ(m_store.Keys("distanceMeasurements::").size(), 0u);
    EXPECT_FALSE(m_store.Has("measurementsLabelPos::1"));
    EXPECT_EQ(m_store.db.GetInt("numberOfMeasurements", -1), 0);
    // Clearing distances must leave the angles alone, although both kinds share the experiment.
    EXPECT_EQ(m_store.Keys("angleMeasurements::").size(), 10u);
    manager.ClearAngleMeasurements();
    // The short prefix covers "angles::" as well as "angleMeasurements::", so an older form left
    // behind would be found too.
    EXPECT_EQ(m_store.Keys("angle").size(), 0u);
    // The count is expected as a stored 0, not as a missing key, which would return -1.
    EXPECT_EQ(m_store.db.GetInt("numberOfAngles", -1), 0);
}

TEST_F(MeasuringToolManagerTest, LabelModeKeepsTwoBytes)
{
    MeasuringToolManager manager;
    // The low byte is zero, so a mode cut to one byte would read back as 0.
    manager.SetLabelMode(0x0100);
    EXPECT_EQ(manager.GetLabelMode(), 0x0100);
    // Both bytes are in use and the top bit is set: cut to one byte it would be 0x12, and in a
    // signed 16-bit field it would turn negative.
    manager.SetLabelMode(0xAB12);
    EXPECT_EQ(manager.GetLabelMode(), 0xAB12);
}

// [SECTION] Labels, selection and deletion

TEST_F(MeasuringToolManagerTest, LabelsComeFromTheStoreOrSitBesideTheirPoint)
{
    MeasuringCore core;
    // Half a world unit per project unit, set before loading because the labels made during the
    // load get their world position from it.
    core.project->placement.Set(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)), 0.5f);
    m_store.db.PutVec3("voxelSize", glm::vec3(2.0f));
    m_store.db.SetInt("numberOfMeasurements", 2);
    for (int m = 1; m <= 2; ++m)
    {
        PutAnchor("distanceMeasurements::" + std::to_string(m) + "::1", {0, 0, 0});
        PutAnchor("distanceMeasurements::" + std::to_string(m) + "::2", {1, 0, 0});
    }
    // Stored in voxels: (0, 3, 0) times voxel size 2 is (0, 6, 0) in project space, and times the
    // scale 0.5 it is (0, 3, 0) in the world. m_secondPosition holds the former, m_position the
    // latter.
    m_store.db.SetValueInExperiment("measurementsLabelPos::1", glm::vec3(0, 3, 0));
    m_store.db.SetValueInExperiment("measurementsLabelPos::2", glm::vec3(0, 0, 0));
    MeasuringToolManager manager;
    manager.InjectCore(core.Get());
    manager.LoadFromDB(m_store.db);
    const auto& labels = manager.GetLengthLabels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->m_secondPosition, glm::vec3(0, 6, 0));
    EXPECT_EQ(labels[0]->m_position, glm::vec3(0, 3, 0));
    // (0, 0, 0) stored counts as none: the last anchor (2, 0, 0) moved by the world offset in project space.
    EXPECT_NEAR(glm::distance(labels[1]->m_secondPosition, glm::vec3(2, 0, -0.024f)), 0.0f, 1e-6);
    // A label's index is the number of its measurement, counted from 1 like the keys, while the
    // list itself is counted from 0.
    EXPECT_EQ(labels[1]->GetIndex(), 2);
    EXPECT_EQ(core.Scene()->GetGroup("DistanceMeasurementLabels").size(), 2u);

    // Moving a label keeps its project position; letting it go stores it, in voxels.
    labels[0]->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1, 1, 1)));
    // The new world position (1, 1, 1) divided by the scale 0.5.
    EXPECT_NEAR(glm::distance(labels[0]->m_secondPosition, glm::vec3(2, 2, 2)), 0.0f, 1e-6);
    // Called directly in place of a user letting the label go. Project position (2, 2, 2) over
    // voxel size 2 is stored as (1, 1, 1).
    labels[0]->m_releaseCallback();
    EXPECT_NEAR(glm::distance(m_store.db.GetVec3InExperiment("measurementsLabelPos::1", glm::vec3(0)),
                              glm::vec3(1, 1, 1)),
                0.0f, 1e-6);

    manager.ClearLengthLabels();
    // Clearing must also take the labels out of the scene's group, which would otherwise go on
    // listing them.
    EXPECT_TRUE(core.Scene()->GetGroup("DistanceMeasurementLabels").empty());
}

TEST_F(MeasuringToolManagerTest, DeletingRenumbersTheLaterLabelsAndTheirKeys)
{
    struct Case
    {
        const char* name;
        int deleted; // 0-based
        // The y of each point is the number its measurement had before the deletion, which shows
        // which ones survived and in what order.
        std::vector<glm::vec3> keptFirstPoints;
        std::vector<glm::vec3> storedLabels; // "measurementsLabelPos::1", "::2"
    };
    const Case cases[] = {
        {"the first of three", 0, {{0, 2, 0}, {0, 3, 0}}, {{0, 2, 0}, {0, 3, 0}}},
        {"the last of three", 2, {{0, 1, 0}, {0, 2, 0}}, {{0, 1, 0}, {0, 2, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchStore store;
        MeasuringCore core;
        MeasuringToolManager manager;
        manager.InjectCore(core.Get());
        manager.LoadFromDB(store.db);
        for (int i = 1; i <= 3; ++i)
        {
            // The lines lie one unit apart, far beyond the selection range, so a probe on one of
            // them cannot pick a neighbour.
            manager.SaveLengthMeasurements({{0, float(i), 0}, {1, float(i), 0}}, {0.0f, 1.0f});
            // The label is set 0.012 behind the given point along z, so starting at z = 0.012 it
            // lands on 0 and the stored position can be compared exactly.
            manager.CreateLengthLabel({0, float(i), 0.012f});
        }
        ASSERT_EQ(manager.GetLengthLabels().size(), 3u);
        auto line = manager.GetLengthMeasurements()[size_t(c.deleted)];
        const auto* selection =
            manager.SelectNearest(line[1].position, core.project, false);
        // An ASSERT because the deletion below acts on this selection. Kind 1 is a distance, 2 an
        // angle, 0 nothing.
        ASSERT_EQ(selection->kind, 1);
        // The flag names one of two separate selections and must match the one passed to
        // SelectNearest.
        manager.DeleteSelectedMeasurement(false);
        const auto lines = manager.GetLengthMeasurements();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0][0].position, c.keptFirstPoints[0]);
        EXPECT_EQ(lines[1][0].position, c.keptFirstPoints[1]);
        const auto& labels = manager.GetLengthLabels();
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0]->GetIndex(), 1);
        EXPECT_EQ(labels[1]->GetIndex(), 2);
        EXPECT_EQ(core.Scene()->GetGroup("DistanceMeasurementLabels").size(), 2u);
        // With the first deleted, the position of label 2 moves to key 1 and that of label 3 to
        // key 2. With the last deleted, both keys keep their values.
        EXPECT_EQ(store.db.GetVec3InExperiment("measurementsLabelPos::1", glm::vec3(-1)), c.storedLabels[0]);
        EXPECT_EQ(store.db.GetVec3InExperiment("measurementsLabelPos::2", glm::vec3(-1)), c.storedLabels[1]);
        // A key left at number 3 would hand its old position to the next third measurement when
        // the store is loaded again.
        EXPECT_FALSE(store.Has("measurementsLabelPos::3"));
        EXPECT_EQ(store.Keys("distanceMeasurements::").size(), 4u);
        EXPECT_EQ(store.db.GetInt("numberOfMeasurements", 0), 2);
        // The selection holds pointers to the measurement and its anchor, so it must not outlive
        // the deleted line.
        EXPECT_FALSE(manager.HasSelection());
    }
}

TEST_F(MeasuringToolManagerTest, SelectNearestTakesTheFirstStrictlyNearerPoint)
{
    struct Case
    {
        const char* name;
        float worldPerUnit;
        std::vector<glm::vec3> anchors;
        AngleAnchor angle;
        int kind;
        // Which point of an angle was hit: 1 is the vertex, 2 the first end, 3 the second. It
        // stays 0 for a distance.
        int point;
        glm::vec3 selected;
    };
    // About 1.73 units from the probe at the origin, so this angle cannot be selected and leaves
    // the choice to the anchors.
    const AngleAnchor far{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0.0f};
    // The limit is 0.01 in world units, exclusive. At two world units per project unit an anchor
    // at 0.004 is 0.008 away and is taken, while one at 0.006 is 0.012 away and is not. Distances
    // are searched before angles, and only a strictly nearer point replaces the one found, which
    // settles the tie.
    const Case cases[] = {
        {"anchors at 0.005 and 0.008: the first", 1, {{0.005f, 0, 0}, {0, 0.008f, 0}}, far, 1, 0, {0.005f, 0, 0}},
        {"the nearer wins when later", 1, {{0, 0.008f, 0}, {0.005f, 0, 0}}, far, 1, 0, {0.005f, 0, 0}},
        {"exactly 0.01 away is not selected", 1, {{0.01f, 0, 0}, {0, 0.01f, 0}}, far, 0, 0, {0, 0, 0}},
        {"a tie goes to the distance found first", 1, {{0.005f, 0, 0}, {1, 1, 1}},
         AngleAnchor{{1, 1, 1}, {0, 0.005f, 0}, {1, 1, 1}, 0.0f}, 1, 0, {0.005f, 0, 0}},
        {"an angle's point by its number", 1, {{1, 1, 1}, {1, 1, 2}},
         AngleAnchor{{0.009f, 0, 0}, {1, 0, 0}, {0, 0.003f, 0}, 0.0f}, 2, 3, {0, 0.003f, 0}},
        {"distances in world units", 2, {{0.004f, 0, 0}, {1, 1, 1}}, far, 1, 0, {0.004f, 0, 0}},
        {"too far in world units", 2, {{0.006f, 0, 0}, {1, 1, 1}}, far, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeasuringCore core;
        core.project->placement.Set(glm::scale(glm::mat4(1.0f), glm::vec3(c.worldPerUnit)), c.worldPerUnit);
        MeasuringToolManager manager;
        manager.InjectCore(core.Get());
        // No store has been loaded; the manager keeps the measurements in memory all the same.
        manager.SaveLengthMeasurements(c.anchors, std::vector<float>(c.anchors.size(), 0.0f));
        // The vertex goes in the middle, although AngleAnchor lists it first.
        manager.SaveAngleMeasurement(c.angle.ref1, c.angle.position, c.angle.ref2);
        const MeasuringToolManager::Selection* s = manager.SelectNearest(glm::vec3(0.0f), core.project, true);
        // The result points at the manager's own selection for this flag, not at a copy, and it is
        // non-null even when nothing was hit. Callers therefore have to look at kind.
        EXPECT_EQ(s, &manager.GetSelection(true));
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(s->point, c.point);
        EXPECT_EQ(manager.HasSelection(), c.kind != 0);
        EXPECT_EQ(s->measurement != nullptr, c.kind == 1);
        if (c.kind == 1)
        {
            // element is untyped; kind says whether it may be cast to an Anchor or to an
            // AngleAnchor.
            EXPECT_EQ(static_cast<const Anchor*>(s->element)->position, c.selected);
        }
        if (c.kind == 2)
        {
            EXPECT_EQ(static_cast<const AngleAnchor*>(s->element)->ref2, c.selected);
        }
        // Selecting with true must leave the selection for false empty.
        EXPECT_EQ(manager.GetSelection(false).kind, 0);
        manager.ClearSelection(true);
        EXPECT_EQ(manager.GetSelection(true).kind, 0);
    }
}

// [SECTION] Drawing

TEST_F(MeasuringToolManagerTest, DashesAlternateHalvedAndFullColourEndToEnd)
{
    struct Case
    {
        const char* name;
        glm::vec3 to;
        float dash;
        std::vector<float> ends; // x of each dash end
    };
    // A line of 1 at dash 0.3 gives three full dashes and a rest of 0.1. A dash of 0 cannot divide
    // the line, and 1e6 / 1e-3 would mean a thousand million dashes, so both fall back to a single
    // line.
    const Case cases[] = {
        {"three and a bit", {1, 0, 0}, 0.3f, {0.3f, 0.6f, 0.9f, 1.0f}},
        {"one dash longer than the line", {1, 0, 0}, 4.0f, {1.0f}},
        {"no dash length draws one solid line", {1, 0, 0}, 0.0f, {1.0f}},
        {"equal ends draw nothing", {0, 0, 0}, 0.3f, {}},
        {"a dash too short for the line is one solid line", {1e6f, 0, 0}, 1e-3f, {1e6f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::RecordingGeometryRenderer renderer;
        UserGeometrySync sync;
        MeasuringToolManager::DrawDashedLine(renderer, sync, {0, 0, 0}, c.to, c.dash, 0.001f, 100, 51, 7, 255);
        const Calls& calls = renderer.GetCalls();
        // Each dash takes three calls, two vertices and one EndLines; the indices 3 * i below rely
        // on that.
        ASSERT_EQ(calls.size(), 3 * c.ends.size());
        float start = 0.0f;
        for (size_t i = 0; i < c.ends.size(); ++i)
        {
            // The first dash is the darker one. Halving is integer division on all four channels:
            // (100, 51, 7, 255) becomes (50, 25, 3, 127). A single solid line is dash 0 and so is
            // halved too.
            const glm::ivec4 colour = i % 2 == 0 ? glm::ivec4(50, 25, 3, 127) : glm::ivec4(100, 51, 7, 255);
            EXPECT_EQ(calls[3 * i].name, "AddVertex");
            EXPECT_NEAR(calls[3 * i].a.x, start, 1e-5);
            // The tolerance grows with the coordinate, since neighbouring floats near 1e6 are
            // 0.0625 apart and a fixed 1e-5 could not be met.
            EXPECT_NEAR(calls[3 * i + 1].a.x, c.ends[i], 1e-5 * std::max(1.0f, c.ends[i]));
            EXPECT_EQ(calls[3 * i].colour, colour);
            EXPECT_EQ(calls[3 * i + 1].colour, colour);
            EXPECT_EQ(calls[3 * i].value, 0.001f);
            EXPECT_EQ(calls[3 * i + 2].name, "EndLines");
            // The next dash has to begin where this one ended, so the pattern comes from the
            // colour alone and has no gaps.
            start = c.ends[i];
        }
    }
}

TEST_F(MeasuringToolManagerTest, UpdateDrawsPointsDashesAndLabelsOfEveryMeasurement)
{
    MeasuringCore core;
    core.project->unit = "mm";
    MeasuringToolManager manager;
    manager.InjectCore(core.Get());
    manager.LoadFromDB(m_store.db);
    manager.SaveAngleMeasurement({0.1f, 0, 0}, {0, 0, 0}, {0, 0.1f, 0});
    manager.SaveLengthMeasurements({{0, 0, 0}, {0.012f, 0, 0}}, {0.0f, 0.012f});
    manager.CreateLengthLabel({0.006f, 0, 0});
    TestSupport::RecordingGeometryRenderer renderer;
    // No label factory is passed, so the test needs no GL; the label calls are still made and
    // recorded.
    manager.Update(&renderer, core.project, nullptr);

    std::vector<std::string> names;
    // Vertices and line ends are left out because their number depends on the dash lengths; what
    // remains is the order of the batches.
    for (const auto& call : renderer.GetCalls())
        if (call.name != "AddVertex" && call.name != "EndLines")
            names.push_back(call.name);
    const std::vector<std::string> expected = {"EndPoints",       "SetLabelTexture", "EndBillboards", "EndPoints",
                                               "EndPoints",       "EndPoints",       "SetLabelTexture",
                                               "EndBillboards"};
    EXPECT_EQ(names, expected);
    std::vector<glm::ivec4> labelSizes;
    for (const auto& call : renderer.GetCalls())
        if (call.name == "SetLabelTexture")
            labelSizes.push_back(call.size);
    // The angle's label comes before the distance's. The last two numbers are half of the first
    // two, rounded down (49 / 2 = 24, 15 / 2 = 7), which anchors each label at its middle.
    EXPECT_EQ(labelSizes, (std::vector<glm::ivec4>{{49, 15, 24, 7}, {75, 15, 37, 7}}));
    // The distance's label sits at its stored place, tied by a grey leader; the angle's (none) beside its vertex.
    const Calls& calls = renderer.GetCalls();
    // The leader is dashed like the measured lines, so its grey 25 also appears halved as 12 with
    // alpha 127.
    size_t leader = 0;
    for (const auto& call : calls)
        if (call.name == "AddVertex" &&
            (call.colour == glm::ivec4(25, 25, 25, 255) || call.colour == glm::ivec4(12, 12, 12, 127)))
            ++leader;
    EXPECT_GT(leader, 0u);
    bool angleLabelAtOffset = false;
    // 0.0012 is the label's size per pixel and sets its vertex apart from those of points and
    // lines. The angle's vertex is the origin, so the offset alone gives z = -0.012.
    for (const auto& call : calls)
        if (call.name == "AddVertex" && call.value == 0.0012f && call.a == glm::vec3(0, 0, -0.012f))
            angleLabelAtOffset = true;
    EXPECT_TRUE(angleLabelAtOffset);

    // Hidden measurements draw nothing; a selection is highlighted in orange.
    manager.SelectNearest({0.012f, 0, 0}, core.project, false);
    renderer.ClearCalls();
    manager.Update(&renderer, core.project, nullptr);
    ASSERT_FALSE(renderer.GetCalls().empty());
    // The highlight is the very first call of the frame, placed on the selected anchor.
    EXPECT_EQ(renderer.GetCalls()[0].colour, glm::ivec4(255, 60, 0, 255));
    EXPECT_EQ(renderer.GetCalls()[0].a, glm::vec3(0.012f, 0, 0));
    // The selection is still set at this point, so this also shows that hiding covers the
    // highlight.
    manager.SetShowMeasurements(false);
    renderer.ClearCalls();
    manager.Update(&renderer, core.project, nullptr);
    EXPECT_TRUE(renderer.GetCalls().empty());
}

TEST_F(MeasuringToolManagerTest, UpdateFollowsTheRoomAndReloadsWhenPlaybackEnds)
{
    MeasuringCore core;
    MeasuringToolManager manager;
    manager.InjectCore(core.Get());
    manager.LoadFromDB(m_store.db);
    // Goes to the store as well, and that stored copy is what the reload further down brings back.
    manager.SaveLengthMeasurements({{0, 0, 0}, {1, 0, 0}}, {0.0f, 1.0f});
    manager.CreateLengthLabel({0.5f, 0, 0});
    manager.SelectNearest({0, 0, 0}, core.project, false);
    ASSERT_TRUE(manager.HasSelection());

    // Another user's lists arrive: they replace the local ones, without labels, and the selection goes.
    StateSync::WorldState* world = core.World();
    world->GetSlots().Set<StateSync::Slot::LengthMeasurements>(
        {{Anchor{{0, 0, 0}, 0, 0}, Anchor{{0, 2, 0}, 2, 2}}, {Anchor{{0, 0, 0}, 0, 0}, Anchor{{0, 0, 3}, 3, 3}}});
    // Filling the slots is not enough: the manager takes the lists over when the world state is
    // marked as changed.
    world->SetChanged(true);
    TestSupport::RecordingGeometryRenderer renderer;
    // The manager has to see the playing state during an Update, since it recognises the end of
    // playback by the change from 2 to 0 between two of them.
    core.Get()->GetNarrationPlayer()->SetStateForTest(2);
    manager.Update(&renderer, core.project, nullptr);
    EXPECT_EQ(manager.GetLengthMeasurements().size(), 2u);
    EXPECT_TRUE(manager.GetLengthLabels().empty());
    // The selected anchor belonged to the list just replaced, so a selection kept here would point
    // into it.
    EXPECT_FALSE(manager.HasSelection());
    // The room's angle slot was left empty, and the local list matches it.
    EXPECT_TRUE(manager.GetAngleMeasurements().empty());

    // Not following: nothing changes; playback ending reloads the store with its label.
    world->SetChanged(false);
    core.Get()->GetNarrationPlayer()->SetStateForTest(0);
    manager.Update(&renderer, core.project, nullptr);
    // One line again: the room's two lists replaced the memory but were not written to the store.
    ASSERT_EQ(manager.GetLengthMeasurements().size(), 1u);
    EXPECT_EQ(manager.GetLengthLabels().size(), 1u);
    // The change flag is up again, but with following switched off Update must not take the room's
    // lists.
    world->SetChanged(true);
    manager.SetFollowSharedState(false);
    manager.Update(&renderer, core.project, nullptr);
    EXPECT_EQ(manager.GetLengthMeasurements().size(), 1u);
}

// [SECTION] Scale bar

TEST_F(MeasuringToolManagerTest, ScaleBarRoundsItsLabelAndSnapsToIt)
{
    struct Case
    {
        const char* name;
        std::string unit;
        float worldPerUnit;
        float scale;
        std::string text;
        // The bar's world length after snapping, so that the drawn bar is exactly as long as its
        // label says.
        float snapped;
    };
    // Values below ten go to whole units, tens to the nearest five (57 to 55), hundreds to the
    // nearest ten (237 to 240). The unit is chosen first: 0.0123 micrometres are 12.3 nm, shown as
    // 10 nm, and 250 cm are 2.5 m, shown as 3 m. In the scaled case 10 world units at 2 per mm are
    // 5 mm, which is 10 world units again.
    const Case cases[] = {
        {"nanometres, rounded to five", "\xCE\xBCm", 1.0f, 0.0123f, "10 nm", 0.01f},
        {"micrometres, rounded to ten", "\xCE\xBCm", 1.0f, 237.0f, "240 \xCE\xBCm", 240.0f},
        {"below ten: whole units", "mm", 1.0f, 3.3f, "3 mm", 3.0f},
        {"the world scale counts", "mm", 2.0f, 10.0f, "5 mm", 10.0f},
        {"no unit: voxels", "", 1.0f, 57.0f, "55 voxels", 55.0f},
        {"an unknown unit is metres", "m", 1.0f, 0.5f, "50 cm", 0.5f},
        {"a metre and more", "cm", 1.0f, 250.0f, "3 m", 300.0f},
        {"less than half a unit still shows one", "nm", 1.0f, 0.2f, "1 nm", 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeasuringCore core;
        core.project->unit = c.unit;
        core.project->placement.Set(glm::scale(glm::mat4(1.0f), glm::vec3(c.worldPerUnit)), c.worldPerUnit);
        MeasuringToolManager manager;
        manager.InjectCore(core.Get());
        // Sets up the scale bar object that the next line fetches.
        manager.ResetInteractiveObject();
        auto bar = manager.GetInteractiveObject();
        // Setting the transform runs the bar's callback, which rounds the length, writes it back
        // as the scale and updates the project-space values checked below.
        bar->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(c.scale)));
        EXPECT_EQ(manager.GetScaleBarText(), c.text);
        EXPECT_NEAR(bar->GetScale(), c.snapped, 1e-5 * c.snapped);
        // The same length in project space: 10 world units at 2 per project unit are 5.
        EXPECT_NEAR(bar->m_secondScale, c.snapped / c.worldPerUnit, 1e-5 * c.snapped);
        const glm::vec3 expectedSecond = glm::vec3(1, 2, 3) / c.worldPerUnit;
        EXPECT_NEAR(glm::distance(bar->m_secondPosition, expectedSecond), 0.0f, 1e-5);
        // The rotation is kept free of scale, so its first entry is 1 whatever the bar's length.
        EXPECT_NEAR(bar->m_secondRotation[0][0], 1.0f, 1e-5);
        EXPECT_EQ(bar->m_secondRotation[3][3], 1.0f);
    }
}

TEST_F(MeasuringToolManagerTest, ScaleBarStartsAtTheCornerAndFollowsTheVolume)
{
    MeasuringCore core;
    core.project->unit = "mm";
    core.project->placement.box = {glm::vec3(-4, -2, -1), glm::vec3(4, 2, 1)};
    MeasuringToolManager manager;
    manager.InjectCore(core.Get());
    manager.ResetInteractiveObject();
    auto bar = manager.GetInteractiveObject();
    // The lower corner of the bounding box, which equals its world position while the placement is
    // the identity.
    EXPECT_EQ(bar->m_position, glm::vec3(-4, -2, -1));
    // The object itself has unit size; its length is carried by the scale alone.
    EXPECT_EQ(bar->GetSize(), glm::vec3(1.0f));
    // A tenth of a world unit in a millimetre project: 100 micrometres.
    EXPECT_EQ(manager.GetScaleBarText(), "100 \xCE\xBCm");

    // Drawn while "scaleBar" is set: three tubes from the bar's corner along its axes (with a texture only).
    ConfigManager::SetBoolVariable("scaleBar", true);
    TestSupport::RecordingGeometryRenderer renderer;
    manager.Update(&renderer, core.project, nullptr);
    EXPECT_TRUE(renderer.GetCalls().empty());

    // The project moves: from its first placement on, the bar keeps its place on the volume.
    core.project->placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)), 1.0f);
    manager.Update(&renderer, core.project, nullptr);
    // The first changed placement leaves the bar where it is in the world.
    EXPECT_EQ(bar->m_position, glm::vec3(-4, -2, -1));
    core.project->placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(20, 0, 0)), 1.0f);
    manager.Update(&renderer, core.project, nullptr);
    // From now on the world position follows from the place on the volume: 20 + (-4) = 16. Adding
    // just the last shift of 10 to the old position would give 6.
    EXPECT_NEAR(glm::distance(bar->m_position, glm::vec3(16, -2, -1)), 0.0f, 1e-4);
    EXPECT_NEAR(glm::distance(bar->m_secondPosition, glm::vec3(-4, -2, -1)), 0.0f, 1e-4);

    // Without a current project the callback changes nothing.
    core.Get()->SetProject(nullptr);
    // Cleared together with the Core's pointer, so the test does not reach for the project
    // afterwards.
    core.project = nullptr;
    bar->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(7.0f)));
    EXPECT_EQ(manager.GetScaleBarText(), "100 \xCE\xBCm");
    // Without a project there is no unit to round to, so the scale stays as set and the text keeps
    // its last value.
    EXPECT_EQ(bar->GetScale(), 7.0f);
}
