// The landmark manager on a real store: keys, scaling by the voxel size, loading with the renumbering of
// the oldest family, write suppression, creating and deleting, and the nearest, cycle, rename and erase rules.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Framework/ColorPalette.h"
#include "Support/DemoNotices.h"

namespace
{

using LM = LandmarkManager;
using MeasuringTest::MeasuringCore;
using MeasuringTest::ScratchStore;

// The tests check the manager from both sides: StoredPoint() reads a record as it lies in the
// store and PutPoint() writes one there, both without the manager's scaling by the voxel size.
class LandmarkManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::SetBoolVariable("demoMode", false); }
    // Some tests switch the setting on, and it outlives the fixture. Resetting it here as well
    // protects tests of other fixtures, even when a test stops halfway.
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }

    // A scene-less manager on the store (it always writes).
    LM& Manager()
    {
        // Created on first use: InjectDB loads the store at that moment, so a test seeds its
        // records before the first call or calls LoadFromDB() afterwards.
        if (!m_manager)
        {
            m_manager = std::make_unique<LM>(nullptr, false);
            m_manager->InjectDB(store.db);
        }
        return *m_manager;
    }
    // Decodes the stored bytes directly, so positions come in stored units, multiplied by the
    // voxel size, and not as the manager would hand them out.
    LM::PointLandmark StoredPoint(const std::string& name)
    {
        std::string bytes;
        // Get takes the key with its "default::" prefix, while Has and Keys work with the name
        // alone. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(store.db.Get("default::" + name, bytes)) << name;
        LM::PointLandmark landmark;
        QV::FileHandle file(new MemoryFileAppenable(), boost::filesystem::path());
        file.Write(bytes.data(), bytes.size());
        // Writing leaves the file position at the end; the record is read from the start.
        file.Seek(0);
        LM::ReadPointRecord(file, landmark);
        return landmark;
    }
    // The record is stored as given. Under a voxel size other than 1 its positions are therefore
    // those of the store, and the manager divides them when it loads.
    void PutPoint(const std::string& name, const LM::PointLandmark& landmark)
    {
        store.db.Put("default::" + name, LM::EncodePointRecord(landmark));
    }

    // Declared before the manager, so it is destroyed after it.
    ScratchStore store;
    std::unique_ptr<LM> m_manager;
};

// The label lies one unit from the position on each axis, so the two can be told apart. The
// landmark allows several placements but has one.
LM::PointLandmark PlacedAt(const std::string& label, const glm::vec3& position, float radius = 0.5f)
{
    LM::PointLandmark landmark(label, {1, 2, 3}, true);
    landmark.Place(radius, position, position + glm::vec3(1));
    return landmark;
}

} // namespace

TEST_F(LandmarkManagerTest, SavedRecordsUseTheirKeysAndScaleByTheVoxelSize)
{
    // The z size differs from x and y, so a scaling that mixes up the axes or uses a mean would
    // show.
    store.db.PutVec3("voxelSize", {0.5f, 0.5f, 2.0f});
    LM& manager = Manager();
    auto landmark = manager.CreateLandmark("Nose", {255, 0, 0}, false);
    manager.PlaceLandmark(landmark, 0.25f, {2, 4, 6}, {1, 1, 1}, false);
    manager.PlaceLandmark(landmark, -1.0f, {8, 8, 8}, {0, 0, 0}, false);
    // Both placements share one record; there is one key per landmark, not per placement.
    EXPECT_EQ(store.Keys("landmarks"), std::vector<std::string>{"landmarksOrdered::1"});

    const LM::PointLandmark stored = StoredPoint("landmarksOrdered::1");
    EXPECT_EQ(stored.version, 3);
    EXPECT_EQ(stored.id, 1);
    // (2, 4, 6) times (0.5, 0.5, 2) is (1, 2, 12). The radius next to it is stored unscaled.
    EXPECT_EQ(stored.placements[0].position, glm::vec3(1, 2, 12));
    EXPECT_EQ(stored.placements[0].radius, 0.25f);
    // The record in memory is not scaled by the write.
    EXPECT_EQ(landmark->placements[0].position, glm::vec3(2, 4, 6));

    LM reloaded(nullptr, false);
    reloaded.InjectDB(store.db);
    const auto points = reloaded.GetPointLandmarks();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]->label, "Nose");
    EXPECT_EQ(points[0]->color, glm::ivec3(255, 0, 0));
    ASSERT_EQ(points[0]->placements.size(), 2u);
    // Loading divides by the voxel size again: (1, 2, 12) comes back as (2, 4, 6). The label
    // position makes the same round trip.
    EXPECT_EQ(points[0]->placements[0].position, glm::vec3(2, 4, 6));
    EXPECT_EQ(points[0]->placements[0].labelPosition, glm::vec3(1, 1, 1));
    EXPECT_EQ(points[0]->placements[1].radius, -1.0f);
    // A load marks both menus as dirty, so that they are rebuilt from the new lists.
    EXPECT_EQ(reloaded.GetAreMenusDirty(), std::make_pair(true, true));

    manager.CreatePatch("Skull", {0, 0, 9});
    // Patches are numbered in a key family of their own: this one gets 1 although a point already
    // has that id.
    EXPECT_TRUE(store.Has("landmarksPatch::1"));
}

TEST_F(LandmarkManagerTest, LoadingTakesIdsFromKeysInNumberOrder)
{
    store.db.PutVec3("voxelSize", {2, 2, 2});
    LM::PointLandmark ten = PlacedAt("ten", {4, 6, 8});
    ten.id = 999; // the key wins
    // As text "10" sorts before "2" and "7", so keys taken in store order would give the wrong
    // sequence. The checks below expect 2, 7, 10.
    PutPoint("landmarksOrdered::10", ten);
    PutPoint("landmarksOrdered::2", PlacedAt("two", {0, 0, 0}));
    LM::PointLandmark v2 = PlacedAt("seven", {0, 0, 0});
    v2.version = 2;
    PutPoint("landmarksOrdered::7", v2);
    store.db.Put("default::landmarksOrdered::8", ""); // empty values are skipped

    LM& manager = Manager();
    const auto points = manager.GetPointLandmarks();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0]->id, 2);
    EXPECT_EQ(points[1]->id, 7);
    EXPECT_EQ(points[1]->label, "seven");
    EXPECT_EQ(points[2]->id, 10);
    // The stored (4, 6, 8) divided by the voxel size 2.
    EXPECT_EQ(points[2]->placements[0].position, glm::vec3(2, 3, 4));

    manager.SaveLandmarkToDB(points[2]);
    EXPECT_EQ(StoredPoint("landmarksOrdered::10").placements[0].position, glm::vec3(4, 6, 8));
    manager.SaveLandmarkToDB(points[1]);
    // Saving a loaded record keeps its version 2; it is not raised to 3 on the way.
    EXPECT_EQ(StoredPoint("landmarksOrdered::7").version, 2);
    // The next id is one above the highest, not the number of landmarks plus one, so the gaps
    // between 2, 7 and 10 are not filled.
    EXPECT_EQ(manager.GetNextPointId(), 11);
}

TEST_F(LandmarkManagerTest, KeysWithoutANumberStopTheLoad)
{
    struct Case
    {
        const char* key;
        const char* message;
        // Tells which exception is expected: true for std::invalid_argument, false for
        // std::out_of_range.
        bool invalid;
        size_t keptBefore; // records whose keys sort before the bad one
    };
    // Text order decides how many records are kept. The bare prefix sorts before
    // "landmarksOrdered::1", so nothing has been loaded when it is met; "x5" and the row of nines
    // sort after it, so one landmark is.
    const Case cases[] = {
        {"landmarksOrdered::", "invalid stoll argument", true, 0},
        {"landmarksOrdered::x5", "invalid stoll argument", true, 1},
        {"landmarksOrdered::99999999999999999999", "stoll argument out of range", false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        ScratchStore local;
        local.db.Put("default::landmarksOrdered::1", LM::EncodePointRecord(PlacedAt("one", {})));
        local.db.Put(std::string("default::") + c.key, LM::EncodePointRecord(PlacedAt("bad", {})));
        LM manager(nullptr, false);
        // Opening a project does not fail on it: the landmarks before the bad key are kept.
        manager.InjectDB(local.db);
        // InjectDB swallows the error and leaves the landmarks read so far in place.
        EXPECT_EQ(manager.GetPointLandmarks().size(), c.keptBefore);
        try
        {
            // Called directly, the same load passes the exception on to the caller.
            manager.LoadFromDB();
            // Reached when nothing was thrown; without it such a run would pass unnoticed.
            ADD_FAILURE() << "the load went through";
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_TRUE(c.invalid);
            EXPECT_STREQ(error.what(), c.message);
        }
        catch (const std::out_of_range& error)
        {
            EXPECT_FALSE(c.invalid);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Spaces and a sign before the digits, and text after them, are accepted.
    ScratchStore local;
    // The number is read as std::stoll does: it skips the space, takes the sign and the digits and
    // stops at "a", which gives -4. Negative ids are accepted.
    local.db.Put("default::landmarksOrdered:: -4abc", LM::EncodePointRecord(PlacedAt("minus", {})));
    LM manager(nullptr, false);
    manager.InjectDB(local.db);
    ASSERT_EQ(manager.GetPointLandmarks().size(), 1u);
    EXPECT_EQ(manager.GetPointLandmarks()[0]->id, -4);
}

TEST_F(LandmarkManagerTest, OldestKeysAreRenumberedOnce)
{
    store.db.PutVec3("voxelSize", {2, 2, 2});
    LM::PointLandmark b = PlacedAt("b", {4, 4, 4});
    b.version = 2;
    // "b" is put in first on purpose: the new numbers follow the order of the keys, so "a" becomes
    // 1 and "b" 2.
    PutPoint("landmarks::b", b);
    LM::PointLandmark a = PlacedAt("a", {2, 2, 2});
    a.version = 2;
    PutPoint("landmarks::a", a);

    {
        // Writes suppressed (a Core and "demoMode"): nothing is migrated and the old records stay.
        MeasuringCore core;
        // The flag has to be on before InjectDB, as the migration is part of the load.
        ConfigManager::SetBoolVariable("demoMode", true);
        LM suppressed(core.Get(), false);
        suppressed.InjectDB(store.db);
        // The old records are not shown either: without the migration the manager stays empty.
        EXPECT_TRUE(suppressed.GetPointLandmarks().empty());
        EXPECT_EQ(store.Keys("landmarks").size(), 2u);
        ConfigManager::SetBoolVariable("demoMode", false);
    }

    LM& manager = Manager();
    // Migrating moves the records: both new keys exist and the old ones are gone.
    EXPECT_EQ(store.Keys("landmarks"), (std::vector<std::string>{"landmarksOrdered::1", "landmarksOrdered::2"}));
    const auto points = manager.GetPointLandmarks();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0]->label, "a");
    EXPECT_EQ(points[1]->label, "b");
    EXPECT_EQ(points[1]->placements[0].position, glm::vec3(2, 2, 2));
    const LM::PointLandmark stored = StoredPoint("landmarksOrdered::2");
    // Migration raises the version from 2 to 3 and sets the id, unlike a plain save of a loaded
    // record, which keeps its version.
    EXPECT_EQ(stored.version, 3);
    EXPECT_EQ(stored.id, 2);
    // Loading halved the position to (2, 2, 2) and writing doubled it again, so the stored value
    // is the same as before the move.
    EXPECT_EQ(stored.placements[0].position, glm::vec3(4, 4, 4));

    // A second load finds nothing more to migrate.
    manager.LoadFromDB();
    EXPECT_EQ(manager.GetPointLandmarks().size(), 2u);
    EXPECT_EQ(store.Keys("landmarks").size(), 2u);
}

TEST_F(LandmarkManagerTest, CreatingSkipsLabelsTakenInEitherFamily)
{
    LM& manager = Manager();
    // A count of zero creates nothing and gives null, so callers cannot count on getting a
    // landmark.
    EXPECT_EQ(manager.CreateLandmarks(0), nullptr);
    EXPECT_EQ(manager.CreatePatches(0), nullptr);

    // The return value is the last landmark created, here the one with id 3.
    auto last = manager.CreateLandmarks(3);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, 3);
    const auto points = manager.GetPointLandmarks();
    ASSERT_EQ(points.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(points[size_t(i)]->label, "LM" + std::to_string(i + 1));
        // Without a given colour the palette is used, indexed by the id.
        EXPECT_EQ(points[size_t(i)]->color, GetiVec3Color(i + 1));
    }
    EXPECT_EQ(store.Keys("landmarksOrdered::").size(), 3u);

    // The next id's generated label is taken by a renamed landmark: the id is skipped.
    points[0]->label = "LM4";
    // Id 4 would give the label "LM4", which the renamed first landmark now has, so both number
    // and label move on to 5. The rename was done on the manager's own record, which is why it is
    // seen.
    EXPECT_EQ(manager.CreateLandmarks(1, {7, 7, 7})->id, 5);
    EXPECT_EQ(manager.GetLandmark("LM5").point->color, glm::ivec3(7, 7, 7));
    // A patch's label blocks a point label too, and the other way round.
    manager.CreatePatch("LM6");
    // The patch "LM6" blocks that label, so id 6 is skipped and 7 is used.
    EXPECT_EQ(manager.CreateLandmarks(1)->id, 7);
    manager.CreateLandmark("PLM2", {0, 0, 0}, true);
    auto patch = manager.CreatePatches(1);
    // Patch id 1 belongs to "LM6" and the point "PLM2" takes the label for id 2, which leaves 3.
    // The two kinds count separately but share their labels.
    EXPECT_EQ(patch->id, 3);
    EXPECT_EQ(patch->label, "PLM3");
    EXPECT_EQ(patch->color, GetiVec3Color(3));
    // CreateLandmark keeps black.
    EXPECT_EQ(manager.GetLandmark("PLM2").point->color, glm::ivec3(0));
}

TEST_F(LandmarkManagerTest, DeletingByLabelAndClearing)
{
    LM& manager = Manager();
    // The direct create calls accept a label that is already in use, so "same" ends up on points 1
    // and 2 and on patch 1.
    auto point = manager.CreateLandmark("same", {1, 1, 1}, false);
    manager.CreatePatch("same");
    manager.CreateLandmark("same", {2, 2, 2}, false);
    LM::LandmarkSelection before(point);

    // One call removes one landmark: the first point with the label, leaving the second point and
    // the patch.
    manager.DeleteLandmark("same");
    EXPECT_FALSE(store.Has("landmarksOrdered::1"));
    EXPECT_TRUE(store.Has("landmarksOrdered::2"));
    EXPECT_TRUE(store.Has("landmarksPatch::1"));
    // The selection still holds the deleted point, and the other point of the same label does not
    // make it valid.
    EXPECT_FALSE(manager.DoesLandmarkExist(before));
    // An unknown label is ignored.
    manager.DeleteLandmark("nobody");

    // From the store only: the point first, then the patch; memory is untouched.
    manager.DeleteLandmarkFromDB("same");
    EXPECT_FALSE(store.Has("landmarksOrdered::2"));
    EXPECT_TRUE(store.Has("landmarksPatch::1"));
    // The second point is gone from the store but still in the manager's list, so the two differ
    // from here on.
    EXPECT_EQ(manager.GetPointLandmarks().size(), 1u);
    manager.DeletePatchFromDB(manager.GetPatchLandmarks()[0]);
    // Null is accepted and does nothing.
    manager.DeletePatchFromDB(nullptr);
    EXPECT_FALSE(store.Has("landmarksPatch::1"));
    EXPECT_EQ(manager.GetPatchLandmarks().size(), 1u);

    // Clearing placements saves only what had something placed.
    auto placed = manager.CreateLandmark("placed", {}, true);
    manager.PlaceLandmark(placed, 1, {}, {}, false);
    manager.ClearPlacedLandmarks();
    EXPECT_TRUE(placed->placements.empty());
    // The landmark itself stays, in memory and in the store, with an empty list of placements.
    EXPECT_TRUE(StoredPoint("landmarksOrdered::" + std::to_string(placed->id)).placements.empty());
    EXPECT_FALSE(store.Has("landmarksPatch::1")); // the patch was never placed: not saved again

    LM::LandmarkSelection old = manager.GetLandmark("placed");
    const int64_t oldId = old.point->id;
    manager.DeleteAllLandmarks();
    EXPECT_TRUE(store.Keys("landmarks").empty());
    EXPECT_TRUE(manager.GetPointLandmarks().empty());
    EXPECT_TRUE(manager.GetPatchLandmarks().empty());
    manager.CreateLandmark("placed", {}, true);
    // The new landmark has the old label but is another object; the selection made before the
    // clearing stays invalid.
    EXPECT_FALSE(manager.DoesLandmarkExist(old));
    EXPECT_TRUE(manager.DoesLandmarkExist(manager.GetLandmark("placed")));
    (void)oldId;
}

TEST_F(LandmarkManagerTest, WriteSuppressionNeedsACore)
{
    MeasuringCore core;
    LM manager(core.Get(), false);
    manager.InjectDB(store.db);
    manager.CreateLandmark("kept", {}, false);
    manager.CreatePatch("patch");
    TestSupport::DemoNotices notices;
    // The flag goes on after "kept" and "patch" were created, so these two are in the store and
    // what follows is not.
    ConfigManager::SetBoolVariable("demoMode", true);

    manager.CreateLandmark("memory only", {}, false);
    EXPECT_FALSE(store.Has("landmarksOrdered::2"));
    // The user is told why the landmark is not kept, once however many are made.
    manager.CreateLandmark("memory only too", {}, false);
    EXPECT_EQ(notices.Told(), std::vector<std::string>{"Demo mode keeps the landmarks from being stored."});
    // Under suppression the delete takes effect in memory alone: the lookup finds nothing, type 2,
    // but the record stays and would come back with the next load.
    manager.DeleteLandmark("kept");
    EXPECT_TRUE(manager.GetLandmark("kept").type == 2);
    EXPECT_TRUE(store.Has("landmarksOrdered::1"));

    // A manager without Core writes whatever the flag says.
    LM sceneLess(nullptr, false);
    sceneLess.InjectDB(store.db);
    // This manager loaded a store that held just point 1, so it hands out id 2, the same number
    // that "memory only" has in the other manager without being stored.
    sceneLess.CreateLandmark("written", {}, false);
    EXPECT_TRUE(store.Has("landmarksOrdered::2"));

    // Clearing everything always writes.
    manager.DeleteAllLandmarks();
    EXPECT_TRUE(store.Keys("landmarks").empty());
}

TEST_F(LandmarkManagerTest, NearestPlacement)
{
    LM& manager = Manager();
    auto a = manager.CreateLandmark("a", {}, true);
    // "a" has a far placement at index 0 and a near one at index 1, so the test also shows which
    // placement was picked. "b" mirrors the near one at the same distance of 0.6.
    manager.PlaceLandmark(a, 0.5f, {10, 0, 0}, {}, false);
    manager.PlaceLandmark(a, 0.5f, {0.6f, 0, 0}, {}, false);
    auto b = manager.CreateLandmark("b", {}, true);
    manager.PlaceLandmark(b, 0.5f, {-0.6f, 0, 0}, {}, false);

    struct Case
    {
        const char* name;
        float tolerance;
        float multiplier;
        bool shown;
        const char* expected; // "" for nothing
        int index;
    };
    // The radius 0.5 alone does not reach 0.6. A tolerance of 0.2 gives 0.7 and a multiplier of
    // 1.5 gives 0.75, and both do.
    const Case cases[] = {
        {"out of reach", 0.0f, 1.0f, true, "", -1},
        {"tolerance reaches; equal distances: the lower id wins", 0.2f, 1.0f, true, "a", 1},
        {"size multiplier reaches", 0.0f, 1.5f, true, "a", 1},
        {"hidden landmarks are never found", 0.2f, 1.0f, false, "", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A hit sets the active placement as a side effect. Resetting it keeps the result of one
        // case from passing for that of the next.
        a->activePlacementIndex = -1;
        manager.SetLandmarkSizeMultiplier(c.multiplier);
        manager.SetShowLandmarks(c.shown);
        const LM::LandmarkSelection found = manager.GetNearestLandmark({0, 0, 0}, c.tolerance);
        EXPECT_EQ(found.GetLabel(), c.expected);
        // Type 0 is a point landmark and 2 stands for nothing found.
        EXPECT_EQ(found.type, *c.expected ? 0 : 2);
        EXPECT_EQ(a->activePlacementIndex, c.index);
    }
    manager.SetShowLandmarks(true);
    manager.SetLandmarkSizeMultiplier(1.0f);
    a->isVisible = false;
    // With "a" hidden on its own, the equally distant "b" is found.
    EXPECT_EQ(manager.GetNearestLandmark({0, 0, 0}, 0.2f).GetLabel(), "b");
    // Patches without a mesh have nothing to pick.
    manager.CreatePatch("p");
    auto patch = manager.GetPatchLandmarks()[0];
    // The grid point lies exactly at the searched position and would win if patches without a mesh
    // were considered.
    patch->grid.push_back({{0, 0, 0}, {0, 0, 0}, true, true});
    EXPECT_EQ(manager.GetNearestLandmark({0, 0, 0}, 0.2f).GetLabel(), "b");
    EXPECT_FLOAT_EQ(manager.GetPatchPointRadiusObject(), 0.002f);
}

TEST_F(LandmarkManagerTest, CycleThroughPointsThenPatches)
{
    LM& manager = Manager();
    PutPoint("landmarksOrdered::1", PlacedAt("p1", {}));
    PutPoint("landmarksOrdered::2", PlacedAt("p2", {}));
    LM::PatchLandmark patch;
    patch.label = "patch5";
    store.db.Put("default::landmarksPatch::5", LM::EncodePatchRecord(patch));
    // Manager() was created on an empty store, so the records put in since then need an explicit
    // load. The patch takes its id 5 from the key.
    manager.LoadFromDB();

    const LM::LandmarkSelection none;
    const LM::LandmarkSelection p1 = manager.GetLandmark("p1"), p2 = manager.GetLandmark("p2"),
                                p5 = manager.GetLandmark("patch5");
    struct Case
    {
        LM::LandmarkSelection from;
        const char* next;
        const char* previous;
    };
    // The order is points by id, then patches, closed to a ring: p1, p2, patch5, p1. With nothing
    // selected both directions start at the first point.
    const Case cases[] = {{p1, "p2", "patch5"}, {p2, "patch5", "p1"}, {p5, "p1", "p2"}, {none, "p1", "p1"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from.GetLabel());
        EXPECT_EQ(manager.GetNextLandmark(c.from).GetLabel(), c.next);
        EXPECT_EQ(manager.GetPreviousLandmark(c.from).GetLabel(), c.previous);
    }
    // A record the manager no longer holds (same id and label, other object) gives nothing.
    auto stranger = std::make_shared<LM::PointLandmark>(*p1.point);
    EXPECT_EQ(manager.GetNextLandmark(LM::LandmarkSelection(stranger)).type, 2);
    EXPECT_EQ(manager.GetPreviousLandmark(LM::LandmarkSelection(stranger)).type, 2);

    // This manager has no store at all; creating and cycling work in memory.
    LM alone(nullptr, false);
    EXPECT_EQ(alone.GetNextLandmark(none).type, 2);
    auto only = alone.CreateLandmark("only", {}, false);
    // A single landmark is its own neighbour in both directions.
    EXPECT_EQ(alone.GetNextLandmark(LM::LandmarkSelection(only)).point, only);
    EXPECT_EQ(alone.GetPreviousLandmark(LM::LandmarkSelection(only)).point, only);
}

TEST_F(LandmarkManagerTest, RenameRules)
{
    LM& manager = Manager();
    auto a = manager.CreateLandmark("A", {}, false);
    manager.CreatePatch("B");
    // A size other than zero stands for a label already drawn. A successful rename has to reset
    // it, as the end of the test checks.
    a->labelTexture.size = {10, 10};
    // Removing the stored record makes its return the sign that a rename was saved.
    store.db.Delete("landmarksOrdered::1");
    manager.SetAreMenusDirty({false, false});

    struct Case
    {
        const char* name;
        LM::LandmarkSelection selection;
        const char* to;
        bool result;
        bool saved;
    };
    // The order matters: the saving case comes last, because neither the record nor the dirty
    // flags are reset between cases.
    const Case cases[] = {
        {"same label: true, nothing saved", LM::LandmarkSelection(a), "A", true, false},
        {"taken by a patch", LM::LandmarkSelection(a), "B", false, false},
        {"nothing selected", LM::LandmarkSelection(), "C", false, false},
        {"free label", LM::LandmarkSelection(a), "C", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager.RenameLandmark(c.selection, c.to), c.result);
        EXPECT_EQ(store.Has("landmarksOrdered::1"), c.saved);
        EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(c.saved, c.saved));
    }
    EXPECT_EQ(a->label, "C");
    EXPECT_EQ(StoredPoint("landmarksOrdered::1").label, "C");
    EXPECT_EQ(a->labelTexture.size, glm::ivec2(0));
    // A patch may not take a point's label either.
    EXPECT_FALSE(manager.RenameLandmark(manager.GetLandmark("B"), "C"));
    // A free label works for a patch as well.
    EXPECT_TRUE(manager.RenameLandmark(manager.GetLandmark("B"), "D"));
    EXPECT_TRUE(store.Has("landmarksPatch::1"));
}

TEST_F(LandmarkManagerTest, PlaceMoveAndErase)
{
    LM& manager = Manager();
    auto a = manager.CreateLandmark("A", {}, true);
    // A null landmark is ignored.
    manager.PlaceLandmark(nullptr, 1, {}, {}, false);
    manager.PlaceLandmark(a, 1, {1, 0, 0}, {}, false);
    manager.PlaceLandmark(a, 1, {2, 0, 0}, {}, false);
    manager.SetAreMenusDirty({false, false});
    manager.PlaceLandmark(a, 1, {3, 0, 0}, {}, false);
    // Each new placement becomes the active one, so after the third the index is 2. Moving the
    // label and erasing both act on the active placement.
    EXPECT_EQ(a->activePlacementIndex, 2);
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(manager.GetLastPlacedLandmark(), a);

    // The last argument tells whether to save. During a drag it is false and the store keeps the
    // old label position; the final move writes it.
    manager.MoveLandmarkLabel(a, {7, 7, 7}, false);
    EXPECT_EQ(a->placements[2].labelPosition, glm::vec3(7, 7, 7));
    EXPECT_EQ(StoredPoint("landmarksOrdered::1").placements[2].labelPosition, glm::vec3(0));
    manager.MoveLandmarkLabel(a, {8, 8, 8}, true);
    EXPECT_EQ(StoredPoint("landmarksOrdered::1").placements[2].labelPosition, glm::vec3(8, 8, 8));
    // A saved move ends the placing: there is no last placed landmark any more.
    EXPECT_EQ(manager.GetLastPlacedLandmark(), nullptr);

    // Erasing the last placement leaves the index one past the end; erasing again does nothing.
    manager.EraseLandmark(LM::LandmarkSelection(a));
    EXPECT_EQ(a->placements.size(), 2u);
    // With two placements left, index 2 points at none of them, and the second call finds nothing
    // to erase.
    EXPECT_EQ(a->activePlacementIndex, 2);
    manager.EraseLandmark(LM::LandmarkSelection(a));
    EXPECT_EQ(a->placements.size(), 2u);
    // Erasing a middle placement keeps the order of the rest.
    a->activePlacementIndex = 0;
    manager.EraseLandmark(LM::LandmarkSelection(a));
    ASSERT_EQ(a->placements.size(), 1u);
    EXPECT_EQ(a->placements[0].position, glm::vec3(2, 0, 0));
    EXPECT_EQ(StoredPoint("landmarksOrdered::1").placements.size(), 1u);

    // A patch is unplaced only with an active anchor.
    manager.CreatePatch("P");
    auto patch = manager.GetPatchLandmarks()[0];
    patch->grid.resize(25);
    patch->targetMeshName = "skull";
    manager.EraseLandmark(LM::LandmarkSelection(patch));
    // No anchor is active yet, so the grid stays whole.
    EXPECT_EQ(patch->grid.size(), 25u);
    patch->activeAnchor = 0;
    manager.EraseLandmark(LM::LandmarkSelection(patch));
    EXPECT_TRUE(patch->grid.empty());
    EXPECT_TRUE(patch->targetMeshName.empty());
    // Unplacing clears the grid and the mesh name but leaves the anchor index, which then points
    // into an empty grid.
    EXPECT_EQ(patch->activeAnchor, 0);
    manager.EraseLandmark(LM::LandmarkSelection());
}

TEST_F(LandmarkManagerTest, LabelObjectsFollowDragsAndSaveOnRelease)
{
    MeasuringCore core;
    // The project is shifted by 10 along x, so world and landmark coordinates differ and mixing
    // them up shows in the numbers.
    core.project->placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)), 1.0f);
    LM manager(core.Get(), false);
    manager.InjectDB(store.db);
    auto a = manager.CreateLandmark("A", {}, true);
    // Here the last argument asks for a label object; with false, as for "B" below, the placement
    // gets none.
    manager.PlaceLandmark(a, 1, {0, 0, 0}, {1, 0, 0}, true);
    manager.PlaceLandmark(a, 1, {0, 0, 0}, {2, 0, 0}, true);
    auto first = std::dynamic_pointer_cast<InteractivePointDualTransformation>(a->placements[0].labelObject);
    auto second = std::dynamic_pointer_cast<InteractivePointDualTransformation>(a->placements[1].labelObject);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(core.Scene()->Contains(second, "landmarkLabels"));
    // The first position is in the world, 2 + 10 = 12; the second is the same point in the
    // landmark's own coordinates.
    EXPECT_EQ(second->m_position, glm::vec3(12, 0, 0));
    EXPECT_EQ(second->m_secondPosition, glm::vec3(2, 0, 0));
    EXPECT_FLOAT_EQ(second->GetRadius(), 0.01f);

    // Erasing the first placement moves the second down the list: its object still reaches it.
    a->activePlacementIndex = 0;
    manager.EraseLandmark(LM::LandmarkSelection(a));
    EXPECT_FALSE(core.Scene()->Contains(first, "landmarkLabels"));
    // A drag arrives in world coordinates: (15, 1, 0) less the shift of 10 is (5, 1, 0). The
    // placement is at index 0 by now, so an object bound to its old index 1 would miss it.
    second->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(15, 1, 0)));
    ASSERT_EQ(a->placements.size(), 1u);
    EXPECT_EQ(a->placements[0].labelPosition, glm::vec3(5, 1, 0));
    EXPECT_EQ(second->m_secondPosition, glm::vec3(5, 1, 0));
    EXPECT_EQ(StoredPoint("landmarksOrdered::1").placements[0].labelPosition, glm::vec3(2, 0, 0));
    // Dragging changes memory alone; the release writes the record once.
    second->m_releaseCallback();
    EXPECT_EQ(StoredPoint("landmarksOrdered::1").placements[0].labelPosition, glm::vec3(5, 1, 0));

    // The erased placement's object does nothing any more.
    first->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(99, 0, 0)));
    first->m_releaseCallback();
    EXPECT_EQ(a->placements[0].labelPosition, glm::vec3(5, 1, 0));

    // A deleted landmark is not written back by its label, and the label does not keep it alive.
    std::weak_ptr<LM::PointLandmark> weak = a;
    manager.DeleteLandmark("A");
    EXPECT_FALSE(store.Has("landmarksOrdered::1"));
    // Releasing the label of a deleted landmark must not bring its record back into the store.
    second->m_releaseCallback();
    EXPECT_FALSE(store.Has("landmarksOrdered::1"));
    // Drops the test's own reference; the transform that follows must cope with a landmark it can
    // no longer count on.
    a.reset();
    second->SetTransform(glm::mat4(1.0f));

    // Labels are shown or hidden as a group, and loading builds them for every placement.
    manager.SetShowLandmarkLabels(false);
    EXPECT_FALSE(manager.GetShowLandmarkLabels());
    auto b = manager.CreateLandmark("B", {}, true);
    manager.PlaceLandmark(b, 1, {}, {3, 0, 0}, false);
    EXPECT_EQ(b->placements[0].labelObject, nullptr);
    EXPECT_TRUE(weak.expired()); // nothing holds it once the last placed landmark is another
    // The load replaces the records, so "B" has to be looked up again. Its placement now has a
    // label object, which is created disabled because labels are hidden.
    manager.LoadFromDB();
    auto loaded = manager.GetLandmark("B").point;
    ASSERT_TRUE(loaded && loaded->placements[0].labelObject);
    EXPECT_FALSE(loaded->placements[0].labelObject->m_enabled);
    // The stored label position 3 plus the project's shift of 10.
    EXPECT_EQ(loaded->placements[0].labelObject->m_position, glm::vec3(13, 0, 0));
}
