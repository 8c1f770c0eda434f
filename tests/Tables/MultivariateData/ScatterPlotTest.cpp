// The scatter plot over a core with its scene services: where its points go and how large, their colours, the
// hands' hover and selection, what it takes from the room, and what it queues on the core's renderer each frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Tables/MultivariateData/Visualization.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{
// Columns of numbers given as texts; "x" columns are text columns.
MVD::DataTable ScatterTable(const std::vector<std::vector<std::string>>& columns, bool text = false)
{
    // Row identifiers are the row numbers as texts, the same in each column, so the cells given at
    // one index share an identifier. With `text` set, column 0 alone becomes a text column, and
    // its values count as categories instead of numbers.
    std::vector<MVD::ColumnPtr> list;
    for (size_t c = 0; c < columns.size(); ++c)
    {
        // Both branches are wrapped in ColumnPtr because shared pointers to two unrelated column
        // classes have no common type for the conditional operator.
        MVD::ColumnPtr column = text && c == 0 ? MVD::ColumnPtr(std::make_shared<MVD::StringColumn>("c0"))
                                               : MVD::ColumnPtr(std::make_shared<MVD::FloatColumn>("c" + std::to_string(c)));
        for (size_t r = 0; r < columns[c].size(); ++r)
            column->AddValue(std::to_string(r), columns[c][r]);
        list.push_back(column);
    }
    return MVD::DataTable("cells", list);
}

// Names are compared whole, so counting an "End..." call gives the number of finished batches,
// whatever number of vertices each of them held.
size_t ScatterCallCount(const TestSupport::RecordingGeometryRenderer& renderer, const std::string& name)
{
    const auto& calls = renderer.GetCalls();
    return size_t(std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.name == name; }));
}

// Runs a plot against a real core but with two separate recorders: m_points receives the plot's
// own points, while the core's geometry renderer receives the grid, axes, legend and highlighted
// point. Plots keep being given the addresses of m_core and m_points, so each test holds its plot
// in a local that ends before the fixture does.
class ScatterPlotTest : public ::testing::Test
{
protected:
    void SetUp() override { CoreTestAccess::InstallObjectSceneAndNarration(*m_core.Get()); }

    // Rebuild fills the point list, so a test can read GetPoints straight away; a test that looks
    // at the queued frame has to call Update as well.
    std::unique_ptr<MVD::Visualization> Plot(const MVD::DataTable& table)
    {
        auto plot = std::make_unique<MVD::Visualization>(m_core.Get(), &m_points, table);
        plot->Rebuild();
        return plot;
    }
    ObjectScene& Scene() { return *m_core.Get()->GetObjectScene(); }
    StateSync::WorldState& WorldState() { return *m_core.Get()->GetWorldState(); }

    SceneTest::SceneCore m_core;
    TestSupport::RecordingGeometryRenderer m_points;
};

TEST_F(ScatterPlotTest, PointsGoIntoTheRendererAndTheSceneSizedByTheirNumber)
{
    // The expected sizes fit 0.1 / n held between 0.002 and 0.025: 2 points would give 0.05 and
    // get 0.025, 400 would give 0.00025 and get 0.002. The reach is 1.1 times the size but at
    // least 0.008, so 10 points get 0.011 while 29 get 0.008 instead of about 0.0038. The cases 29
    // and 30 sit on either side of the limit where the pulse on contact stops.
    const struct
    {
        int n;
        float size, reach;
        bool pulse;
    } cases[] = {{2, 0.025f, 0.0275f, true}, {10, 0.01f, 0.011f, true}, {29, 0.1f / 29, 0.008f, true},
                 {30, 0.1f / 30, 0.008f, false}, {400, 0.002f, 0.008f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.n);
        std::vector<std::string> xs, ys;
        // The second column is twice the first. Each axis is scaled to its own range, so both
        // coordinates of a row must still come out equal.
        for (int r = 0; r < c.n; ++r)
            xs.push_back(std::to_string(r)), ys.push_back(std::to_string(2 * r));
        m_points.ClearCalls();
        std::unique_ptr<MVD::Visualization> plot = Plot(ScatterTable({xs, ys}));
        // With two columns, z and colour have none to show and stay -1, which is why each point is
        // expected at z = 0 below.
        EXPECT_EQ(plot->GetAxisIndex(), glm::ivec4(0, 1, -1, -1));
        plot->Update();

        std::vector<glm::vec3> placed;
        for (const auto& call : m_points.GetCalls())
            if (call.name == "AddVertex")
            {
                EXPECT_FLOAT_EQ(call.value, c.size);
                placed.push_back(call.a);
            }
        ASSERT_EQ(placed.size(), size_t(c.n));
        EXPECT_EQ(ScatterCallCount(m_points, "EndSpheres"), 1u);
        const ObjectScene::ObjectList objects = Scene().GetGroup("MVD");
        ASSERT_EQ(objects.size(), size_t(c.n));
        // Points follow the row identifiers' order as texts ("10" before "2").
        for (int r = 0; r < c.n; ++r)
        {
            // The row number is recovered from the identifier because the index doesn't give it:
            // of 29 points, index 2 is row "10", expected at 10 / 28 on both axes. Vertices,
            // points and scene objects are compared by one index, so the three lists must keep the
            // same order.
            const float t = float(std::stoi(plot->GetPoints()[size_t(r)].id)) / float(c.n - 1);
            EXPECT_NEAR(placed[size_t(r)].x, t, 1e-6f);
            EXPECT_NEAR(placed[size_t(r)].y, t, 1e-6f);
            EXPECT_EQ(placed[size_t(r)].z, 0.0f);
            const auto* point = dynamic_cast<const InteractivePoint*>(objects[size_t(r)].get());
            ASSERT_NE(point, nullptr);
            EXPECT_FLOAT_EQ(point->GetRadius(), c.reach);
            EXPECT_EQ(point->m_pulseOnContact, c.pulse);
            EXPECT_EQ(point->m_priority, 1);
            EXPECT_EQ(glm::vec3(point->GetTransform()[3]), placed[size_t(r)]);
        }
        // The scene finds the point at its place in the room: the plot's transform maps plot space there.
        const glm::mat4 room = glm::scale(glm::translate(glm::mat4(1.0f), {-2.5f, 0.0f, 0.5f}), glm::vec3(2.0f));
        // Scaling comes before the shift: with 2 points the last one, at (1, 1, 0) in the plot, is
        // looked for at (-0.5, 2, 0.5) in the room. A search distance of zero demands the exact
        // place, and comparing with the list fetched earlier shows that Update moved the existing
        // objects and did not replace them.
        plot->GetInteractiveObject()->SetTransform(room);
        plot->Update();
        EXPECT_EQ(Scene().FindNearest(glm::vec3(room * glm::vec4(placed.back(), 1.0f)), 0.0f), objects.back());
        plot->ResetScene();
        EXPECT_TRUE(Scene().GetGroup("MVD").empty());
    }
}

TEST_F(ScatterPlotTest, TheColourColumnRampsFromRedThroughBlueToGreen)
{
    // Column 3 spans 0 to 10, so 5 lies in the middle of the ramp and is pure blue. The value 2.5
    // is halfway from red to blue, where 127.5 is cut to 127 in both channels.
    const MVD::DataTable table = ScatterTable({{"1", "2", "3", "4"}, {"0", "0", "0", "0"}, {"5", "6", "7", "8"},
                                               {"0", "5", "10", "2.5"}});
    std::unique_ptr<MVD::Visualization> plot = Plot(table);
    const std::vector<glm::ivec4> expected = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {127, 0, 127, 255}};
    ASSERT_EQ(plot->GetPoints().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(plot->GetPoints()[i].color, expected[i]) << i;
    EXPECT_EQ(plot->GetPoints()[1].position, glm::vec3(1.0f / 3.0f, 0.0f, 1.0f / 3.0f)) << "an even column lies at 0";

    // One value everywhere: every point red. A colour callback that colours the points itself turns the legend off.
    plot->SetData(ScatterTable({{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "7"}}));
    // The colour column now has a range of zero, and its values must count as the minimum.
    plot->Rebuild();
    for (const MVD::VisualizationPoint& point : plot->GetPoints())
        EXPECT_EQ(point.color, glm::ivec4(255, 0, 0, 255));
    std::string asked;
    // The callback gets the name of the colour column and the points themselves to change;
    // returning true reports that it has coloured them. It runs during Rebuild, so setting it
    // alone leaves `asked` empty.
    plot->SetColorCallback([&](const std::string& column, std::vector<MVD::VisualizationPoint>& points)
                           {
                               asked = column;
                               points[0].color = glm::ivec4(1, 2, 3, 4);
                               return true;
                           });
    plot->Rebuild();
    EXPECT_EQ(asked, "c3");
    EXPECT_EQ(plot->GetPoints()[0].color, glm::ivec4(1, 2, 3, 4));
    EXPECT_FALSE(plot->GetDefaultColors());
}

TEST_F(ScatterPlotTest, AClickOnAHoveredPointSelectsItAndAClickElsewhereRemembersIt)
{
    std::unique_ptr<MVD::Visualization> plot = Plot(ScatterTable({{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}));
    std::vector<std::string> hovered, selected;
    // Callbacks also fire when a hover or selection ends, with an invalid point, noted here as
    // "-".
    plot->SetHoveredCallback([&](const MVD::VisualizationPoint& p) { hovered.push_back(p.valid ? p.id : "-"); });
    plot->SetSelectedCallback([&](const MVD::VisualizationPoint& p) { selected.push_back(p.valid ? p.id : "-"); });
    plot->Update();
    const auto object = [&](size_t i) { return plot->GetPoints()[i].object; };

    object(1)->m_hoverBeginCallback(true);
    EXPECT_EQ(plot->GetHoveredPoint(true).id, "1");
    EXPECT_EQ(plot->GetHoveredPoint(true).label, "<c#FFFF00FF>*c0: </c>2\n<c#FFFF00FF>*c1: </c>5\n<c#FFFF00FF>*c2: </c>8\n");
    // Selecting the point also drops the hover, but without a call to the hovered callback: the
    // list checked at the end has no "-" between "1" and "0".
    object(1)->m_releaseCallback();
    EXPECT_TRUE(plot->IsPointSelected());
    EXPECT_FALSE(plot->GetHoveredPoint(true).valid);

    object(2)->m_hoverBeginCallback(false); // ignored while a point is selected
    EXPECT_FALSE(plot->GetHoveredPoint(false).valid);
    object(2)->m_releaseCallback();         // another point: the selection is remembered and cleared
    EXPECT_FALSE(plot->IsPointSelected());
    // No hand hovers over this point now; being the remembered one is enough to select it again.
    object(1)->m_releaseCallback();         // the remembered point again
    EXPECT_EQ(plot->GetSelectedPoint().id, "1");
    object(1)->m_deselectCallback();
    EXPECT_FALSE(plot->IsPointSelected());
    object(0)->m_hoverBeginCallback(true);
    object(0)->m_hoverEndCallback(true);

    EXPECT_EQ(hovered, (std::vector<std::string>{"1", "0", "-"}));
    EXPECT_EQ(selected, (std::vector<std::string>{"1", "-", "1", "-"}));
}

TEST_F(ScatterPlotTest, TheRoomsAxisChoiceIsTakenOnlyWhenItNamesThisTablesColumns)
{
    // One plot goes through all the cases, so the refused choices come first, while the initial
    // axes are still there to be kept. A choice with one bad index is refused whole: {5, 1, 0, 2}
    // does not even bring in its valid entries.
    std::unique_ptr<MVD::Visualization> plot = Plot(ScatterTable({{"1", "2"}, {"3", "4"}, {"5", "6"}}));
    const struct
    {
        glm::ivec4 shared, expected;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 1, 2, -1}},     // nothing shared
        {{5, 1, 0, 2}, {0, 1, 2, -1}},     // column 5 is not this table's
        {{0, 1, -2, -1}, {0, 1, 2, -1}},   // -2 is no index
        {{2, 1, 0, -1}, {2, 1, 0, -1}},
        {{1, -1, -1, 0}, {1, -1, -1, 0}},
    };
    for (const auto& c : cases)
    {
        WorldState().Set(StateSync::Global::MVDAxisIndex, c.shared);
        plot->Update();
        EXPECT_EQ(plot->GetAxisIndex(), c.expected) << c.shared.x << "," << c.shared.y << "," << c.shared.z << ","
                                                    << c.shared.w;
    }
    // After the last case x shows c1, so row 1 lies at (4 - 3) / (4 - 3) = 1, and the axes without
    // a column stay at 0.
    EXPECT_EQ(plot->GetPoints()[1].position, glm::vec3(1.0f, 0.0f, 0.0f)) << "rebuilt over the taken columns";

    // A column choice past the table changes nothing; one within it is shared with the room.
    plot->SetAxisColumn(3, 0);
    // Arguments are column, then axis. Column 3 is one past this table's three, and axis 4 is one
    // past the four entries of the index.
    plot->SetAxisColumn(0, 4);
    EXPECT_EQ(plot->GetAxisIndex(), glm::ivec4(1, -1, -1, 0));
    // The room has the new choice at once, with no Update in between.
    plot->SetAxisColumn(2, 1);
    EXPECT_EQ(WorldState().Get(StateSync::Global::MVDAxisIndex), glm::ivec4(1, 2, -1, 0));
}

TEST_F(ScatterPlotTest, ThePlotFollowsTheRoomsPlacementUnlessThisUserMovesIt)
{
    std::unique_ptr<MVD::Visualization> plot = Plot(ScatterTable({{"1", "2"}, {"3", "4"}, {"5", "6"}}));
    const glm::mat4 shared = glm::translate(glm::mat4(1.0f), {1.0f, 2.0f, 3.0f});
    WorldState().Set(StateSync::Global::MVDTransformation, glm::mat4(0.0f));
    plot->Update();
    EXPECT_EQ(plot->GetTransform(), glm::mat4(1.0f)) << "an all-zero placement is none";
    WorldState().Set(StateSync::Global::MVDTransformation, shared);
    plot->Update();
    EXPECT_EQ(plot->GetTransform(), shared);
    EXPECT_EQ(plot->TransformPoint({0.5f, 0.5f, 0.5f}), glm::vec3(1.5f, 2.5f, 3.5f)) << "the frame's transform";

    // This user holds and moves it: the room gets its placement, frame after frame, until it is let go.
    const std::shared_ptr<InteractiveObject> cuboid = plot->GetInteractiveObject();
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), {-1.0f, 0.5f, 0.0f});
    // These two flags stand in for a hand's grab. The room still holds the earlier placement at
    // this point, so a plot that went on following it would lose the move.
    cuboid->m_held = cuboid->m_grabbedOnce = true;
    cuboid->SetTransform(moved);
    plot->Update();
    EXPECT_EQ(WorldState().Get(StateSync::Global::MVDTransformation), moved);
    EXPECT_TRUE(cuboid->m_grabbedOnce) << "still held";
    cuboid->m_held = false;
    // The first frame after letting go ends the grab. The plot then follows the room again and
    // stays put, as the room already holds the moved placement.
    plot->Update();
    EXPECT_FALSE(cuboid->m_grabbedOnce);
    EXPECT_EQ(plot->GetTransform(), moved);
}

TEST_F(ScatterPlotTest, AFrameQueuesTheGridTheAxesTheLegendAndTheHighlightedPoint)
{
    TestSupport::RecordingGeometryRenderer& frame = *TestSupport::Recorded(m_core.Get()->GetGeometryRenderer());
    // The grid alone takes 75 cylinder batches. Four number columns add one strip for the axes and
    // one for the legend, with 3 * 2 + 3 = 9 labels. The category table has no colour column and
    // so no legend: 3 category labels and 2 * 2 for the other axes make 7.
    const struct
    {
        const char* name;
        MVD::DataTable table;
        size_t cylinders, labels;
    } cases[] = {
        {"no columns: only the grid", ScatterTable({}), 75, 0},
        // Three axes (one strip) with a name and a maximum each, and a legend strip with name, maximum and minimum.
        {"four number columns", ScatterTable({{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}}), 77, 9},
        // A text column of three categories labels them along x, with no name.
        {"categories on x", ScatterTable({{"a", "b", "c"}, {"1", "2", "3"}, {"1", "2", "3"}}, true), 76, 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MVD::Visualization> plot = Plot(c.table);
        frame.ClearCalls();
        plot->Update();
        EXPECT_EQ(ScatterCallCount(frame, "EndCylinders"), c.cylinders);
        EXPECT_EQ(ScatterCallCount(frame, "EndBillboards"), c.labels);
        // The plot's own points go to m_points, so a sphere in this renderer could only be a
        // highlighted point.
        EXPECT_EQ(ScatterCallCount(frame, "EndSpheres"), 0u);
    }

    // A hovered point of a plot of 10 is drawn at full reach in its colour, and the others shrink.
    std::vector<std::string> xs;
    for (int r = 0; r < 10; ++r)
        xs.push_back(std::to_string(r));
    std::unique_ptr<MVD::Visualization> plot = Plot(ScatterTable({xs, xs, xs}));
    plot->Update();
    // Ten single-digit identifiers sort as texts just as they do as numbers, so index 9 is row
    // "9", the maximum on all three axes.
    plot->GetPoints()[9].object->m_hoverBeginCallback(true);
    frame.ClearCalls();
    m_points.ClearCalls();
    plot->Update();
    const auto& calls = frame.GetCalls();
    const auto sphere = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.name == "EndSpheres"; });
    ASSERT_NE(sphere, calls.end());
    // The highlighted sphere is a batch of one vertex, recorded just before the call that ends it.
    const auto& vertex = *(sphere - 1);
    EXPECT_FLOAT_EQ(vertex.value, 0.011f);
    EXPECT_EQ(vertex.a, glm::vec3(1.0f));
    EXPECT_EQ(vertex.colour, glm::ivec4(255, 30, 10, 255));
    EXPECT_EQ(ScatterCallCount(frame, "EndBillboards"), 6u + 1u) << "the axes' labels and the hovered point's";
    ASSERT_FALSE(m_points.GetCalls().empty());
    EXPECT_EQ(m_points.GetCalls().back().name, "SetRadiusScale");
    EXPECT_EQ(m_points.GetCalls().back().value, 0.25f);
}
} // namespace
