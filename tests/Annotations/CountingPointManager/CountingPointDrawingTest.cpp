// The counting points per frame: what is drawn with which colour and alpha, the proofreading results timer,
// and the sharing with a room through the real multiplayer client (what it records, what it takes over).

#include <gtest/gtest.h>

#include <thread>

#include "CountingPointTestSupport.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Scene/Projects/BaseProject.h"
#include "SceneTestSupport.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingGeometryRenderer.h"

using CountingTest::ColorPoint;
using CountingTest::Ids;
using TestSupport::RecordingGeometryRenderer;

namespace
{

// The part of a recorded AddVertex call that the cases compare. Colour components are integers
// from 0 to 255 with alpha last, so a dimmed point differs from a full one only in the fourth
// number.
struct Drawn
{
    glm::vec3 position;
    glm::ivec4 colour;
};

// The recording renderer, also noting where each batch of glow points is committed.
class PointRecordingRenderer : public RecordingGeometryRenderer
{
public:
    // Notes the number of calls so far instead of recording a call of its own, so the call list
    // keeps nothing but vertices and Batches can split it by these positions.
    void EndPoints() override { m_ends.push_back(GetCalls().size()); }
    // Both lists must be emptied together: the ends are positions in the call list, and old ends
    // over a cleared list would make Batches read past its end.
    void ClearAll()
    {
        ClearCalls();
        m_ends.clear();
    }
    const std::vector<size_t>& Ends() const { return m_ends; }

private:
    // One past the last call of each committed batch, in rising order. Two commits of two vertices
    // each give 2 and 4.
    std::vector<size_t> m_ends;
};

// The vertices of each committed batch, in order.
std::vector<std::vector<Drawn>> Batches(const PointRecordingRenderer& renderer)
{
    // Each end closes the half-open range that starts at the previous end: ends 2 and 4 give calls
    // 0 to 1 and 2 to 3. A commit without vertices still yields an empty batch, so the batch count
    // equals the number of commits.
    std::vector<std::vector<Drawn>> batches;
    size_t begin = 0;
    for (size_t end : renderer.Ends())
    {
        batches.emplace_back();
        for (size_t i = begin; i < end; ++i)
        {
            const auto& call = renderer.GetCalls()[i];
            if (call.name == "AddVertex")
                batches.back().push_back({call.a, call.colour});
            else
                ADD_FAILURE() << "unexpected call " << call.name;
        }
        begin = end;
    }
    // After the loop, begin is the last end, or 0 without a commit. A longer call list means
    // vertices were added that no EndPoints followed.
    EXPECT_EQ(begin, renderer.GetCalls().size()) << "vertices after the last commit";
    return batches;
}

// A project of no particular kind: it owns the proofreader the drawing reads.
class PlainProject : public BaseProject
{
public:
    using BaseProject::BaseProject;
    // The base class needs an answer here for the project to be constructible; the tests do not
    // depend on the value.
    Type GetType() const override { return Type(0); }
    void OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) override {}
};

// The settings are static state that outlives a test, so SetUp writes the ones the drawing cases
// rely on before each test.
class CountingPointFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
        ConfigManager::SetBoolVariable("showAllProofPoints", false);
        ConfigManager::SetBoolVariable("showProofRegionOvelap", false);
    }

    // Declaration order matters: the project is built from the core, so the core has to be
    // constructed first and destroyed last.
    SceneTest::SceneCore m_core;
    PlainProject m_project{m_core.Get()};
    PointRecordingRenderer m_renderer;
};

} // namespace

// One set of points is drawn under several states. Every point and temp point has its own
// position, so a wrong filter shows up as a wrong vertex and not just as a wrong count.
TEST_F(CountingPointFrame, PointsAreFilteredAndColouredByState)
{
    CountingPointManager manager;
    manager.InsertPoint(glm::vec3(0.5f), 0);                    // inside the proof region
    manager.InsertPoint(glm::vec3(3.0f), 4);                    // outside it
    manager.InsertPoint(glm::vec3(0.2f), 7);                    // the eraser colour is never shown
    manager.InsertPoint(glm::vec3(0.3f), 5);                    // hidden colour
    manager.SetColorVisible(5, false);
    manager.AddTempPoint(glm::vec3(0.25f));
    manager.AddTempPoint(glm::vec3(5.0f));

    CountProofreader& proofreader = *m_project.GetCountProofreader();
    // The region spans 0 to 1 on each axis. It holds the points at 0.5, 0.2 and 0.3 and the temp
    // point at 0.25; those at 3 and 5 lie outside.
    proofreader.SetBoundingBox(glm::vec3(0.0f), glm::vec3(1.0f));
    proofreader.BuildRegions({});

    struct Case
    {
        const char* name;
        // 0 is idle and 1 is proofreading; only the latter applies the region built above.
        int32_t state;
        bool drawTemp;
        bool showAll;
        // One inner list per commit: the points come first, then the temp points if they are
        // drawn. Vertices are expected in insertion order.
        std::vector<std::vector<Drawn>> batches;
    };
    // Colour 0 draws red and colour 4 cyan. Temp points are magenta while idle and orange while
    // proofreading, although the automatic count colour is 1 in both.
    const glm::ivec4 red(240, 0, 15, 255), cyan(0, 255, 255, 255), magenta(255, 0, 255, 255);
    const glm::ivec4 orange(255, 127, 0, 255);
    const Case cases[] = {
        {"idle", 0, false, false, {{{glm::vec3(0.5f), red}, {glm::vec3(3.0f), cyan}}}},
        {"idle with temp points",
         0,
         true,
         false,
         {{{glm::vec3(0.5f), red}, {glm::vec3(3.0f), cyan}}, {{glm::vec3(0.25f), magenta}, {glm::vec3(5.0f), magenta}}}},
        {"proofreading: only inside the region", 1, true, false, {{{glm::vec3(0.5f), red}}, {{glm::vec3(0.25f), orange}}}},
        {"proofreading, all shown: outside at alpha 25",
         1,
         true,
         true,
         {{{glm::vec3(0.5f), red}, {glm::vec3(3.0f), glm::ivec4(0, 255, 255, 25)}},
          {{glm::vec3(0.25f), orange}, {glm::vec3(5.0f), glm::ivec4(255, 127, 0, 25)}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        manager.SetState(c.state);
        manager.SetAutoCountColor(1);
        manager.SetDrawTempPoints(c.drawTemp);
        ConfigManager::SetBoolVariable("showAllProofPoints", c.showAll);
        // The renderer keeps adding to its list, so without this the batches of the previous case
        // would be counted again.
        m_renderer.ClearAll();
        manager.Update(0.0f, &m_renderer, nullptr, &m_project);
        const auto batches = Batches(m_renderer);
        // This has to be fatal, since the loop below indexes the expected batches with the same
        // number.
        ASSERT_EQ(batches.size(), c.batches.size());
        for (size_t b = 0; b < batches.size(); ++b)
        {
            ASSERT_EQ(batches[b].size(), c.batches[b].size()) << "batch " << b;
            for (size_t i = 0; i < batches[b].size(); ++i)
            {
                EXPECT_EQ(batches[b][i].position, c.batches[b][i].position) << "batch " << b << " vertex " << i;
                EXPECT_EQ(batches[b][i].colour, c.batches[b][i].colour) << "batch " << b << " vertex " << i;
            }
        }
    }
    // Point size: the radius multiplier times 0.005.
    EXPECT_FLOAT_EQ(m_renderer.GetCalls().front().value, 0.01f);
    // No call in this test hides colour 7, so it is hidden from the start, whereas colour 5 had to
    // be switched off.
    EXPECT_FALSE(manager.GetColorVisible(7));

    // Last temp points are drawn in cyan without any filter; nothing at all without the count display.
    manager.SetState(0);
    manager.SetDrawTempPoints(false);
    // With false the temp points are not added to the counted ones, but they stay available as the
    // last result: both turn up again in the second batch below.
    manager.ClearTempPoints(false);
    ConfigManager::SetBoolVariable("showLastCountResult", true);
    manager.SetDrawLastTempPoints(true);
    m_renderer.ClearAll();
    manager.Update(0.0f, &m_renderer, nullptr, &m_project);
    ASSERT_EQ(Batches(m_renderer).size(), 2u);
    // Both are expected, also the one at 5 that lies outside the region.
    EXPECT_EQ(Batches(m_renderer)[1].size(), 2u);
    EXPECT_EQ(Batches(m_renderer)[1][1].colour, cyan);
    manager.SetShowCount(false);
    m_renderer.ClearAll();
    manager.Update(0.0f, &m_renderer, nullptr, &m_project);
    EXPECT_TRUE(m_renderer.GetCalls().empty());
}

// A shown region of interest hides the points outside it (its faces count as inside) unless the points outside
// are asked for; a drawn but hidden box filters nothing. Last temp points ignore it.
TEST_F(CountingPointFrame, AShownRegionOfInterestFiltersThePoints)
{
    CountingPointManager manager;
    manager.InsertPoint(glm::vec3(0.5f), 0);
    manager.InsertPoint(glm::vec3(1.0f, 0.2f, 0.2f), 0); // on a face
    manager.InsertPoint(glm::vec3(3.0f), 0);
    manager.AddTempPoint(glm::vec3(0.25f));
    manager.AddTempPoint(glm::vec3(-2.0f));
    manager.SetDrawTempPoints(true);
    ROIManager& roi = *m_project.GetROIManager();
    // The larger corner is given first. The cases still expect 0.5 inside and 3 and -2 outside, so
    // the box has to cover 0 to 1 whichever corner comes first.
    roi.SetRoiBB(glm::vec3(1.0f), glm::vec3(0.0f));
    // Having a drawn box and showing it are separate switches. This one stays on in all cases, so
    // the hidden case differs only in the other.
    roi.SetIsRoiDrawn(true);

    struct Case
    {
        const char* name;
        bool shown;
        bool showOutside;
        std::vector<glm::vec3> points;
        std::vector<glm::vec3> temps;
    };
    const std::vector<Case> cases{
        {"shown", true, false, {glm::vec3(0.5f), glm::vec3(1.0f, 0.2f, 0.2f)}, {glm::vec3(0.25f)}},
        {"shown, outside asked for", true, true, {glm::vec3(0.5f), glm::vec3(1.0f, 0.2f, 0.2f), glm::vec3(3.0f)},
         {glm::vec3(0.25f), glm::vec3(-2.0f)}},
        {"hidden", false, false, {glm::vec3(0.5f), glm::vec3(1.0f, 0.2f, 0.2f), glm::vec3(3.0f)},
         {glm::vec3(0.25f), glm::vec3(-2.0f)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        roi.SetShowRoi(c.shown);
        manager.SetShowOutsideROI(c.showOutside);
        m_renderer.ClearAll();
        manager.Update(0.0f, &m_renderer, nullptr, &m_project);
        const auto batches = Batches(m_renderer);
        // Points and temp points are separate commits, and both must be there before they are
        // indexed below.
        ASSERT_EQ(batches.size(), 2u);
        std::vector<glm::vec3> points, temps;
        for (const Drawn& drawn : batches[0])
            points.push_back(drawn.position);
        for (const Drawn& drawn : batches[1])
            temps.push_back(drawn.position);
        EXPECT_EQ(points, c.points);
        EXPECT_EQ(temps, c.temps);
    }
}

TEST_F(CountingPointFrame, ResultsShowForThirtySecondsAfterAStop)
{
    CountingPointManager manager;
    // The start value already lies above thirty, so a new manager looks like one whose display
    // time has run out.
    EXPECT_EQ(manager.GetProofOutputTimer(), 31.0f); // nothing before the first session
    struct Step
    {
        float seconds;
        float timer;
    };
    manager.InjectCore(m_core.Get());
    manager.StopProofreading(); // no current voxel project: the timer still restarts
    // The stop sets the timer to 0, then frames add their time: 10, then 29.5, which is still
    // below thirty and so takes one more second to 30.5. From there it stands still, and the last
    // 5 seconds change nothing.
    const Step steps[] = {{10.0f, 10.0f}, {19.5f, 29.5f}, {1.0f, 30.5f}, {5.0f, 30.5f}};
    for (const Step& step : steps)
    {
        // The timer has to advance without a renderer or a camera.
        manager.Update(step.seconds, nullptr, nullptr, &m_project);
        EXPECT_FLOAT_EQ(manager.GetProofOutputTimer(), step.timer);
    }
}

TEST_F(CountingPointFrame, EditsAreReportedToTheRoom)
{
    using Id = IStateProcessor;
    CountingPointManager manager;
    manager.InjectCore(m_core.Get());
    manager.EraseAllPoints();
    TestSupport::ClientRecording recording(*m_core.Client());
    // Drops whatever the setup above has sent, so the first TakeIds sees only the insert.
    recording.Clear();

    manager.InsertPoint(glm::vec3(1.0f), 2);
    EXPECT_EQ(recording.TakeIds(), (std::vector<uint32_t>{Id::CountingPoints, Id::CountingPointColorMap}));
    // The fields are position, colour and identifier. Identifier 0 exists, but with colour 9
    // nothing is sent; the next erase names a colour in use and an unknown identifier, and is
    // reported. Neither removes the point, as the total of 2990 below relies on it.
    manager.ErasePoint({glm::vec3(0.0f), 9, 0});
    EXPECT_TRUE(recording.TakeIds().empty());
    manager.ErasePoint({glm::vec3(0.0f), 2, 77});
    EXPECT_EQ(recording.TakeIds(), (std::vector<uint32_t>{Id::CountingPoints, Id::CountingPointColorMap}));
    manager.SyncCountingPoints();
    EXPECT_EQ(recording.TakeIds(), (std::vector<uint32_t>{Id::CountingPoints, Id::CountingPointColorMap}));

    // A commit that leaves 3000 points or more is not reported; one below is.
    for (int i = 0; i < 2989; ++i)
        manager.AddTempPoint(glm::vec3(float(i)));
    // All 2989 temp points become counted points in one step and cause one report, not one each.
    // With the point inserted at the start that makes 2990.
    manager.ClearTempPoints(true);
    EXPECT_EQ(manager.GetTotalCount(), 2990);
    EXPECT_EQ(recording.TakeIds(), (std::vector<uint32_t>{Id::CountingPoints, Id::CountingPointColorMap}));
    for (int i = 0; i < 10; ++i)
        manager.AddTempPoint(glm::vec3(float(i)));
    // 2990 and 10 give exactly 3000, the first total that is no longer sent.
    manager.ClearTempPoints(true);
    EXPECT_EQ(manager.GetTotalCount(), 3000);
    EXPECT_TRUE(recording.TakeIds().empty());
}

TEST_F(CountingPointFrame, RoomStateIsTakenOverWithItsNextIdentifier)
{
    using Id = IStateProcessor;
    CountingPointManager manager;
    manager.InjectCore(m_core.Get());
    manager.EraseAllPoints();
    manager.InsertPoint(glm::vec3(1.0f), 1); // id 0, next 1
    StateSync::WorldState& world = *m_core.Get()->GetWorldState();
    const float inf = std::numeric_limits<float>::infinity();
    // The second entry has an infinite coordinate and must not reach the point list, although its
    // colour and identifier are ordinary.
    world.GetSlots().SetSlot(StateSync::Slot::CountingPoints,
                             StateSync::ColorPointList{{glm::vec3(2.0f), 3, 5}, {glm::vec3(inf, 0, 0), 3, 6}});
    // The room counts two points of colour 3 while only one survives. The map is taken as received
    // and not recounted from the list, which is why the total is 1 and the entry is 2.
    world.GetSlots().SetSlot(StateSync::Slot::CountingPointColorMap, StateSync::CountMap{{3, 2}});

    struct Case
    {
        const char* name;
        int32_t shared;
        int32_t next;
        bool sent;
    };
    // The cases run in this order on one manager and build on each other: the next identifier goes
    // from 1 to 9 in the first and has to hold at 9 afterwards. A room value of 4 would hand out
    // identifiers twice, so 9 is sent back. INT32_MAX leaves no room to count up.
    const Case cases[] = {
        {"larger is adopted", 9, 9, false},
        {"equal sends nothing", 9, 9, false},
        {"smaller is corrected", 4, 9, true},
        {"too large for one more insert is refused", INT32_MAX, 9, false},
    };
    TestSupport::ClientRecording recording(*m_core.Client());
    recording.Clear();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world.Set(StateSync::Global::CountingPointUniqueID, c.shared);
        world.SetChanged(true);
        manager.Update(0.0f, &m_renderer, nullptr, &m_project);
        EXPECT_EQ(manager.GetNextUniqueID(), c.next);
        EXPECT_EQ(Ids(manager.GetCountPointList()), (std::vector<int32_t>{5})); // the infinite one is dropped
        EXPECT_EQ(manager.GetTotalCount(), 1);
        EXPECT_EQ(manager.GetCountMap()[3], 2);
        EXPECT_EQ(manager.GetCountMap()[1], 1); // ids the room does not list keep theirs
        const std::vector<uint32_t> ids = recording.TakeIds();
        EXPECT_EQ(!ids.empty(), c.sent);
        if (c.sent)
        {
            // Only the identifier is corrected; the point list just received is not sent back.
            EXPECT_EQ(ids, (std::vector<uint32_t>{Id::CountingPointUniqueID}));
        }
    }

    // Without a received state nothing is taken over.
    world.SetChanged(false);
    // The room's list still holds one valid point. Taking it over again would bring the total back
    // to 1, so 2 shows that the local insert survived the frame.
    manager.InsertPoint(glm::vec3(1.0f), 1);
    manager.Update(0.0f, &m_renderer, nullptr, &m_project);
    EXPECT_EQ(manager.GetTotalCount(), 2);
}

// The automatic counter hands its candidates over from a worker while the frame thread draws and edits.
TEST_F(CountingPointFrame, CandidatesFromAWorkerWhileFramesRun)
{
    CountingPointManager manager;
    manager.SetDrawTempPoints(true);
    // 500 batches of 10 make 5000 candidates. Their coordinates run from 0 to 499, well inside the
    // box passed along, so the box excludes none of them.
    std::thread worker([&manager] {
        for (int batch = 0; batch < 500; ++batch)
            manager.InsertTempPoints(std::vector<glm::vec3>(10, glm::vec3(float(batch))),
                                     {glm::vec3(-1000.0f), glm::vec3(1000.0f)});
    });
    int added = 0;
    for (int frame = 0; frame < 500; ++frame)
    {
        manager.AddTempPoint(glm::vec3(-1.0f));
        // Moves the temp point just added, which must not change the count, while the worker may
        // be growing the same list.
        manager.MoveProofPoint(glm::vec3(-1.0f), glm::vec3(-2.0f));
        ++added;
        m_renderer.ClearAll();
        manager.Update(0.0f, &m_renderer, nullptr, &m_project);
        manager.GetNearestProofPoint(glm::vec3(0.0f));
    }
    // The total is final only after the worker has ended: 5000 from it and 500 from the frames.
    worker.join();
    EXPECT_EQ(manager.GetTempPointCount(), 5000 + added);
}
