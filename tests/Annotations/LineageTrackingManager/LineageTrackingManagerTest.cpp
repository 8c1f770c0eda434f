// Cell lineages: the stored records and their older form, the write gates, the track rules of every edit,
// sharing with the room, cycles of links, and the per-frame drawing with its scene objects.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ChildProcess.h"
#include "Support/DemoNotices.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"

using namespace MeasuringTest;
using Manager = LineageTrackingManager;
using Link = LineageTrackingManager::TrackingLink;
using Calls = std::vector<TestSupport::RecordingGeometryRenderer::Call>;

namespace
{

const glm::ivec3 k_red(240, 0, 15);
const glm::ivec3 k_blue(0, 0, 255);

class LineageTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("LineageTrackingManagerTest"); }
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("showOnionTrails", false);
        ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
        ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    }
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }

    // A manager on the scratch store (loaded from it).
    std::unique_ptr<Manager> Make(Core* core = nullptr)
    {
        auto manager = std::make_unique<Manager>();
        if (core)
            manager->InjectCore(core);
        manager->InjectDB(m_store.db);
        return manager;
    }
    std::string Bytes(const std::string& name) const
    {
        std::string bytes;
        m_store.db.Get("default::" + name, bytes);
        return bytes;
    }

    ScratchStore m_store;
};

// point -> track, for every point of the graph.
std::map<int64_t, int64_t> Tracks(const Manager& m)
{
    std::map<int64_t, int64_t> tracks;
    for (const auto& [id, point] : m.GetGraph().points)
        tracks[id] = m.GetTrackFromPoint(id);
    return tracks;
}

// track -> first point.
std::map<int64_t, int64_t> FirstPoints(const Manager& m)
{
    std::map<int64_t, int64_t> first;
    for (const auto& [id, track] : m.GetGraph().tracks)
        first[id] = track.firstPointId;
    return first;
}

size_t CountCalls(const Calls& calls, const std::string& name)
{
    return size_t(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.name == name; }));
}

} // namespace

TEST_F(LineageTest, RecordsAreStoredInVoxelsWithTheirExactLayout)
{
    m_store.db.PutVec3("voxelSize", glm::vec3(2.0f, 4.0f, 0.5f));
    auto m = Make();
    EXPECT_EQ(m->InsertPoint(glm::vec3(2.0f, 4.0f, 1.0f), 3, k_red, false), 0);
    EXPECT_EQ(m->InsertPoint(glm::vec3(0.0f), 4, k_blue, false), 1);
    m->InsertEdge(0, 1);

    const std::string point = Bytes("lineageTrackingPoints::0");
    ASSERT_EQ(point.size(), 26u);
    int64_t id = -1;
    int32_t frame = -1;
    float xyz[3] = {};
    uint16_t version = 9;
    std::memcpy(&id, point.data(), 8);
    std::memcpy(&frame, point.data() + 8, 4);
    std::memcpy(xyz, point.data() + 12, 12);
    std::memcpy(&version, point.data() + 24, 2);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(frame, 3);
    EXPECT_EQ(glm::vec3(xyz[0], xyz[1], xyz[2]), glm::vec3(1.0f, 1.0f, 2.0f)); // divided by the voxel size
    EXPECT_EQ(version, 0);

    const std::string link = Bytes("lineageTrackingLinks::0-1");
    ASSERT_EQ(link.size(), 16u);
    int64_t ids[2] = {};
    std::memcpy(ids, link.data(), 16);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);

    // Point 1 joined point 0's track 1; its own track 2 is gone.
    const std::string track = Bytes("lineageTrackingTracks::1");
    ASSERT_EQ(track.size(), 30u);
    int64_t trackIds[2] = {};
    int32_t rgb[3] = {};
    std::memcpy(trackIds, track.data(), 16);
    std::memcpy(rgb, track.data() + 16, 12);
    EXPECT_EQ(trackIds[0], 1);
    EXPECT_EQ(trackIds[1], 0);
    EXPECT_EQ(glm::ivec3(rgb[0], rgb[1], rgb[2]), k_red);
    EXPECT_TRUE(Bytes("lineageTrackingTracks::2").empty());

    // Loading multiplies by the voxel size again and rebuilds the same tracks.
    auto loaded = Make();
    EXPECT_EQ(loaded->GetPositionFromID(0), glm::vec3(2.0f, 4.0f, 1.0f));
    EXPECT_EQ(loaded->GetFrameFromID(0), 3);
    EXPECT_EQ(Tracks(*loaded), (std::map<int64_t, int64_t>{{0, 1}, {1, 1}}));
    EXPECT_EQ(loaded->GetColorFromID(1), k_red);
    EXPECT_TRUE(loaded->HasChildren(0));
    EXPECT_FALSE(loaded->HasChildren(1));
    EXPECT_FALSE(loaded->HasChildren(42));
    EXPECT_EQ(loaded->GetFrameFromID(42), -1);
    EXPECT_EQ(loaded->GetTrackFromPoint(42), -1);
}

TEST_F(LineageTest, IdsStartAtZeroAndOneAndOnlyTheLargestIsReused)
{
    auto m = Make();
    EXPECT_EQ(m->GetNextPointID(), 0);
    EXPECT_EQ(m->GetNextTrackID(), 1);
    for (int i = 0; i < 3; ++i)
        m->InsertPoint(glm::vec3(float(i)), i, k_red, false);
    EXPECT_EQ(m->GetTrackFromPoint(0), 1);
    m->DeletePoint(1);
    EXPECT_EQ(m->GetNextPointID(), 3);
    m->DeletePoint(2);
    EXPECT_EQ(m->GetNextPointID(), 1);
    EXPECT_EQ(m->InsertPoint(glm::vec3(0.0f), 0, k_red, false), 1);
}

TEST_F(LineageTest, ColourTable)
{
    EXPECT_EQ(Manager::GetLineageColorName(1), "Orange");
    EXPECT_EQ(Manager::GetLineageColorName(7), "Unknown");
    EXPECT_EQ(Manager::GetLineageColorName(8), "");
    EXPECT_EQ(Manager::GetLineageColorValue(6), glm::ivec3(139, 0, 139));
    EXPECT_EQ(Manager::GetLineageColorValue(7), glm::ivec3(0));
    EXPECT_EQ(Manager::GetLineageColorByName("Cyan"), 4);
    EXPECT_EQ(Manager::GetLineageColorByName("red"), 7);
    EXPECT_EQ(Manager::GetLineageColorByValue(glm::ivec3(255, 240, 15)), 2);
    EXPECT_EQ(Manager::GetLineageColorByValue(glm::ivec3(1, 2, 3)), 7);
}

// Each scenario builds a graph from single points (A=0, B=1, ...; each inserted with its own track, so point i
// starts on track i + 1) and edits it; then every point's track, every track's first point and colour, and the
// stored keys must match.
TEST_F(LineageTest, EditsKeepTracksAsChains)
{
    struct Case
    {
        const char* name;
        int points;
        std::function<void(Manager&)> edit;
        std::map<int64_t, int64_t> tracks;      // point -> track
        std::map<int64_t, int64_t> firstPoints; // track -> first point
        std::set<int64_t> red;                  // points on red tracks; the others are blue
    };
    const Case cases[] = {
        {"link A->B: B joins A's track, B's track goes", 2, [](Manager& m) { m.InsertEdge(0, 1); },
         {{0, 1}, {1, 1}}, {{1, 0}}, {0, 1}},
        {"chain A->B->C", 3, [](Manager& m) { m.InsertEdge(0, 1), m.InsertEdge(1, 2); },
         {{0, 1}, {1, 1}, {2, 1}}, {{1, 0}}, {0, 1, 2}},
        {"division B->D: C starts a new track, D keeps its own", 4,
         [](Manager& m) { m.InsertEdge(0, 1), m.InsertEdge(1, 2), m.InsertEdge(1, 3); },
         {{0, 1}, {1, 1}, {2, 5}, {3, 4}}, {{1, 0}, {4, 3}, {5, 2}}, {0, 1, 2}},
        {"merge A->C, B->C: C starts a new track", 3,
         [](Manager& m) { m.InsertEdge(0, 2), m.InsertEdge(1, 2); },
         {{0, 1}, {1, 2}, {2, 3}}, {{1, 0}, {2, 1}, {3, 2}}, {0, 2}},
        {"delete the middle of A->B->C: C starts a new track", 3,
         [](Manager& m) { m.InsertEdge(0, 1), m.InsertEdge(1, 2), m.DeletePoint(1); },
         {{0, 1}, {2, 2}}, {{1, 0}, {2, 2}}, {0, 2}},
        {"delete the first of A->B->C: B becomes the first point, track kept", 3,
         [](Manager& m) { m.InsertEdge(0, 1), m.InsertEdge(1, 2), m.DeletePoint(0); },
         {{1, 1}, {2, 1}}, {{1, 1}}, {1, 2}},
        {"DeleteTrack of A->B->C removes everything", 3,
         [](Manager& m) { m.InsertEdge(0, 1), m.InsertEdge(1, 2), m.DeleteTrack(1); }, {}, {}, {}},
        {"delete the link of A->B->C: C starts a new track", 3,
         [](Manager& m) { m.InsertEdge(0, 1), m.InsertEdge(1, 2), m.DeleteEdge(1, 2); },
         {{0, 1}, {1, 1}, {2, 2}}, {{1, 0}, {2, 2}}, {0, 1, 2}},
        {"undo a division: the remaining child rejoins", 4,
         [](Manager& m) { m.InsertEdge(0, 1), m.InsertEdge(1, 2), m.InsertEdge(1, 3), m.DeleteEdge(1, 3); },
         {{0, 1}, {1, 1}, {2, 1}, {3, 4}}, {{1, 0}, {4, 3}}, {0, 1, 2}},
        {"DeleteTrack on a track that does not exist", 1, [](Manager& m) { m.DeleteTrack(7), m.DeleteTrack(-1); },
         {{0, 1}}, {{1, 0}}, {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchStore store;
        Manager m;
        m.InjectDB(store.db);
        for (int i = 0; i < c.points; ++i)
            m.InsertPoint(glm::vec3(float(i), 0.0f, 0.0f), i, i == 0 ? k_red : k_blue, false);
        c.edit(m);
        EXPECT_EQ(Tracks(m), c.tracks);
        EXPECT_EQ(FirstPoints(m), c.firstPoints);
        // A track split off keeps the colour of the track it came from.
        for (const auto& [point, track] : c.tracks)
            EXPECT_EQ(m.GetColorFromID(point), c.red.count(point) ? k_red : k_blue) << "point " << point;

        // The store holds exactly the graph, and loading it gives the same tracks.
        std::vector<std::string> expected;
        for (const auto& [id, point] : m.GetGraph().points)
            expected.push_back("lineageTrackingPoints::" + std::to_string(id));
        const auto stored = [&](const std::string& prefix)
        {
            std::vector<std::string> keys = store.Keys(prefix);
            return keys;
        };
        EXPECT_EQ(stored("lineageTrackingPoints::"), expected);
        EXPECT_EQ(stored("lineageTrackingLinks::").size(), m.GetGraph().links.size());
        EXPECT_EQ(stored("lineageTrackingTracks::").size(), m.GetGraph().tracks.size());
        Manager reloaded;
        reloaded.InjectDB(store.db);
        EXPECT_EQ(Tracks(reloaded), c.tracks);
        EXPECT_EQ(FirstPoints(reloaded), c.firstPoints);
    }
}

TEST_F(LineageTest, TrackOfALinkAndDeletingHighlightedObjects)
{
    auto m = Make();
    for (int i = 0; i < 4; ++i)
        m->InsertPoint(glm::vec3(float(i)), i, k_red, false);
    m->InsertEdge(0, 2);
    m->InsertEdge(1, 2);
    m->InsertEdge(0, 3);
    // 0 has two children and 2 has two parents: the link (0, 2) belongs to no track.
    EXPECT_EQ(m->GetTrackFromEdge(0, 2), -1);
    EXPECT_EQ(m->GetTrackFromEdge(1, 2), m->GetTrackFromPoint(1));

    // A highlighted point wins over a highlighted link, and the link highlight stays.
    m->SetHighlightedPoint(true, 3);
    m->SetHighlightedLink(true, Link{1, 2});
    m->DeleteHighlightedObject(true, false);
    EXPECT_EQ(m->GetFrameFromID(3), -1);
    EXPECT_EQ(m->GetHighlightedPoint(true), -1);
    EXPECT_EQ(m->GetHighlightedLink(true), (Link{1, 2}));
    m->DeleteHighlightedObject(true, false);
    EXPECT_EQ(m->GetGraph().links.count(Link{1, 2}), 0u);
    EXPECT_EQ(m->GetHighlightedLink(true), Link{});
    // Nothing highlighted: nothing happens.
    const size_t points = m->GetGraph().points.size();
    m->DeleteHighlightedObject(false, true);
    EXPECT_EQ(m->GetGraph().points.size(), points);

    // Recolouring goes to the store; moving without commit does not.
    m->SetHighlightedPoint(false, 0);
    m->RecolorHighlightedTrack(false, k_blue);
    EXPECT_EQ(m->GetColorFromID(0), k_blue);
    const std::string before = Bytes("lineageTrackingPoints::0");
    m->MovePoint(0, glm::vec3(9.0f), false);
    EXPECT_EQ(m->GetPositionFromID(0), glm::vec3(9.0f));
    EXPECT_EQ(Bytes("lineageTrackingPoints::0"), before);
    m->MovePoint(0, glm::vec3(9.0f), true);
    EXPECT_NE(Bytes("lineageTrackingPoints::0"), before);
    EXPECT_EQ(Make()->GetColorFromID(2), m->GetColorFromID(2));
}

TEST_F(LineageTest, AnOnionSeriesIsOneTrackOfConsecutivePoints)
{
    auto m = Make();
    m->InsertPoint(glm::vec3(0.0f), 0, k_red, false);
    ProjectIO::CoordinateFrame voxels(glm::vec3(2.0f), glm::vec3(0.0f));
    voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    EXPECT_TRUE(m->AddOnionSeries({{5, glm::vec3(3.0f)}, {0, glm::vec3(1.0f)}, {2, glm::vec3(2.0f)}}, voxels, k_blue,
                                  true));
    const auto& g = m->GetGraph();
    ASSERT_EQ(g.points.size(), 4u);
    EXPECT_EQ(g.points.at(1).timepoint, 0);
    EXPECT_EQ(g.points.at(2).timepoint, 2);
    EXPECT_EQ(g.points.at(3).timepoint, 5);
    EXPECT_EQ(g.points.at(3).position, glm::vec3(6.0f)); // voxels to physical
    EXPECT_EQ(g.links, (std::set<Link>{{1, 2}, {2, 3}}));
    EXPECT_EQ(g.tracks.at(2).firstPointId, 1);
    EXPECT_EQ(g.tracks.at(2).color, k_blue);
    // Lookup tables follow only at the next rebuild (loading).
    EXPECT_EQ(m->GetTrackFromPoint(2), -1);
    EXPECT_EQ(Tracks(*Make()), (std::map<int64_t, int64_t>{{0, 1}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST_F(LineageTest, OlderSeriesRecordsAreMigratedOnceWhenWritesAreAllowed)
{
    m_store.db.PutVec3("voxelSize", glm::vec3(2.0f));
    Manager::OnionPointSeries a, b;
    a.m_color = k_red;
    a.m_framePositions = {{0, glm::vec3(1.0f)}, {1, glm::vec3(2.0f)}};
    b.m_color = k_blue;
    b.m_framePositions = {{3, glm::vec3(5.0f)}};
    ASSERT_TRUE(m_store.db.SetValueInExperiment("multiTracking::a", a));
    ASSERT_TRUE(m_store.db.SetValueInExperiment("multiTracking::b", b));

    // While writes are held back the series load but stay stored in their older form.
    ConfigManager::SetBoolVariable("demoMode", true);
    auto held = Make();
    EXPECT_EQ(held->GetGraph().points.size(), 3u);
    EXPECT_EQ(m_store.Keys("multiTracking::").size(), 2u);
    EXPECT_TRUE(m_store.Keys("lineageTrackingPoints::").empty());
    ConfigManager::SetBoolVariable("demoMode", false);

    auto m = Make();
    EXPECT_EQ(Tracks(*m), (std::map<int64_t, int64_t>{{0, 1}, {1, 1}, {2, 2}}));
    EXPECT_EQ(m->GetPositionFromID(1), glm::vec3(4.0f));
    EXPECT_EQ(m->GetColorFromID(2), k_blue);
    EXPECT_TRUE(m_store.Keys("multiTracking::").empty());
    EXPECT_EQ(m_store.Keys("lineageTrackingPoints::").size(), 3u);
    EXPECT_EQ(Tracks(*Make()), Tracks(*m));
    EXPECT_EQ(Make()->GetPositionFromID(1), glm::vec3(4.0f));
}

TEST_F(LineageTest, WritesStopInDemoModeAndWhileTheClientIsActive)
{
    for (const bool recording : {false, true})
    {
        SCOPED_TRACE(recording ? "recording" : "demo mode");
        ScratchStore store;
        MeasuringCore core;
        Manager m;
        m.InjectCore(core.Get());
        m.InjectDB(store.db);
        m.InsertPoint(glm::vec3(0.0f), 0, k_red, false);
        TestSupport::DemoNotices notices;
        ConfigManager::SetBoolVariable("demoMode", !recording);
        if (recording)
            core.Client()->Record(QV::FileHandle());
        m.InsertPoint(glm::vec3(1.0f), 1, k_red, false);
        m.InsertEdge(0, 1);
        m.DeletePoint(0);
        EXPECT_EQ(m.GetGraph().points.size(), 1u);
        EXPECT_EQ(store.Keys("lineageTrackingPoints::"), std::vector<std::string>{"lineageTrackingPoints::0"});
        EXPECT_EQ(store.Keys("lineageTrackingTracks::"), std::vector<std::string>{"lineageTrackingTracks::1"});
        // The track record leaves memory all the same.
        m.DeleteTrack(m.GetTrackFromPoint(1));
        EXPECT_TRUE(m.GetGraph().tracks.empty());
        // The room still sees every change.
        EXPECT_TRUE(core.World()->GetSlots().Get<StateSync::Slot::LineageTrackingGraph>().points.empty());
        // Demo mode says once why nothing is kept; a room keeps the records elsewhere and says nothing.
        const std::vector<std::string> expected =
            recording ? std::vector<std::string>{}
                      : std::vector<std::string>{"Demo mode keeps the lineages from being stored."};
        EXPECT_EQ(notices.Told(), expected);
        ConfigManager::SetBoolVariable("demoMode", false);
    }
}

TEST_F(LineageTest, ADamagedRecordIsSkippedAndTheRestLoads)
{
    auto m = Make();
    m->InsertPoint(glm::vec3(1.0f), 0, k_red, false);
    m->InsertPoint(glm::vec3(2.0f), 1, k_red, false);
    m_store.db.Put("default::lineageTrackingPoints::5", "short");
    TestSupport::LogCapture log;
    auto loaded = Make();
    EXPECT_EQ(loaded->GetGraph().points.size(), 2u);
    EXPECT_TRUE(log.Contains("lineageTrackingPoints::5 cannot be read")) << log.Text();
    std::string bytes;
    EXPECT_TRUE(m_store.db.Get("default::lineageTrackingPoints::5", bytes)); // the store is not changed
}

// [SECTION] Sharing

TEST_F(LineageTest, TheGraphIsSharedWithAStableHash)
{
    EXPECT_EQ(Manager::EncodeGraph(Manager::TrackingGraph{}), std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    const std::string emptyHash = Manager::HashGraph(Manager::TrackingGraph{});
    EXPECT_EQ(emptyHash.size(), 64u);
    EXPECT_EQ(emptyHash.find_first_not_of("0123456789abcdef"), std::string::npos);

    MeasuringCore core;
    auto m = Make(core.Get());
    m->InsertPoint(glm::vec3(1.0f), 0, k_red, false);
    const std::string first = m->GetMultiTrackingHash();
    m->UpdateWorldState();
    EXPECT_EQ(m->GetMultiTrackingHash(), first);
    EXPECT_NE(first, emptyHash);
    const auto text = core.World()->Get(StateSync::Global::MultiTrackingHash);
    EXPECT_EQ(std::string(text.data()), first);
    const Manager::TrackingGraph shared = core.World()->GetSlots().Get<StateSync::Slot::LineageTrackingGraph>();
    EXPECT_EQ(shared.points.size(), 1u);
    EXPECT_EQ(shared.points.at(0).position, glm::vec3(1.0f)); // memory units, not divided
    // Our own publication comes back unchanged: nothing is taken over.
    core.World()->SetChanged(true);
    m->ReceiveWorldState();
    EXPECT_EQ(m->GetGraph().points.size(), 1u);
}

TEST_F(LineageTest, TheRoomsGraphIsTakenOverAndItsSeriesArePreferred)
{
    MeasuringCore core;
    auto m = Make(core.Get());
    m->InsertPoint(glm::vec3(1.0f), 0, k_red, false);
    StateSync::WorldState& world = *core.World();

    Manager::TrackingGraph peer;
    for (int64_t i : {4, 5})
        peer.points[i] = {i, int32_t(i), glm::vec3(float(i)), 0};
    peer.links.insert(Link{4, 5});
    peer.tracks[9] = {9, 4, k_blue, 0};
    world.GetSlots().Set<StateSync::Slot::LineageTrackingGraph>(peer);
    StateSync::MultiTrackingHashText hash{};
    std::strcpy(hash.data(), "peer-hash");
    world.Set(StateSync::Global::MultiTrackingHash, hash);

    // Nothing applied from the room yet: the graph stays.
    world.SetChanged(false);
    m->ReceiveWorldState();
    EXPECT_EQ(m->GetGraph().points.count(0), 1u);

    world.SetChanged(true);
    m->ReceiveWorldState();
    EXPECT_EQ(Tracks(*m), (std::map<int64_t, int64_t>{{4, 9}, {5, 9}}));
    EXPECT_EQ(m->GetMultiTrackingHash(), "peer-hash");
    EXPECT_EQ(m_store.Keys("lineageTrackingPoints::").size(), 1u); // nothing written

    // Series in the room win over its graph: each becomes a track of consecutive points.
    StateSync::OnionSeriesMap series;
    series[2].m_color = k_red;
    series[2].m_framePositions = {{0, glm::vec3(1.0f)}, {1, glm::vec3(2.0f)}, {4, glm::vec3(3.0f)}};
    world.GetSlots().Set<StateSync::Slot::MultiTrackingSeries>(series);
    std::strcpy(hash.data(), "series-hash");
    world.Set(StateSync::Global::MultiTrackingHash, hash);
    m->ReceiveWorldState();
    EXPECT_EQ(Tracks(*m), (std::map<int64_t, int64_t>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(m->GetPositionFromID(2), glm::vec3(3.0f));
}

// [SECTION] Cycles

// Links can close a loop (an imported file, a peer, or the tool itself): loading, editing and drawing end.
TEST_F(LineageTest, ACycleOfLinksIsWalkedOnce)
{
    MeasuringCore core;
    auto m = Make(core.Get());
    for (int i = 0; i < 3; ++i)
        m->InsertPoint(glm::vec3(float(i), 0.0f, 0.0f), i, k_red, false);
    m->InsertEdge(0, 1);
    m->InsertEdge(1, 2);
    m->InsertEdge(2, 0);
    EXPECT_EQ(m->GetGraph().links.size(), 3u);

    auto loaded = Make(core.Get());
    EXPECT_EQ(loaded->GetGraph().links.size(), 3u);
    ConfigManager::SetBoolVariable("showOnionTrails", true);
    TestSupport::RecordingGeometryRenderer renderer;
    loaded->UpdateFrame(2, glm::vec3(0.0f), &renderer, nullptr);
    // Only point 2 is visible (the others have children by frame 2); its trail goes round the loop once.
    EXPECT_EQ(loaded->GetVisiblePoints(), (std::set<int64_t>{2}));
    EXPECT_EQ(CountCalls(renderer.GetCalls(), "EndLines"), 3u);

    // A peer sends the same loop: taken over and walked.
    Manager::TrackingGraph peer = loaded->GetGraph();
    core.World()->GetSlots().Set<StateSync::Slot::LineageTrackingGraph>(peer);
    StateSync::MultiTrackingHashText hash{};
    std::strcpy(hash.data(), "loop");
    core.World()->Set(StateSync::Global::MultiTrackingHash, hash);
    core.World()->SetChanged(true);
    loaded->ReceiveWorldState();
    EXPECT_EQ(loaded->GetGraph().points.size(), 3u);

    loaded->DeleteTrack(loaded->GetTrackFromPoint(0));
    loaded->DeletePoint(1);
    loaded->DeletePoint(2);
    loaded->DeletePoint(0);
    EXPECT_TRUE(loaded->GetGraph().points.empty());
    EXPECT_TRUE(loaded->GetGraph().links.empty());
}

// [SECTION] Drawing

TEST_F(LineageTest, TheCurrentFrameShowsItsPointsAndTheEndsOfEarlierBranches)
{
    auto m = Make();
    const int64_t a = m->InsertPoint(glm::vec3(0.0f), 0, k_red, false);
    const int64_t b = m->InsertPoint(glm::vec3(1.0f, 0.0f, 0.0f), 3, k_red, false);
    const int64_t e = m->InsertPoint(glm::vec3(5.0f), 2, k_blue, false); // a track that ends at frame 2
    m->InsertEdge(a, b);

    // Frame 1: A (its child comes later) and nothing of frame 3; E not yet.
    TestSupport::RecordingGeometryRenderer renderer;
    m->UpdateFrame(1, glm::vec3(0.0f), &renderer, nullptr);
    EXPECT_EQ(m->GetVisiblePoints(), (std::set<int64_t>{a}));
    const Calls& calls = renderer.GetCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].colour, glm::ivec4(k_red / 5, 255)); // dimmed: not at the current frame
    EXPECT_FLOAT_EQ(calls[0].value, 0.003f);
    EXPECT_EQ(calls[1].name, "EndPoints");
    EXPECT_TRUE(m->GetObjectScene()->GetGroup("links").empty());

    // Frame 3: B with its line to A; A is hidden, E stays (dimmed).
    renderer.ClearCalls();
    ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
    m->SetHighlightedPoint(false, b);
    m->UpdateFrame(3, glm::vec3(0.0f), &renderer, nullptr);
    EXPECT_EQ(m->GetVisiblePoints(), (std::set<int64_t>{b, e}));
    std::vector<std::string> names;
    for (const auto& c : renderer.GetCalls())
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"AddVertex", "AddVertex", "EndLines", "AddVertex", "AddVertex",
                                               "EndPoints", "AddVertex", "EndPoints"}));
    const Calls& drawn = renderer.GetCalls();
    EXPECT_EQ(drawn[0].a, glm::vec3(0.0f)); // the trail from the parent
    EXPECT_EQ(drawn[0].colour, glm::ivec4(k_red, 100));
    EXPECT_FLOAT_EQ(drawn[0].value, 0.0012f);
    EXPECT_EQ(drawn[3].colour, glm::ivec4(255, 60, 0, 255)); // the highlight under B
    EXPECT_FLOAT_EQ(drawn[3].value, 0.0069f);
    EXPECT_EQ(drawn[4].colour, glm::ivec4(k_red, 255));
    EXPECT_EQ(drawn[6].colour, glm::ivec4(k_blue / 5, 255));

    // One link object, from A to B along x, disabled until links are enabled.
    const auto links = m->GetObjectScene()->GetGroup("links");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_FALSE(links[0]->m_enabled);
    m->SetEnabledLinks(true);
    EXPECT_TRUE(links[0]->m_enabled);
    EXPECT_EQ(m->GetObjectScene()->GetGroup("points").size(), 2u);

    // Hovering the link highlights it for that hand and clears its point; pressing a point marks it.
    links[0]->m_hoverBeginCallback(true);
    EXPECT_EQ(m->GetHighlightedLink(true), (Link{a, b}));
    for (const auto& point : m->GetObjectScene()->GetGroup("points"))
        point->m_grabCallback();
    EXPECT_TRUE(m->GetPointOfInterest() == b || m->GetPointOfInterest() == e);

    // With trails and numbers: the label billboard at the offset, 50x35 anchored at (25, 17).
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", true);
    renderer.ClearCalls();
    m->UpdateFrame(3, glm::vec3(0.0f, 0.0f, 0.5f), &renderer, nullptr);
    const auto label = std::find_if(drawn.begin(), drawn.end(), [](const auto& c) { return c.name == "SetLabelTexture"; });
    ASSERT_NE(label, drawn.end());
    EXPECT_EQ(label->size, glm::ivec4(50, 35, 25, 17));
    EXPECT_EQ((label - 1)->a, glm::vec3(1.0f, 0.0f, 0.5f));
    EXPECT_FLOAT_EQ((label - 1)->value, 0.00025f);

    // Points hidden: nothing drawn, objects still built.
    m->SetShowPoints(false);
    renderer.ClearCalls();
    m->UpdateFrame(0, glm::vec3(0.0f), &renderer, nullptr);
    EXPECT_TRUE(renderer.GetCalls().empty());
    EXPECT_EQ(m->GetVisiblePoints(), (std::set<int64_t>{a}));
}

namespace
{
constexpr int k_killedTrackFrames = 300;

// The positions of a track over every frame of the killed edits.
Manager::FramePositions KilledTrackPositions()
{
    Manager::FramePositions positions;
    for (int f = 0; f < k_killedTrackFrames; ++f)
        positions[f] = glm::vec3(float(f), 0.0f, 0.0f);
    return positions;
}
} // namespace

// Run by KilledEditsLeaveOnlyWholeTracks in a process of its own (this one already runs the store's compaction
// thread, which a forked copy would lack): adds whole tracks and deletes them again until killed, and says it has
// begun after the first track.
TEST_F(LineageTest, ChildEditsTracksUntilKilled)
{
    const char* folder = std::getenv("TS_LINEAGE_STORE");
    if (!folder)
        GTEST_SKIP() << "runs only as the child of KilledEditsLeaveOnlyWholeTracks";
    // This process's own fixture store is not used, and a killed process would leave its folder behind.
    m_store.db.Close();
    std::filesystem::remove_all(std::filesystem::path(m_store.db.GetPath().string()).parent_path());
    const Manager::FramePositions positions = KilledTrackPositions();
    ProjectIO::DBAccessor db;
    db.SetPath(folder);
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.SetCurrentDirectory("default"));
    Manager manager;
    manager.InjectDB(db);
    for (;;)
    {
        ASSERT_TRUE(manager.AddOnionSeries(positions, ProjectIO::CoordinateFrame(), k_red, true));
        // The graph's lookup tables follow a load, as after every import.
        manager.InjectDB(db);
        TestSupport::ChildWorkBegun();
        if (manager.GetGraph().tracks.size() > 2)
            manager.DeleteTrack(manager.GetGraph().tracks.begin()->first);
    }
}

// A process killed while it adds whole tracks and deletes them again leaves only whole tracks: every stored track
// with all its points and links, no link to a missing point.
TEST_F(LineageTest, KilledEditsLeaveOnlyWholeTracks)
{
    constexpr int k_frames = k_killedTrackFrames;
    const std::string folder = m_store.db.GetPath().string();
    m_store.db.Close();
    std::mt19937 random(5);
    for (int trial = 0; trial < 15; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 30000)(random));
        const int status = TestSupport::KillChildTestDuringWork(delay, "LineageTest.ChildEditsTracksUntilKilled",
                                                                {"TS_LINEAGE_STORE=" + folder});
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        ASSERT_TRUE(m_store.db.Open());
        const auto loaded = Make();
        const auto& g = loaded->GetGraph();
        ASSERT_FALSE(g.tracks.empty()) << "trial " << trial;
        EXPECT_EQ(g.points.size(), g.tracks.size() * k_frames) << "trial " << trial;
        EXPECT_EQ(g.links.size(), g.tracks.size() * (k_frames - 1)) << "trial " << trial;
        for (const Link& link : g.links)
            ASSERT_TRUE(g.points.count(link.parentId) && g.points.count(link.childId))
                << "trial " << trial << ": a link to a missing point";
        for (const auto& [id, track] : g.tracks)
            EXPECT_TRUE(g.points.count(track.firstPointId)) << "trial " << trial << ": track " << id;
        m_store.db.Close();
    }
    ASSERT_TRUE(m_store.db.Open());
}
