// Scene trees and the model's gathering without GL: world matrices, dirty marking, search, ownership, the
// proxies a model collects, and the colour conversion of render proxies.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Platform/Clock.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVSceneNode.h"

namespace
{

// Pure translations combine by adding their offsets, so expected world matrices can be written
// down directly and compared exactly.
glm::mat4 Move(float x, float y, float z)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z));
}

TEST(SceneNodeTest, WorldMatricesFollowParentsAndDirtyMarks)
{
    QV::SceneNode root("root");
    auto* arm = new QV::SceneNode("arm");
    auto* hand = new QV::SceneNode("hand");
    root.AddChild(arm);
    arm->AddChild(hand);
    arm->SetLocalMatrix(Move(1, 0, 0));
    hand->SetLocalMatrix(Move(0, 2, 0));
    // (1, 0, 0) of the arm plus (0, 2, 0) of the hand. Asking for the matrix here also fills the
    // cache that the stale read below depends on.
    EXPECT_EQ(hand->GetWorldMatrix(), Move(1, 2, 0));
    EXPECT_TRUE(arm->m_localChanged);

    // A matrix written directly needs MarkDirty on an ancestor to reach the cached descendants.
    arm->m_localMatrices[0] = Move(5, 0, 0);
    // Still the old result: writing to the vector bypasses SetLocalMatrix, so nothing told the
    // hand that its cached matrix is out of date.
    EXPECT_EQ(hand->GetWorldMatrix(), Move(1, 2, 0));
    arm->MarkDirty();
    EXPECT_EQ(hand->GetWorldMatrix(), Move(5, 2, 0));
}

TEST(SceneNodeTest, FindChildAccessAndOwnership)
{
    QV::SceneNode root("root");
    auto* a = new QV::SceneNode("a");
    auto* b = new QV::SceneNode("b");
    // Has the same name as the root's second child, so the result of the search shows the order in
    // which nodes are visited.
    auto* deep = new QV::SceneNode("b");
    root.AddChild(a);
    root.AddChild(b);
    a->AddChild(deep);
    EXPECT_EQ(root.FindNode("root"), &root);
    EXPECT_EQ(root.FindNode("b"), deep) << "depth first";
    EXPECT_EQ(root.FindNode("none"), nullptr);
    EXPECT_EQ(root.GetChildCount(), 2u);
    EXPECT_EQ(root.GetChild(1), b);
    EXPECT_EQ(root.GetChild(2), nullptr);

    // Re-parenting detaches; cycles are refused.
    EXPECT_TRUE(b->AddChild(a));
    // Only b is left under the root, because a node has one parent and AddChild took a out of its
    // old place.
    EXPECT_EQ(root.GetChildCount(), 1u);
    EXPECT_EQ(a->GetParent(), b);
    // The chain is now root, b, a, deep. Hanging the root under deep would close a loop, and a
    // walk over the tree would not end.
    EXPECT_FALSE(deep->AddChild(&root));
    EXPECT_FALSE(a->AddChild(a));
    // The nodes made with new above all hang below the root by now, so a, b and deep are not to be
    // used after this call.
    root.DeleteChildren();
    EXPECT_EQ(root.GetChildCount(), 0u);
    EXPECT_EQ(root.FindNode("a"), nullptr);
}

TEST(SceneNodeTest, ModelGathersOneWorldPerLocalMatrixAndSkipsInvisibleChildren)
{
    QV::SceneNode root("root");
    root.SetLocalMatrix(Move(0, 0, 1));
    auto* chair = new QV::SceneNode("chair");
    root.AddChild(chair);
    // One proxy with three local matrices stands for three placements of the same thing; the model
    // is expected to give one proxy with three worlds, not three proxies.
    chair->m_localMatrices = {Move(1, 0, 0), Move(2, 0, 0), Move(3, 0, 0)};
    auto proxy = std::make_shared<QV::RenderProxy>();
    chair->m_renderProxies.push_back(proxy);
    auto* hidden = new QV::SceneNode("hidden");
    hidden->m_visible = false;
    hidden->m_renderProxies.push_back(std::make_shared<QV::RenderProxy>());
    root.AddChild(hidden);
    auto* underHidden = new QV::SceneNode("underHidden");
    underHidden->m_renderProxies.push_back(std::make_shared<QV::RenderProxy>());
    hidden->AddChild(underHidden);

    QV::Model model;
    model.AddNode(&root);
    // Only the chair's proxy counts. Skipping a hidden child skips its whole branch, so
    // underHidden is left out although its own flag was not touched.
    ASSERT_EQ(model.GetProxyCount(), 1u);
    const auto& worlds = model.GetProxies()[0].m_worldMatrices;
    ASSERT_EQ(worlds.size(), 3u);
    // The root's (0, 0, 1) is applied to each local matrix: (1, 0, 0) becomes (1, 0, 1), and the
    // third, (3, 0, 0), becomes (3, 0, 1).
    EXPECT_EQ(worlds[0], Move(1, 0, 1));
    EXPECT_EQ(worlds[2], Move(3, 0, 1));
    // Gathered copies: the node's own proxy keeps its list.
    EXPECT_EQ(proxy->m_worldMatrices.size(), 1u);

    // The node handed in is taken even when hidden.
    model.AddNode(hidden);
    // AddNode adds to what was gathered before: the chair's proxy, then those of hidden and
    // underHidden.
    EXPECT_EQ(model.GetProxyCount(), 3u);
    model.Clear();
    EXPECT_EQ(model.GetProxyCount(), 0u);
}

TEST(SceneNodeTest, ModelClockAddsTheTimeBetweenTicks)
{
    // The platform clock driven by hand: the model's time is exactly what was advanced between its ticks.
    Platform::ManualClockSource source(7'000'000'000ull);
    // Set before the model is made, because the first tick counts from the model's construction.
    Platform::SetManualClockSource(&source);
    {
        QV::Model model;
        EXPECT_EQ(model.GetElapsedSeconds(), 0.0);
        source.AdvanceSeconds(0.02);
        model.Tick();
        EXPECT_NEAR(model.GetElapsedSeconds(), 0.02, 1e-9) << "the time since the model was made";
        model.Tick();
        EXPECT_NEAR(model.GetElapsedSeconds(), 0.02, 1e-9) << "a tick with no time passed adds nothing";
        source.AdvanceSeconds(0.01);
        source.AdvanceSeconds(0.005);
        model.Tick();
        // 0.02 from before plus 0.01 and 0.005, both advanced since the last tick.
        EXPECT_NEAR(model.GetElapsedSeconds(), 0.035, 1e-9) << "every step since the last tick";
    }
    // The source is a local object, so the platform clock must let go of it before the test
    // returns.
    Platform::SetManualClockSource(nullptr);
}

TEST(SceneNodeTest, ProxyColoursAreStoredLinear)
{
    QV::RenderProxy proxy;
    proxy.SetColor({0.5f, 1.0f, 0.0f, 0.25f});
    // Colour channels are raised to the power 2.2, so 0.5 is stored as about 0.2176, while 0 and 1
    // stay as they are. Alpha is not converted.
    EXPECT_NEAR(proxy.GetColor().r, std::pow(0.5f, 2.2f), 1e-6f);
    EXPECT_FLOAT_EQ(proxy.GetColor().g, 1.0f);
    EXPECT_FLOAT_EQ(proxy.GetColor().b, 0.0f);
    EXPECT_FLOAT_EQ(proxy.GetColor().a, 0.25f);
    proxy.AddColor({0.5f, 0.5f, 0.5f, 0.5f});
    proxy.AddColor({0.2f, 0.0f, 1.0f, 1.0f});
    const auto colors = proxy.GetColors();
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_NEAR(colors[0].g, 0.217637640824031f, 1e-6f);
    EXPECT_FLOAT_EQ(colors[0].a, 0.5f);
    EXPECT_NEAR(colors[1].r, std::pow(0.2f, 2.2f), 1e-6f);

    // Copies share the mesh and copy the lists.
    auto mesh = std::make_shared<QV::Mesh>();
    QV::RenderProxy withMesh(mesh, nullptr);
    withMesh.AddColor({1, 1, 1, 1});
    QV::RenderProxy copy = withMesh;
    copy.ClearColors();
    EXPECT_EQ(copy.GetMesh(), mesh);
    EXPECT_EQ(withMesh.GetColors().size(), 1u);
}

TEST(SceneNodeTest, MeshIndexWidthFollowsTheVertexCount)
{
    QV::Mesh small;
    // Eight floats make one vertex, so this is 65535 vertices, the largest count tested with
    // 16-bit indices.
    small.SetGeometry(std::vector<float>(65535 * 8, 0.0f), {0, 1, 65534});
    EXPECT_EQ(small.GetIndexType(), GLenum(GL_UNSIGNED_SHORT));
    QV::Mesh large;
    // One vertex more switches to 32 bits. The highest index, 65535, would still fit in 16, which
    // shows that the vertex count decides and not the indices.
    large.SetGeometry(std::vector<float>(65536 * 8, 0.0f), {0, 1, 65535});
    EXPECT_EQ(large.GetIndexType(), GLenum(GL_UNSIGNED_INT));
    EXPECT_EQ(large.GetIndexCount(), 3u);
}

} // namespace
