// The decorator tool end to end over a converted project: the tool taken into the right hand, two clicks make an
// arrow, the mode switched on the page and two more clicks make a box, a third decoration begun shows its
// preview; a picture of the frame (<build>/tool-frames/decorator_frame.png, golden/decorator_frame.png) shows the
// arrow, the box and the preview where they were made, and the reopened project has the arrow and the box.

#include <memory>
#include <string>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/ConvertedStack.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolLogic.h"
#include "Toolchain/Components/DecoratorTool/DecoratorToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
constexpr int k_decoratorPicture = 160;

class DecoratorToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("DecoratorToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        UseHandTools({});
        StartKit();
        m_kit->AssignControllers();
    }

    // The right pointer tip at a room point (the controller unrotated, the tip 0.07 along -z from it).
    void Aim(const glm::vec3& room)
    {
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
        m_kit->Frame();
    }
    void Click(const glm::vec3& room)
    {
        Aim(room);
        m_kit->Press(true, Button::Trigger);
        m_kit->Frame();
        m_kit->Release(true, Button::Trigger);
        m_kit->Frame();
    }
};

glm::ivec2 DecoratorPixel(const QV::Camera& camera, const glm::vec3& point)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * float(k_decoratorPicture)),
            int((0.5f - ndc.y * 0.5f) * float(k_decoratorPicture))};
}

glm::ivec3 DecoratorBrightest(const TestSupport::Picture& picture, glm::ivec2 at, int radius)
{
    glm::ivec3 best(0);
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                best = glm::max(best, glm::ivec3(picture.At(x, y)[0], picture.At(x, y)[1], picture.At(x, y)[2]));
    return best;
}
} // namespace

TEST_F(DecoratorToolGLTest, AnArrowAndABoxMadeWithTheControllerAreDrawnWhereTheyWereAndStored)
{
    TestSupport::ConvertedStack stack("DecoratedCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    ITransformation* placement = project.GetTransformation();
    placement->SetTransform(glm::mat4(1.0f));
    placement->SetCorrectionScale(glm::vec3(1.0f));
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "DecoratorTool", display));
    ASSERT_EQ(m_kit->GetActiveTool(true)->GetName(), "DecoratorTool");

    const glm::vec3 tip(0.0f, 0.04f, 0.0f), tail(0.06f, 0.04f, 0.0f);
    Click(tip);
    Click(tail);
    QV::BasicEvents::GUIAction boxes;
    boxes.action = "select_decorator_mode";
    boxes.argument = "1";
    m_kit->GetActiveTool(true)->GetComponent<DecoratorToolMenuHandler>()->OnGUIAction(boxes);
    const glm::vec3 corner0(0.0f, -0.04f, -0.01f), corner1(0.06f, 0.0f, 0.01f);
    Click(corner0);
    Click(corner1);
    DecoratorToolManager& decorations = *project.GetDecoratorToolManager();
    ASSERT_EQ(decorations.GetArrowContainer().size(), 1u);
    ASSERT_EQ(decorations.GetBoxContainer().size(), 1u);

    // A third decoration begun: its box preview follows the pointer.
    const glm::vec3 previewStart(0.075f, -0.04f, 0.0f), previewEnd(0.095f, 0.04f, 0.0f);
    Click(previewStart);
    Aim(previewEnd);

    TestSupport::ToolFrame frame(*m_kit, k_decoratorPicture, k_decoratorPicture);
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    // The right controller above the picture pointing down at the preview's end, the left one out of the way.
    m_kit->Controller(true).SetPose(previewEnd + glm::vec3(0.0f, 0.07f, 0.0f),
                                    glm::rotate(glm::mat4(1.0f), -glm::half_pi<float>(), glm::vec3(1, 0, 0)));
    m_kit->Controller(false).SetPose(glm::vec3(-0.4f, -0.3f, 0.0f));
    m_kit->Frame();
    decorations.Update(m_kit->GetCore().GetGeometryRenderer(), &project, 0.0);
    const QV::Camera camera = frame.LookAt({0.045f, 0.0f, 0.2f}, {0.045f, 0.0f, 0.0f});
    const TestSupport::Picture picture = frame.Draw(camera, "decorator_frame");

    const glm::ivec3 shaft = DecoratorBrightest(picture, DecoratorPixel(camera, {0.045f, 0.04f, 0.0f}), 1);
    EXPECT_GT(shaft.r, 150);
    EXPECT_LT(shaft.g, 80);
    const glm::ivec3 edge = DecoratorBrightest(picture, DecoratorPixel(camera, {0.03f, -0.04f, 0.0f}), 2);
    EXPECT_GT(edge.r, 150) << "the box's lower edge";
    const glm::ivec3 inside = DecoratorBrightest(picture, DecoratorPixel(camera, {0.03f, -0.02f, 0.0f}), 2);
    EXPECT_LT(inside.r + inside.g + inside.b, 40) << "nothing inside the box";
    const glm::ivec3 preview = DecoratorBrightest(picture, DecoratorPixel(camera, {0.085f, -0.04f, 0.0f}), 2);
    EXPECT_GT(preview.r, 40) << "the preview's lower edge";
    EXPECT_TRUE(TestSupport::MatchesGolden(picture, "decorator_frame"));

    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const std::vector<DecoratorToolManager::Arrow> arrows = again.GetDecoratorToolManager()->GetArrowContainer();
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_LT(glm::length(glm::vec3(arrows[0].a) - tip), 1e-4f);
    EXPECT_EQ(again.GetDecoratorToolManager()->GetBoxContainer().size(), 1u);
}
