// The geometry renderer's lists as the building operations leave them, the wire box and dashes, the shared
// text of user geometry (formatting, replay, malformed peers' texts), and confetti. No GL: building touches
// no GL state.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SceneObjects/GeometryRenderer/ConfettiBurst.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"

namespace
{
using Indices = std::vector<uint32_t>;

// Builds geometry through GeometryRenderer, UserGeometrySync and ConfettiBurst and compares the
// resulting lists with values worked out by hand. Vertices are pending when added, and an End call
// turns the pending ones into indices or records, so the order of adding, appending and committing
// decides what a test sees. In the sync tests the Append calls write the pending vertices as text,
// SendLocal hands that text on, and ApplyText or ApplyRemoteUsers turns text back into committed
// vertices. Colours are widened to integers before comparison so that they can be checked against
// plain numbers.
glm::ivec4 Colour(const GeometryVertex& vertex)
{
    return glm::ivec4(vertex.colour[0], vertex.colour[1], vertex.colour[2], vertex.colour[3]);
}

// Leaves the vertices pending, so the caller chooses the commit. They stand one unit apart along
// x, which lets a test tell them apart by x alone: a count of 2 from x0 = 10 gives x = 10 and 11.
void AddVertices(GeometryRenderer& renderer, int count, float x0 = 0.0f)
{
    for (int i = 0; i < count; ++i)
        renderer.AddVertex(glm::vec3(x0 + float(i), 0.0f, 0.0f), 0.01f, glm::ivec4(255, 0, 0, 255));
}
} // namespace

// Each commit kind against the index lists it fills; every commit but the boxes' moves the commit start.
TEST(GeometryRendererTest, CommitsFillTheirLists)
{
    // The member pointer lets one loop run every commit in the table. The five index lists are
    // given in full for each row, so a commit that also fills a list it should leave alone fails
    // the test.
    struct Case
    {
        const char* name;
        void (GeometryRenderer::*commit)();
        int vertices;
        Indices points, lines, cylinders, spheres, tubes;
    };
    // Points and spheres take one index per vertex. A strip of n vertices takes 2 (n - 1) indices,
    // so three vertices give 0, 1, 1, 2 and a single vertex gives none. The last two rows fill two
    // lists from the same vertices.
    const Case cases[] = {
        {"points", &GeometryRenderer::EndPoints, 3, {0, 1, 2}, {}, {}, {}, {}},
        {"spheres", &GeometryRenderer::EndSpheres, 2, {}, {}, {}, {0, 1}, {}},
        {"lines", &GeometryRenderer::EndLines, 3, {}, {0, 1, 1, 2}, {}, {}, {}},
        {"a line of one vertex", &GeometryRenderer::EndLines, 1, {}, {}, {}, {}, {}},
        {"cylinders", &GeometryRenderer::EndCylinders, 2, {}, {}, {0, 1}, {}, {}},
        {"tube segments", &GeometryRenderer::EndTubeSegments, 3, {}, {}, {}, {}, {0, 1, 1, 2}},
        {"lines with points", &GeometryRenderer::EndLinesWithPoints, 3, {0, 1, 2}, {0, 1, 1, 2}, {}, {}, {}},
        {"tubes", &GeometryRenderer::EndTubes, 3, {}, {}, {}, {0, 1, 2}, {0, 1, 1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new renderer for each row makes its indices start at 0, so the rows do not depend on
        // their order.
        GeometryRenderer renderer(0);
        AddVertices(renderer, c.vertices);
        (renderer.*c.commit)();
        EXPECT_EQ(renderer.GetPointIndices(), c.points);
        EXPECT_EQ(renderer.GetLineIndices(), c.lines);
        EXPECT_EQ(renderer.GetCylinderIndices(), c.cylinders);
        EXPECT_EQ(renderer.GetSphereIndices(), c.spheres);
        EXPECT_EQ(renderer.GetTubeIndices(), c.tubes);
        // The start moves past the vertices even when no index came of them: the line of one
        // vertex ends with a start of 1 and an empty line list.
        EXPECT_EQ(renderer.GetCommitStart(), c.vertices);
        EXPECT_TRUE(renderer.GetPendingVertices().empty());
    }
}

// A strip of one vertex adds nothing and the next primitive starts after it; a commit with nothing pending
// commits nothing.
TEST(GeometryRendererTest, NextPrimitiveStartsAfterTheLastCommit)
{
    GeometryRenderer renderer(0);
    AddVertices(renderer, 1);
    renderer.EndLines();
    AddVertices(renderer, 2, 10.0f);
    ASSERT_EQ(renderer.GetPendingVertices().size(), 2u);
    // An x of 10 shows that the first pending vertex is the one added after the commit. Had the
    // lone vertex stayed pending, x would be 0 and there would be three of them.
    EXPECT_EQ(renderer.GetPendingVertices()[0].position.x, 10.0f);
    renderer.EndLines();
    // The lone vertex keeps index 0 in the vertex list although no line uses it, so the next strip
    // runs from 1 to 2.
    EXPECT_EQ(renderer.GetLineIndices(), (Indices{1, 2}));
    // Nothing was added since EndLines. If this commit reached back beyond the commit start, the
    // line's vertices would show up again as points.
    renderer.EndPoints();
    EXPECT_TRUE(renderer.GetPointIndices().empty());
}

// Components outside 0 to 255 wrap and are not clamped: 256 becomes 0, -1 becomes 255, 300 becomes
// 300 - 256 = 44 and 511 becomes 255. The RGB form supplies an alpha of 255, and the form with
// four separate integers wraps in the same way, 257 to 1 and 260 to 4.
TEST(GeometryRendererTest, ColourComponentsKeepTheirLowByte)
{
    GeometryRenderer renderer(0);
    renderer.AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(256, -1, 300, 511));
    renderer.AddVertexRGB(glm::vec3(0.0f), 1.0f, glm::ivec3(1, 2, 3));
    renderer.AddVertex(glm::vec3(0.0f), 1.0f, 257, 258, 259, 260);
    // No commit has run yet, so GetVertices counts pending vertices too.
    ASSERT_EQ(renderer.GetVertices().size(), 3u);
    EXPECT_EQ(Colour(renderer.GetVertices()[0]), glm::ivec4(0, 255, 44, 255));
    EXPECT_EQ(Colour(renderer.GetVertices()[1]), glm::ivec4(1, 2, 3, 255));
    EXPECT_EQ(Colour(renderer.GetVertices()[2]), glm::ivec4(1, 2, 3, 4));
}

// Records copy the label texture and rectangle in force; boxes commit only what was added since the last
// EndBoxes; Clear keeps the label texture.
TEST(GeometryRendererTest, RecordsAndBoxes)
{
    GeometryRenderer renderer(0);
    // The two pairs end up in one ivec4 in argument order, which is why the records are compared
    // with (40, 20, 20, 10). A null texture will do, since only the rectangle is checked.
    renderer.SetLabelTexture(nullptr, glm::ivec2(40, 20), glm::ivec2(20, 10));
    AddVertices(renderer, 2);
    renderer.EndBillboards();
    AddVertices(renderer, 3);
    renderer.EndAlphaPlanes(true);
    ASSERT_EQ(renderer.GetBillboards().size(), 2u);
    EXPECT_EQ(renderer.GetBillboards()[1].index, 1);
    EXPECT_EQ(renderer.GetBillboards()[1].rectangle, glm::ivec4(40, 20, 20, 10));
    ASSERT_EQ(renderer.GetAlphaPlanes().size(), 3u);
    // Records hold positions in the whole vertex list, not within their own commit: the billboards
    // used vertices 0 and 1, so the first alpha plane is at 2.
    EXPECT_EQ(renderer.GetAlphaPlanes()[0].index, 2);
    EXPECT_EQ(renderer.GetAlphaPlanes()[2].ignoreDepth, 1);

    renderer.AddBox(glm::mat4(1.0f), glm::ivec3(1, 2, 3));
    renderer.EndBoxes();
    renderer.AddBox(glm::mat4(2.0f), glm::ivec4(1, 2, 3, 4));
    renderer.AddBox(glm::mat4(3.0f), glm::ivec4(1, 2, 3, 4));
    renderer.EndBoxes();
    // These indices count boxes, not vertices. The first EndBoxes commits box 0 and the second
    // commits 1 and 2; a second commit that began again at the first box would list 0 twice.
    EXPECT_EQ(renderer.GetBoxIndices(), (Indices{0, 1, 2}));
    // The first box was given an RGB colour, so its alpha has to be filled in as 255.
    EXPECT_EQ(renderer.GetBoxes()[0].colour[3], 255);
    EXPECT_EQ(renderer.GetCommitStart(), 5) << "EndBoxes leaves the vertex commit start";

    renderer.Clear(false);
    EXPECT_TRUE(renderer.GetBillboards().empty());
    EXPECT_TRUE(renderer.GetBoxes().empty());
    AddVertices(renderer, 1);
    renderer.EndPlanes();
    ASSERT_EQ(renderer.GetPlanes().size(), 1u);
    EXPECT_EQ(renderer.GetPlanes()[0].rectangle, glm::ivec4(40, 20, 20, 10));
}

// The persistent prefix: spheres and tube segments laid down first stay over Clear(true); the rest goes.
TEST(GeometryRendererTest, ClearKeepsThePersistentPrefix)
{
    GeometryRenderer renderer(0);
    AddVertices(renderer, 3);
    renderer.EndSpheres();
    AddVertices(renderer, 2, 3.0f);
    renderer.EndTubeSegments();
    // The mark is set after both commits, when the renderer holds five vertices, three sphere
    // indices and two tube indices. That is exactly what Clear(true) goes back to below.
    renderer.MarkPersistent();
    AddVertices(renderer, 4, 10.0f);
    renderer.EndLinesWithPoints();
    AddVertices(renderer, 2, 20.0f);
    // EndTubes adds to the sphere list as well as the tube list, the two lists that hold
    // persistent entries. Clear(true) therefore has to cut them back to their marked length;
    // emptying them or leaving them alone would both fail.
    renderer.EndTubes();

    renderer.Clear(true);
    EXPECT_EQ(renderer.GetVertices().size(), 5u);
    EXPECT_EQ(renderer.GetSphereIndices(), (Indices{0, 1, 2}));
    EXPECT_EQ(renderer.GetTubeIndices(), (Indices{3, 4}));
    EXPECT_TRUE(renderer.GetLineIndices().empty());
    EXPECT_TRUE(renderer.GetPointIndices().empty());
    // The new point must get index 5, directly after the prefix. Before the clear there were 5 + 4
    // + 2 = 11 vertices, so this also shows that the commit start was taken back along with the
    // vertex list.
    renderer.AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(0));
    renderer.EndPoints();
    EXPECT_EQ(renderer.GetPointIndices(), (Indices{5}));

    // Clear(false) drops the marked prefix as well, and the commit start returns to 0.
    renderer.Clear(false);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetSphereIndices().empty());
    EXPECT_EQ(renderer.GetCommitStart(), 0);
}

// The cut-plane count never passes the storage made at construction.
TEST(GeometryRendererTest, CutPlaneCountStaysWithinTheCapacity)
{
    GeometryRenderer project(10);
    // Twelve planes are two more than the ten this renderer was constructed for, so a count of 12
    // has to be cut to 10.
    const std::vector<glm::vec4> planes(12, glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    project.SetCutPlanes(planes, 3);
    EXPECT_EQ(project.GetCutPlaneCount(), 3);
    project.SetCutPlanes(planes, 12);
    EXPECT_EQ(project.GetCutPlaneCount(), 10);
    // The count is limited by the capacity and not by the length of the list: two planes with a
    // count of 5 are reported as 5.
    project.SetCutPlanes(std::vector<glm::vec4>(2), 5);
    EXPECT_EQ(project.GetCutPlaneCount(), 5);
    project.ClearCutPlanes();
    EXPECT_EQ(project.GetCutPlaneCount(), 0);
    // With a capacity of 0 any count is cut to 0.
    GeometryRenderer scene(0);
    scene.SetCutPlanes(planes, 2);
    EXPECT_EQ(scene.GetCutPlaneCount(), 0);
}

// The solid box: one strip of ten vertices (the top loop, one vertical, the bottom loop) and three verticals,
// each shared; transformed corners; dashed edges of one dash each when the dash is the edge length.
TEST(GeometryRendererTest, WireBoxStripsAndDashes)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync; // shares nothing, but is called
    // A dash length of 0 asks for solid edges, which is what allows the edges to be joined into a
    // strip.
    renderer.DrawWireBox(&sync, glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 3.0f), glm::mat4(1.0f), 0.0f, 0.01f,
                         glm::ivec4(1, 2, 3, 4));
    // The strip has ten vertices and each of the three remaining verticals has two of its own: 10
    // + 3 x 2 = 16.
    EXPECT_EQ(renderer.GetVertices().size(), 16u);
    // Ten strip vertices make nine segments and each separate vertical makes one, with two indices
    // per segment, so 24 in all.
    EXPECT_EQ(renderer.GetLineIndices().size(), 2u * (9 + 3));
    // A sync without peers writes the tag and no vertices, so the text simply counts the shared
    // commits: one strip and three verticals.
    EXPECT_EQ(sync.GetText(), "l:l:l:l:");
    const std::vector<GeometryVertex>& v = renderer.GetVertices();
    // Each loop returns to its first corner, and the step from entry 4 to entry 5 draws the
    // vertical at x = 0, y = 0. That leaves three verticals for separate lines.
    const glm::vec3 expected[10] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0},
                                    {0, 0, 3}, {1, 0, 3}, {1, 2, 3}, {0, 2, 3}, {0, 0, 3}};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(v[size_t(i)].position, expected[i]) << i;
    // Vertices 10 and 11 are the first separate vertical. It stands at the second corner, because
    // the strip has already drawn the one at the first.
    EXPECT_EQ(v[10].position, glm::vec3(1, 0, 0));
    EXPECT_EQ(v[11].position, glm::vec3(1, 0, 3));

    GeometryRenderer moved(0);
    // glm builds a matrix from columns, so the last vector is the translation by (5, 6, 7).
    const glm::mat4 shift = glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0),
                                      glm::vec4(5, 6, 7, 1));
    moved.DrawWireBox(glm::vec3(0.0f), glm::vec3(1.0f), shift, 0.0f, 0.01f, glm::ivec4(255));
    EXPECT_EQ(moved.GetVertices()[0].position, glm::vec3(5, 6, 7));
    // Vertex 7 is the corner opposite to vertex 0, (1, 1, 1) before the shift.
    EXPECT_EQ(moved.GetVertices()[7].position, glm::vec3(6, 7, 8));

    GeometryRenderer cube(0);
    // A unit cube has edges of length 1, equal to the dash, so each edge is one full dash with no
    // room for a second. Dashed edges share no vertices, hence 12 x 2 = 24.
    cube.DrawWireBox(glm::vec3(0.0f), glm::vec3(1.0f), glm::mat4(1.0f), 1.0f, 0.01f, glm::ivec4(255));
    EXPECT_EQ(cube.GetVertices().size(), 24u) << "twelve edges, one dash each";
    EXPECT_EQ(cube.GetLineIndices().size(), 24u);
}

// Dashes and gaps of equal length, the last dash cut at the end; degenerate input draws one line instead of
// looping for ever.
TEST(GeometryRendererTest, DashedLines)
{
    const struct
    {
        const char* name;
        glm::vec3 to;
        float dash;
        // Two entries per dash, its start and its end. A dash of 0.25 on a line of length 1 covers
        // 0 to 0.25 and 0.5 to 0.75, and the rest is gap. A dash of 0.4 starts again at 0.8 and
        // would end at 1.2, so it is cut at 1.
        std::vector<float> ends; // x of each vertex
    } cases[] = {
        {"three dashes", {1.0f, 0, 0}, 0.25f, {0.0f, 0.25f, 0.5f, 0.75f}},
        {"a cut last dash", {1.0f, 0, 0}, 0.4f, {0.0f, 0.4f, 0.8f, 1.0f}},
        {"a dash longer than the line", {1.0f, 0, 0}, 5.0f, {0.0f, 1.0f}},
        {"no dash length", {1.0f, 0, 0}, 0.0f, {0.0f, 1.0f}},
        {"equal ends", {0.0f, 0, 0}, 0.1f, {0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeometryRenderer renderer(0);
        UserGeometrySync sync;
        renderer.DrawDashedLine(&sync, glm::vec3(0.0f), c.to, c.dash, 0.01f, glm::ivec4(255));
        ASSERT_EQ(renderer.GetVertices().size(), c.ends.size());
        for (size_t i = 0; i < c.ends.size(); ++i)
            EXPECT_NEAR(renderer.GetVertices()[i].position.x, c.ends[i], 1e-6f) << i;
        // Each dash is committed as a line of its own, so there are as many indices as vertices.
        // Four vertices joined in one strip would give six and fill the gap.
        EXPECT_EQ(renderer.GetLineIndices().size(), c.ends.size());
    }
}

namespace
{
// A sync bound to a renderer, a client and a world state of the test's own, as Core binds its own.
struct SharedScene
{
    GeometryRenderer renderer{0};
    StateSync::WorldState world;
    // The client receives the address of the world, so the world is declared first: members are
    // constructed in this order and destroyed in reverse, and the world outlives the client.
    MultiplayerClient client{&world};
    NarrationPlayer narration;
    // The callback captures this and hands out addresses of the members beside it. A copied or
    // moved SharedScene would still hand out those of the original, so tests construct it in
    // place.
    UserGeometrySync sync{[this] { return UserGeometrySync::Peers{&renderer, &client, &narration, &world}; }};
    SharedScene() { world.Reset(); }
};
} // namespace

// The local text: three decimals, the tag after the vertices; an Append after the commit formats nothing;
// SendLocal empties the text whether it was sent or not.
TEST(UserGeometrySyncTest, LocalTextAndSending)
{
    SharedScene scene;
    scene.renderer.AddVertex(glm::vec3(0.1f, 1.25f, -0.3f), 0.005f, glm::ivec4(255, 0, 0, 255));
    scene.renderer.AddVertex(glm::vec3(0.2f, 1.25f, -0.3f), 0.005f, glm::ivec4(255, 0, 0, 255));
    // Appending has to come before the commit, because it writes the pending vertices and EndLines
    // leaves none. The second AppendLines below shows the result of the other order: a bare tag.
    scene.sync.AppendLines();
    scene.renderer.EndLines();
    scene.sync.AppendLines();
    // With three decimals a size of 0.0004 is written as 0.000, so sizes this small do not survive
    // sharing.
    scene.renderer.AddVertex(glm::vec3(1.0f, 2.0f, 3.0f), 0.0004f, glm::ivec4(1, 2, 3, 4));
    scene.sync.AppendSpheres();
    // Each vertex is x, y, z, size and four colour components, closed by a semicolon, and the tag
    // with its colon ends the primitive. The second "l:" is the append made after the commit.
    EXPECT_EQ(scene.sync.GetText(), "0.100,1.250,-0.300,0.005,255,0,0,255;0.200,1.250,-0.300,0.005,255,0,0,255;l:"
                                    "l:1.000,2.000,3.000,0.000,1,2,3,4;s:");

    scene.sync.SendLocal();
    EXPECT_TRUE(scene.sync.GetText().empty());
    for (const std::string& entry : scene.world.GetSlots().Get<StateSync::Slot::UserGeometry>())
        EXPECT_TRUE(entry.empty()) << "offline: not sent";

    // A default-constructed sync has no renderer to read, so the vertex pending in the scene does
    // not get into its text.
    UserGeometrySync unshared;
    scene.renderer.AddVertex(glm::vec3(1.0f), 1.0f, glm::ivec4(0));
    unshared.AppendPoints();
    EXPECT_EQ(unshared.GetText(), "p:");
}

// A text replayed into a renderer of its own gives back the primitives that made it.
TEST(UserGeometrySyncTest, RoundTrip)
{
    SharedScene scene;
    GeometryRenderer& local = scene.renderer;
    // The values need no more than three decimals, so they come back from the text as the same
    // floats and can be compared exactly below. A coordinate such as 0.0004 would come back as 0.
    local.AddVertex(glm::vec3(0.5f, -1.0f, 2.0f), 0.01f, glm::ivec4(10, 20, 30, 40));
    local.AddVertex(glm::vec3(0.6f, -1.0f, 2.0f), 0.01f, glm::ivec4(10, 20, 30, 40));
    local.AddVertex(glm::vec3(0.7f, -1.5f, 2.0f), 0.01f, glm::ivec4(10, 20, 30, 40));
    scene.sync.AppendCylinders();
    local.EndCylinders();
    local.AddVertex(glm::vec3(3.0f, 3.0f, 3.0f), 0.25f, glm::ivec4(255, 255, 0, 255));
    scene.sync.AppendPoints();
    local.EndPoints();

    GeometryRenderer remote(0);
    UserGeometrySync::ApplyText(scene.sync.GetText(), remote);
    ASSERT_EQ(remote.GetVertices().size(), local.GetVertices().size());
    for (size_t i = 0; i < local.GetVertices().size(); ++i)
    {
        EXPECT_EQ(remote.GetVertices()[i].position, local.GetVertices()[i].position) << i;
        EXPECT_EQ(remote.GetVertices()[i].size, local.GetVertices()[i].size) << i;
        EXPECT_EQ(Colour(remote.GetVertices()[i]), Colour(local.GetVertices()[i])) << i;
    }
    EXPECT_EQ(remote.GetCylinderIndices(), local.GetCylinderIndices());
    EXPECT_EQ(remote.GetPointIndices(), local.GetPointIndices());
}

// Peers' texts, well-formed and not: what gets drawn and whether the bad-vertex error is logged.
TEST(UserGeometrySyncTest, MalformedTexts)
{
    const struct
    {
        const char* name;
        // Numbers are read leniently at their end, so " 1abc" counts as 1 and "255x" as 255, while
        // overflowing or non-finite numbers make the vertex bad. A last tag without its colon is
        // still drawn.
        std::string text;
        // Includes vertices that no primitive uses: good vertices ahead of a bad one stay in the
        // list, so the bad middle vertex leaves 1 with no index. Vertices under an unknown or
        // empty tag are not added at all.
        size_t vertices;
        Indices points, lines;
        // A piece is given up at its first bad vertex, so it logs one error. Unknown and empty
        // tags are skipped without one.
        int errors;
    } cases[] = {
        {"one point", "1,2,3,0.5,255,0,0,255;p:", 1, {0}, {}, 0},
        {"seven fields", "1,2,3,0.5,255,0,0;p:", 0, {}, {}, 1},
        {"a bad middle vertex", "1,2,3,0.5,255,0,0,255;9,9,9;4,4,4,0.5,0,0,255,255;l:", 1, {}, {}, 1},
        {"nine fields", "1,2,3,0.5,255,0,0,255,7;l:", 0, {}, {}, 1},
        {"not a number", "x,2,3,0.5,255,0,0,255;p:", 0, {}, {}, 1},
        {"a float out of range", "1e999,2,3,0.5,255,0,0,255;p:", 0, {}, {}, 1},
        {"not a finite number", "nan,2,3,0.5,255,0,0,255;p:", 0, {}, {}, 1},
        {"an integer out of range", "1,2,3,0.5,99999999999,0,0,255;p:", 0, {}, {}, 1},
        {"trailing characters", " 1abc,2,3,0.5,255x,0,0,255;p:", 1, {0}, {}, 0},
        {"an unknown tag", "1,2,3,0.5,255,0,0,255;q:1,2,3,0.5,1,1,1,1;2,2,2,0.5,1,1,1,1;l:", 2, {}, {0, 1}, 0},
        {"an empty tag", "1,2,3,0.5,255,0,0,255;:", 0, {}, {}, 0},
        {"no colon after the tag", "1,2,3,0.5,255,0,0,255;p", 1, {0}, {}, 0},
        {"empty", "", 0, {}, {}, 0},
        {"a colon alone", ":", 0, {}, {}, 0},
        {"the next piece after a bad one", "1,2;p:5,5,5,1,0,0,0,255;p:", 1, {0}, {}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that the count covers only that row's messages.
        TestSupport::LogCapture log;
        GeometryRenderer renderer(0);
        UserGeometrySync::ApplyText(c.text, renderer);
        EXPECT_EQ(renderer.GetVertices().size(), c.vertices);
        EXPECT_EQ(renderer.GetPointIndices(), c.points);
        EXPECT_EQ(renderer.GetLineIndices(), c.lines);
        EXPECT_EQ(log.Count("Bad vertex while parsing user geometry string."), size_t(c.errors));
        EXPECT_TRUE(renderer.GetPendingVertices().empty()) << "nothing left to join the next primitive";
    }
    GeometryRenderer renderer(0);
    // An integer that can be read is wrapped to its low byte, as in AddVertex: 300 becomes 44, -1
    // becomes 255 and 256 becomes 0. Only one too large to read, like the one in the table, makes
    // the vertex bad.
    UserGeometrySync::ApplyText("300,2,3,0.5,300,-1,256,255;p:", renderer);
    ASSERT_EQ(renderer.GetVertices().size(), 1u);
    EXPECT_EQ(Colour(renderer.GetVertices()[0]), glm::ivec4(44, 255, 0, 255));

    TestSupport::LogCapture log;
    // One byte over the limit. The single vertex expected afterwards is the one from the text
    // above, so the refused text has added nothing.
    UserGeometrySync::ApplyText(std::string(UserGeometrySync::k_maxTextBytes + 1, 'p'), renderer);
    EXPECT_EQ(renderer.GetVertices().size(), 1u);
    EXPECT_TRUE(log.Contains("refused"));
}

// Which users' entries are replayed: the occupied slots but the local user's; slot 0 during a narration.
TEST(UserGeometrySyncTest, RemoteUsersReplayed)
{
    SharedScene scene;
    StateSync::StringList texts(32);
    // Each entry draws one point whose x is its slot number, so the x values of the replayed
    // vertices name the users and show their order.
    for (int i = 0; i < 32; ++i)
        texts[size_t(i)] = std::to_string(i) + ",0,0,1,255,255,255,255;p:";
    scene.world.GetSlots().Set<StateSync::Slot::UserGeometry>(texts);

    auto replayed = [&scene]
    {
        std::vector<int> users;
        // Cleared first, so that the result holds only what this replay draws.
        scene.renderer.Clear(false);
        scene.sync.ApplyRemoteUsers();
        for (const GeometryVertex& vertex : scene.renderer.GetVertices())
            users.push_back(int(vertex.position.x));
        return users;
    };
    const auto enter = [&scene](MultiplayerClient::State state, int32_t user, uint32_t slots)
    {
        TestSupport::EnterClientStateKeepingWorld(scene.client, scene.world, state);
        scene.client.SetUserId(user);
        scene.client.SetClientSlots(slots);
    };
    // The mask 0b10111 has slots 0, 1, 2 and 4 set. With user 2 as the local one, 0, 1 and 4
    // remain once the client is connected.
    enter(MultiplayerClient::Offline, 2, 0b10111u);
    EXPECT_TRUE(replayed().empty()) << "offline";
    enter(MultiplayerClient::Connected, 2, 0b10111u);
    EXPECT_EQ(replayed(), (std::vector<int>{0, 1, 4}));
    enter(MultiplayerClient::Paused, 2, 0b10111u);
    EXPECT_EQ(replayed(), (std::vector<int>{0, 1, 4}));
    // Offline with no occupied slots, nothing would be replayed by the client's state alone, so
    // slot 0 below can only come from the narration.
    enter(MultiplayerClient::Offline, 0, 0u);
    scene.narration.SetStateForTest(NarrationPlayer::Playing);
    EXPECT_EQ(replayed(), (std::vector<int>{0})) << "slot 0 during playback, whatever the id and slots";
    scene.narration.SetStateForTest(NarrationPlayer::Paused);
    // The mask 0b110 adds users 1 and 2, and the paused narration still brings in slot 0 although
    // the local id is 0.
    scene.client.SetClientSlots(0b110u);
    EXPECT_EQ(replayed(), (std::vector<int>{0, 1, 2}));
    scene.narration.SetStateForTest(NarrationPlayer::Idle);

    // Sending while recording (the recording client holds slot 0) keeps the text in the local user's entry.
    TestSupport::EnterClientStateKeepingWorld(scene.client, scene.world, MultiplayerClient::Recording);
    // The replayed points are already committed, so this vertex is the only one pending and the
    // text holds it alone.
    scene.renderer.AddVertex(glm::vec3(1.0f), 1.0f, glm::ivec4(1));
    scene.sync.AppendPoints();
    scene.sync.SendLocal();
    EXPECT_EQ(scene.world.GetSlots().Get<StateSync::Slot::UserGeometry>().at(0), "1.000,1.000,1.000,1.000,1,1,1,1;p:");
}

// A burst whose origin is already low ends at its first update and draws nothing; a burst thrown upward draws
// all twenty particles at first and ends once the last one has fallen.
TEST(ConfettiBurstTest, FallsAndEnds)
{
    {
        GeometryRenderer renderer(0);
        ConfettiBurst burst(glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        EXPECT_TRUE(burst.Update(renderer, 1.0f / 60.0f));
        EXPECT_TRUE(renderer.GetVertices().empty());
    }
    // A fixed seed repeats the same offsets on each run.
    std::srand(7);
    GeometryRenderer renderer(0);
    ConfettiBurst burst(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f, 0.0f, 2.0f));
    for (int p = 0; p < ConfettiBurst::k_particles; ++p)
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_GE(burst.GetOffset(p)[c], -0.25f);
            EXPECT_LE(burst.GetOffset(p)[c], 0.25f);
        }
    // The last particle's z offset is the upper bound itself, not just a value within the range.
    EXPECT_EQ(burst.GetOffset(ConfettiBurst::k_particles - 1).z, 0.25f);
    // Update returns true once the burst has ended, so false means that particles are still in the
    // air.
    EXPECT_FALSE(burst.Update(renderer, 1.0f / 60.0f));
    EXPECT_EQ(renderer.GetPointIndices().size(), 20u);
    EXPECT_EQ(renderer.GetVertices()[0].size, 0.005f);
    int frames = 1;
    bool done = false;
    // The limit keeps a burst that never ends from hanging the test. At 60 steps a second it
    // allows about 1,667 seconds of simulated time.
    while (!done && frames < 100000)
    {
        // Update adds its points afresh, so without the clear the lists would grow with each
        // frame.
        renderer.Clear(false);
        done = burst.Update(renderer, 1.0f / 60.0f);
        ++frames;
    }
    EXPECT_TRUE(done);
    EXPECT_GT(frames, 2);
}
