// The drawing tool end to end over a converted project: the tool taken into the right hand, a green stroke
// drawn with the trigger and a second stroke in progress; a picture of the frame
// (<build>/tool-frames/drawing_frame.png, golden/drawing_frame.png) shows the stored stroke and the one in
// progress where the pointer went, and the reopened project has the stored stroke.

#include <memory>
#include <string>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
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
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
constexpr int k_drawingPicture = 160;

class DrawingToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("DrawingToolGLTest"); }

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

    // The right controller above the picture pointing down, its tip at a room point.
    void Aim(const glm::vec3& room)
    {
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.07f, 0.0f),
                                        glm::rotate(glm::mat4(1.0f), -glm::half_pi<float>(), glm::vec3(1, 0, 0)));
    }
    // Draws along a curve with the trigger held, one frame per node; `release` stores it.
    void Stroke(const glm::vec3& from, const glm::vec3& to, bool release)
    {
        Aim(from);
        m_kit->Frame();
        m_kit->Press(true, Button::Trigger);
        for (int i = 0; i <= 24; ++i)
        {
            const float t = float(i) / 24.0f;
            Aim(from + t * (to - from) + glm::vec3(0.0f, 0.01f * std::sin(t * glm::pi<float>() * 2.0f), 0.0f));
            m_kit->Frame();
        }
        if (release)
        {
            m_kit->Release(true, Button::Trigger);
            m_kit->Frame();
        }
    }
};

glm::ivec2 DrawingPixel(const QV::Camera& camera, const glm::vec3& point)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * float(k_drawingPicture)), int((0.5f - ndc.y * 0.5f) * float(k_drawingPicture))};
}

glm::ivec3 DrawingBrightest(const TestSupport::Picture& picture, glm::ivec2 at, int radius)
{
    glm::ivec3 best(0);
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                best = glm::max(best, glm::ivec3(picture.At(x, y)[0], picture.At(x, y)[1], picture.At(x, y)[2]));
    return best;
}
} // namespace

TEST_F(DrawingToolGLTest, AStrokeDrawnWithTheControllerIsStoredAndShownWithTheOneInProgress)
{
    TestSupport::ConvertedStack stack("DrawnCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    ITransformation* placement = project.GetTransformation();
    placement->SetTransform(glm::mat4(1.0f));
    placement->SetCorrectionScale(glm::vec3(1.0f));
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "DrawingTool", display));
    ASSERT_EQ(m_kit->GetActiveTool(true)->GetName(), "DrawingTool");
    m_kit->Controller(false).SetPose(glm::vec3(-0.4f, -0.3f, 0.0f));

    DrawingManager& drawings = *project.GetDrawingManager();
    drawings.StepColorIndex(3, true);
    drawings.SetBrushIndex(true, 0);
    const glm::vec3 from(-0.05f, 0.03f, 0.0f), to(0.05f, 0.03f, 0.0f);
    Stroke(from, to, true);
    ASSERT_EQ(drawings.GetLocalStrokes().size(), 1u);
    const size_t nodes = drawings.GetLocalStrokes()[0].size();
    EXPECT_GT(nodes, 10u);

    // A second, red one in progress.
    drawings.StepColorIndex(0, true);
    TestSupport::ToolFrame frame(*m_kit, k_drawingPicture, k_drawingPicture);
    Stroke({-0.05f, -0.03f, 0.0f}, {0.05f, -0.03f, 0.0f}, false);
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    drawings.ClearDrawLists();
    drawings.Update(0.0); // the project's update: the stored strokes
    m_kit->Frame();       // the tool: the stroke in progress and the brush at the tip
    const QV::Camera camera = frame.LookAt({0.0f, 0.0f, 0.2f}, {0.0f, 0.0f, 0.0f});
    const TestSupport::Picture picture = frame.Draw(camera, "drawing_frame");

    const glm::ivec3 stored = DrawingBrightest(picture, DrawingPixel(camera, {0.0f, 0.03f, 0.0f}), 2);
    EXPECT_GT(stored.g, 120);
    EXPECT_LT(stored.r, 80);
    const glm::ivec3 progress = DrawingBrightest(picture, DrawingPixel(camera, {-0.025f, -0.03f + 0.01f, 0.0f}), 2);
    EXPECT_GT(progress.r, 120);
    EXPECT_LT(progress.g, 80);
    const glm::ivec3 between = DrawingBrightest(picture, DrawingPixel(camera, {-0.025f, 0.0f, 0.0f}), 1);
    EXPECT_LT(between.r + between.g + between.b, 40) << "nothing between the strokes";
    EXPECT_TRUE(TestSupport::MatchesGolden(picture, "drawing_frame"));
    m_kit->Release(true, Button::Trigger);
    m_kit->Frame();

    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    ASSERT_EQ(again.GetDrawingManager()->GetLocalStrokes().size(), 2u);
    EXPECT_EQ(again.GetDrawingManager()->GetLocalStrokes()[0].size(), nodes);
    EXPECT_EQ(again.GetDrawingManager()->GetLocalStrokes()[0][0].color, glm::vec3(0.0f, 240.0f, 15.0f));
}
