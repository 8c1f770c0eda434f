// The skeleton's geometry as the renderer receives it: segments and spheres with their sizes and colours, the
// tracing aids, the Sholl shells, and the cut planes handed to the shown renderer.

#include <gtest/gtest.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ColorPalette.h"
#include "SkeletonTestSupport.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/RecordingSkeletonProjectLink.h"

using namespace SkeletonTest;

namespace
{
// The recording renderer, also recording the cut planes and the tube segments the skeleton is drawn with.
class RecordingGeometryRenderer : public TestSupport::RecordingGeometryRenderer
{
public:
    // Commits are recorded by name in the same list as the vertices, so a test can tell which
    // vertices belong to a segment by their place before this entry.
    void EndTubeSegments() override { Record({.name = "EndTubeSegments"}); }
    void SetCutPlanes(const std::vector<glm::vec4>& planes, int count) override
    {
        // The recorded value is the count as passed, while the copy below stops at the shorter of
        // the count and the vector, so a count of 3 with two planes keeps two.
        Record({.name = "SetCutPlanes", .value = float(count)});
        m_cutPlanes.assign(planes.begin(), planes.begin() + std::min<size_t>(planes.size(), size_t(count)));
    }
    void ClearCutPlanes() override
    {
        Record({.name = "ClearCutPlanes"});
        m_cutPlanes.clear();
    }
    const std::vector<glm::vec4>& GetCutPlanes() const { return m_cutPlanes; }

private:
    std::vector<glm::vec4> m_cutPlanes;
};
} // namespace

namespace
{
using Calls = std::vector<RecordingGeometryRenderer::Call>;

// Sizes as the drawing computes them: the transform's scale is taken through a square root of one third
// (0.3333333), so an identity transform scales by a float a few units off 1.
::testing::AssertionResult SizesNear(const std::vector<float>& sizes, const std::vector<float>& expected)
{
    // The lengths are compared first because the loop indexes both vectors by the same position.
    if (sizes.size() != expected.size())
        return ::testing::AssertionFailure() << sizes.size() << " sizes, " << expected.size() << " expected";
    // The tolerance is relative above 1 and absolute below it: an expected 60 may be off by
    // 0.00006, an expected 0.25 by 0.000001.
    for (size_t i = 0; i < sizes.size(); ++i)
        if (std::abs(sizes[i] - expected[i]) > 1e-6f * std::max(1.0f, std::abs(expected[i])))
            return ::testing::AssertionFailure() << "size " << i << ": " << sizes[i] << " against " << expected[i];
    return ::testing::AssertionSuccess();
}

std::vector<std::string> Names(const Calls& calls)
{
    std::vector<std::string> names;
    for (const auto& call : calls)
        names.push_back(call.name);
    return names;
}

// Fixture with a store, a project link and fixed drawing settings. Tests fill the store, call Load
// and read back what Draw recorded. The link is shared with each loaded manager, so a scale or cut
// plane set on it later still reaches the drawing.
class SkeletonDrawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These are the settings each test starts from. A ConfigScope inside a test overrides them
        // and falls back to these values when it ends, not to the ones from before the fixture.
        m_config.Float("radiusMultiplier", 1.0f).Bool("componentColoring", false).Bool("cutSWC", false);
    }
    std::unique_ptr<SWCManager> Load()
    {
        auto manager = m_store.Load();
        manager->SetProjectLink(m_link);
        return manager;
    }
    Calls Draw(SWCManager& manager)
    {
        // A new renderer for each drawing keeps the calls of an earlier one out of the result, so
        // indices into the list start at this drawing's first call.
        RecordingGeometryRenderer renderer;
        manager.Update(&renderer, nullptr, 0.0f);
        return renderer.GetCalls();
    }

    // Declared first and so destroyed last: the old settings come back after the link and the
    // store are gone.
    ConfigScope m_config;
    SkeletonStore m_store;
    std::shared_ptr<TestSupport::RecordingSkeletonProjectLink> m_link =
        std::make_shared<TestSupport::RecordingSkeletonProjectLink>();
};
} // namespace

TEST_F(SkeletonDrawing, AnEdgeIsOneSegmentAndEveryVertexASphereSizedByRadiusTransformAndPlacement)
{
    m_store.PutVertex(1, {0, 0, 0}, 2.0f, 3);
    m_store.PutVertex(2, {4, 0, 0}, 2.0f, 5);
    m_store.PutEdge(1, 2);
    // The expected size is the radius 2 times all three factors: 2 * 3 * 1 * 1 = 6 for the scaled
    // transform, 2 * 1 * 2 * 1 = 4 for the scaled placement and 2 * 1 * 1 * 0.5 = 1 for the halved
    // multiplier.
    const struct
    {
        float transformScale;
        float placementScale;
        float multiplier;
        float expectedSize;
    } cases[] = {{1, 1, 1, 2}, {3, 1, 1, 6}, {1, 2, 1, 4}, {1, 1, 0.5f, 1}};
    for (const auto& c : cases)
    {
        ConfigScope config;
        config.Float("radiusMultiplier", c.multiplier);
        m_link->scale = c.placementScale;
        auto manager = Load();
        manager->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(c.transformScale)));
        const Calls calls = Draw(*manager);
        // The two vertices before EndTubeSegments are the ends of the segment and the two after it
        // are the spheres, which is why the checks below use indices 0, 1, 3 and 4. The assertion
        // is fatal because those indices need the full list.
        ASSERT_EQ(Names(calls), (std::vector<std::string>{"AddVertex", "AddVertex", "EndTubeSegments", "AddVertex",
                                                          "AddVertex", "EndSpheres", "MarkPersistent"}))
            << c.transformScale;
        // The parent end first; positions in scene space.
        EXPECT_EQ(calls[0].a, glm::vec3(0.0f));
        // Only the transform moves the positions: its scale of 3 puts the second end at x = 12,
        // while a placement scale of 2 changes the size and leaves x at 4.
        EXPECT_EQ(calls[1].a, glm::vec3(4.0f * c.transformScale, 0, 0));
        for (int i : {0, 1, 3, 4})
            EXPECT_FLOAT_EQ(calls[size_t(i)].value, c.expectedSize) << c.transformScale << " " << i;
        // Vertices 1 and 2 were stored with types 3 and 5, and with component colouring off the
        // type picks the colour.
        EXPECT_EQ(glm::ivec3(calls[0].colour), GetiVec3Color(3));
        EXPECT_EQ(glm::ivec3(calls[1].colour), GetiVec3Color(5));
        EXPECT_EQ(calls[3].colour.a, 255);
    }
}

TEST_F(SkeletonDrawing, HiddenOrEmptySkeletonsDrawNothingAndComponentColoursWrapAt255)
{
    auto empty = Load();
    EXPECT_TRUE(Draw(*empty).empty());

    // No edges are stored, so 256 vertices give 256 components, one more than the 255 colours that
    // are used before they repeat.
    for (int64_t id = 1; id <= 256; ++id)
        m_store.PutVertex(id, {double(id), 0, 0}, 1.0f, 2);
    auto manager = Load();
    manager->SetShowSWC(false);
    EXPECT_TRUE(Draw(*manager).empty());
    manager->SetShowSWC(true);

    ConfigScope config;
    config.Bool("componentColoring", true);
    const Calls calls = Draw(*manager);
    // Fatal, since the checks below read up to index 255.
    ASSERT_EQ(calls.size(), 258u) << "256 spheres, their commit and the persistent mark; no segment";
    EXPECT_EQ(glm::ivec3(calls[0].colour), GetiVec3Color(1)) << "an isolated vertex is its own component 1";
    EXPECT_EQ(glm::ivec3(calls[255].colour), glm::ivec3(calls[0].colour)) << "component 256 wraps to 1";
    EXPECT_NE(glm::ivec3(calls[1].colour), glm::ivec3(calls[0].colour));
    EXPECT_EQ(manager->GetColorByComponent(256), GetiVec3Color(1));
}

TEST_F(SkeletonDrawing, HelperEdgesAreClampedOrDrawnOnlyNearTheHoveredNodeAndTheTracesFollow)
{
    auto manager = Load();
    manager->SetHelperNodes({{0, 0, 0}, {10, 0, 0}, {40, 0, 0}, {50, 0, 0}});
    ASSERT_EQ(manager->RecalculateHelperGraph(), 4u);
    manager->SetVisualizeHelperGraph(true);
    // Collects one size per helper segment: a segment is two vertices and its commit, so the entry
    // two places before EndTubeSegments is its first end. The colour keeps out segments of other
    // kinds, and writing the bound as i + 2 avoids an unsigned wrap on an empty list.
    const auto segmentSizes = [&](const Calls& calls) {
        std::vector<float> sizes;
        for (size_t i = 0; i + 2 < calls.size(); ++i)
            if (calls[i + 2].name == "EndTubeSegments" && calls[i].colour == glm::ivec4(250, 50, 50, 255))
                sizes.push_back(calls[i].value);
        return sizes;
    };
    for (const auto& [multiplier, size] : {std::pair{0.01f, 0.00026f}, std::pair{0.001f, 0.0002f}})
    {
        ConfigScope config;
        config.Float("radiusMultiplier", multiplier);
        // Compared exactly and not through SizesNear, because a clamped size is the limit itself
        // and carries no rounding from the transform's scale.
        EXPECT_EQ(segmentSizes(Draw(*manager)), std::vector<float>(4, size)) << multiplier << " (clamped exactly)";
    }

    // Only the two pairs of the hovered node's link.
    manager->SetVisualizeAllHelperGraphEdges(false);
    EXPECT_TRUE(segmentSizes(Draw(*manager)).empty());
    // The hovered position is that of the fourth helper node, whose link is to the node at x = 40.
    manager->SetHoveredNode(true, glm::vec3(50, 0, 0));
    EXPECT_TRUE(SizesNear(segmentSizes(Draw(*manager)), std::vector<float>(2, 0.25f)));

    // A preview of one node draws no trace of its own, only the links of its node; a path of two draws its
    // segment and its two points.
    const auto count = [](const Calls& calls, const std::string& name) {
        return std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.name == name; });
    };
    // Hovering is switched off again so that the helper segments found next can come only from the
    // preview.
    manager->SetHoveredNode(false, glm::vec3(0.0f));
    // Start and end are the same helper node, which makes a path of a single node.
    ASSERT_TRUE(manager->ComputeShortestPath({0, 0}, true));
    Calls calls = Draw(*manager);
    EXPECT_TRUE(SizesNear(segmentSizes(calls), std::vector<float>(2, 0.25f)));
    EXPECT_EQ(count(calls, "EndSpheres"), 1) << "the helper nodes only";
    ASSERT_TRUE(manager->ComputeShortestPath({0, 1}, true));
    calls = Draw(*manager);
    EXPECT_EQ(count(calls, "EndSpheres"), 2);
    // Each comparison adds 0 or 1. Colour and size together pick out the preview's entries: 1.1
    // for the ends of its segment and 1.0 for its points.
    int previewSegments = 0, previewPoints = 0;
    for (const auto& call : calls)
    {
        previewSegments += call.colour == glm::ivec4(219, 181, 86, 255) && std::abs(call.value - 1.1f) < 1e-6f;
        previewPoints += call.colour == glm::ivec4(9, 200, 0, 200) && std::abs(call.value - 1.0f) < 1e-6f;
    }
    EXPECT_EQ(previewSegments, 2) << "one segment, two ends";
    EXPECT_EQ(previewPoints, 2);
}

TEST_F(SkeletonDrawing, ShollShellsAreGlowPointsFromTheOutermostInwards)
{
    m_store.PutVertex(1, {0, 0, 0}, 1.0f);
    m_store.PutVertex(2, {25, 0, 0}, 1.0f);
    m_store.PutEdge(1, 2);
    auto manager = Load();
    m_link->scale = 2.0f;
    manager->SetShollOrigin(1);
    manager->SetShollRadius(10.0f);
    // The farthest vertex lies 25 from the origin vertex, and 25 / 10 = 2.5 is rounded up to 3
    // shells so that the last one encloses it.
    ASSERT_EQ(manager->GetShollSphereCount(), 3);
    const Calls calls = Draw(*manager);
    std::vector<float> shells;
    // The entry just before each EndPoints is taken as a shell, which relies on every shell being
    // committed on its own.
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i + 1].name == "EndPoints")
        {
            // The size is stored before the colour check because that check counts from it: with
            // one shell stored the index is 3 - 1 + 1 = 3, then 2, then 1.
            shells.push_back(calls[i].value);
            EXPECT_EQ(calls[i].colour.a, 25);
            EXPECT_EQ(glm::ivec3(calls[i].colour), glm::ivec3(GetVec3Color(int(3 - shells.size() + 1))));
        }
    // Shell number times radius times placement scale, outermost first: 3 * 10 * 2 = 60, then 40
    // and 20.
    EXPECT_TRUE(SizesNear(shells, {60.0f, 40.0f, 20.0f}));
    // The single sphere commit is that of the skeleton's own vertices; the shells add none.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "EndSpheres"; }), 1);

    manager->SetShollOrigin(99);
    const Calls without = Draw(*manager);
    EXPECT_EQ(std::count_if(without.begin(), without.end(), [](const auto& c) { return c.name == "EndPoints"; }), 0)
        << "an origin that names no vertex draws no shells";
}

TEST_F(SkeletonDrawing, TheShownRendererGetsTheCutPlanesOnlyWhileTheSkeletonIsCut)
{
    auto manager = Load();
    m_link->cutPlanes = {glm::vec4(1, 0, 0, -2), glm::vec4(0, 1, 0, 3)};
    // One renderer serves all three updates, so planes left over from the cut update would still
    // be there at the last check if they were not cleared.
    RecordingGeometryRenderer renderer;
    manager->UpdateSynchronous(&renderer, nullptr);
    EXPECT_EQ(Names(renderer.GetCalls()), std::vector<std::string>{"ClearCutPlanes"});
    {
        // The inner block ends the override, so cutSWC is false again for the third update.
        ConfigScope config;
        config.Bool("cutSWC", true);
        manager->UpdateSynchronous(&renderer, nullptr);
        EXPECT_EQ(renderer.GetCutPlanes(), m_link->cutPlanes);
    }
    manager->UpdateSynchronous(&renderer, nullptr);
    EXPECT_TRUE(renderer.GetCutPlanes().empty());
}

namespace
{
// A stream buffer that holds the first write back until the test lets it go: the helper-graph rebuild writes
// its node count while it holds the manager, so the test knows when the manager is held.
class GateBuffer : public std::streambuf
{
public:
    void WaitUntilEntered()
    {
        // The predicate makes this return at once if the write has already arrived, so it does not
        // matter which thread gets here first.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        // The gate stays open from here on, so later writes pass without waiting.
        m_open = true;
        m_changed.notify_all();
    }

protected:
    int overflow(int c) override
    {
        Hold();
        return c;
    }
    // The text is dropped but reported as fully written; a smaller count would put the stream into
    // a failed state.
    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        Hold();
        return count;
    }

private:
    // Announces the write, then waits for the gate. The wait releases the mutex, without which
    // neither WaitUntilEntered nor Open could proceed. Both directions share one condition
    // variable, so each waiter checks its own flag after a wake-up.
    void Hold()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};
} // namespace

TEST_F(SkeletonDrawing, ADrawingWhileARebuildHoldsTheManagerSkipsItsTurn)
{
    // With one vertex stored, a drawing that takes its turn is not empty, so an empty list can
    // only mean a skipped one.
    m_store.PutVertex(1, {0, 0, 0}, 1.0f);
    auto manager = Load();
    manager->SetHelperNodes({{0, 0, 0}, {5, 0, 0}});
    GateBuffer gate;
    std::streambuf* const original = std::cout.rdbuf(&gate);
    std::thread rebuild([&] { manager->RecalculateHelperGraph(); });
    gate.WaitUntilEntered();
    // Were the drawing to wait for the manager, the test would hang here, as the gate opens only
    // afterwards. The check is not fatal because returning now would destroy a thread that is
    // still joinable and end the program.
    EXPECT_TRUE(Draw(*manager).empty()) << "the drawing does not wait for the rebuild";
    // This must come before the join, since the rebuild cannot finish while its write is held.
    gate.Open();
    rebuild.join();
    // Put back after the thread has ended and before the gate goes out of scope, because std::cout
    // outlives this test and must not keep a pointer to a destroyed buffer.
    std::cout.rdbuf(original);
    EXPECT_FALSE(Draw(*manager).empty());
}
