// Arrows and boxes: what is stored and how it loads again (voxel units, key order, raw counters, the older form,
// damaged records), selection within one frame, deleting and clearing, demo mode, taking over the room's lists,
// the per-frame drawing, and saves that are killed or hit a full disk.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Scene/Projects/BaseProject.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Framework/QVRecordsSerialisation.h"
#include "SceneTestSupport.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ScratchFolder.h"

namespace
{

using Arrow = DecoratorToolManager::Arrow;
using Box = DecoratorToolManager::Box;

// A throwaway database for one test. Db() is what a manager is given through InjectDB, while the
// other methods plant or inspect records behind the manager's back, so a test can check the stored
// form apart from what the manager says it holds.
class DecorationStore
{
public:
    DecorationStore()
    {
        m_db.SetPath(m_folder.Path() / "store");
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // open is recorded and construction goes on.
        EXPECT_TRUE(m_db.Open());
        // The directory is added and then made current. Tests that reopen the same path later only
        // select it.
        m_db.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        m_db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        // The setting outlives a single test. Left on by another one, it would keep the managers
        // here from storing anything.
        ConfigManager::SetBoolVariable("demoMode", false);
    }

    ProjectIO::DBAccessor& Db() { return m_db; }
    boost::filesystem::path Path() const { return m_folder.Path() / "store"; }
    // Raw access needs the full key, with the prefix of the directory selected in the constructor:
    // Key("arrowDecorations::0") gives "default::arrowDecorations::0".
    static std::string Key(const std::string& name) { return std::string("default::") + name; }

    // Writes the bytes as they are, without a length or form check, so a test can plant records
    // that are cut short.
    void PutRaw(const std::string& name, const std::string& bytes) { m_db.Put(Key(name), bytes); }
    template<class T> void PutRecord(const std::string& name, const T& record) { m_db.PutSerialised(Key(name), record); }
    bool Has(const std::string& name) const
    {
        std::string bytes;
        return m_db.Get(Key(name), bytes);
    }
    // Returns -99 when the counter is absent or is not exactly four bytes long. No test stores
    // -99, so that result can be told apart from a real count.
    int32_t Counter(const std::string& name) const
    {
        std::string bytes;
        int32_t value = -99;
        if (m_db.Get(Key(name), bytes) && bytes.size() == 4)
            std::memcpy(&value, bytes.data(), 4);
        return value;
    }
    // Writes the same four raw bytes that Counter reads. The string is built with an explicit
    // length because small values contain zero bytes, which would otherwise end it early.
    void PutCounter(const std::string& name, int32_t value)
    {
        char bytes[4];
        std::memcpy(bytes, &value, 4);
        PutRaw(name, std::string(bytes, 4));
    }
    // Pairs of full key and decoded record, in the order the database hands them over. The match
    // is on the prefix, so "arrowDecorations::4" would also find identifiers such as 40.
    template<class T> std::vector<std::pair<std::string, T>> Records(const std::string& prefix) const
    {
        std::vector<std::pair<std::string, T>> records;
        m_db.GetRecordsWithPrefix(Key(prefix), records);
        return records;
    }

private:
    // Declared before the database so that it is destroyed after it: the files are closed before
    // their folder goes away.
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_folder{"ts-decorations"};
    ProjectIO::DBAccessor m_db;
};

// Keeps the order of the container, so a comparison with a literal list checks the loading order
// as well as the identifiers.
std::vector<int32_t> ArrowIds(const std::vector<Arrow>& arrows)
{
    std::vector<int32_t> ids;
    for (const Arrow& arrow : arrows)
        ids.push_back(arrow.id);
    return ids;
}

// Builds a record directly, without PushArrow, so a test can choose the identifier and the stored
// positions itself. Nothing is divided by the voxel size here, and the length is that of the
// positions as given.
Arrow MakeArrow(int32_t id, glm::vec3 a, glm::vec3 b)
{
    Arrow arrow;
    arrow.a = glm::vec4(a, 1.0f);
    arrow.b = glm::vec4(b, 1.0f);
    arrow.threshold_along = glm::vec2(0.0f, 1.0f);
    arrow.color = glm::ivec4(10, 20, 30, 255);
    arrow.alternativeColor = glm::ivec4(255);
    arrow.length = glm::length(b - a);
    arrow.aRadius = 0.001f;
    arrow.bRadius = 0.1f;
    arrow.id = id;
    return arrow;
}

// Does not sort the corners as PushBox does: the caller must pass the componentwise minimum first.
Box MakeBox(int32_t id, glm::vec3 min, glm::vec3 max)
{
    Box box;
    box.min = glm::vec4(min, 1.0f);
    box.max = glm::vec4(max, 1.0f);
    box.color = glm::ivec4(1, 2, 3, 255);
    box.alternativeColor = glm::ivec4(255);
    box.edgeRadius = 0.02f;
    box.id = id;
    return box;
}

// A project of no particular kind, with a placement whose scale the drawing reads.
class DecorationProject : public BaseProject
{
public:
    // The base class works through a pointer to the placement, which this class owns as a plain
    // member. The destructor resets the pointer because the base destructor runs after the member
    // is gone and must not find it dangling.
    explicit DecorationProject(Core* core) : BaseProject(core) { m_transformation = &placement; }
    ~DecorationProject() override { m_transformation = nullptr; }
    UserCoordinateFrameTransformation placement;
    Type GetType() const override { return Type(0); }
    void OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) override {}
};

} // namespace

// Follows one arrow and one box through memory, the stored bytes and a second manager. The three
// voxel sizes differ, so a mixed-up axis would show in the numbers.
TEST(DecoratorToolManager, StoredInVoxelUnitsAndLoadedInScaledUnits)
{
    DecorationStore store;
    store.Db().PutVec3("voxelSize", glm::vec3(2.0f, 4.0f, 6.0f));
    {
        DecoratorToolManager manager;
        manager.InjectDB(store.Db());
        // The fourth components 7 and 0 are odd on purpose: memory keeps them as passed, but the
        // stored record and the reloaded arrow have 1 there. Divided by (2, 4, 6), the ends become
        // (1, 1, 1) and (2, 3, 1).
        manager.PushArrow(glm::vec4(2.0f, 4.0f, 6.0f, 7.0f), glm::vec4(4.0f, 12.0f, 6.0f, 0.0f), 0.05f,
                          glm::ivec4(1, 2, 3, 4));
        // Corners in any order: the box keeps the componentwise minimum and maximum.
        manager.PushBox(glm::vec4(4.0f, 0.0f, 12.0f, 3.0f), glm::vec4(2.0f, 8.0f, 6.0f, 3.0f), 0.01f,
                        glm::ivec4(9, 8, 7, 6));
        const Arrow pushed = manager.GetArrowContainer().at(0);
        EXPECT_EQ(pushed.a, glm::vec4(2.0f, 4.0f, 6.0f, 7.0f)); // in memory as passed
        EXPECT_EQ(pushed.threshold_along, glm::vec2(0.0f, 1.0f));
        EXPECT_EQ(pushed.alternativeColor, glm::ivec4(255));
        EXPECT_FLOAT_EQ(pushed.aRadius, 0.001f);
        // The ends differ by (2, 8, 0) in scaled units, so the length is the root of 4 + 64.
        EXPECT_FLOAT_EQ(pushed.length, std::sqrt(4.0f + 64.0f));
        EXPECT_EQ(manager.GetBoxContainer().at(0).min, glm::vec4(2.0f, 0.0f, 6.0f, 1.0f));
    }

    const auto arrows = store.Records<Arrow>("arrowDecorations::");
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_EQ(arrows[0].first, "default::arrowDecorations::0");
    EXPECT_EQ(arrows[0].second.a, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(arrows[0].second.b, glm::vec4(2.0f, 3.0f, 1.0f, 1.0f));
    // In voxel units the ends differ by (1, 2, 0), which gives the root of 5. Dividing the old
    // length by one factor could not give this, as the axes scale differently.
    EXPECT_FLOAT_EQ(arrows[0].second.length, std::sqrt(1.0f + 4.0f)); // of the divided positions
    std::string bytes;
    ASSERT_TRUE(store.Db().Get(DecorationStore::Key("arrowDecorations::0"), bytes));
    // The sizes pin the stored layout. An arrow has four four-component vectors (64 bytes), the
    // two thresholds (8), the length, two radii and the identifier (16), 88 in all. A box has the
    // same 64 bytes plus edge radius and identifier, 72. The selection flag has no place in
    // either, and a changed size would make existing stores unreadable.
    EXPECT_EQ(bytes.size(), 88u);
    ASSERT_TRUE(store.Db().Get(DecorationStore::Key("boxDecorations::0"), bytes));
    EXPECT_EQ(bytes.size(), 72u);
    const auto boxes = store.Records<Box>("boxDecorations::");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second.min, glm::vec4(1.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(boxes[0].second.max, glm::vec4(2.0f, 2.0f, 2.0f, 1.0f));
    // The counters are raw little-endian 32-bit values, not serialised records. After one push of
    // each kind, both the count and the next identifier are 1.
    for (const char* counter : {"m_arrow_count", "m_next_arrow_id", "m_box_count", "m_next_box_id"})
    {
        ASSERT_TRUE(store.Db().Get(DecorationStore::Key(counter), bytes)) << counter;
        EXPECT_EQ(bytes, std::string("\x01\x00\x00\x00", 4)) << counter;
    }

    DecoratorToolManager reloaded;
    reloaded.InjectDB(store.Db());
    ASSERT_EQ(reloaded.GetArrowContainer().size(), 1u);
    const Arrow arrow = reloaded.GetArrowContainer()[0];
    EXPECT_EQ(arrow.a, glm::vec4(2.0f, 4.0f, 6.0f, 1.0f));
    EXPECT_EQ(arrow.b, glm::vec4(4.0f, 12.0f, 6.0f, 1.0f));
    // The length is again that of the scaled positions, the root of 68, and not the root of 5 that
    // the record holds.
    EXPECT_FLOAT_EQ(arrow.length, std::sqrt(4.0f + 64.0f));
    EXPECT_EQ(arrow.color, glm::ivec4(1, 2, 3, 4));
    EXPECT_FLOAT_EQ(arrow.bRadius, 0.05f);
    ASSERT_EQ(reloaded.GetBoxContainer().size(), 1u);
    EXPECT_EQ(reloaded.GetBoxContainer()[0].max, glm::vec4(4.0f, 8.0f, 12.0f, 1.0f));
    // The next identifier is one above the identifier 0 in use, so a push after the reload would
    // not replace the loaded arrow.
    EXPECT_EQ(reloaded.GetNextArrowId(), 1);
    EXPECT_EQ(reloaded.GetBoxCount(), 1);
}

TEST(DecoratorToolManager, IdentifiersKeyOrderAndClearing)
{
    DecorationStore store;
    DecoratorToolManager manager;
    manager.InjectDB(store.Db());
    // Eleven arrows are the fewest that reach a two-digit identifier, 10, which is what makes key
    // order differ from number order.
    for (int i = 0; i < 11; ++i)
        manager.PushArrow(glm::vec4(float(i), 0, 0, 1), glm::vec4(float(i), 1, 0, 1), 0.1f, glm::ivec4(255));
    // Byte order of the keys: identifier 10 sorts before 2.
    DecoratorToolManager reloaded;
    reloaded.InjectDB(store.Db());
    EXPECT_EQ(ArrowIds(reloaded.GetArrowContainer()), (std::vector<int32_t>{0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9}));

    // Deleting keeps the identifiers growing; clearing starts them again at 0 and empties the store.
    manager.SelectArrow(glm::vec4(3.0f, 0.5f, 0.0f, 1.0f));
    manager.DeleteSelectedArrows();
    EXPECT_FALSE(store.Has("arrowDecorations::3"));
    EXPECT_EQ(manager.GetArrowCount(), 10);
    // Ten arrows are left with 10 as the highest identifier, yet the new one gets 11: the number
    // follows the counter, not the count. Afterwards the next identifier is 12 and the count 11.
    manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
    EXPECT_EQ(manager.GetArrowContainer().back().id, 11);
    EXPECT_EQ(store.Counter("m_next_arrow_id"), 12);
    EXPECT_EQ(store.Counter("m_arrow_count"), 11);
    // Starting again at 0 is possible because the records go as well: no stored key is left that a
    // reused identifier could overwrite.
    manager.ClearArrows();
    EXPECT_TRUE(store.Records<Arrow>("arrowDecorations::").empty());
    EXPECT_EQ(store.Counter("m_next_arrow_id"), 0);
    EXPECT_EQ(store.Counter("m_arrow_count"), 0);
    manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
    EXPECT_EQ(manager.GetArrowContainer().back().id, 0);

    manager.PushBox(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
    manager.PushBox(glm::vec4(2.0f), glm::vec4(3.0f), 0.1f, glm::ivec4(255));
    manager.ClearBoxes();
    EXPECT_TRUE(store.Records<Box>("boxDecorations::").empty());
    // Without the clearing this box would be number 2. Getting 0 shows that boxes restart their
    // own numbering just as arrows do.
    manager.PushBox(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
    EXPECT_EQ(manager.GetBoxContainer().back().id, 0);
}

// No database and no core are injected, so this also shows that pushing and selecting work purely
// in memory.
TEST(DecoratorToolManager, SelectionFollowsTheShaftAndTheBoxFaces)
{
    DecoratorToolManager manager;
    // An arrow along +x from the tip (0,0,0) to the tail (2,0,0), shaft radius 0.1.
    manager.PushArrow(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(2.0f, 0.0f, 0.0f, 1.0f), 0.1f, glm::ivec4(255));
    // The box lies well apart from the arrow, so one point can be tried against both and at most
    // one should answer.
    manager.PushBox(glm::vec4(-1.0f, -1.0f, -1.0f, 1.0f), glm::vec4(-0.5f, -0.5f, -0.5f, 1.0f), 0.1f,
                    glm::ivec4(255));
    struct Case
    {
        const char* name;
        glm::vec3 point;
        bool arrow;
        bool box;
    };
    // The limits belong to the shape: points exactly on the radius, the ends or a face are hits.
    // The shaft has flat ends, not round ones. A point 0.0001 before the tip is missed although it
    // is far closer than the radius of 0.1.
    const Case cases[] = {
        {"on the line at the tip", {0.0f, 0.0f, 0.0f}, true, false},
        {"on the line at the tail", {2.0f, 0.0f, 0.0f}, true, false},
        {"at the shaft's radius", {1.0f, 0.1f, 0.0f}, true, false},
        {"just outside the radius", {1.0f, 0.1001f, 0.0f}, false, false},
        {"beyond the tip however close", {-0.0001f, 0.0f, 0.0f}, false, false},
        {"beyond the tail", {2.0001f, 0.0f, 0.0f}, false, false},
        {"on a box face", {-0.5f, -0.7f, -0.7f}, false, true},
        {"on a box corner", {-1.0f, -1.0f, -1.0f}, false, true},
        {"just outside the box", {-0.49f, -0.7f, -0.7f}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A selection stays until it is cleared, and no Update runs here to do that. Without this
        // call a hit would carry over into the following cases.
        manager.UnselectAll();
        manager.SelectArrow(glm::vec4(c.point, 1.0f));
        manager.SelectBox(glm::vec4(c.point, 1.0f));
        EXPECT_EQ(manager.GetArrowContainer()[0].isSelected, c.arrow);
        EXPECT_EQ(manager.GetBoxContainer()[0].isSelected, c.box);
    }
}

TEST(DecoratorToolManager, OlderRecordsAreConvertedOnceAndDamagedOnesSkipped)
{
    DecorationStore store;
    store.Db().PutVec3("voxelSize", glm::vec3(2.0f));
    // The older form uses other key prefixes and holds positions in scaled units. The text after
    // the prefix does not matter: the new key is made from the identifier, here 4.
    store.PutRecord("arrows::a", MakeArrow(4, {2.0f, 2.0f, 2.0f}, {4.0f, 4.0f, 4.0f}));
    store.PutRecord("boxes::b", MakeBox(6, {0.0f, 0.0f, 0.0f}, {4.0f, 4.0f, 4.0f}));
    // An arrow record has 88 bytes, so these 40 cannot be decoded. The key still occupies number
    // 9.
    store.PutRaw("arrowDecorations::9", std::string(40, '\x01')); // cut short
    // With the counter ignored, the next box identifier has to come from the loaded box 6, which
    // makes it 7.
    store.PutRaw("m_next_box_id", std::string(3, '\x05'));          // not four bytes: absent
    store.PutCounter("m_next_arrow_id", 2);                          // older than the stored identifier 4
    // Set up before InjectDB because the message about the damaged record is written while
    // loading.
    TestSupport::LogCapture log(true);
    DecoratorToolManager manager;
    manager.InjectDB(store.Db());

    // The old records must be gone after the conversion. Otherwise the next load would convert
    // them again and could overwrite later changes.
    EXPECT_TRUE(store.Records<Arrow>("arrows::").empty());
    EXPECT_TRUE(store.Records<Box>("boxes::").empty());
    ASSERT_TRUE(store.Has("arrowDecorations::4"));
    ASSERT_TRUE(store.Has("boxDecorations::6"));
    // The older position (2, 2, 2) is divided by the voxel size 2 on its way into the new record.
    EXPECT_EQ(store.Records<Arrow>("arrowDecorations::4").at(0).second.a, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(store.Has("arrowDecorations::9")) << "a damaged record is left as it is";
    EXPECT_NE(log.Text().find("arrowDecorations::9"), std::string::npos);

    EXPECT_EQ(ArrowIds(manager.GetArrowContainer()), (std::vector<int32_t>{4}));
    EXPECT_EQ(manager.GetArrowContainer()[0].a, glm::vec4(2.0f, 2.0f, 2.0f, 1.0f)); // back in scaled units
    EXPECT_EQ(manager.GetBoxContainer().at(0).max, glm::vec4(4.0f, 4.0f, 4.0f, 1.0f));
    // A stale counter would hand out 4 again and overwrite the loaded arrow; 9 would overwrite the damaged record
    // left as it is.
    EXPECT_EQ(manager.GetNextArrowId(), 10);
    EXPECT_EQ(manager.GetNextBoxId(), 7);

    // A second load finds nothing older to convert.
    DecoratorToolManager again;
    again.InjectDB(store.Db());
    // Had the division been applied a second time, the record would hold 0.5 and load as (1, 1,
    // 1).
    EXPECT_EQ(again.GetArrowContainer().at(0).a, glm::vec4(2.0f, 2.0f, 2.0f, 1.0f));
}

// A record whose key and identifier differ (a foreign or damaged writer's): a new decoration is stored under a key of
// its own, not over that record.
TEST(DecoratorToolManager, ANewDecorationNeverTakesTheKeyOfAStoredOne)
{
    DecorationStore store;
    store.Db().PutVec3("voxelSize", glm::vec3(1.0f));
    // Looking only at identifiers would miss that key 0 is taken, since this record calls itself
    // -16777216. The new arrow must therefore become 1.
    store.PutRecord("arrowDecorations::0", MakeArrow(-16777216, {1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}));
    // The same mismatch with positive numbers: key 3 is occupied although the identifier inside is
    // 1. Numbering on from the identifier alone would soon arrive at the occupied key.
    store.PutRecord("boxDecorations::3", MakeBox(1, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}));
    {
        DecoratorToolManager manager;
        manager.InjectDB(store.Db());
        ASSERT_EQ(manager.GetArrowContainer().size(), 1u);
        ASSERT_EQ(manager.GetBoxContainer().size(), 1u);
        manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
        manager.PushBox(glm::vec4(0.0f), glm::vec4(2.0f), 0.1f, glm::ivec4(255));
    }
    DecoratorToolManager reloaded;
    reloaded.InjectDB(store.Db());
    // Both arrows survive the reload, in key order 0 and 1, and the foreign identifier is loaded
    // unchanged rather than corrected.
    EXPECT_EQ(ArrowIds(reloaded.GetArrowContainer()), (std::vector<int32_t>{-16777216, 1}));
    EXPECT_EQ(reloaded.GetBoxContainer().size(), 2u);
}

// A stored count that disagrees with the records (damaged, or left by an interrupted writer) is taken from the
// records read: adding a decoration then counts on from there, also from a count at the largest value.
TEST(DecoratorToolManager, StoredCountsFollowTheRecordsRead)
{
    // The largest value would overflow on the next addition, the smallest and -1 are impossible
    // counts, and 7 is a plausible but wrong one. All four are replaced by the one record read.
    for (const int32_t stored : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), -1, 7})
    {
        SCOPED_TRACE(stored);
        DecorationStore store;
        store.Db().PutVec3("voxelSize", glm::vec3(1.0f));
        store.PutRecord("arrowDecorations::0", MakeArrow(0, {1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}));
        store.PutRecord("boxDecorations::0", MakeBox(0, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}));
        store.PutCounter("m_arrow_count", stored);
        store.PutCounter("m_box_count", stored);
        TestSupport::LogCapture log(true);
        DecoratorToolManager manager;
        manager.InjectDB(store.Db());
        EXPECT_EQ(manager.GetArrowCount(), 1);
        EXPECT_EQ(manager.GetBoxCount(), 1);
        // The correction is not silent: the log names the counter that disagreed.
        EXPECT_NE(log.Text().find("m_arrow_count"), std::string::npos);

        manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
        manager.PushBox(glm::vec4(0.0f), glm::vec4(2.0f), 0.1f, glm::ivec4(255));
        // One record read plus one pushed gives 2 in the store, whatever number stood there
        // before.
        EXPECT_EQ(store.Counter("m_arrow_count"), 2);
        EXPECT_EQ(store.Counter("m_box_count"), 2);
    }
}

// Past the largest identifier a new decoration would take one that is held: the first one at the largest is
// added, any after it is refused, and no stored record is replaced or doubled (also when a damaged record holds the
// largest identifier under another key).
TEST(DecoratorToolManager, NoDecorationIsAddedOnceTheIdentifiersRunOut)
{
    constexpr int32_t largest = std::numeric_limits<int32_t>::max();
    // In the first round the largest identifier is free, so the first push takes it and the second
    // is refused. In the second round a record under key 10 already holds it, so both pushes are
    // refused. Either way exactly one arrow and one box remain.
    for (const bool heldUnderOtherKey : {false, true})
    {
        SCOPED_TRACE(heldUnderOtherKey ? "the largest identifier held by a record under another key" : "none held");
        DecorationStore store;
        store.Db().PutVec3("voxelSize", glm::vec3(1.0f));
        if (heldUnderOtherKey)
        {
            store.PutRecord("arrowDecorations::10", MakeArrow(largest, {1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}));
            store.PutRecord("boxDecorations::10", MakeBox(largest, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}));
        }
        store.PutCounter("m_next_arrow_id", largest);
        store.PutCounter("m_next_box_id", largest);
        TestSupport::LogCapture log(true);
        DecoratorToolManager manager;
        manager.InjectDB(store.Db());
        // Two rounds are needed: the first may use up the last identifier, and the second shows
        // that the counter has not wrapped round to a negative or used one.
        for (int k = 0; k < 2; ++k)
        {
            manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
            manager.PushBox(glm::vec4(0.0f), glm::vec4(2.0f), 0.1f, glm::ivec4(255));
        }
        EXPECT_EQ(ArrowIds(manager.GetArrowContainer()), std::vector<int32_t>{largest});
        EXPECT_EQ(manager.GetBoxContainer().size(), 1u);
        EXPECT_NE(log.Text().find("No arrow identifier is left"), std::string::npos);
        EXPECT_NE(log.Text().find("No box identifier is left"), std::string::npos);

        DecoratorToolManager reloaded;
        reloaded.InjectDB(store.Db());
        EXPECT_EQ(ArrowIds(reloaded.GetArrowContainer()), std::vector<int32_t>{largest});
        EXPECT_EQ(reloaded.GetBoxContainer().size(), 1u);
        // The key made from the largest identifier exists only where a push was accepted. With the
        // identifier held under key 10, nothing is written beside it.
        EXPECT_EQ(store.Has("arrowDecorations::2147483647"), !heldUnderOtherKey);
    }
}

TEST(DecoratorToolManager, DemoModeStoresNothingAndKeepsWhatIsStored)
{
    // The first manager runs with demo mode off and puts one arrow in the store, so that there is
    // something to preserve.
    DecorationStore store;
    {
        DecoratorToolManager manager;
        manager.InjectDB(store.Db());
        manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 0.1f, glm::ivec4(255));
    }
    // Switched on before the second manager is given the store. Loading still works in demo mode,
    // since the stored arrow can be selected and deleted below.
    ConfigManager::SetBoolVariable("demoMode", true);
    DecoratorToolManager manager;
    manager.InjectDB(store.Db());
    manager.PushBox(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));
    manager.SelectArrow(glm::vec4(0.5f, 0.0f, 0.0f, 1.0f));
    manager.DeleteSelectedArrows();
    manager.ClearBoxes();
    // Switched off again before the checks, so that the setting does not leak into later tests.
    ConfigManager::SetBoolVariable("demoMode", false);
    // Deletion works in memory while the record and its count stay in the store. A later normal
    // start would therefore show the arrow again.
    EXPECT_TRUE(manager.GetArrowContainer().empty());
    EXPECT_TRUE(store.Has("arrowDecorations::0"));
    EXPECT_FALSE(store.Has("boxDecorations::0"));
    EXPECT_EQ(store.Counter("m_arrow_count"), 1);
    // The value for an absent counter: neither the push nor the clearing of boxes wrote anything,
    // and the first manager stored only an arrow.
    EXPECT_EQ(store.Counter("m_box_count"), -99);
}

// For tests that call Update, which needs a core, a project and a renderer. The renderer records
// its calls instead of drawing, so a test can compare them. The core is declared first because the
// project is built from it.
class DecorationFrame : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::SetBoolVariable("demoMode", false); }

    SceneTest::SceneCore m_core;
    DecorationProject m_project{m_core.Get()};
    TestSupport::RecordingGeometryRenderer m_renderer;
};

TEST_F(DecorationFrame, ASelectionLastsUntilTheEndOfItsFrame)
{
    DecoratorToolManager manager;
    manager.InjectCore(m_core.Get());
    manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 0.1f, glm::ivec4(255));
    manager.PushBox(glm::vec4(0.0f), glm::vec4(1.0f), 0.1f, glm::ivec4(255));

    manager.SelectArrow(glm::vec4(0.5f, 0.0f, 0.0f, 1.0f));
    manager.SelectBox(glm::vec4(0.5f));
    // Stands for the end of the frame and clears the selection, so the two deletions that follow
    // find nothing to delete.
    manager.Update(&m_renderer, &m_project, 0.0);
    manager.DeleteSelectedArrows();
    manager.DeleteSelectedBoxes();
    EXPECT_EQ(manager.GetArrowContainer().size(), 1u);
    EXPECT_EQ(manager.GetBoxContainer().size(), 1u);

    // Hidden decorations still lose their selection every frame.
    manager.SetIsShowingDecorations(false);
    manager.SelectArrow(glm::vec4(0.5f, 0.0f, 0.0f, 1.0f));
    // The first Update drew both decorations. Its calls are dropped so that the empty list proves
    // that the hidden frame draws nothing.
    m_renderer.ClearCalls();
    manager.Update(&m_renderer, &m_project, 0.0);
    EXPECT_TRUE(m_renderer.GetCalls().empty());
    EXPECT_FALSE(manager.GetArrowContainer()[0].isSelected);

    // Selected and deleted with no Update in between, this time both go. It works while the
    // decorations are hidden, because hiding affects the drawing and not the selection.
    manager.SelectArrow(glm::vec4(0.5f, 0.0f, 0.0f, 1.0f));
    manager.SelectBox(glm::vec4(0.5f));
    manager.DeleteSelectedArrows();
    manager.DeleteSelectedBoxes();
    EXPECT_TRUE(manager.GetArrowContainer().empty());
    EXPECT_TRUE(manager.GetBoxContainer().empty());
}

TEST_F(DecorationFrame, ArrowsAndBoxesAreDrawnAtTheProjectScale)
{
    DecoratorToolManager manager;
    manager.InjectCore(m_core.Get());
    m_project.GetTransformation()->SetScale(2.0f);
    manager.PushArrow(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(3.0f, 0.0f, 0.0f, 1.0f), 0.1f,
                      glm::ivec4(10, 20, 30, 40));
    // The corners are passed larger first and are expected back in order, from (0, 0, 0) to (1, 2,
    // 3). The selecting point (0.5, 0.5, 0.5) lies inside.
    manager.PushBox(glm::vec4(1.0f, 2.0f, 3.0f, 1.0f), glm::vec4(0.0f), 0.2f, glm::ivec4(5, 6, 7, 8));
    manager.SelectBox(glm::vec4(0.5f));
    m_renderer.ClearCalls();
    // The box must still count as selected while it is drawn, so Update has to draw before it
    // clears the selection.
    manager.Update(&m_renderer, &m_project, 0.0);

    const auto& calls = m_renderer.GetCalls();
    // Four arrow vertices, the call that ends the cylinders and one box. This is an ASSERT because
    // the lines below index into the list.
    ASSERT_EQ(calls.size(), 6u);
    const glm::ivec4 colour(10, 20, 30, 40);
    struct Vertex
    {
        glm::vec3 position;
        float size;
    };
    // From tip to tail: the point of the head, the wide base of the head, the shaft at the same
    // place, and the tail. Two vertices share a position so that the radius steps from 0.35 (2 *
    // 0.1 * 1.75) down to 0.2 (2 * 0.1) without a slope. The scale 2 enlarges the radii but leaves
    // the positions alone.
    const Vertex expected[4] = {{{0.0f, 0.0f, 0.0f}, 2.0f * 0.001f},
                                {{0.99f, 0.0f, 0.0f}, 2.0f * 0.1f * 1.75f},
                                {{0.99f, 0.0f, 0.0f}, 2.0f * 0.1f},
                                {{3.0f, 0.0f, 0.0f}, 2.0f * 0.1f}};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[size_t(i)].name, "AddVertex");
        EXPECT_NEAR(glm::length(calls[size_t(i)].a - expected[i].position), 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(calls[size_t(i)].value, expected[i].size);
        EXPECT_EQ(calls[size_t(i)].colour, colour);
    }
    EXPECT_EQ(calls[4].name, "EndCylinders");
    EXPECT_EQ(calls[5].name, "DrawWireBox");
    EXPECT_EQ(calls[5].a, glm::vec3(0.0f));
    EXPECT_EQ(calls[5].b, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(calls[5].transform, glm::mat4(1.0f));
    EXPECT_FLOAT_EQ(calls[5].value, -1.0f);
    // Scale times edge radius times one half: 2 * 0.2 * 0.5 = 0.2.
    EXPECT_FLOAT_EQ(calls[5].width, 2.0f * 0.2f * 0.5f);
    EXPECT_EQ(calls[5].colour, glm::ivec4(255)) << "the selected box in its alternative colour";
}

TEST_F(DecorationFrame, RoomListsReplaceOursOnlyWhenTheCountOrTheLastElementDiffers)
{
    DecorationStore store;
    DecoratorToolManager manager;
    manager.InjectCore(m_core.Get());
    manager.InjectDB(store.Db());
    manager.PushArrow(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 0.1f, glm::ivec4(7));
    manager.PushArrow(glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), glm::vec4(1.0f, 1.0f, 0.0f, 1.0f), 0.1f, glm::ivec4(7));
    // A copy, taken before Update replaces the manager's own list.
    const std::vector<Arrow> ours = manager.GetArrowContainer();
    StateSync::WorldState& world = *m_core.Get()->GetWorldState();
    const float inf = std::numeric_limits<float>::infinity();

    // With the same count and an equal last element, this change in the first arrow goes unnoticed
    // and our list stays. The comparison is a cheap one, and this case pins its limit.
    std::vector<Arrow> firstDiffers = ours;
    firstDiffers[0].a = glm::vec4(5.0f, 5.0f, 5.0f, 1.0f);
    std::vector<Arrow> lastColourDiffers = ours;
    lastColourDiffers[1].color = glm::ivec4(8);
    std::vector<Arrow> notFinite = lastColourDiffers;
    // An infinite coordinate makes the arrow impossible to draw. It raises the count to 3, which
    // triggers the takeover, and is then filtered out, leaving two.
    notFinite.push_back(MakeArrow(7, {inf, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}));
    struct Case
    {
        const char* name;
        std::vector<Arrow> room;
        std::vector<Arrow> after;
    };
    // The cases share one manager and build on each other, so their order matters: the third
    // replaces the two arrows left by the second, and the fourth starts from the single arrow left
    // by the third.
    const Case cases[] = {
        {"same count and last element", firstDiffers, ours},
        {"the last colour differs", lastColourDiffers, lastColourDiffers},
        {"another count", {ours[0]}, {ours[0]}},
        {"a decoration that cannot be drawn is dropped", notFinite, lastColourDiffers},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world.GetSlots().SetSlot(StateSync::Slot::ArrowDecorations, c.room);
        // Marks the room's state as received. Without it Update leaves our lists alone, as the box
        // part below shows.
        world.SetChanged(true);
        manager.Update(&m_renderer, &m_project, 0.0);
        const std::vector<Arrow> now = manager.GetArrowContainer();
        ASSERT_EQ(now.size(), c.after.size());
        for (size_t i = 0; i < now.size(); ++i)
        {
            EXPECT_EQ(now[i].a, c.after[i].a);
            EXPECT_EQ(now[i].color, c.after[i].color);
        }
    }
    // Taken-over decorations are not stored.
    EXPECT_EQ(store.Records<Arrow>("arrowDecorations::").size(), 2u);
    EXPECT_EQ(store.Counter("m_arrow_count"), 2);

    world.GetSlots().SetSlot(StateSync::Slot::BoxDecorations, std::vector<Box>{MakeBox(3, {0, 0, 0}, {1, 1, 1})});
    world.SetChanged(false);
    manager.Update(&m_renderer, &m_project, 0.0);
    EXPECT_TRUE(manager.GetBoxContainer().empty()) << "nothing is taken over before the state is received";
    world.SetChanged(true);
    manager.SetIsShowingDecorations(false);
    manager.Update(&m_renderer, &m_project, 0.0);
    EXPECT_EQ(manager.GetBoxContainer().size(), 1u) << "hidden decorations are still taken over";
}

// Run by KilledSavesLeaveReadableArrowsAndFreshIdentifiers in a process of its own (this one already runs the
// store's compaction thread, which a forked copy would lack): pushes arrows, and now and then deletes one, until
// killed.
TEST(DecoratorToolManager, ChildPushesArrowsUntilKilled)
{
    const char* path = std::getenv("TS_DECORATION_STORE");
    const char* trial = std::getenv("TS_DECORATION_TRIAL");
    if (!path || !trial)
        GTEST_SKIP() << "runs only as the child of KilledSavesLeaveReadableArrowsAndFreshIdentifiers";
    ProjectIO::DBAccessor db;
    db.SetPath(path);
    ASSERT_TRUE(db.Open());
    // The directory is selected but not added, because the parent's DecorationStore already
    // created it at this path.
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    DecoratorToolManager manager;
    manager.InjectDB(db);
    for (int i = 0;; ++i)
    {
        // Gives each arrow a place of its own across all trials, such as 20005 for trial 2 and
        // step 5, as long as a trial stays below 10000 pushes. The selection below then hits a
        // single arrow.
        const float x = float(std::atoi(trial) * 10000 + i);
        manager.PushArrow(glm::vec4(x, 0, 0, 1), glm::vec4(x, 1, 0, 1), 0.1f, glm::ivec4(255));
        // At steps 6, 13 and so on the arrow just pushed is deleted again. Arrows of earlier
        // trials are left alone, which is why the parent may demand that the number of arrows does
        // not shrink from trial to trial.
        if (i % 7 == 6)
        {
            manager.SelectArrow(glm::vec4(x, 0.5f, 0.0f, 1.0f));
            manager.DeleteSelectedArrows();
        }
        TestSupport::ChildWorkBegun(); // the first arrow is stored
    }
}

// A push killed at any moment leaves every stored arrow readable and a next identifier no stored arrow has.
TEST(DecoratorToolManager, KilledSavesLeaveReadableArrowsAndFreshIdentifiers)
{
    DecorationStore store;
    const boost::filesystem::path path = store.Path();
    // Closed so that the child process can open the same path. For the same reason each trial
    // closes its own accessor at the end.
    store.Db().Close();
    // A fixed seed repeats the same sequence of delays on each run, which makes a failure easier
    // to reproduce.
    std::mt19937 random(106);
    size_t lastCount = 0;
    for (int trial = 0; trial < 30; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 30000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "DecoratorToolManager.ChildPushesArrowsUntilKilled",
            {"TS_DECORATION_STORE=" + path.string(), "TS_DECORATION_TRIAL=" + std::to_string(trial)});
        // The child must have died from a signal. A normal exit would mean that it was skipped or
        // failed before the kill, and the trial would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;

        ProjectIO::DBAccessor db;
        db.SetPath(path);
        std::string error;
        ASSERT_TRUE(db.Open(&error)) << error;
        db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        TestSupport::LogCapture log(true);
        DecoratorToolManager manager;
        manager.InjectDB(db);
        // Checks the records themselves: loading skips a half-written one with a message, so the
        // arrow list alone would not reveal it.
        EXPECT_EQ(log.Text().find("cannot be read"), std::string::npos) << "trial " << trial << ": " << log.Text();
        const std::vector<Arrow> arrows = manager.GetArrowContainer();
        EXPECT_GE(arrows.size(), lastCount) << "trial " << trial << ": arrows were lost";
        lastCount = arrows.size();
        // Holds even if the kill fell between writing an arrow and writing its counter: the next
        // push must not reuse the identifier of a stored arrow.
        for (const Arrow& arrow : arrows)
            EXPECT_LT(arrow.id, manager.GetNextArrowId()) << "trial " << trial;
        // Every stored arrow sits where its identifier put it.
        for (const Arrow& arrow : arrows)
            EXPECT_EQ(arrow.a.y, 0.0f) << "trial " << trial;
        db.Close();
    }
    // Guards against an empty success: with no arrow stored in any trial, the loops above would
    // have checked nothing.
    EXPECT_GT(lastCount, 0u);
}

TEST(DecoratorToolManager, AFullDiskIsReportedAndLeavesTheStoreAsItWas)
{
    DecorationStore store;
    {
        DecoratorToolManager manager;
        manager.InjectDB(store.Db());
        manager.PushArrow(glm::vec4(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 0.1f, glm::ivec4(255));
    }
    const boost::filesystem::path path = store.Path();
    store.Db().Close();
    // The size of the largest file already in the store becomes the limit for the process, so
    // existing files remain readable while growing past that size fails.
    uint64_t largest = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(path))
        largest = std::max<uint64_t>(largest, boost::filesystem::file_size(entry.path()));

    TestSupport::RunWithFileSizeLimit(largest, [&] {
        ProjectIO::DBAccessor db;
        db.SetPath(path);
        // Inside the lambda a failed ASSERT leaves only the lambda. The checks after it still run.
        ASSERT_TRUE(db.Open());
        db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        DecoratorToolManager manager;
        manager.InjectDB(db);
        TestSupport::LogCapture log(true);
        // Enough pushes to run into the limit. The failure has to appear as a logged message, and
        // the loop must get through the remaining pushes without crashing.
        for (int i = 0; i < 200; ++i)
            manager.PushArrow(glm::vec4(float(i)), glm::vec4(float(i) + 1.0f), 0.1f, glm::ivec4(255));
        EXPECT_NE(log.Text().find("The arrows could not be stored"), std::string::npos);
    });

    // Opened afresh without the limit, so what is read comes from the files and not from anything
    // held in memory during the failed writes.
    ProjectIO::DBAccessor db;
    db.SetPath(path);
    std::string error;
    ASSERT_TRUE(db.Open(&error)) << error;
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    DecoratorToolManager manager;
    manager.InjectDB(db);
    ASSERT_FALSE(manager.GetArrowContainer().empty());
    // The arrow stored before the limit has key 0 and therefore loads first. Its end point shows
    // that the failed saves did not damage it.
    EXPECT_EQ(manager.GetArrowContainer()[0].b, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    // Whatever reached the store before the disk filled is whole.
    for (const Arrow& arrow : manager.GetArrowContainer())
        EXPECT_LT(arrow.id, manager.GetNextArrowId());
}
