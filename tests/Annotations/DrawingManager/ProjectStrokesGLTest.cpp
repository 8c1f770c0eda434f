// The decorations and free-hand strokes of a converted project, drawn as a frame draws them: an arrow and a
// box through the engine's geometry renderer, a flat and an eye-facing brush stroke through the brush program,
// and a one-node stroke that is built but not drawn. Each kind is found in its colour where it lies, the frame
// matches its golden picture (golden/project_strokes.png), and what the managers stored is what the reopened
// project shows.

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/ConvertedStack.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"

namespace
{
constexpr int k_strokeFrameSize = 160;

class ProjectStrokesGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("ProjectStrokesGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        ASSERT_EQ(m_target.Init(k_strokeFrameSize, k_strokeFrameSize, true, false, true, true), 0);
        m_camera.SetClipPlanes(0.1f, 100.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 2.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.Update();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_target.Release();
            m_kit.reset();
            QV::ModelLoader::ClearCache();
        }
        TestSupport::GLTest::TearDown();
    }

    VoxelProject& OpenPlaced(const std::string& file)
    {
        VoxelProject& project = m_kit->OpenProject(file);
        // The project at the room's origin at its own size: project and world coordinates agree.
        ITransformation* placement = project.GetTransformation();
        placement->SetTransform(glm::mat4(1.0f));
        placement->SetCorrectionScale(glm::vec3(1.0f));
        placement->SetScale(1.0f);
        return project;
    }

    // One frame of the project's decorations and strokes, read back (top row first).
    TestSupport::Picture DrawFrame(VoxelProject& project)
    {
        GeometryRenderer geometry(0);
        geometry.InitShaders();
        project.GetDecoratorToolManager()->Update(&geometry, &project, 0.0);
        DrawingManager& drawings = *project.GetDrawingManager();
        drawings.ClearDrawLists();
        drawings.Update(0.0);
        m_builtStrokes = drawings.GetDrawList().size();
        m_target.Bind();
        glViewport(0, 0, k_strokeFrameSize, k_strokeFrameSize);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        geometry.Draw(&m_camera, glm::mat4(1.0f));
        drawings.Draw(&m_camera);
        m_target.BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_strokeFrameSize, k_strokeFrameSize);
        QV::FBO::BindDefault();
        drawings.ClearDrawLists();
        return picture;
    }

    glm::ivec2 PixelOf(const glm::vec3& point) const
    {
        const glm::vec4 clip =
            *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {int((ndc.x * 0.5f + 0.5f) * k_strokeFrameSize), int((0.5f - ndc.y * 0.5f) * k_strokeFrameSize)};
    }

    // The strongest red, green and blue within `radius` pixels of a point.
    glm::ivec3 Brightest(const TestSupport::Picture& picture, const glm::vec3& point, int radius) const
    {
        const glm::ivec2 at = PixelOf(point);
        glm::ivec3 best(0);
        for (int y = at.y - radius; y <= at.y + radius; ++y)
            for (int x = at.x - radius; x <= at.x + radius; ++x)
                if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                    best = glm::max(best, glm::ivec3(picture.At(x, y)[0], picture.At(x, y)[1], picture.At(x, y)[2]));
        return best;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    size_t m_builtStrokes = 0;
    QV::FBO m_target;
    QV::Camera m_camera;
};

DrawingManager::DrawingNodes StraightStroke(glm::vec3 from, glm::vec3 to, int nodes, int colour, int brush,
                                            uint16_t id)
{
    DrawingManager::DrawingNodes stroke;
    const glm::ivec3 rgb = DrawingManager::Colors()[size_t(colour)];
    for (int i = 0; i < nodes; ++i)
    {
        DrawingManager::DrawingNode node;
        const float t = nodes > 1 ? float(i) / float(nodes - 1) : 0.0f;
        node.position = from + t * (to - from);
        node.normal = glm::vec3(0.0f, 0.0f, 1.0f);
        node.color = glm::vec3(rgb);
        node.size = 0.08f;
        node.strokeId = id;
        node.command = DrawingManager::Point;
        node.brushType = brush;
        stroke.push_back(node);
    }
    return stroke;
}

} // namespace

TEST_F(ProjectStrokesGLTest, EachKindIsDrawnInItsColourWhereItLiesAndComesBackWithTheProject)
{
    TestSupport::ConvertedStack stack("StrokeCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = OpenPlaced(stack.ProjectFile());

    DecoratorToolManager& decorations = *project.GetDecoratorToolManager();
    decorations.PushArrow(glm::vec4(-0.8f, 0.6f, 0.0f, 1.0f), glm::vec4(-0.1f, 0.6f, 0.0f, 1.0f), 0.03f,
                          glm::ivec4(255, 60, 0, 255));
    decorations.PushBox(glm::vec4(0.2f, 0.3f, 0.0f, 1.0f), glm::vec4(0.8f, 0.9f, 0.0f, 1.0f), 0.04f,
                        glm::ivec4(0, 200, 255, 255));
    DrawingManager& drawings = *project.GetDrawingManager();
    drawings.AddStroke(StraightStroke({-0.8f, -0.2f, 0.0f}, {-0.1f, -0.2f, 0.0f}, 10, 0, 0, 1)); // red, flat
    drawings.AddStroke(StraightStroke({0.1f, -0.6f, 0.0f}, {0.8f, -0.3f, 0.0f}, 10, 3, 1, 2));   // green, facing
    drawings.AddStroke(StraightStroke({0.0f, -0.9f, 0.0f}, {0.0f, -0.9f, 0.0f}, 1, 7, 0, 3));    // one node

    const TestSupport::Picture picture = DrawFrame(project);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "project_strokes.png", picture);

    // The arrow's shaft and head in its colour.
    const glm::ivec3 shaft = Brightest(picture, {-0.3f, 0.6f, 0.0f}, 1);
    EXPECT_GT(shaft.r, 150);
    EXPECT_LT(shaft.b, 60);
    const glm::ivec3 head = Brightest(picture, {-0.65f, 0.6f, 0.0f}, 1);
    EXPECT_GT(head.r, 150);
    // The box's left edge, and nothing inside the box.
    const glm::ivec3 edge = Brightest(picture, {0.2f, 0.6f, 0.0f}, 2);
    EXPECT_GT(edge.b, 150);
    EXPECT_LT(edge.r, 60);
    const glm::ivec3 inside = Brightest(picture, {0.5f, 0.6f, 0.0f}, 3);
    EXPECT_LT(inside.r + inside.g + inside.b, 30);
    // Both strokes in their brush colours, the band as wide as the nodes' size across the stroke.
    const glm::ivec3 red = Brightest(picture, {-0.45f, -0.2f, 0.0f}, 0);
    EXPECT_GT(red.r, 150);
    EXPECT_LT(red.g, 60);
    const glm::ivec3 redEdge = Brightest(picture, {-0.45f, -0.2f + 0.03f, 0.0f}, 0);
    EXPECT_GT(redEdge.r, 150) << "inside the band's half width of 0.04";
    const glm::ivec3 redOutside = Brightest(picture, {-0.45f, -0.2f + 0.07f, 0.0f}, 0);
    EXPECT_LT(redOutside.r, 30) << "beyond the band";
    const glm::ivec3 green = Brightest(picture, {0.45f, -0.45f, 0.0f}, 1);
    EXPECT_GT(green.g, 150);
    EXPECT_LT(green.r, 60);
    // The one-node stroke is in the draw list, not in the picture.
    EXPECT_EQ(m_builtStrokes, 3u);
    const glm::ivec3 single = Brightest(picture, {0.0f, -0.9f, 0.0f}, 4);
    EXPECT_LT(single.r + single.g + single.b, 30);
    EXPECT_TRUE(TestSupport::MatchesGolden(picture, "project_strokes"));

    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    ASSERT_EQ(again.GetDecoratorToolManager()->GetArrowContainer().size(), 1u);
    ASSERT_EQ(again.GetDecoratorToolManager()->GetBoxContainer().size(), 1u);
    ASSERT_EQ(again.GetDrawingManager()->GetLocalStrokes().size(), 3u);
    EXPECT_LT(glm::length(glm::vec3(again.GetDecoratorToolManager()->GetArrowContainer()[0].a) -
                          glm::vec3(-0.8f, 0.6f, 0.0f)),
              1e-5f);
}
