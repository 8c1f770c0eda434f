// Free-hand drawings without graphics: the colour steps, undo, redo and clear with what each stores, the other
// users' nodes from the world state, the draw list of a frame, damaged stored drawings, and saves that are
// killed or hit a full disk.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecordsSerialisation.h"
#include "SceneTestSupport.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Support/ChildProcess.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{

using Node = DrawingManager::DrawingNode;
using Nodes = DrawingManager::DrawingNodes;
using Strokes = DrawingManager::DrawingStrokes;

// Holds a scratch store with its default directory current, ready for InjectDB. The folder is
// declared before the accessor, so it is made first and destroyed last: the accessor is gone
// before its files are.
class DrawingStore
{
public:
    DrawingStore()
    {
        m_db.SetPath(Path());
        // EXPECT, since gtest's fatal ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(m_db.Open());
        // The directory is added once here. The tests that open the same path again only make it
        // current.
        m_db.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        m_db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    }
    ProjectIO::DBAccessor& Db() { return m_db; }
    boost::filesystem::path Path() const { return m_folder.Path() / "store"; }
    // The fallback has three strokes, so a missing value cannot pass for the empty drawing that a
    // clear or an undo to nothing has to store.
    Strokes Stored() const { return m_db.GetValue("default::drawings", Strokes{{Node{}}, {Node{}}, {Node{}}}); }
    bool Has() const
    {
        std::string bytes;
        return m_db.Get("default::drawings", bytes);
    }

private:
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_folder{"ts-drawings"};
    ProjectIO::DBAccessor m_db;
};

// A stroke whose nodes carry `id` as their stroke number and x = id + node index / 10.
Nodes StrokeOf(uint16_t id, int nodes = 2)
{
    Nodes stroke;
    for (int i = 0; i < nodes; ++i)
    {
        Node node;
        node.position = glm::vec3(float(id) + 0.1f * float(i), 0.0f, 0.0f);
        node.color = glm::vec3(255.0f, 0.0f, 15.0f);
        node.size = 0.01f;
        node.strokeId = id;
        node.command = DrawingManager::Point;
        node.brushType = 1;
        stroke.push_back(node);
    }
    return stroke;
}

// Reduces each stroke to the number of its first node, which lets a whole list be compared in one
// line. An empty stroke becomes 9999, a number the tests give to no stroke, so it shows up as a
// mismatch and front() is not called on an empty vector.
std::vector<uint16_t> StrokeIds(const Strokes& strokes)
{
    std::vector<uint16_t> ids;
    for (const Nodes& stroke : strokes)
        ids.push_back(stroke.empty() ? uint16_t(9999) : stroke.front().strokeId);
    return ids;
}

// Commands are passed as raw numbers, as they arrive in the shared state; the cases below use 0
// for nothing, 1 for a point, 2 for an erase and 3 for a clear. For an erase, `size` is the reach
// around `position`.
Node RemoteNode(int32_t command, glm::vec3 position, uint16_t strokeId = 0, float size = 0.01f)
{
    Node node;
    node.position = position;
    node.size = size;
    node.strokeId = strokeId;
    node.command = command;
    node.brushType = 0;
    return node;
}

} // namespace

TEST(DrawingManager, ColourStepsWrapAtBothEnds)
{
    // A null core is enough here: colours, local strokes and draw lists are used without a world
    // state.
    DrawingManager manager(nullptr);
    const struct
    {
        // There are eight colours, 0 to 7. Past the end the index restarts at 0 and is not taken
        // modulo 8: 9 gives 0, not 1. Below 0 it goes to the last, so -1 gives 7.
        int index;
        int expected;
    } cases[] = {{8, 0}, {9, 0}, {-1, 7}, {3, 3}, {7, 7}, {0, 0}};
    for (bool primary : {true, false})
        for (const auto& c : cases)
        {
            manager.StepColorIndex(c.index, primary);
            EXPECT_EQ(manager.GetColorIndex(primary), c.expected) << c.index << (primary ? " primary" : " secondary");
            EXPECT_EQ(manager.GetColor(primary), DrawingManager::Colors()[size_t(c.expected)]);
        }
    // The hands choose apart.
    manager.StepColorIndex(2, true);
    manager.StepColorIndex(5, false);
    EXPECT_EQ(manager.GetColor(true), glm::ivec3(255, 240, 15));
    EXPECT_EQ(manager.GetColor(false), glm::ivec3(0, 0, 255));
    // Nothing in this test sets a brush, so 1 is the brush the primary hand starts with, and
    // colour steps leave it alone.
    EXPECT_EQ(manager.GetBrushIndex(true), 1);
}

// Runs the steps on one manager, each starting from the lists the one before left, so inserting or
// reordering a step changes what all later ones must expect.
TEST(DrawingManager, UndoRedoAndClearRewriteTheStoredDrawing)
{
    DrawingStore store;
    DrawingManager manager(nullptr);
    manager.InjectDB(store.Db());
    struct Step
    {
        const char* name;
        void (*run)(DrawingManager&);
        std::vector<uint16_t> list;
        std::vector<uint16_t> stack; // bottom first
    };
    // A clear replaces the stack and does not add to it: with list 1, 2 and stack 3 it leaves
    // stack 1, 2, and stroke 3 is lost. An erase puts nothing on the stack, so stroke 1 cannot be
    // undone back after "erase one".
    const Step steps[] = {
        {"add 1", [](DrawingManager& m) { m.AddStroke(StrokeOf(1)); }, {1}, {}},
        {"add 2", [](DrawingManager& m) { m.AddStroke(StrokeOf(2)); }, {1, 2}, {}},
        {"add 3", [](DrawingManager& m) { m.AddStroke(StrokeOf(3)); }, {1, 2, 3}, {}},
        {"undo", [](DrawingManager& m) { m.UndoStroke(); }, {1, 2}, {3}},
        {"undo again", [](DrawingManager& m) { m.UndoStroke(); }, {1}, {3, 2}},
        {"redo brings the top back", [](DrawingManager& m) { m.RedoStroke(); }, {1, 2}, {3}},
        {"clear keeps the list for undo", [](DrawingManager& m) { m.ClearStrokes(false); }, {}, {1, 2}},
        {"undo after a clear restores it", [](DrawingManager& m) { m.UndoStroke(); }, {1, 2}, {}},
        {"erase one", [](DrawingManager& m) { m.EraseStroke(0); }, {2}, {}},
        {"erase outside the list", [](DrawingManager& m) { m.EraseStroke(5); }, {2}, {}},
        {"undo to empty", [](DrawingManager& m) { m.UndoStroke(); }, {}, {2}},
        {"undo on an empty list takes the stack", [](DrawingManager& m) { m.UndoStroke(); }, {2}, {}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.run(manager);
        EXPECT_EQ(StrokeIds(manager.GetLocalStrokes()), step.list);
        EXPECT_EQ(StrokeIds(manager.GetUndoStack()), step.stack);
        EXPECT_EQ(StrokeIds(store.Stored()), step.list) << "every step rewrites the stored drawing";
    }

    // A reload shows what was stored, with the nodes as they were.
    DrawingManager reloaded(nullptr);
    // Injecting the store is what loads the drawing; a new manager has no strokes before it.
    reloaded.InjectDB(store.Db());
    ASSERT_EQ(reloaded.GetLocalStrokes().size(), 1u);
    // The last step left only stroke 2, so its second node lies at x = 2 + 0.1.
    const Node& node = reloaded.GetLocalStrokes()[0][1];
    EXPECT_EQ(node.position, glm::vec3(2.1f, 0.0f, 0.0f));
    EXPECT_EQ(node.color, glm::vec3(255.0f, 0.0f, 15.0f));
    EXPECT_EQ(node.brushType, 1);

    // With an empty list and a stack A, B both undo and redo make the list A, B.
    for (bool undo : {true, false})
    {
        DrawingManager m(nullptr);
        m.SetLocalStrokes({StrokeOf(7), StrokeOf(8)});
        m.UndoStroke();
        // Undo takes the newest first: 8 goes onto the stack, then 7 on top of it.
        m.UndoStroke(); // stack 8, 7 (7 on top)
        ASSERT_EQ(StrokeIds(m.GetUndoStack()), (std::vector<uint16_t>{8, 7}));
        if (undo)
            m.UndoStroke();
        else
            m.RedoStroke();
        // The whole stack becomes the list in stack order, so the strokes come back as 8, 7
        // although they were drawn as 7, 8. Taking only the top would give 7 and leave 8 on the
        // stack.
        EXPECT_EQ(StrokeIds(m.GetLocalStrokes()), (std::vector<uint16_t>{8, 7})) << (undo ? "undo" : "redo");
        EXPECT_TRUE(m.GetUndoStack().empty());
    }
}

TEST(DrawingManager, ADamagedStoredDrawingIsLoggedAndLeftInTheStore)
{
    DrawingStore store;
    // The length is given because the bytes contain zeros; without it the string would end at the
    // first one.
    const std::string damaged("\x02\x00\x00\x00\x05\x00\x00\x00\x01\x02", 10); // five nodes promised, none there
    store.Db().Put("default::drawings", damaged);
    // The capture has to exist before InjectDB, which reads the drawing and writes the message.
    TestSupport::LogCapture log(true);
    DrawingManager manager(nullptr);
    manager.InjectDB(store.Db());
    EXPECT_TRUE(manager.GetLocalStrokes().empty());
    EXPECT_NE(log.Text().find("The stored drawing cannot be read"), std::string::npos);
    std::string bytes;
    ASSERT_TRUE(store.Db().Get("default::drawings", bytes));
    // A failed read must not save the empty list over the bytes, which would destroy what might
    // still be recovered.
    EXPECT_EQ(bytes, damaged);

    // Nodes that cannot be drawn are left out of a stored drawing that reads.
    Nodes stroke = StrokeOf(1, 3);
    // Node 1 gets a position that is not a number and node 2 an unknown brush, so of three nodes
    // only node 0 is left. The stroke itself stays.
    stroke[1].position.y = std::numeric_limits<float>::quiet_NaN();
    stroke[2].brushType = 40;
    store.Db().PutValue("default::drawings", Strokes{stroke});
    manager.InjectDB(store.Db());
    ASSERT_EQ(manager.GetLocalStrokes().size(), 1u);
    EXPECT_EQ(manager.GetLocalStrokes()[0].size(), 1u);
}

// Plays the other users: Share puts a user's node into the world state slot and has the manager
// take it in at once, without a frame.
class DrawingRoom : public ::testing::Test
{
protected:
    void Share(int user, const Node& node)
    {
        // Nodes of earlier calls stay in the vector, so every update also sees the last node of
        // each other user again. The manager must not apply those twice.
        m_nodes.resize(DrawingManager::k_userSlots);
        m_nodes[size_t(user)] = node;
        m_core.Get()->GetWorldState()->GetSlots().SetSlot(StateSync::Slot::DrawingPoints, m_nodes);
        m_manager.UpdateRemoteStrokes();
    }

    SceneTest::SceneCore m_core;
    // Built from the core, so it must stay declared after m_core.
    DrawingManager m_manager{m_core.Get()};
    std::vector<Node> m_nodes;
};

TEST_F(DrawingRoom, OtherUsersNodesBuildEraseAndClearTheirOwnStrokes)
{
    struct Case
    {
        const char* name;
        int user;
        Node node;
        std::vector<size_t> strokeSizes; // of user 3's list afterwards
    };
    // The cases build on each other. Before the erases, stroke 5 has nodes at x = 0 and 0.2 and
    // stroke 6 one at x = 1. An erase of size 0.1 at 1.1 is 0.1 away and keeps stroke 6; at 1.09
    // it is 0.09 away and removes it. User 4's erase of size 5 would reach every node, but acts on
    // that user's own strokes only.
    const Case cases[] = {
        {"a first point starts a stroke", 3, RemoteNode(1, {0, 0, 0}, 5), {1}},
        {"the same stroke number is appended", 3, RemoteNode(1, {0.2f, 0, 0}, 5), {2}},
        {"the same node again is applied once", 3, RemoteNode(1, {0.2f, 0, 0}, 5), {2}},
        {"another stroke number starts a stroke", 3, RemoteNode(1, {1, 0, 0}, 6), {2, 1}},
        {"a node of nothing is skipped", 3, RemoteNode(0, {9, 9, 9}, 6), {2, 1}},
        {"a brush the program does not have is refused", 3, [] {
             // The position is new, so the node cannot be dropped as a repeat of an earlier one;
             // only its brush can be the reason.
             Node n = RemoteNode(1, {1.5f, 0, 0}, 6);
             n.brushType = 7;
             return n;
         }(), {2, 1}},
        {"an erase at exactly its size keeps the stroke", 3, RemoteNode(2, {1.1f, 0, 0}, 0, 0.1f), {2, 1}},
        {"an erase closer than its size removes it", 3, RemoteNode(2, {1.09f, 0, 0}, 0, 0.1f), {2}},
        {"another user's erase leaves user 3's strokes", 4, RemoteNode(2, {0, 0, 0}, 0, 5.0f), {2}},
        {"a clear empties the list", 3, RemoteNode(3, {0, 0, 0}), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Share(c.user, c.node);
        std::vector<size_t> sizes;
        // User 3's list is read whoever sent the node, which is how user 4's erase is checked.
        for (const Nodes& stroke : m_manager.GetUserStrokes(3))
            sizes.push_back(stroke.size());
        EXPECT_EQ(sizes, c.strokeSizes);
    }
    // A user number without a list gives an empty one; -1 could not index a slot at all.
    EXPECT_TRUE(m_manager.GetUserStrokes(32).empty());
    EXPECT_TRUE(m_manager.GetUserStrokes(-1).empty());
}

TEST_F(DrawingRoom, WithoutACurrentProjectEveryListEmptiesAndTheStoreStays)
{
    DrawingStore store;
    m_manager.InjectDB(store.Db());
    m_manager.AddStroke(StrokeOf(1));
    Share(5, RemoteNode(1, {0, 0, 0}, 2));
    ASSERT_EQ(m_manager.GetUserStrokes(5).size(), 1u);
    // The core has no current project here, and the frame update is what empties the lists.
    m_manager.Update(0.0);
    EXPECT_TRUE(m_manager.GetUserStrokes(0).empty());
    EXPECT_TRUE(m_manager.GetUserStrokes(5).empty());
    // Emptying the lists is not an edit: had it been saved like a clear, the store would now hold
    // no strokes.
    EXPECT_EQ(StrokeIds(store.Stored()), (std::vector<uint16_t>{1}));
}

TEST_F(DrawingRoom, WhileRecordingStrokesGoToTheListUnstoredAndAClearIsShared)
{
    DrawingStore store;
    m_manager.InjectDB(store.Db());
    m_manager.AddStroke(StrokeOf(1));
    // Stroke 1 is added before the recording starts and is therefore stored; stroke 2 comes after
    // and stays in memory.
    TestSupport::ClientRecording recording(*m_core.Client());
    recording.Clear();
    m_manager.AddStroke(StrokeOf(2));
    EXPECT_EQ(StrokeIds(m_manager.GetLocalStrokes()), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(StrokeIds(store.Stored()), (std::vector<uint16_t>{1})) << "nothing is stored while recording";
    m_manager.UndoStroke();
    EXPECT_EQ(StrokeIds(store.Stored()), (std::vector<uint16_t>{1}));
}

TEST(DrawingManager, TheDrawListKeepsOneIndexListPerStroke)
{
    DrawingManager manager(nullptr);
    // Red is 300 = 256 + 44, so its low byte 44 is what the vertex keeps.
    manager.AddDrawVertex(glm::vec3(1.0f), 0.5f, glm::ivec3(300, 2, 3), glm::vec3(0, 0, 1));
    manager.FinishDrawStroke();
    manager.AddBrushMode(0);
    for (int i = 0; i < 5; ++i)
        manager.AddDrawVertex(glm::vec3(float(i)), 0.1f, 9, 8, 7, 6, glm::vec3(0, 1, 0));
    manager.FinishDrawStroke();
    manager.AddBrushMode(1);
    // Brush modes are a list of their own, so AddBrushMode(1) counts although no third stroke
    // comes of it.
    manager.FinishDrawStroke(); // nothing open: no stroke
    ASSERT_EQ(manager.GetDrawList().size(), 2u);
    ASSERT_EQ(manager.GetDrawIndices().size(), 2u);
    EXPECT_EQ(manager.GetDrawIndices()[0], (std::vector<uint32_t>{0}));
    // Indices count from 0 within each stroke and do not run on from the stroke before.
    EXPECT_EQ(manager.GetDrawIndices()[1], (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    const DrawingManager::BrushVertex& first = manager.GetDrawList()[0][0];
    EXPECT_EQ(first.color[0], 300 & 0xff) << "colour components keep their low byte";
    // The overload with three colour components fills in full alpha; the one with four takes alpha
    // from the caller, here 6.
    EXPECT_EQ(first.color[3], 255);
    EXPECT_EQ(manager.GetDrawList()[1][4].color[3], 6);
    EXPECT_EQ(manager.GetDrawBrushModes(), (std::vector<int32_t>{0, 1}));
    manager.ClearDrawLists();
    EXPECT_TRUE(manager.GetDrawList().empty());
    manager.AddDrawVertex(glm::vec3(0.0f), 0.1f, glm::ivec3(1), glm::vec3(0.0f));
    manager.FinishDrawStroke();
    EXPECT_EQ(manager.GetDrawIndices().size(), 1u) << "a cleared list numbers its strokes from 0 again";
}

// Run by KilledSavesLeaveAWholeDrawing in a process of its own (this one already runs the store's compaction
// thread, which a forked copy would lack): draws long strokes into the store, undoing now and then, until killed.
TEST(DrawingManager, ChildDrawsUntilKilled)
{
    // The variable carries the store's path and also marks the child: in an ordinary run it is
    // unset and the test skips itself.
    const char* path = std::getenv("TS_DRAWING_STORE");
    if (!path)
        GTEST_SKIP() << "runs only as the child of KilledSavesLeaveAWholeDrawing";
    ProjectIO::DBAccessor db;
    db.SetPath(path);
    ASSERT_TRUE(db.Open());
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    DrawingManager manager(nullptr);
    manager.InjectDB(db);
    // Reported only once the store is open and loaded, so start-up does not count as work.
    TestSupport::ChildWorkBegun();
    // Has no end of its own; only the kill stops it.
    for (uint16_t i = 0;; ++i)
    {
        // Every stroke has 300 nodes, so the parent can recognise a cut one by its size. One undo
        // in five additions lets the drawing grow by four strokes per five rounds.
        manager.AddStroke(StrokeOf(uint16_t(i % 500), 300));
        if (i % 5 == 4)
            manager.UndoStroke();
    }
}

// A drawing saved while being killed is, when read again, one of the drawings it had: never damaged.
TEST(DrawingManager, KilledSavesLeaveAWholeDrawing)
{
    DrawingStore store;
    const boost::filesystem::path path = store.Path();
    // Closed so that the child can open the same path; only the folder is still needed from
    // `store`.
    store.Db().Close();
    // A fixed seed repeats the same delays, from 0 to 50 ms, on each run.
    std::mt19937 random(135);
    for (int trial = 0; trial < 30; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 50000)(random));
        const int status = TestSupport::KillChildTestDuringWork(delay, "DrawingManager.ChildDrawsUntilKilled",
                                                                {"TS_DRAWING_STORE=" + path.string()});
        // Makes sure the child died by a signal. One that skipped or failed an assertion would
        // have exited normally, and the trial would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;

        ProjectIO::DBAccessor db;
        db.SetPath(path);
        std::string error;
        ASSERT_TRUE(db.Open(&error)) << error;
        db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        TestSupport::LogCapture log(true);
        DrawingManager manager(nullptr);
        manager.InjectDB(db);
        // A drawing that cannot be read gives an empty list, which the loop below would accept;
        // the empty log rules that out. An empty list by itself is allowed, as the kill may come
        // before the first save.
        EXPECT_EQ(log.Text(), "") << "trial " << trial;
        for (const Nodes& stroke : manager.GetLocalStrokes())
            EXPECT_EQ(stroke.size(), 300u) << "trial " << trial;
        // The next child opens this path and goes on from the drawing left here, so later trials
        // save larger ones.
        db.Close();
    }
}

TEST(DrawingManager, AFullDiskIsReportedAndKeepsTheStoredDrawing)
{
    DrawingStore store;
    {
        DrawingManager manager(nullptr);
        manager.InjectDB(store.Db());
        manager.AddStroke(StrokeOf(1));
    }
    const boost::filesystem::path path = store.Path();
    store.Db().Close();
    // The size of the largest file becomes the limit: existing files fit, but none can grow beyond
    // it.
    uint64_t largest = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(path))
        largest = std::max<uint64_t>(largest, boost::filesystem::file_size(entry.path()));

    TestSupport::RunWithFileSizeLimit(largest, [&] {
        ProjectIO::DBAccessor db;
        db.SetPath(path);
        ASSERT_TRUE(db.Open());
        db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        DrawingManager manager(nullptr);
        manager.InjectDB(db);
        // Starts after the drawing is loaded, so the text comes from the save alone.
        TestSupport::LogCapture log(true);
        manager.AddStroke(StrokeOf(2, 2000)); // 100 kB: more than the disk takes
        EXPECT_NE(log.Text().find("The drawing could not be stored"), std::string::npos);
    });

    // Opened again without the limit, to see what the failed save left on disk.
    ProjectIO::DBAccessor db;
    db.SetPath(path);
    std::string error;
    ASSERT_TRUE(db.Open(&error)) << error;
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    DrawingManager manager(nullptr);
    manager.InjectDB(db);
    // Stroke 2 was not stored, and stroke 1 was not lost to the attempt.
    EXPECT_EQ(StrokeIds(manager.GetLocalStrokes()), (std::vector<uint16_t>{1}));
}
