// The label manager on a real store: key strings, the stored record's bytes, loading with the two older forms
// and the purge of unnamed labels, the name index, the write condition, placing, moving, saving, deleting,
// picking, the name files, the room's state and the drawing (through a recording renderer).

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{

using Label = LabelManager::PlacedLeaderLabelInfo;
using MeasuringTest::MeasuringCore;
using MeasuringTest::ScratchStore;

// The little-endian bytes of the values, strings with their int32 byte count.
struct LabelBytes
{
    // The chained calls append here in call order, so the call sequence is the record layout.
    std::string bytes;
    // Appends the host's own four bytes, so the result is little-endian on a little-endian
    // machine; F does the same for floats.
    LabelBytes& I(int32_t v)
    {
        bytes.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    LabelBytes& F(float v)
    {
        bytes.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    LabelBytes& V(const glm::vec3& v) { return F(v.x).F(v.y).F(v.z); }
    // The count is in bytes, not characters, and no terminator follows: "B" becomes 01 00 00 00
    // 42.
    LabelBytes& S(const std::string& s)
    {
        I(int32_t(s.size()));
        bytes += s;
        return *this;
    }
};

// The field order here is the current record form: version, first anchor, text with its count,
// scale, second anchor. The numbers go in as given, so a caller comparing with the store must pass
// positions already divided by the voxel size.
std::string LabelRecordBytes(const Label& l)
{
    return LabelBytes().I(l.version).V(l.position).S(l.text).F(l.scale).V(l.secondPosition).bytes;
}

// Gives each test a scratch store, a core and a manager that is built on demand. Tests fill the
// store first and then call Manager(), which loads what it finds there.
class LabelManagerTest : public ::testing::Test
{
protected:
    // The settings belong to the whole process, so both are put to known values before a test
    // starts. The learning module state is installed because the exercise tests fetch it from the
    // core and switch it on.
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("showLabels", true);
        CoreTestAccess::InstallLearningModuleState(*core.Get());
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        // The clock is static and would outlive the test: without this, a later test would still
        // get the fixed time set by the import tests.
        LabelManager::SetClock(nullptr);
    }

    // Names load in the byte order of their keys, so the key decides the place in the list, not
    // the order of the calls.
    void PutName(const std::string& key, const std::string& name) { store.db.PutString("default::labels::" + key, name); }
    // Writes a record in the current form straight into the store, past the manager. The position
    // counts as stored units, and the same numbers go into the key and the record; loading then
    // multiplies them by the voxel size.
    void PutCurrent(const Label& stored)
    {
        store.db.Put("default::labelInstancesScaledLeadEnabled::" +
                         LabelManager::LabelKey(stored.text, stored.position, stored.scale),
                     LabelRecordBytes(stored));
    }
    // Takes the name without the "default::" prefix, the same form that store.Keys returns, so a
    // key from there can be passed on as it is.
    std::string Stored(const std::string& name)
    {
        std::string bytes;
        store.db.Get("default::" + name, bytes);
        return bytes;
    }
    // Builds the manager on the first call, and InjectDB loads the names and labels at that
    // moment. Records put into the store later show up after LoadLabelsFromDB, so tests prepare
    // the store before they call this.
    LabelManager& Manager()
    {
        if (!m_manager)
        {
            m_manager = std::make_unique<LabelManager>(core.Get());
            m_manager->InjectDB(store.db);
        }
        return *m_manager;
    }
    void Names(const std::vector<std::string>& names)
    {
        // The index is the key, so the list comes back in the order given for up to ten names; an
        // eleventh would get key "10", which sorts before "2".
        for (size_t i = 0; i < names.size(); ++i)
            PutName(std::to_string(i), names[i]);
    }
    // The labels reported to the room since the last look (the client records them as LeaderLabels, 530).
    int LabelReports(TestSupport::ClientRecording& recording)
    {
        int n = 0;
        // Taking the ids also uses them up, so a second call counts just what was sent in between.
        for (uint32_t id : recording.TakeIds())
            n += id == 530;
        return n;
    }

    // The order of these three members matters: they are destroyed from the last to the first, so
    // the manager goes before the core and the store it works on.
    ScratchStore store;
    MeasuringCore core;
    std::unique_ptr<LabelManager> m_manager;
};

} // namespace

// These strings are the keys of stored labels, so a change in the format would leave existing
// records under keys that saving and deleting no longer find.
TEST(LabelKeys, KeyStringsAreExact)
{
    struct Case
    {
        std::string text;
        // The position as the key holds it, that is, after the division by the voxel size.
        glm::vec3 stored;
        float scale;
        std::string key;
    };
    // Numbers carry six decimals and never an exponent: 1e7 is written out as 10000000.000000 and
    // 0.0005 as 0.000500. Nothing separates the text from x, so a negative x puts its minus sign
    // right behind the name, and an empty text starts the key with the number.
    const std::vector<Case> cases = {
        {"Nucleus", {12.5f, 3.0f, 7.25f}, 0.0005f, "Nucleus12.500000_3.000000_7.250000_scale:0.000500"},
        {"B", {2, 4, 6}, 0.5f, "B2.000000_4.000000_6.000000_scale:0.500000"},
        {"neg", {-1.5f, 0.0f, 1e7f}, 1.0f, "neg-1.500000_0.000000_10000000.000000_scale:1.000000"},
        {"", {0.1f, 0, 0}, 0.0f, "0.100000_0.000000_0.000000_scale:0.000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelManager::LabelKey(c.text, c.stored, c.scale), c.key) << c.text;
    // The short key, used for the oldest form, has no scale part.
    EXPECT_EQ(LabelManager::ShortLabelKey("Nucleus", {1, 2, 3}), "Nucleus1.000000_2.000000_3.000000");
}

// Follows one label from project space into the store and back. The list keeps the position as
// placed, while the key and the record hold it divided by the voxel size.
TEST_F(LabelManagerTest, PlacingWritesTheRecordBytesUnderItsKeyDividedByTheVoxelSize)
{
    // With 0.5 per axis the division doubles the numbers: (1, 2, 3) is stored as (2, 4, 6).
    store.db.PutVec3("voxelSize", {0.5f, 0.5f, 0.5f});
    Names({"A", "B"});
    LabelManager& manager = Manager();
    // The placed label takes its text from the current name, so index 1 gives "B".
    manager.SetCurrentLabelIndex(1);
    manager.PlaceLabel({1, 2, 3}, 0.5f);

    const std::vector<Label> placed = manager.GetPlacedLabels();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].version, 3);
    EXPECT_EQ(placed[0].text, "B");
    EXPECT_EQ(placed[0].position, glm::vec3(1, 2, 3));
    // A fresh label has both anchors at the same point, which means it has no leader line yet.
    EXPECT_EQ(placed[0].secondPosition, glm::vec3(1, 2, 3));
    const std::string key = "labelInstancesScaledLeadEnabled::B2.000000_4.000000_6.000000_scale:0.500000";
    EXPECT_EQ(store.Keys("labelInstancesScaledLeadEnabled::"), std::vector<std::string>{key});
    // Written as literal bytes, so the check does not lean on LabelBytes. Each piece gives its
    // length because it contains zero bytes, at which a plain C string would end. The floats are 2
    // = 40000000, 4 = 40800000, 6 = 40c00000 and 0.5 = 3f000000 in hex, lowest byte first.
    const std::string golden = std::string("\x03\0\0\0", 4) + std::string("\0\0\0\x40", 4) +
                               std::string("\0\0\x80\x40", 4) + std::string("\0\0\xc0\x40", 4) +
                               std::string("\x01\0\0\0B", 5) + std::string("\0\0\0\x3f", 4) +
                               std::string("\0\0\0\x40", 4) + std::string("\0\0\x80\x40", 4) +
                               std::string("\0\0\xc0\x40", 4);
    EXPECT_EQ(Stored(key), golden);
    // The fixed part is 4 for the version, 12 for each anchor, 4 for the text count and 4 for the
    // scale, together 36; the text "B" adds one.
    EXPECT_EQ(golden.size(), 36u + 1u);

    // Loaded back in project space.
    LabelManager reloaded(core.Get());
    // A second manager on the same store has nothing in memory, so its label must come from the
    // record: 2 * 0.5 = 1, and likewise for y and z.
    reloaded.InjectDB(store.db);
    ASSERT_EQ(reloaded.GetPlacedLabels().size(), 1u);
    EXPECT_EQ(reloaded.GetPlacedLabels()[0].position, glm::vec3(1, 2, 3));
}

// Puts records of the three forms side by side and loads them once. Afterwards the two older
// prefixes are empty, labels whose text is not among the names are gone, and what remains lies
// under the current prefix.
TEST_F(LabelManagerTest, LoadingConvertsOlderFormsScalesAndPurgesUnnamedLabels)
{
    // The z size differs from x and y, so a mix-up of the axes would show in the loaded positions.
    store.db.PutVec3("voxelSize", {0.5f, 0.5f, 2.0f});
    Names({"Nucleus", "Membrane", "Nucleus"});
    // Oldest form: x, y, z, text.
    store.db.Put("default::labelInstances::Nucleus1.000000_2.000000_3.000000",
                 LabelBytes().V({1, 2, 3}).S("Nucleus").bytes);
    // No name "Gone" exists, so this record disappears from its old prefix without a converted one
    // taking its place.
    store.db.Put("default::labelInstances::Gone1.000000_1.000000_1.000000", LabelBytes().V({1, 1, 1}).S("Gone").bytes);
    // Older form: x, y, z, text, scale.
    store.db.Put("default::labelInstancesScaled::" + LabelManager::LabelKey("Membrane", {4, 4, 4}, 0.25f),
                 LabelBytes().V({4, 4, 4}).S("Membrane").F(0.25f).bytes);
    // The purge covers the current form too: this record is well formed, but "Unnamed" is not in
    // the list of names.
    PutCurrent({3, {1, 2, 3}, "Unnamed", 1.0f, {1, 2, 3}});
    // Its second anchor differs from the first, which shows below that both are scaled on loading.
    PutCurrent({3, {2, 2, 2}, "Membrane", 1.0f, {2, 2, 5}});

    LabelManager& manager = Manager();
    // The name that was stored twice stays in the list twice; loading does not merge equal names.
    EXPECT_EQ(manager.GetAvailableLabels(), (std::vector<std::string>{"Nucleus", "Membrane", "Nucleus"}));
    // A load from the store marks both menus for rebuilding.
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(store.Keys("labelInstances::").empty());
    EXPECT_TRUE(store.Keys("labelInstancesScaled::").empty());
    EXPECT_EQ(store.Keys("labelInstancesScaledLeadEnabled::"),
              (std::vector<std::string>{
                  "labelInstancesScaledLeadEnabled::Membrane2.000000_2.000000_2.000000_scale:1.000000",
                  "labelInstancesScaledLeadEnabled::Membrane4.000000_4.000000_4.000000_scale:0.250000",
                  "labelInstancesScaledLeadEnabled::Nucleus1.000000_2.000000_3.000000_scale:0.000500"}));
    // The oldest form has neither scale nor second anchor: conversion fills in 0.0005 and copies
    // the first anchor. The position stays (1, 2, 3), because the record is converted in stored
    // units and the voxel size is applied just to the list in memory.
    EXPECT_EQ(Stored("labelInstancesScaledLeadEnabled::Nucleus1.000000_2.000000_3.000000_scale:0.000500"),
              LabelRecordBytes({3, {1, 2, 3}, "Nucleus", 0.0005f, {1, 2, 3}}));

    const std::vector<Label> placed = manager.GetPlacedLabels();
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].text, "Membrane");
    // Multiplied axis by axis: (2, 2, 2) becomes (2 * 0.5, 2 * 0.5, 2 * 2) = (1, 1, 4), and the
    // second anchor's z of 5 becomes 10. The list follows the key order, so Membrane2 comes before
    // Membrane4 and Nucleus.
    EXPECT_EQ(placed[0].position, glm::vec3(1, 1, 4));
    EXPECT_EQ(placed[0].secondPosition, glm::vec3(1, 1, 10));
    EXPECT_EQ(placed[2].position, glm::vec3(0.5f, 1, 6));
    EXPECT_FLOAT_EQ(placed[2].scale, 0.0005f);

    // LoadLabels replaces the lists without the store and leaves the flags.
    manager.SetAreMenusDirty({false, false});
    manager.LoadLabels({"X"}, {{3, {0, 0, 0}, "Y", 1.0f, {0, 0, 1}}});
    EXPECT_EQ(manager.GetAvailableLabels(), std::vector<std::string>{"X"});
    EXPECT_EQ(manager.GetPlacedLabels().size(), 1u);
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(false, false));
    // The three records are still there although the list in memory now holds a single other
    // label.
    EXPECT_EQ(store.Keys("labelInstancesScaledLeadEnabled::").size(), 3u);
}

// Without a core the list of names stays empty even though the store has one. The label must
// survive all the same: an empty list in the manager is no reason to purge records.
TEST_F(LabelManagerTest, AManagerWithoutCoreLoadsNoNamesAndKeepsNamedLabels)
{
    Names({"Nucleus"});
    PutCurrent({3, {1, 2, 3}, "Nucleus", 1.0f, {1, 2, 3}});
    LabelManager bare(nullptr);
    bare.InjectDB(store.db);
    EXPECT_TRUE(bare.GetAvailableLabels().empty());
    EXPECT_EQ(bare.GetCurrentLabelText(), "");
    EXPECT_EQ(store.Keys("labelInstancesScaledLeadEnabled::").size(), 1u);
}

// One damaged record must not cost the user the other labels.
TEST_F(LabelManagerTest, AnUnreadableRecordIsSkippedAndTheRestLoads)
{
    Names({"A"});
    PutCurrent({3, {1, 1, 1}, "A", 1.0f, {1, 1, 1}});
    // Two bytes are too few even for the four-byte version at the start of a record.
    store.db.Put("default::labelInstancesScaledLeadEnabled::Broken", std::string("\x03\0", 2));
    LabelManager& manager = Manager();
    EXPECT_EQ(manager.GetPlacedLabels().size(), 1u);
    // The record is passed over, not deleted: loading leaves bytes it cannot read where they are.
    EXPECT_TRUE(store.Has("labelInstancesScaledLeadEnabled::Broken"));
}

// Setting an index clamps it to the list, while stepping wraps around at the ends. With no names
// the index is -1, and code that uses it as a subscript has to allow for that.
TEST_F(LabelManagerTest, CurrentIndexRules)
{
    Names({"A", "B", "C"});
    LabelManager& manager = Manager();
    struct Case
    {
        int32_t set;
        int32_t expected;
    };
    // With three names the valid range is 0 to 2, so 7 becomes 2 and -4 becomes 0.
    for (const Case& c : std::vector<Case>{{7, 2}, {-4, 0}, {1, 1}})
    {
        // Reset in each pass, so the flags checked below come from this one call.
        manager.SetAreMenusDirty({false, false});
        manager.SetCurrentLabelIndex(c.set);
        EXPECT_EQ(manager.GetCurrentLabelIndex(), c.expected) << c.set;
        EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));
    }
    manager.SetCurrentLabelIndex(0);
    // From 0 back to 2, the last of the three; the next step forward returns to 0.
    manager.SwitchToPreviousLabel();
    EXPECT_EQ(manager.GetCurrentLabelIndex(), 2);
    EXPECT_EQ(manager.GetCurrentLabelText(), "C");
    manager.SwitchToNextLabel();
    EXPECT_EQ(manager.GetCurrentLabelIndex(), 0);

    manager.LoadLabels({});
    // With an empty list there is nothing to clamp to, and the result is -1 instead of 0.
    manager.SetCurrentLabelIndex(5);
    EXPECT_EQ(manager.GetCurrentLabelIndex(), -1);
    EXPECT_EQ(manager.GetCurrentLabelText(), "");
    // Asking for the current picture without names is allowed and gives an empty picture
    // reference.
    EXPECT_FALSE(manager.GetCurrentLabel().IsRendered());
    manager.SetAreMenusDirty({false, false});
    // Stepping through an empty list does nothing, so it does not ask for a menu rebuild either.
    manager.SwitchToNextLabel();
    manager.SwitchToPreviousLabel();
    EXPECT_EQ(manager.GetCurrentLabelIndex(), -1);
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(false, false));
}

// Three things hold back writes, each enough by itself: demo mode, a running learning module and a
// client in a room. Each is undone before the next is tried, so every refusal has a single cause.
// Only the running module also means exercise mode.
TEST_F(LabelManagerTest, WriteConditionAndExerciseMode)
{
    Names({"A"});
    LabelManager& manager = Manager();
    EXPECT_TRUE(manager.CanWrite());
    EXPECT_FALSE(manager.IsExerciseMode());

    ConfigManager::SetBoolVariable("demoMode", true);
    EXPECT_FALSE(manager.CanWrite());
    ConfigManager::SetBoolVariable("demoMode", false);

    core.Get()->GetLearningModuleState()->SetIsRunningForTest(true);
    EXPECT_FALSE(manager.CanWrite());
    EXPECT_TRUE(manager.IsExerciseMode());
    core.Get()->GetLearningModuleState()->SetIsRunningForTest(false);

    {
        // The core counts as connected for as long as this object lives; the inner block ends that
        // before the fixture is torn down.
        TestSupport::ClientRecording recording(*core.Client());
        EXPECT_FALSE(manager.CanWrite());
        EXPECT_FALSE(manager.IsExerciseMode());
    }
}

// Holding back writes applies to the store, not to the list or the room. Here the recording client
// is what blocks them: the label appears in memory and is reported to the others, but no record is
// written.
TEST_F(LabelManagerTest, SuppressedPlacingStillReportsAndDemoModeSavesNothing)
{
    Names({"A", "B"});
    LabelManager& manager = Manager();
    TestSupport::ClientRecording recording(*core.Client());
    // Drops whatever was sent before, so the count below belongs to PlaceLabel alone.
    recording.Clear();
    manager.PlaceLabel({1, 1, 1}, 1.0f);
    EXPECT_EQ(manager.GetPlacedLabels().size(), 1u);
    EXPECT_TRUE(store.Keys("labelInstancesScaledLeadEnabled::").empty());
    EXPECT_EQ(LabelReports(recording), 1);

    // Saving a moved label does nothing at all while writes are held back, not even the report.
    Label* label = manager.GetNearestLabel({1, 1, 1}, &core.project->placement);
    ASSERT_NE(label, nullptr);
    // The flag selects the anchor: false moves the first, true the second. The move sends its own
    // report, so the others already know the new place before anything is saved.
    manager.MoveLabel(label, false, {2, 2, 2});
    EXPECT_EQ(LabelReports(recording), 1);
    manager.SaveMovedLabel(label, {1, 1, 1});
    EXPECT_EQ(LabelReports(recording), 0);
    EXPECT_TRUE(store.Keys("labelInstancesScaledLeadEnabled::").empty());
}

// In an exercise each name can be placed once: placing takes it out of the list and deleting puts
// it back at the end. Nothing reaches the store in the meantime.
TEST_F(LabelManagerTest, ExercisesConsumeNamesWhenPlacedAndGiveThemBackWhenDeleted)
{
    Names({"A", "B"});
    LabelManager& manager = Manager();
    core.Get()->GetLearningModuleState()->SetIsRunningForTest(true);
    manager.SetCurrentLabelIndex(1);
    manager.SetAreMenusDirty({false, false});
    manager.PlaceLabel({1, 2, 3}, 0.5f);
    EXPECT_EQ(manager.GetPlacedLabels().size(), 1u);
    EXPECT_TRUE(store.Keys("labelInstancesScaledLeadEnabled::").empty());
    // "B" was at index 1 and is used up; one name remains, so the index drops from 1 to 0 and the
    // menus have to be rebuilt.
    EXPECT_EQ(manager.GetAvailableLabels(), std::vector<std::string>{"A"});
    EXPECT_EQ(manager.GetCurrentLabelIndex(), 0);
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));

    // Moving in an exercise sets the second anchor to the given point.
    manager.MoveLabelExercise(manager.GetNearestLabel({1, 2, 3}, &core.project->placement), {5, 5, 5});
    EXPECT_EQ(manager.GetPlacedLabels()[0].secondPosition, glm::vec3(5, 5, 5));

    manager.DeleteLabel(manager.GetPlacedLabels()[0]);
    EXPECT_TRUE(manager.GetPlacedLabels().empty());
    EXPECT_EQ(manager.GetAvailableLabels(), (std::vector<std::string>{"A", "B"}));
    // Given back even when nothing was found.
    manager.DeleteLabel({3, {9, 9, 9}, "C", 1.0f, {9, 9, 9}});
    EXPECT_EQ(manager.GetAvailableLabels(), (std::vector<std::string>{"A", "B", "C"}));
    core.Get()->GetLearningModuleState()->SetIsRunningForTest(false);
}

// Runs a label through its life with writing allowed and checks the store at each stage. No voxel
// size is set here and the keys hold the same numbers as the project positions.
TEST_F(LabelManagerTest, MovingSavingDeletingAndClearing)
{
    Names({"A"});
    LabelManager& manager = Manager();
    manager.PlaceLabel({0, 0, 0}, 1.0f);
    // Same text and place as the label before, but the scale is part of the key, so the two have
    // separate records.
    manager.PlaceLabel({0, 0, 0}, 2.0f);
    manager.PlaceLabel({0.5f, 0, 0}, 1.0f);
    ASSERT_EQ(store.Keys("labelInstancesScaledLeadEnabled::").size(), 3u);

    // Dragging the second anchor makes a leader; saving with the first anchor unchanged rewrites the same key.
    Label* third = manager.GetNearestLabel({0.5f, 0.01f, 0}, &core.project->placement);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->position, glm::vec3(0.5f, 0, 0));
    manager.MoveLabel(third, true, {0.5f, 0, 0.02f});
    EXPECT_EQ(third->position, glm::vec3(0.5f, 0, 0));
    // The anchors are at z = 0 and z = 0.02. A point at 0.019 is 0.001 from the second and 0.019
    // from the first; one at 0.01 is equally far from both, and the tie goes to the first anchor.
    EXPECT_TRUE(manager.GetIsNearestSecondAnchor(third, {0.5f, 0, 0.019f}, &core.project->placement));
    EXPECT_FALSE(manager.GetIsNearestSecondAnchor(third, {0.5f, 0, 0.01f}, &core.project->placement));
    // The second argument is the first anchor as it was before the drag. The manager needs it to
    // find the old record, because the label itself already holds the new place.
    manager.SaveMovedLabel(third, {0.5f, 0, 0});
    const std::string key = "labelInstancesScaledLeadEnabled::" + LabelManager::LabelKey("A", {0.5f, 0, 0}, 1.0f);
    EXPECT_EQ(Stored(key), LabelRecordBytes({3, {0.5f, 0, 0}, "A", 1.0f, {0.5f, 0, 0.02f}}));

    // Moving the first anchor: the old key goes, the new one comes.
    manager.MoveLabel(third, false, {0.25f, 0, 0});
    // Here the old position differs from the current one, so the record under 0.5 is removed and
    // one under 0.25 is written. Passing the new position instead would leave the old record
    // behind.
    manager.SaveMovedLabel(third, {0.5f, 0, 0});
    EXPECT_FALSE(store.Has(key.substr(0)));
    EXPECT_TRUE(store.Has("labelInstancesScaledLeadEnabled::" + LabelManager::LabelKey("A", {0.25f, 0, 0}, 1.0f)));

    // Two labels at the same first anchor: the earlier goes.
    manager.DeleteLabel({3, {0, 0, 0}, "whatever", 7.0f, {1, 1, 1}});
    ASSERT_EQ(manager.GetPlacedLabels().size(), 2u);
    EXPECT_EQ(manager.GetPlacedLabels()[0].scale, 2.0f);
    // The deleted key is built from the label that was found, with "A" and scale 1, not from the
    // argument's "whatever" and 7.
    EXPECT_FALSE(store.Has("labelInstancesScaledLeadEnabled::" + LabelManager::LabelKey("A", {0, 0, 0}, 1.0f)));

    // Clearing leaves the older forms, which the next load converts.
    store.db.Put("default::labelInstances::" + LabelManager::ShortLabelKey("A", {7, 7, 7}),
                 LabelBytes().V({7, 7, 7}).S("A").bytes);
    // Clearing empties the list and removes the records under the current prefix.
    manager.ClearLabels();
    EXPECT_TRUE(manager.GetPlacedLabels().empty());
    EXPECT_TRUE(store.Keys("labelInstancesScaledLeadEnabled::").empty());
    manager.LoadLabelsFromDB();
    // The label survives the load because its text "A" is still among the names.
    ASSERT_EQ(manager.GetPlacedLabels().size(), 1u);
    EXPECT_EQ(manager.GetPlacedLabels()[0].position, glm::vec3(7, 7, 7));
}

// A label is found when either anchor lies closer than 0.04 to the point, and the closest one
// wins. The limit itself is excluded, and on equal distance the earlier label is kept.
TEST_F(LabelManagerTest, NearestLabelTable)
{
    struct Case
    {
        const char* what;
        std::vector<Label> labels;
        glm::vec3 point;
        int expected; // index into labels, -1 for none
    };
    // In the first row the first anchor is 0.05 away, beyond the limit, but the second is 0.03
    // away and makes the label count. The next two rows hold the same pair in both orders, so
    // stopping at the first label within reach would fail one of them.
    const std::vector<Case> cases = {
        {"second anchor near, first far", {{3, {0.05f, 0, 0}, "a", 1, {0.03f, 0, 0}}}, {0, 0, 0}, 0},
        {"nearer wins whatever the order",
         {{3, {0.039f, 0, 0}, "a", 1, {0.039f, 0, 0}}, {3, {0.02f, 0, 0}, "b", 1, {0.02f, 0, 0}}},
         {0, 0, 0},
         1},
        {"nearer wins (other order)",
         {{3, {0.02f, 0, 0}, "b", 1, {0.02f, 0, 0}}, {3, {0.039f, 0, 0}, "a", 1, {0.039f, 0, 0}}},
         {0, 0, 0},
         0},
        {"ties go to the earlier",
         {{3, {0.01f, 0, 0}, "a", 1, {0.01f, 0, 0}}, {3, {-0.01f, 0, 0}, "b", 1, {-0.01f, 0, 0}}},
         {0, 0, 0},
         0},
        {"0.04 away is not found", {{3, {0.0f, 0.04f, 0}, "a", 1, {0.0f, 0.04f, 0}}}, {0, 0, 0}, -1},
    };
    LabelManager& manager = Manager();
    for (const Case& c : cases)
    {
        manager.LoadLabels({}, c.labels);
        Label* found = manager.GetNearestLabel(c.point, &core.project->placement);
        // Nothing within reach gives a null pointer, which callers must check before they move or
        // save a label.
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr) << c.what;
        else
        {
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_EQ(found->text, c.labels[size_t(c.expected)].text) << c.what;
            EXPECT_EQ(found->position, c.labels[size_t(c.expected)].position) << c.what;
        }
    }
    // The room placement maps object space into the room.
    core.project->placement.Set(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)), 1.0f);
    manager.LoadLabels({}, {{3, {0, 0, 0}, "a", 1, {0, 0, 0}}});
    EXPECT_EQ(manager.GetNearestLabel({0, 0, 0}, &core.project->placement), nullptr);
    EXPECT_NE(manager.GetNearestLabel({10, 0, 0.01f}, &core.project->placement), nullptr);
}

// Export writes one name per line with a comma behind it, in key order. Import reads cells from
// the rows, compares them with the names already stored and adds just the new ones.
TEST_F(LabelManagerTest, NameFilesExportAndImport)
{
    PutName("1", "Nucleus");
    PutName("2", "Membrane");
    LabelManager& manager = Manager();
    const std::string exported = store.Path("names.csv");
    ASSERT_TRUE(manager.DumpCSV(exported));
    // Opened in binary, so the line ends are compared as they were written and not translated on
    // some platforms.
    std::ifstream in(exported, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Nucleus,\nMembrane,\n");

    // Into the same project: nothing new.
    ASSERT_TRUE(manager.IngestCSV(exported));
    EXPECT_EQ(store.Keys("labels::").size(), 2u);

    // Cells trimmed, empty cells and repeats skipped, case kept, keys stamped in UTC.
    LabelManager::SetClock([] { return std::time_t(1714571107); }); // 2024-05-01T13:45:07Z
    const std::string file = store.Path("in.csv");
    // Cell by cell: "Zeta" is new, "Cytoplasm" is trimmed, the empty cell is skipped and "Nucleus"
    // is already stored. In the second row the blank cell is skipped, while "nucleus" differs in
    // case and counts as new. The last row repeats "Zeta" and adds "Alpha", without a line end
    // behind it. Four names are left.
    std::ofstream(file, std::ios::binary) << "Zeta, Cytoplasm ,,Nucleus\r\n \t,nucleus\nZeta,Alpha";
    ASSERT_TRUE(manager.IngestCSV(file));
    // The fixed clock gives the four keys the same stamp; the name behind it keeps them apart and
    // decides their order, capitals before small letters.
    EXPECT_EQ(store.Keys("labels::2024"),
              (std::vector<std::string>{"labels::2024-05-01T13:45:07ZAlpha", "labels::2024-05-01T13:45:07ZCytoplasm",
                                        "labels::2024-05-01T13:45:07ZZeta", "labels::2024-05-01T13:45:07Znucleus"}));
    manager.LoadLabelsFromDB();
    // Key "2" is the beginning of the stamped keys and sorts before them, so imported names follow
    // the two that were there.
    EXPECT_EQ(manager.GetAvailableLabels(),
              (std::vector<std::string>{"Nucleus", "Membrane", "Alpha", "Cytoplasm", "Zeta", "nucleus"}));

    // A file that cannot be opened is reported through the return value, for reading and for
    // writing alike.
    EXPECT_FALSE(manager.IngestCSV(store.Path("missing.csv")));
    EXPECT_FALSE(manager.DumpCSV(store.Path("no/such/folder/names.csv")));

    // A project without names exports an empty file.
    ScratchStore empty;
    LabelManager bare(nullptr);
    bare.InjectDB(empty.db);
    ASSERT_TRUE(bare.DumpCSV(empty.Path("empty.csv")));
    EXPECT_EQ(boost::filesystem::file_size(empty.Path("empty.csv")), 0u);
}

// One oversized name costs just itself: the import goes on, still returns true and leaves a log
// line for the user.
TEST_F(LabelManagerTest, ANameTooLongForItsKeyIsRefusedAndTheOthersAreImported)
{
    // The name is part of its key, and the store keeps keys of at most k_maxKeyLength bytes: the longest name
    // that fits is imported whole, one byte more is refused with a line naming the file's line, and the other
    // names of the file are stored all the same.
    PutName("1", "Nucleus");
    LabelManager::SetClock([] { return std::time_t(1714571107); });
    // The prefix "default::labels::" takes 17 bytes and the stamp 20, so a name may have the
    // maximum key length less 37.
    const size_t longest =
        ProjectIO::DBAccessor::k_maxKeyLength - std::string("default::labels::2024-05-01T13:45:07Z").size();
    const std::string fits(longest, 'f');
    const std::string over(longest + 1, 'o');
    const std::string medium(257, 'm');
    const std::string thousand(1000, 't');
    const std::string file = store.Path("long.csv");
    // Row 1 has "Alpha" and the name that just fits, row 2 the one that is a byte too long and
    // then "Beta", row 3 a quoted name of 1000 bytes and row 4 one of 257. "Beta" behind the
    // refused name shows that the rest of a row is still read.
    std::ofstream(file, std::ios::binary) << "Alpha," << fits << "\n" << over << ",Beta\n\"" << thousand << "\"\n"
                                          << medium << "\n";
    LabelManager& manager = Manager();
    // The capture has to exist before the import, which writes the lines checked below.
    TestSupport::LogCapture log;
    ASSERT_TRUE(manager.IngestCSV(file));
    manager.LoadLabelsFromDB();
    EXPECT_EQ(manager.GetAvailableLabels(), (std::vector<std::string>{"Nucleus", "Alpha", "Beta", fits, medium}));
    // The rows are counted from 1. The quoted name is reported with 1000 bytes, so the quotes are
    // taken off before its length is measured.
    for (const auto& [line, bytes] : {std::pair<int, size_t>{2, longest + 1}, {3, 1000}})
        EXPECT_TRUE(log.Contains("long.csv, line " + std::to_string(line) + ": a label name of " +
                                 std::to_string(bytes) + " bytes is longer than the project's store keeps (" +
                                 std::to_string(longest) + " at most); it is not imported"))
            << log.Text();
}

// Update is the per-frame step: it takes over the room's labels when the world has changed, draws
// the list and brings the current index back into range. The parts below try these one after the
// other on the same manager.
TEST_F(LabelManagerTest, UpdateDrawsLabelsTakesOverTheRoomAndClampsTheIndex)
{
    Names({"A", "B", "C"});
    LabelManager& manager = Manager();
    // The first label has both anchors in one place and so no leader; the second has its second
    // anchor one unit higher in z.
    manager.LoadLabels({"A", "B", "C"}, {{3, {0, 0, 0}, "A", 0.25f, {0, 0, 0}}, {3, {1, 1, 1}, "B", 1.0f, {1, 1, 2}}});
    core.project->placement.scale = 2.0f;
    TestSupport::RecordingGeometryRenderer renderer;
    manager.Update(core.project, &renderer, nullptr);

    std::vector<std::string> names;
    for (const auto& call : renderer.GetCalls())
        names.push_back(call.name);
    // Without a GL context the pictures are empty: the anchor points and the leader are drawn.
    EXPECT_EQ(names, (std::vector<std::string>{"AddVertex", "EndPoints", "AddVertex", "AddVertex", "EndLines",
                                               "AddVertex", "EndPoints"}));
    const auto& calls = renderer.GetCalls();
    EXPECT_EQ(calls[0].a, glm::vec3(0, 0, 0));
    EXPECT_FLOAT_EQ(calls[0].value, 0.004f);
    EXPECT_EQ(calls[2].colour, glm::ivec4(14, 12, 12, 255));
    EXPECT_FLOAT_EQ(calls[2].value, 0.002f);
    // With a leader the point is drawn at the second anchor, not at the first.
    EXPECT_EQ(calls[5].a, glm::vec3(1, 1, 2));

    // showLabels off: nothing drawn, the index is still clamped.
    ConfigManager::SetBoolVariable("showLabels", false);
    renderer.ClearCalls();
    manager.LoadLabels({"A", "B", "C"});
    manager.SetAreMenusDirty({false, false});
    // An index beyond the list arises when the names shrink under it.
    manager.SetCurrentLabelIndex(2);
    manager.LoadLabels({"A"});
    // Cleared after the names have shrunk, so the dirty flags found below must come from Update,
    // which moves the index from 2 to 0.
    manager.SetAreMenusDirty({false, false});
    manager.Update(core.project, &renderer, nullptr);
    EXPECT_TRUE(renderer.GetCalls().empty());
    EXPECT_EQ(manager.GetCurrentLabelIndex(), 0);
    EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));
    ConfigManager::SetBoolVariable("showLabels", true);

    // The room's state replaces the placed list; a pointer held through a drag stays valid.
    manager.LoadLabels({"A"}, {{3, {0, 0, 0}, "A", 1, {0, 0, 0}}, {3, {0.5f, 0, 0}, "A", 1, {0.5f, 0, 0}}});
    // The held label is the second in the list, the place that "Peer" takes below.
    Label* held = manager.GetNearestLabel({0.5f, 0, 0}, &core.project->placement);
    ASSERT_NE(held, nullptr);
    StateSync::WorldState* world = core.World();
    // The room has two lists: this one holds labels with a single anchor, the other labels with
    // both.
    world->GetSlots().Set<StateSync::Slot::Labels>({{{2, 2, 2}, "Old", 0.5f}});
    // One good label and two that must be turned away: a position that is not a number, and a text
    // one byte above the limit.
    world->GetSlots().Set<StateSync::Slot::LeaderLabels>(
        {{3, {3, 3, 3}, "Peer", 1.0f, {3, 3, 4}},
         {3, {std::nanf(""), 0, 0}, "Bad", 1.0f, {0, 0, 0}},
         {3, {0, 0, 0}, std::string(LabelManager::k_maxRoomTextBytes + 1, 'x'), 1.0f, {0, 0, 0}}});
    // The flag tells Update that the slots are new; it is taken back after the call so that the
    // next Update does not apply them again.
    world->SetChanged(true);
    manager.Update(core.project, &renderer, nullptr);
    world->SetChanged(false);
    const std::vector<Label> placed = manager.GetPlacedLabels();
    // Single-anchor labels come first, with the anchor doubled as the second one, then those with
    // a leader. The two bad ones are dropped without spoiling the rest.
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].text, "Old");
    EXPECT_EQ(placed[0].secondPosition, glm::vec3(2, 2, 2));
    EXPECT_EQ(placed[1].text, "Peer");
    // Names that came with the room become available once drawn.
    EXPECT_EQ(manager.GetAvailableLabels(), (std::vector<std::string>{"A", "Old", "Peer"}));
    // The held label was replaced by another: its node is retired, moving it changes no listed label.
    manager.MoveLabel(held, false, {9, 9, 9});
    EXPECT_EQ(manager.GetPlacedLabels()[1].position, glm::vec3(3, 3, 3));
    // Saving a retired label neither brings it back into the list nor writes a record, so a drag
    // that ends after the room took over has no effect.
    manager.SaveMovedLabel(held, {0.5f, 0, 0});
    EXPECT_EQ(manager.GetPlacedLabels().size(), 2u);
    EXPECT_TRUE(store.Keys("labelInstancesScaledLeadEnabled::").empty());

    // An empty room empties the list.
    world->GetSlots().Set<StateSync::Slot::Labels>({});
    world->GetSlots().Set<StateSync::Slot::LeaderLabels>({});
    world->SetChanged(true);
    manager.Update(core.project, &renderer, nullptr);
    world->SetChanged(false);
    EXPECT_TRUE(manager.GetPlacedLabels().empty());
}
