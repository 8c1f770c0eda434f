// The controller's status screen without graphics: the nodes it finds in a controller model, the dial pose it
// gives them, and the lines it hands on although it cannot draw them.

#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Render/Scene/QVSceneNode.h"
#include "Support/RecordingTabletLines.h"
#include "Toolchain/Components/TabletScreen.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TabletScreenTestLocal
{

namespace
{

void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-6f) << "column " << c << " row " << r;
}

// A controller model: the screen and the dial's nodes under hinges, as the shipped models have them.
std::unique_ptr<QV::SceneNode> Controller(bool withDial)
{
    auto root = std::make_unique<QV::SceneNode>("root");
    auto* body = new QV::SceneNode("body");
    root->AddChild(body);
    body->AddChild(new QV::SceneNode("display"));
    if (withDial)
    {
        auto* hinge = new QV::SceneNode("trackpad_hinge");
        hinge->SetLocalMatrix(glm::translate(glm::mat4(1.0f), {0.0f, 0.012f, -0.02f}));
        root->AddChild(hinge);
        hinge->AddChild(new QV::SceneNode("trackpad"));
        hinge->AddChild(new QV::SceneNode("arrow"));
    }
    return root;
}

TEST(TabletScreenTest, TheDialTurnsTheArrowAboutXAndThePadAboutZAfterIt)
{
    const std::unique_ptr<QV::SceneNode> model = Controller(true);
    TabletScreen screen;
    screen.FindNodes(model.get(), true);
    ASSERT_NE(screen.GetDisplayNode(), nullptr);
    ASSERT_NE(screen.GetTrackpadNode(), nullptr);
    ASSERT_NE(screen.GetArrowNode(), nullptr);
    // Only the screen's own drawing shows the display mesh.
    EXPECT_FALSE(screen.GetDisplayNode()->m_visible);

    const float arrow = 0.3f, dial = -1.1f;
    screen.SetDialPose(arrow, dial);
    const glm::mat4 tilt = glm::rotate(glm::mat4(1.0f), arrow, glm::vec3(1, 0, 0));
    ExpectMatrixNear(screen.GetArrowNode()->m_localMatrices[0], tilt);
    ExpectMatrixNear(screen.GetTrackpadNode()->m_localMatrices[0],
                     tilt * glm::rotate(glm::mat4(1.0f), dial, glm::vec3(0, 0, 1)));
    // The world matrices follow at once, below the hinge.
    ExpectMatrixNear(screen.GetArrowNode()->GetWorldMatrix(),
                     glm::translate(glm::mat4(1.0f), {0.0f, 0.012f, -0.02f}) * tilt);

    screen.SetDialPose(0.0f, 0.0f);
    ExpectMatrixNear(screen.GetTrackpadNode()->m_localMatrices[0], glm::mat4(1.0f));
}

TEST(TabletScreenTest, NodesAreLookedUpOnlyAsAsked)
{
    const std::unique_ptr<QV::SceneNode> dialModel = Controller(true);
    TabletScreen screen;
    screen.FindNodes(dialModel.get(), false);
    EXPECT_NE(screen.GetDisplayNode(), nullptr);
    EXPECT_EQ(screen.GetTrackpadNode(), nullptr);
    EXPECT_EQ(screen.GetArrowNode(), nullptr);

    // A model without the dial's nodes (or none at all): the pose leaves them out, drawing draws nothing.
    const std::unique_ptr<QV::SceneNode> plain = Controller(false);
    screen.FindNodes(plain.get(), true);
    EXPECT_EQ(screen.GetTrackpadNode(), nullptr);
    screen.SetDialPose(1.0f, 1.0f);
    screen.FindNodes(nullptr, true);
    EXPECT_EQ(screen.GetDisplayNode(), nullptr);
    screen.SetDialPose(1.0f, 1.0f);
    screen.Draw(nullptr);
}

TEST(TabletScreenTest, WithoutGraphicsTheLinesStillReachTheObserverInOrder)
{
    TabletScreen screen;
    screen.Setup();
    EXPECT_TRUE(screen.IsSetUp());
    EXPECT_FALSE(screen.HasFrameBuffer());
    TestSupport::RecordingTabletLines lines;
    screen.SetLineObserver(&lines);
    screen.BeginText();
    screen.DrawLine("<c#a0a010ff>Frame:</c> 3", "Small", 5, 20, TabletScreen::k_green);
    screen.DrawLine("Load Project", "Regular", 10, 45, TabletScreen::k_red);
    screen.EndText();
    ASSERT_EQ(lines.frames.size(), 1u);
    EXPECT_TRUE(lines.frames[0].ended);
    ASSERT_EQ(lines.LastLines().size(), 2u);
    const TabletScreen::Line& first = lines.LastLines()[0];
    EXPECT_EQ(first.text, "<c#a0a010ff>Frame:</c> 3");
    EXPECT_EQ(first.style, "Small");
    EXPECT_EQ(first.x, 5);
    EXPECT_EQ(first.y, 20);
    EXPECT_EQ(first.colour, glm::ivec4(0, 255, 0, 255));
    EXPECT_EQ(lines.LastLines()[1].colour, glm::ivec4(255, 0, 0, 255));
    EXPECT_FALSE(screen.HasFrameBuffer());
}

} // namespace

} // namespace TabletScreenTestLocal
