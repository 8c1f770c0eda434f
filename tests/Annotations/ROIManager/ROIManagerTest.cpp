// The ROI manager without graphics: the stored boxes and their keys, the mask identities, the box rules, the
// handles and their drawing, and the room's box, on a project placed by one matrix whose volume box the test
// sets.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoTracker/CuboidEdges.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Volumes/RasterSerialisation.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Support/RecordingDeviceChoice.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/DemoNotices.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{
using MeasuringTest::MeasuringCore;
using MeasuringTest::ScratchStore;
using Record = ROIManagerRecords::RegionMeta;

// Shared ground for the tests without graphics. Tests build their own ROIManager on the fixture's
// Core and mostly inject a store they filled themselves, so ids, names and boxes do not leak from
// one test to the next.
class ROIManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These settings are global to the process, so a value left by an earlier test would
        // otherwise decide whether records are written here.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", -1);
        // The volume is centred on the origin with half extents 50, 20 and 10. Since the three
        // differ, a clamp that mixed up two axes would give a wrong number in the cases below.
        core.project->placement.box = {glm::vec3(-50.0f, -20.0f, -10.0f), glm::vec3(50.0f, 20.0f, 10.0f)};
        // The Core is handed the address of a fixture member, not a copy; TearDown has to take it
        // out again.
        CoreTestAccess::InstallDeviceChoice(*core.Get(), &choice);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        // `choice` is declared after `core` and so is destroyed before it. Without this reset the
        // Core would hold a dangling pointer while it is itself being destroyed.
        CoreTestAccess::InstallDeviceChoice(*core.Get(), nullptr);
    }

    // Writes a record as a manager would find it on loading, with the number in the key and the id
    // inside the record in agreement. The corners are in voxels; with no voxel size stored they
    // load as the same numbers.
    void PutRecord(int32_t id, glm::vec3 min, glm::vec3 max)
    {
        store.db.SetValueInExperiment("roiMeta::" + std::to_string(id), Record{id, min, max});
    }
    // Keeps the order of the manager's list, so a comparison with the result checks the sorting as
    // well as the contents.
    std::vector<int32_t> Ids(const ROIManager& roi) const
    {
        std::vector<int32_t> ids;
        for (const ROIManager::RoiMeta& meta : roi.GetRoiList())
            ids.push_back(meta.id);
        return ids;
    }
    StateSync::WorldState& World() { return *core.World(); }

    MeasuringCore core;
    ScratchStore store;
    TestSupport::RecordingGeometryRenderer renderer;
    TestSupport::RecordingDeviceChoice choice;
};

// Compares component by component with an absolute tolerance of 1e-5. Near 50, the largest
// coordinate used, neighbouring floats lie about 4e-6 apart, so this allows a rounding error of
// two steps or so. A NaN component fails.
void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// ---- Stored ROIs ----------------------------------------------------------------------------------------

// The names come from the manager's own store, whichever project is bound while it is read: the listed number's
// low 16 bits name the mask, as in the project's name map; mask 65535, empty names and keys that are no number are
// passed over, without losing the others.
TEST_F(ROIManagerTest, MaskNamesAreReadFromTheInjectedStore)
{
    // 65537 is 0x10001, whose low 16 bits are 1, and -2 ends in 0xFFFE, which is 65534. "7x"
    // begins with a digit, so a parser that stops at the first bad character would wrongly name
    // mask 7.
    const std::pair<const char*, const char*> stored[] = {
        {"mask::4", "Nucleus"}, {"mask::12", "Membrane"}, {"mask::65537", "Wrapped"}, {"mask::-2", "Minus"},
        {"mask::65535", "Last"},  {"mask::5", ""},         {"mask::x7", "Stray"},     {"mask::7x", "Stray"}};
    for (const auto& [key, name] : stored)
        store.db.SetStringInExperiment(key, name);
    ROIManager roi(core.Get(), false);
    roi.InjectDB(store.db);
    // A mask without a usable name answers with its own number as text, which is how the skipped
    // entries 65535, 5 and 7 show here.
    const std::pair<uint16_t, const char*> expected[] = {{4, "Nucleus"}, {12, "Membrane"}, {1, "Wrapped"},
                                                          {65534, "Minus"}, {65535, "65535"}, {5, "5"}, {7, "7"}};
    for (const auto& [id, name] : expected)
        EXPECT_EQ(roi.GetMaskNameByID(id), name) << id;
}

// Positive ids are the user's boxes and negative ids the proofreading ones. The list holds the
// positive ids ascending, then the negative ones descending from -1. A new box goes one past the
// largest positive or one below the smallest negative id, so {-2, 7, -1, 3} leads to 8 and -3, and
// {-4} to 1 and -5.
TEST_F(ROIManagerTest, StoredBoxesLoadInIdOrderAndTheNextIdsFollowThem)
{
    struct Case
    {
        const char* what;
        std::vector<int32_t> stored;
        std::vector<int32_t> loaded;
        int32_t nextPositive;
        int32_t nextNegative;
    };
    const std::vector<Case> cases{
        {"user and proofreading boxes", {-2, 7, -1, 3}, {3, 7, -1, -2}, 8, -3},
        {"none", {}, {}, 1, -1},
        {"only proofreading", {-4}, {-4}, 1, -5},
    };
    for (const Case& c : cases)
    {
        // A fresh store for each case, as the next ids depend on whatever records are already
        // there.
        ScratchStore own;
        for (int32_t id : c.stored)
            own.db.SetValueInExperiment("roiMeta::" + std::to_string(id),
                                        Record{id, glm::vec3(float(id)), glm::vec3(float(id) + 1.0f)});
        ROIManager roi(core.Get(), false);
        roi.InjectDB(own.db);
        EXPECT_EQ(Ids(roi), c.loaded) << c.what;
        EXPECT_EQ(roi.GetROICount(), int(c.loaded.size())) << c.what;
        // Loading again rebuilds the list instead of appending to it.
        roi.InjectDB(own.db);
        EXPECT_EQ(Ids(roi), c.loaded) << c.what << ", loaded twice";

        // Saving an empty box does nothing, so a box with some extent must be set before ids can
        // be handed out.
        roi.SetRoiBB(glm::vec3(-1.0f), glm::vec3(1.0f));
        roi.SaveRoiMeta();
        // Saving selects the new box, which makes the selected id the way to read the number it
        // was given.
        EXPECT_EQ(roi.GetSelectedRoiID(), c.nextPositive) << c.what;
        roi.SaveRoiMeta(true);
        EXPECT_EQ(roi.GetSelectedRoiID(), c.nextNegative) << c.what;
        // After both saves the first case lists 3, 7, 8, -1, -2, -3.
        EXPECT_EQ(Ids(roi).back(), c.nextNegative) << c.what << ": the new proofreading box sorts last";
    }
}

TEST_F(ROIManagerTest, AnUnreadableRecordIsSkippedButItsIdIsNeverReused)
{
    PutRecord(2, glm::vec3(0.0f), glm::vec3(1.0f));
    // Put takes the full key, with the experiment's name in front, where the InExperiment calls
    // add it themselves. Three bytes cannot even hold the four-byte id, so the number 9 can come
    // from the key alone.
    store.db.Put("default::roiMeta::9", std::string("\x01\x02\x03", 3));
    ROIManager roi(core.Get(), false);
    TestSupport::LogCapture log;
    roi.InjectDB(store.db);
    EXPECT_EQ(Ids(roi), std::vector<int32_t>{2});
    EXPECT_NE(log.Text().find("roiMeta::9"), std::string::npos);

    roi.SetRoiBB(glm::vec3(-1.0f), glm::vec3(1.0f));
    roi.SaveRoiMeta();
    // 10 and not 3: the next id follows the damaged record's key, although the only loaded box is
    // 2. Handing out 9 again would overwrite the bytes checked below.
    EXPECT_EQ(roi.GetSelectedRoiID(), 10);
    std::string bytes;
    ASSERT_TRUE(store.db.Get("default::roiMeta::9", bytes));
    EXPECT_EQ(bytes.size(), 3u) << "the damaged record is left as it was";
}

TEST_F(ROIManagerTest, TheStoredRecordHoldsTheBoxInVoxelsAndLoadsBackAsTheSameBox)
{
    // Unequal voxel sizes show that the division is done per axis: x and y are halved, z is
    // doubled.
    store.db.PutVec3("voxelSize", glm::vec3(2.0f, 2.0f, 0.5f));
    ROIManager roi(core.Get(), false);
    roi.InjectDB(store.db);
    roi.SetRoiBB(glm::vec3(-10.0f, -4.0f, 0.0f), glm::vec3(10.0f, 4.0f, 2.0f));
    roi.SaveRoiMeta();
    ASSERT_EQ(roi.GetSelectedRoiID(), 1);

    std::string bytes;
    ASSERT_TRUE(store.db.Get("default::roiMeta::1", bytes));
    // The record is packed as a 32-bit id, three floats for the minimum and three for the maximum,
    // 28 bytes in all. Stores on disk depend on this layout, so a changed field order or added
    // padding must fail here.
    ASSERT_EQ(bytes.size(), ROIManager::RoiMeta::size);
    int32_t id = 0;
    float floats[6];
    // Copied out rather than read through a cast pointer, as the string's bytes carry no promise
    // of alignment for an int or a float.
    std::memcpy(&id, bytes.data(), 4);
    std::memcpy(floats, bytes.data() + 4, 24);
    EXPECT_EQ(id, 1);
    // World corner divided by voxel size: -10 / 2 = -5, -4 / 2 = -2, 0 / 0.5 = 0, then 10 / 2 = 5,
    // 4 / 2 = 2, 2 / 0.5 = 4. These quotients are exact in a float, so the comparison needs no
    // tolerance.
    const std::vector<float> expected{-5.0f, -2.0f, 0.0f, 5.0f, 2.0f, 4.0f};
    EXPECT_EQ(std::vector<float>(floats, floats + 6), expected);
    // Unlike the record, the two corner keys hold the box in world units. The fallback of 99
    // matches no corner, so a missing key fails instead of passing by chance.
    ExpectVec(store.db.GetVec3InExperiment("roiMin::1", glm::vec3(99.0f)), glm::vec3(-10.0f, -4.0f, 0.0f), "roiMin");
    ExpectVec(store.db.GetVec3InExperiment("roiMax::1", glm::vec3(99.0f)), glm::vec3(10.0f, 4.0f, 2.0f), "roiMax");

    // A second manager has nothing but the store to go by, so a match means that loading
    // multiplies by the voxel size what saving divided by it.
    ROIManager reopened(core.Get(), false);
    reopened.InjectDB(store.db);
    ASSERT_EQ(reopened.GetRoiList().size(), 1u);
    ExpectVec(reopened.GetRoiList()[0].bb.first, glm::vec3(-10.0f, -4.0f, 0.0f), "loaded minimum");
    ExpectVec(reopened.GetRoiList()[0].bb.second, glm::vec3(10.0f, 4.0f, 2.0f), "loaded maximum");
}

// Keeping the record spares roiMeta alone; the box's mask entry still goes. Demo mode neither
// writes the record nor deletes anything, so the mask entry outlives the erase. In memory the box
// is added and removed in all three cases.
TEST_F(ROIManagerTest, WritesFollowDemoModeAndErasingDeletesOnlyWhatItShould)
{
    struct Case
    {
        const char* what;
        bool demo;
        bool keepRecord;
        bool metaAfterSave;
        bool metaAfterErase;
        bool maskAfterErase;
    };
    const std::vector<Case> cases{
        {"normal, record dropped", false, false, true, false, false},
        {"normal, record kept", false, true, true, true, false},
        {"demo mode", true, false, false, false, true},
    };
    for (const Case& c : cases)
    {
        ScratchStore own;
        ROIManager roi(core.Get(), false);
        roi.InjectDB(own.db);
        TestSupport::DemoNotices notices;
        // Switched on after the injection, so the store is loaded normally and only saving and
        // erasing run in demo mode.
        ConfigManager::SetBoolVariable("demoMode", c.demo);
        roi.SetRoiBB(glm::vec3(-3.0f), glm::vec3(3.0f));
        roi.SaveRoiMeta();
        // Only demo mode tells why the box is not kept.
        const std::vector<std::string> expected =
            c.demo ? std::vector<std::string>{"Demo mode keeps the regions of interest from being stored."}
                   : std::vector<std::string>{};
        EXPECT_EQ(notices.Told(), expected) << c.what;
        EXPECT_EQ(roi.GetROICount(), 1) << c.what;
        EXPECT_EQ(own.Has("roiMeta::1"), c.metaAfterSave) << c.what;
        EXPECT_TRUE(own.Has("roiMin::1") && own.Has("roiMax::1")) << c.what << ": the corners are always written";

        // Planted by hand, so that the erase has a mask entry to delete or, in demo mode, to leave
        // alone.
        own.db.SetValueInExperiment("roiMask::1", int32_t(5));
        roi.EraseROI(1, c.keepRecord);
        EXPECT_EQ(roi.GetROICount(), 0) << c.what;
        EXPECT_TRUE(roi.GetRoiList().empty()) << c.what;
        // In demo mode the record is absent because it was never written, not because the erase
        // removed it.
        EXPECT_EQ(own.Has("roiMeta::1"), c.metaAfterErase) << c.what;
        EXPECT_EQ(own.Has("roiMask::1"), c.maskAfterErase) << c.what;
        // Reset inside the loop: the part after it expects its save to reach the store, and the
        // last case is the demo one.
        ConfigManager::SetBoolVariable("demoMode", false);
    }

    // An id that no box has changes nothing, in memory or in the store.
    ROIManager roi(core.Get(), false);
    roi.InjectDB(store.db);
    roi.SetRoiBB(glm::vec3(-3.0f), glm::vec3(3.0f));
    roi.SaveRoiMeta();
    // A mask entry whose number matches no box. An erase that deleted by key without first looking
    // for the box would remove it.
    store.db.SetValueInExperiment("roiMask::4", int32_t(5));
    roi.EraseROI(4, false);
    EXPECT_EQ(Ids(roi), std::vector<int32_t>{1});
    EXPECT_TRUE(store.Has("roiMask::4"));
    EXPECT_TRUE(store.Has("roiMeta::1"));
}

TEST_F(ROIManagerTest, SavingAnEmptyBoxDoesNothingAndSavingABoxSharesIt)
{
    ROIManager roi(core.Get(), false);
    roi.InjectDB(store.db);
    // A value that no box in this test takes, so if it is still there afterwards, nothing was
    // published.
    const StateSync::RoiBox sentinel{glm::vec3(7.0f), glm::vec3(8.0f)};
    World().Set(StateSync::Global::ROI, sentinel);
    // No box has been set yet, so both corners are zero. The save must return before it takes an
    // id, writes the corner keys or shares anything.
    roi.SaveRoiMeta();
    EXPECT_EQ(roi.GetROICount(), 0);
    EXPECT_EQ(roi.GetSelectedRoiID(), 0);
    EXPECT_TRUE(store.Keys("roi").empty());
    EXPECT_EQ(World().Get(StateSync::Global::ROI), sentinel) << "nothing shared";

    roi.SetRoiBB(glm::vec3(-2.0f), glm::vec3(4.0f));
    // The argument asks for a proofreading box; besides choosing a negative id, it sets the shared
    // flag checked below.
    roi.SaveRoiMeta(true);
    EXPECT_EQ(World().Get(StateSync::Global::ROI), (StateSync::RoiBox{glm::vec3(-2.0f), glm::vec3(4.0f)}));
    EXPECT_TRUE(World().Get(StateSync::Global::RoiLocked));
    EXPECT_TRUE(World().Get(StateSync::Global::OverlapMasks)) << "the proofreading flag travels as the overlap";
}

// Units step by 1000, not 1024, and the step is taken only above 1000: 1000 stays in bytes, while
// 1001 becomes 1.001 and prints as "1.00  KB". In the same way 1000000 is still 1000.00 KB. Two
// spaces stand between number and unit.
TEST_F(ROIManagerTest, SizeTexts)
{
    const std::vector<std::pair<uint64_t, std::string>> cases{
        {0, "0.00  B"},
        {1000, "1000.00  B"},
        {1001, "1.00  KB"},
        {1500, "1.50  KB"},
        {1000000, "1000.00  KB"},
        {2500000, "2.50  MB"},
        {2000000000ull, "2.00  GB"},
        {3000000000001ull, "3.00  TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ROIManager::ConvertROIDataSizeToString(bytes), text) << bytes;
}

// ---- Mask identities -----------------------------------------------------------------------------------

TEST_F(ROIManagerTest, TheColourMapLoadsWithEntryZeroCleared)
{
    struct Case
    {
        const char* what;
        glm::ivec3 size;
        bool demo;
        bool loaded;
    };
    // A map is accepted at 256 x 256, one texel for each 16-bit mask id. Another size is refused
    // as a whole, and demo mode loads none.
    const std::vector<Case> cases{
        {"full map", glm::ivec3(256, 256, 1), false, true},
        {"a map of another size", glm::ivec3(16, 1, 1), false, false},
        {"demo mode", glm::ivec3(256, 256, 1), true, false},
    };
    for (const Case& c : cases)
    {
        ScratchStore own;
        Raster map = Raster::ConstructEmpty(Raster::RGBA8, c.size);
        uint8_t* texels = map.m_data.get();
        const size_t count = size_t(c.size.x) * size_t(c.size.y);
        for (size_t i = 0; i < count; ++i)
        {
            // The texel spells its own index, low byte in red and high byte in green, so a lookup
            // that lands on the wrong entry shows. Entry 0 gets 7 and 40 in blue and alpha, which
            // loading has to clear.
            texels[4 * i + 0] = uint8_t(i);
            texels[4 * i + 1] = uint8_t(i >> 8);
            texels[4 * i + 2] = 7;
            texels[4 * i + 3] = 40;
        }
        // Entry 5 gets a colour whose channels all differ, so that a swapped channel order shows
        // in the hex text. Its alpha stays 40.
        texels[4 * 5 + 0] = 255, texels[4 * 5 + 1] = 128, texels[4 * 5 + 2] = 0;
        own.db.SetValue("default::maskColorMap::1", map);
        ConfigManager::SetBoolVariable("demoMode", c.demo);
        ROIManager roi(core.Get(), false);
        roi.InjectDB(own.db);
        // Demo mode matters here only while the store is injected, so it is switched off before
        // the lookups.
        ConfigManager::SetBoolVariable("demoMode", false);
        if (!c.loaded)
        {
            // Without a map the colour is 0 and the text is empty, which callers can tell from
            // black, "000000ff".
            EXPECT_EQ(roi.GetMaskColorByID(5), 0u) << c.what;
            EXPECT_EQ(roi.GetMaskColorHexStringByID(5), "") << c.what;
            roi.SetMaskColorByID(0x01020304u, 5);
            EXPECT_EQ(roi.GetMaskColorByID(5), 0u) << c.what << ": writes wait for a map";
            continue;
        }
        EXPECT_EQ(roi.GetMaskColorByID(0), 0u) << c.what;
        EXPECT_EQ(roi.GetMaskColorHexStringByID(0), "000000ff") << c.what;
        // The text is red, green, blue, then ff. The alpha does not come from the map, where it is
        // 40, or 0x28.
        EXPECT_EQ(roi.GetMaskColorHexStringByID(5), "ff8000ff") << c.what;
        // The number is the four bytes read as a little-endian integer, red lowest: 3, 0, 7, 40
        // give 0x28070003.
        EXPECT_EQ(roi.GetMaskColorByID(3), 0x28070003u) << c.what;
        EXPECT_EQ(roi.GetMaskColorByID(65535), 0x2807FFFFu) << c.what;
        // The highest id is the last texel, 255 * 256 + 255, where an off-by-one in the bounds
        // would show first.
        roi.SetMaskColorByID(0x11223344u, 65535);
        EXPECT_EQ(roi.GetMaskColorByID(65535), 0x11223344u) << c.what;
    }
}

TEST_F(ROIManagerTest, MaskNamesAndIds)
{
    // No store is injected: names and ids work from memory alone.
    ROIManager roi(core.Get(), false);
    EXPECT_EQ(roi.GetMaskID(), 1);
    roi.UpdateExistingMaskName(3, "nucleus");
    const std::map<uint16_t, std::string> expected{{3, "nucleus"}, {12, "12"}};
    // An id without a name still gets an entry, with its number as the name, so the result has as
    // many entries as ids asked for.
    EXPECT_EQ(roi.GetMaskIdNameMap({3, 12}), expected);
    EXPECT_EQ(roi.GetMaskNameByID(4), "4");

    // Without a mask octree the next id just follows the start, cyclically; a name it still has is dropped.
    roi.UpdateExistingMaskName(4, "old");
    EXPECT_EQ(roi.GetNextUnusedMaskID(3), 4);
    EXPECT_EQ(roi.GetMaskNameByID(4), "4");
    // The search wraps from 65535 to 1 and passes over 0, which stands for no mask.
    EXPECT_EQ(roi.GetNextUnusedMaskID(65535), 1);
    EXPECT_EQ(roi.GetMaskNameByID(3), "nucleus");
}

TEST_F(ROIManagerTest, UndoPairs)
{
    ROIManager roi(core.Get(), false);
    // Popping an empty stack gives (0, 0). This cannot be mistaken for a stored pair, since pairs
    // of equal ids are not taken.
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(0)) << "an empty stack";
    struct Push
    {
        glm::uvec2 pair;
        size_t depth;
    };
    // The expected depth after each push, on one growing stack, so the rows depend on their order.
    // A pair is dropped if its ids are equal, if one of them is 0, or if it repeats the top; a
    // repeat further down is kept.
    const std::vector<Push> pushes{
        {{5, 5}, 0},  // same id
        {{0, 7}, 0},  // no mask
        {{2, 3}, 1},
        {{2, 3}, 1},  // the top again
        {{3, 2}, 2},
        {{2, 3}, 3},  // equal to an older one, not the top
    };
    for (const Push& push : pushes)
    {
        glm::uvec2 pair = push.pair;
        roi.PushUndoIdPair(pair);
        EXPECT_EQ(roi.GetUndoIdPairCount(), push.depth) << push.pair.x << "," << push.pair.y;
    }
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(2, 3));
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(3, 2));
    // One (2, 3) is still on the stack after the two pops, so the clear has something to remove.
    roi.ClearUndoIdPairs();
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(0));
}

// ---- The box -------------------------------------------------------------------------------------------

TEST_F(ROIManagerTest, SetRoiBBOrdersAndClampsTheCorners)
{
    struct Case
    {
        const char* what;
        glm::vec3 a, b;
        glm::vec3 min, max;
    };
    // The corners are first ordered per axis, so any two opposite corners may be given, then
    // clamped to the volume. A box wholly beyond a face is not refused but flattened onto it: x
    // from 60 to 70 becomes 50 to 50.
    const std::vector<Case> cases{
        {"inside", {5, -3, 2}, {-1, 4, 0}, {-1, -3, 0}, {5, 4, 2}},
        {"through two faces", {-80, 0, 0}, {10, 30, 12}, {-50, 0, 0}, {10, 20, 10}},
        {"beyond one face", {60, 0, 0}, {70, 5, 5}, {50, 0, 0}, {50, 5, 5}},
        {"beyond a corner", {60, 30, 20}, {70, 40, 30}, {50, 20, 10}, {50, 20, 10}},
    };
    for (const Case& c : cases)
    {
        ROIManager roi(core.Get(), false);
        roi.SetRoiBB(c.a, c.b);
        ExpectVec(roi.GetMin(), c.min, c.what);
        ExpectVec(roi.GetMax(), c.max, c.what);
        ExpectVec(roi.GetROIDimensions(), c.max - c.min, c.what);
        // The box is shown even when clamping left it with no extent.
        EXPECT_TRUE(roi.GetShowRoi()) << c.what;
    }
}

TEST_F(ROIManagerTest, ValidityAndTheNormalisedBox)
{
    ROIManager roi(core.Get(), false);
    // Without a box the whole volume is meant, which is the unit cube.
    EXPECT_EQ(roi.GetNormalizedRoiForMarchingCubes(), ROIManager::aabbf(glm::vec3(0.0f), glm::vec3(1.0f)));
    // Normalised means the distance from the volume's minimum over its extent. The minimum gives
    // 25 / 100, 20 / 40 and 0 / 20, the maximum 75 / 100, 30 / 40 and 1 / 20.
    roi.SetRoiBB(glm::vec3(-25.0f, 0.0f, -10.0f), glm::vec3(25.0f, 10.0f, -9.0f));
    EXPECT_FALSE(roi.IsRoiValid()) << "one voxel thick along z";
    const ROIManager::aabbf normalised = roi.GetNormalizedRoiForMarchingCubes();
    ExpectVec(normalised.first, glm::vec3(0.25f, 0.5f, 0.0f), "normalised minimum");
    ExpectVec(normalised.second, glm::vec3(0.75f, 0.75f, 0.05f), "normalised maximum");
    roi.SetShowRoi(false);
    // The thin box is still set; a hidden box is not held to the thickness rule, and the
    // normalised box falls back to the whole volume.
    EXPECT_TRUE(roi.IsRoiValid()) << "hidden";
    EXPECT_EQ(roi.GetNormalizedRoiForMarchingCubes(), ROIManager::aabbf(glm::vec3(0.0f), glm::vec3(1.0f)));
    // Setting a box shows it again, so the rule applies here once more and a thickness of 2 passes
    // it.
    roi.SetRoiBB(glm::vec3(0.0f), glm::vec3(2.0f));
    EXPECT_TRUE(roi.IsRoiValid());
}

TEST_F(ROIManagerTest, SelectPreviewAndDeselect)
{
    PutRecord(4, glm::vec3(-6.0f), glm::vec3(6.0f));
    ROIManager roi(core.Get(), false);
    roi.InjectDB(store.db);
    // Put on the stack so that selecting a box can be seen to clear it.
    glm::uvec2 pair(2, 3);
    roi.PushUndoIdPair(pair);

    roi.PreviewRoiByID(9);
    EXPECT_FALSE(roi.GetShowRoi()) << "an id that is not stored does nothing";
    EXPECT_FALSE(roi.GetIsRoiDrawn());

    roi.PreviewRoiByID(4);
    EXPECT_TRUE(roi.GetShowRoi() && roi.GetIsRoiDrawn() && roi.GetLocked());
    // Previewing leaves the locked box resizable, where selecting it switches the resizing off.
    EXPECT_TRUE(roi.GetEnableResizingForMaskOctree());
    EXPECT_EQ(roi.GetSelectedRoiID(), 0) << "previewing does not select";
    ExpectVec(roi.GetMax(), glm::vec3(6.0f), "previewed box");

    // Any mode but 0 would do; it is there to show that selecting resets it.
    roi.SetMaskEditMode(3);
    roi.SelectRoiByID(4);
    EXPECT_TRUE(roi.GetShowRoi() && roi.GetIsRoiDrawn() && roi.GetLocked());
    EXPECT_FALSE(roi.GetEnableResizingForMaskOctree());
    EXPECT_EQ(roi.GetSelectedRoiID(), 4);
    EXPECT_EQ(roi.GetMaskEditMode(), 0);
    EXPECT_EQ(roi.GetUndoIdPairCount(), 0u);
    // The call returns the flag and clears it in one go, so one selection asks for a single count.
    EXPECT_TRUE(roi.ResetNeedRunCountShader());
    EXPECT_FALSE(roi.ResetNeedRunCountShader());

    // Id 0 belongs to no box and means deselect: the box, its flags and the lock are cleared
    // together, unlike an unknown id, which changes nothing.
    roi.SelectRoiByID(0);
    EXPECT_FALSE(roi.GetShowRoi() || roi.GetIsRoiDrawn() || roi.GetLocked());
    EXPECT_EQ(roi.GetMin(), glm::vec3(0.0f));
    EXPECT_EQ(roi.GetMax(), glm::vec3(0.0f));
    EXPECT_EQ(World().Get(StateSync::Global::ROI), (StateSync::RoiBox{glm::vec3(0.0f), glm::vec3(0.0f)}));
}

// Proofreading counts the points of the drawn box, else of the whole volume, and shows the drawn box again when it
// stops.
TEST_F(ROIManagerTest, ProofreadingWorksInTheDrawnBox)
{
    CountingPointManager& counting = *core.project->GetCountingPointManager();
    // The first point lies inside the box from -1 to 1 set below; the second, at x = 30, is
    // outside it but within the volume, which reaches to 50. The counts 2 and 1 thus tell which
    // region was used.
    counting.InsertPoint(glm::vec3(0.5f), 0);
    counting.InsertPoint(glm::vec3(30.0f, 0.0f, 0.0f), 0);
    CountProofreader& proofreader = *core.project->GetCountProofreader();
    // The project's own manager, not a local one, since proofreading has to find the box through
    // the project.
    ROIManager& roi = *core.project->GetROIManager();

    counting.SetupProofreading();
    EXPECT_EQ(proofreader.GetOriginalCount(), 2) << "no box drawn: the volume";

    roi.SetRoiBB(glm::vec3(-1.0f), glm::vec3(1.0f), false);
    // Being drawn is a flag of its own beside being shown, and the region to count in goes by this
    // one.
    roi.SetIsRoiDrawn(true);
    counting.SetupProofreading();
    EXPECT_EQ(proofreader.GetOriginalCount(), 1) << "the drawn box";

    counting.StartProofreading();
    counting.StopProofreading();
    EXPECT_TRUE(roi.GetShowRoi());
}

// ---- Handles and drawing ---------------------------------------------------------------------------------

struct DrawnFrame
{
    int wireBoxes = 0;
    // In the order they were added: the eight corners at 0 to 7, then the midpoints of edges 0 to
    // 11 at 8 to 19.
    std::vector<TestSupport::RecordingGeometryRenderer::Call> handles;
    // Counts finished batches of spheres, not single spheres. A batch may be empty: a locked box
    // has no handles but still ends one.
    int spheres = 0;
};

// Reduces the recorded calls to what the tests compare, and on the way checks that each wire box
// has the expected look, so callers need only count them.
DrawnFrame Summarise(const TestSupport::RecordingGeometryRenderer& renderer)
{
    DrawnFrame frame;
    for (const auto& call : renderer.GetCalls())
        if (call.name == "DrawWireBox")
        {
            ++frame.wireBoxes;
            EXPECT_EQ(call.value, -1.0f);
            EXPECT_EQ(call.width, 0.002f);
            EXPECT_EQ(call.colour, ROIManager::k_wireBoxColour);
        }
        else if (call.name == "AddVertex")
            frame.handles.push_back(call);
        else if (call.name == "EndSpheres")
            ++frame.spheres;
    return frame;
}

TEST_F(ROIManagerTest, TheBoxIsDrawnWithHandlesOnCornersAndEdgeMidpoints)
{
    ROIManager roi(core.Get(), false);
    roi.SetRoiBB(glm::vec3(0.0f), glm::vec3(10.0f));
    // One hand highlights a corner and the other an edge; both must show in the same frame.
    roi.HighlightCorner(7, true);
    roi.HighlightEdge(2, false);
    roi.Update(&renderer, core.project);
    DrawnFrame frame = Summarise(renderer);
    EXPECT_EQ(frame.wireBoxes, 1);
    ASSERT_EQ(frame.handles.size(), 20u);
    EXPECT_EQ(frame.spheres, 1);
    for (int i = 0; i < 20; ++i)
    {
        // Edge handles follow the eight corners, so edge 2 is handle 10.
        const bool highlighted = i == 7 || i == 8 + 2;
        EXPECT_EQ(frame.handles[size_t(i)].value, highlighted ? ROIManager::k_highlightSize : ROIManager::k_handleSize)
            << i;
        EXPECT_EQ(frame.handles[size_t(i)].colour,
                  highlighted ? ROIManager::k_highlightColour : ROIManager::k_handleColour)
            << i;
    }
    // A corner's number is made of bits: 4 for the upper x, 2 for the upper y, 1 for the upper z.
    // Corner 3 is 2 + 1, so the lower x with the upper y and z.
    ExpectVec(frame.handles[3].a, glm::vec3(0.0f, 10.0f, 10.0f), "corner 3");
    ExpectVec(frame.handles[4].a, glm::vec3(10.0f, 0.0f, 0.0f), "corner 4");
    // Corners 7 and 6 differ in the z bit alone, so the edge runs from (10, 10, 10) to (10, 10, 0)
    // and its middle is at z = 5.
    ExpectVec(frame.handles[8 + 3].a, glm::vec3(10.0f, 10.0f, 5.0f), "midpoint of edge 3 (7-6)");
    ExpectVec(frame.handles[8 + 9].a, glm::vec3(0.0f, 5.0f, 10.0f), "midpoint of edge 9 (1-3)");
    ASSERT_EQ(roi.GetRoiEdges().size(), 12u);
    ExpectVec(roi.GetRoiEdges()[6].first, glm::vec3(10.0f, 10.0f, 0.0f), "edge 6 starts at corner 6");

    struct Case
    {
        const char* what;
        bool locked, resizing, capturing, spatialDisplay, shown, drawBox;
        int wireBoxes;
        size_t handles;
        int spheres;
    };
    // Locking removes the handles unless resizing is allowed, and on the spatial display a locked
    // box loses its wire frame too. The last three rows draw nothing, not even an empty batch.
    const std::vector<Case> cases{
        {"locked", true, false, false, false, true, true, 1, 0, 1},
        {"locked, resizable", true, true, false, false, true, true, 1, 20, 1},
        {"locked on the spatial display", true, false, false, true, true, true, 0, 0, 1},
        {"unlocked on the spatial display", false, false, false, true, true, true, 1, 20, 1},
        {"capturing a movie", false, false, true, false, true, true, 0, 0, 0},
        {"hidden", false, false, false, false, false, true, 0, 0, 0},
        {"frame switched off", false, false, false, false, true, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        roi.SetLocked(c.locked);
        roi.SetEnableResizingForMaskOctree(c.resizing);
        core.Get()->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        choice.state = c.spatialDisplay ? 5 : 0;
        roi.SetShowRoi(c.shown);
        roi.SetDrawBoundingBox(c.drawBox);
        // Set anew for each case, because a frame that draws nothing clears the highlight.
        roi.HighlightCorner(7, true);
        // The recorder keeps adding up calls, so the previous frame's must go before counting.
        renderer.ClearCalls();
        roi.Update(&renderer, core.project);
        frame = Summarise(renderer);
        EXPECT_EQ(frame.wireBoxes, c.wireBoxes) << c.what;
        EXPECT_EQ(frame.handles.size(), c.handles) << c.what;
        EXPECT_EQ(frame.spheres, c.spheres) << c.what;
        for (const auto& handle : frame.handles)
            if (handle.value == ROIManager::k_handleSize)
            {
                EXPECT_EQ(handle.colour, ROIManager::k_handleColour) << c.what;
            }
        const bool drawn = c.spheres > 0;
        // A frame without the box also empties the corner list and resets the highlight to -1, so
        // a hand cannot grab a handle that is not visible.
        EXPECT_EQ(roi.GetRoiCorners().size(), drawn ? 8u : 0u) << c.what;
        EXPECT_EQ(roi.GetHighlightedCornerIndex(true), drawn ? 7 : -1) << c.what;
    }
    core.Get()->GetKeyFrameManager()->SetIsCapturing(false);
}

// The opposite corner stays put and the box is spanned anew between it and the target. Corner 7
// dragged to x = -2 against corner 0 gives x from -2 to 0; the held corner is now on the lower x
// side, so its number loses the 4 and becomes 3. Without renumbering, the next drag would move a
// different corner.
TEST_F(ROIManagerTest, DraggingACornerResizesAndRenumbers)
{
    struct Case
    {
        const char* what;
        int corner;
        glm::vec3 to;
        glm::vec3 min, max;
        int highlighted;
    };
    const std::vector<Case> cases{
        {"corner 7 past the minimum in x", 7, {-2, 5, 5}, {-2, 0, 0}, {0, 5, 5}, 3},
        {"corner 7 inward", 7, {4, 6, 8}, {0, 0, 0}, {4, 6, 8}, 7},
        {"corner 0 past the maximum in x and y", 0, {12, 14, 4}, {10, 10, 4}, {12, 14, 10}, 6},
        {"corner 5 out of the volume", 5, {80, -3, 30}, {0, -3, 0}, {50, 10, 10}, 5},
    };
    for (const Case& c : cases)
    {
        ROIManager roi(core.Get(), false);
        roi.SetRoiBB(glm::vec3(0.0f), glm::vec3(10.0f));
        // A drawn frame fills the corner list, so it comes before the corner is highlighted and
        // dragged.
        roi.Update(&renderer, core.project);
        roi.HighlightCorner(c.corner, false);
        roi.DragCorner(c.to, false);
        ExpectVec(roi.GetMin(), c.min, c.what);
        ExpectVec(roi.GetMax(), c.max, c.what);
        ExpectVec(roi.GetROIDimensions(), c.max - c.min, c.what);
        EXPECT_EQ(roi.GetHighlightedCornerIndex(false), c.highlighted) << c.what;
        EXPECT_EQ(roi.GetHighlightedCornerIndex(true), -1) << c.what << ": the other hand";
    }
    // Without a highlighted corner nothing moves.
    ROIManager roi(core.Get(), false);
    roi.SetRoiBB(glm::vec3(0.0f), glm::vec3(10.0f));
    roi.Update(&renderer, core.project);
    roi.DragCorner(glm::vec3(3.0f), true);
    EXPECT_EQ(roi.GetMax(), glm::vec3(10.0f));
}

// The box moves by the target minus the middle of the held edge and is then pushed back inside the
// volume at full size. Edge 3 has its middle at (10, 10, 2.5); dragged to x = 70 it moves the box
// by 60, to 60 to 70, and the face at 50 brings it back to 40 to 50.
TEST_F(ROIManagerTest, DraggingAnEdgeMovesTheBoxWithinTheVolume)
{
    struct Case
    {
        const char* what;
        int edge;
        glm::vec3 to;
        glm::vec3 min;
    };
    // The box (0, 0, 0)-(10, 10, 5); the volume (-50, -20, -10)-(50, 20, 10).
    const std::vector<Case> cases{
        {"edge 0 (along z) by (3, 2, 0)", 0, {3, 2, 2.5f}, {3, 2, 0}},
        {"edge 3 (along z at the upper x and y) out of the upper x face", 3, {70, 10, 2.5f}, {40, 0, 0}},
        {"edge 2 (along x) below the lower y face", 2, {5, -40, 0}, {0, -20, 0}},
        {"edge 2 (along x) out of the upper z face", 2, {5, 0, 9}, {0, 0, 5}},
    };
    for (const Case& c : cases)
    {
        ROIManager roi(core.Get(), false);
        roi.SetRoiBB(glm::vec3(0.0f), glm::vec3(10.0f, 10.0f, 5.0f));
        roi.Update(&renderer, core.project);
        roi.HighlightEdge(c.edge, true);
        roi.DragEdge(c.to, true);
        ExpectVec(roi.GetMin(), c.min, c.what);
        // The size must survive the move: clamping the two corners separately, as setting a box
        // does, would squash it against the face.
        ExpectVec(roi.GetMax() - roi.GetMin(), glm::vec3(10.0f, 10.0f, 5.0f), c.what);
    }
}

// ---- The room's box ------------------------------------------------------------------------------------

class ROIManagerSharingTest : public ROIManagerTest
{
protected:
    // Plays the arrival of a state from the room: the values alone are not enough, as the manager
    // looks at the changed flag before it takes them.
    void Receive(const glm::vec3& min, const glm::vec3& max, bool locked)
    {
        World().Set(StateSync::Global::ROI, StateSync::RoiBox{min, max});
        World().Set(StateSync::Global::RoiLocked, locked);
        World().SetChanged(true);
    }
    // Keeps the world as it is, so values set before connecting are still there afterwards.
    void Connect() { TestSupport::EnterClientStateKeepingWorld(*core.Client(), World(), MultiplayerClient::Connected); }
};

TEST_F(ROIManagerSharingTest, PublishingSharesTheBoxOnce)
{
    ROIManager roi(core.Get(), false);
    roi.SetRoiBB(glm::vec3(-2.0f), glm::vec3(3.0f));
    // Setting the box does not share it yet; this asks the next Update to do so.
    roi.SetPerformRoi(true);
    roi.Update(&renderer, core.project);
    EXPECT_EQ(World().Get(StateSync::Global::ROI), (StateSync::RoiBox{glm::vec3(-2.0f), glm::vec3(3.0f)}));
    EXPECT_TRUE(World().Get(StateSync::Global::RoiLocked)) << "a box with both corners off the centre";

    // Overwritten with another value, so that a second publication would be noticed. The client is
    // offline, so the manager does not take this box over either.
    World().Set(StateSync::Global::ROI, StateSync::RoiBox{glm::vec3(1.0f), glm::vec3(1.0f)});
    roi.Update(&renderer, core.project);
    EXPECT_EQ(World().Get(StateSync::Global::ROI), (StateSync::RoiBox{glm::vec3(1.0f), glm::vec3(1.0f)}))
        << "published once";

    // The shared lock is derived from the corners: the volume's centre is the origin, and the
    // minimum now lies on it, so the box goes out unlocked.
    roi.SetRoiBB(glm::vec3(0.0f), glm::vec3(3.0f));
    roi.SetPerformRoi(true);
    roi.Update(&renderer, core.project);
    EXPECT_FALSE(World().Get(StateSync::Global::RoiLocked)) << "a corner at the centre";
}

TEST_F(ROIManagerSharingTest, TheRoomsBoxRules)
{
    struct Case
    {
        const char* what;
        bool selectFirst;
        glm::vec3 sharedMin, sharedMax;
        bool sharedLocked;
        glm::vec3 min, max;
        bool shown, drawn, locked;
        int selected;
    };
    // A box that differs from a locked one is taken over whichever lock it carries; arriving
    // unlocked, it also ends the selection. If the box is the same, only the lock follows and the
    // selection stays at 6. An empty box deselects.
    const glm::vec3 zero(0.0f);
    const std::vector<Case> cases{
        {"a box while unlocked", false, {-4, -4, -4}, {4, 4, 4}, false, {-4, -4, -4}, {4, 4, 4}, true, true, false, 0},
        {"a locked box while locked", true, {-4, -4, -4}, {4, 4, 4}, true, {-4, -4, -4}, {4, 4, 4}, true, true, true, 6},
        {"an unlocked box while locked", true, {-4, -4, -4}, {4, 4, 4}, false, {-4, -4, -4}, {4, 4, 4}, true, true, false,
         0},
        {"the same box, now locked", true, {-6, -6, -6}, {6, 6, 6}, true, {-6, -6, -6}, {6, 6, 6}, true, true, true, 6},
        {"the same box, now unlocked", true, {-6, -6, -6}, {6, 6, 6}, false, {-6, -6, -6}, {6, 6, 6}, true, true, false,
         6},
        {"an empty box while selected", true, zero, zero, false, zero, zero, false, false, false, 0},
    };
    for (const Case& c : cases)
    {
        ScratchStore own;
        own.db.SetValueInExperiment("roiMeta::6", Record{6, glm::vec3(-6.0f), glm::vec3(6.0f)});
        ROIManager roi(core.Get(), false);
        roi.InjectDB(own.db);
        // Selecting the stored box, from -6 to 6, also locks it; without this the manager starts
        // unlocked and with nothing selected.
        if (c.selectFirst)
            roi.SelectRoiByID(6);
        roi.Update(&renderer, core.project); // publishes the selection
        Connect();
        // Comes after the Update above, since a selection still waiting to be published would
        // overwrite the box received here.
        Receive(c.sharedMin, c.sharedMax, c.sharedLocked);
        roi.Update(&renderer, core.project);
        ExpectVec(roi.GetMin(), c.min, c.what);
        ExpectVec(roi.GetMax(), c.max, c.what);
        EXPECT_EQ(roi.GetShowRoi(), c.shown) << c.what;
        EXPECT_EQ(roi.GetIsRoiDrawn(), c.drawn) << c.what;
        EXPECT_EQ(roi.GetLocked(), c.locked) << c.what;
        EXPECT_EQ(roi.GetSelectedRoiID(), c.selected) << c.what;
        // Offline again before the next case, whose first Update would otherwise take this case's
        // box from the shared world.
        TestSupport::EnterClientStateKeepingWorld(*core.Client(), World(), MultiplayerClient::Offline);
    }
}

TEST_F(ROIManagerSharingTest, TheRoomsStateIsAppliedOnlyWhenItArrivedWhileConnectedOrNarrating)
{
    ROIManager roi(core.Get(), false);
    roi.SetRoiBB(glm::vec3(-1.0f), glm::vec3(1.0f));
    roi.Update(&renderer, core.project);

    // The box is marked as arrived but there is no connection, so just one condition is missing.
    Receive(glm::vec3(-4.0f), glm::vec3(4.0f), false);
    roi.Update(&renderer, core.project);
    EXPECT_EQ(roi.GetMax(), glm::vec3(1.0f)) << "offline";

    Connect();
    // The reverse: connected, with the box from -4 to 4 still in the world, but the flag cleared.
    World().SetChanged(false);
    roi.Update(&renderer, core.project);
    EXPECT_EQ(roi.GetMax(), glm::vec3(1.0f)) << "nothing arrived";

    // A box that is not made of numbers is not taken.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One bad component is enough to refuse the whole box; the maximum of 4 is fine by itself and
    // would show if the corners were taken one by one.
    Receive(glm::vec3(nan, 0.0f, 0.0f), glm::vec3(4.0f), false);
    roi.Update(&renderer, core.project);
    EXPECT_EQ(roi.GetMax(), glm::vec3(1.0f)) << "not finite";
    EXPECT_TRUE(roi.GetShowRoi());

    // The same box as at the start, now with both conditions met, so the refusals above were not
    // due to the box itself.
    Receive(glm::vec3(-4.0f), glm::vec3(4.0f), false);
    roi.Update(&renderer, core.project);
    EXPECT_EQ(roi.GetMax(), glm::vec3(4.0f));
}

TEST_F(ROIManagerSharingTest, TheRoomsMaskColourTakesTheFirstPairWithAnId)
{
    Raster map = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(256, 256, 1));
    // Colours can be set only once a map is loaded, so one is stored before the injection.
    store.db.SetValue("default::maskColorMap::1", map);
    ROIManager roi(core.Get(), false);
    roi.InjectDB(store.db);
    Connect();

    struct Case
    {
        const char* what;
        StateSync::MaskTexelList pairs;
        uint32_t colour9;
        bool emptied;
    };
    // Only the first pair counts. If its id is 0, nothing is applied and the list stays, even
    // though the second pair names mask 9; otherwise that pair is applied and the whole list
    // emptied. The cases share one manager, so the first must run while mask 9 still has the map's
    // 0.
    const std::vector<Case> cases{
        {"id 0 first", {{0, 0x11111111u}, {9, 0x22222222u}}, 0u, false},
        {"one pair", {{9, 0x33333333u}}, 0x33333333u, true},
        {"two pairs", {{9, 0x44444444u}, {9, 0x55555555u}}, 0x44444444u, true},
    };
    for (const Case& c : cases)
    {
        World().GetSlots().Set<StateSync::Slot::MaskIdTexelPairs>(c.pairs);
        World().SetChanged(true);
        roi.Update(&renderer, core.project);
        EXPECT_EQ(roi.GetMaskColorByID(9), c.colour9) << c.what;
        EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::MaskIdTexelPairs>().empty(), c.emptied) << c.what;
    }
}

// ---- The tracker's edge table ------------------------------------------------------------------------------

TEST(CuboidEdgesTest, TwelveEdgesEachJoiningCornersOneBitApart)
{
    ASSERT_EQ(k_cuboidEdges.size(), 12u);
    // How many edges meet at each corner.
    std::vector<int> uses(8, 0);
    int key = 0;
    for (const auto& [edge, corners] : k_cuboidEdges)
    {
        // The map iterates in key order, so counting along proves the keys are 0 to 11 without a
        // gap; the handles use them as offsets.
        EXPECT_EQ(edge, key++);
        // The bits in which the two corner numbers differ. A single one means the edge runs along
        // one axis: 4 for x, 2 for y, 1 for z. Two or three would be a diagonal.
        const int bit = corners.first ^ corners.second;
        EXPECT_TRUE(bit == 1 || bit == 2 || bit == 4) << edge;
        ++uses[size_t(corners.first)];
        ++uses[size_t(corners.second)];
    }
    // Twelve edges have 24 ends, three at each of the eight corners. Together with the check
    // above, this catches an edge listed twice in place of another.
    EXPECT_EQ(uses, std::vector<int>(8, 3));
    // The order within a pair matters too, as the box's edge list starts each edge at the first
    // corner named.
    EXPECT_EQ(k_cuboidEdges.at(3), std::make_pair(7, 6));
    EXPECT_EQ(k_cuboidEdges.at(8), std::make_pair(3, 1));
}

} // namespace
