// The tool test kit over real data: a stack converted in the test is opened as the project of the kit's core,
// what a manager stores survives closing and reopening it, the shipped tools are built for both hands, and one
// frame of the tools is drawn into a picture.

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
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

// Gives every test a started kit with both controllers assigned, so the bodies can open projects
// and hand out tools straight away.
class ToolTestKitGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("ToolTestKitGLTest"); }

    void SetUp() override
    {
        // The base class goes first because it may skip the test or fail fatally. Neither leaves
        // this function by itself, so the state is checked below before the kit is touched.
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Written before the kit starts, so that whatever reads the setting during start-up
        // already finds it off.
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        StartKit();
        m_kit->AssignControllers();
    }
};

TEST_F(ToolTestKitGLTest, ConvertedStackOpensAndWhatItsManagersStoreSurvivesAReopen)
{
    // The z spacing differs from x and y, so a voxel size that comes back with z in the wrong
    // place fails the check below. The conversion has to succeed before its project file can be
    // opened, hence the fatal check.
    TestSupport::ConvertedStack stack("KitCells", {16, 12, 6}, &TestSupport::ConvertedStack::Value, {0.5f, 0.5f, 2.0f});
    ASSERT_TRUE(stack.Converted()) << stack.Error();

    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    ASSERT_EQ(m_kit->GetCore().GetCurrentProject(), &project);
    EXPECT_EQ(project.GetProjectFile().GetFrameCount(), 1);
    EXPECT_EQ(project.GetProjectFile().GetVoxelSize(), glm::vec3(0.5f, 0.5f, 2.0f));
    CountingPointManager* points = project.GetCountingPointManager();
    ASSERT_NE(points, nullptr);
    EXPECT_TRUE(points->GetCountPointList().empty());
    // The list was empty a line earlier, so the one point found after the reopen can only be this
    // one.
    points->InsertPoint({1.0f, -0.5f, 2.0f}, 3);

    m_kit->CloseProject();
    EXPECT_EQ(m_kit->GetCore().GetCurrentProject(), nullptr);
    EXPECT_EQ(m_kit->OpenedProject(), nullptr);

    VoxelProject& again = m_kit->ReopenProject();
    EXPECT_EQ(m_kit->OpenedProject(), &again);
    // The project and its manager are taken anew after the reopen; the earlier reference and
    // pointer are not used again. The fatal size check must precede stored[0], which would be out
    // of range on an empty list.
    const std::vector<CountingPointManager::ColorPoint> stored = again.GetCountingPointManager()->GetCountPointList();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].color, 3);
    EXPECT_NEAR(stored[0].position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(stored[0].position.y, -0.5f, 1e-5f);
    EXPECT_NEAR(stored[0].position.z, 2.0f, 1e-5f);
    // Points are counted by colour: one stored point of colour 3 gives 1 under key 3.
    EXPECT_EQ(again.GetCountingPointManager()->GetCountMap()[3], 1);
}

TEST_F(ToolTestKitGLTest, ShippedToolsAreBuiltPerHandAndAFrameShowsTheControllers)
{
    MenuToolDisplay display;
    // Both hands ask for the same name, so the pointer comparisons below can tell one instance per
    // hand from a single shared tool, and likewise for their scenes.
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "CountingTool", display));
    ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "CountingTool", display));
    const std::shared_ptr<Tool> right = m_kit->GetActiveTool(true);
    const std::shared_ptr<Tool> left = m_kit->GetActiveTool(false);
    ASSERT_TRUE(right && left);
    EXPECT_EQ(right->GetName(), "CountingTool");
    EXPECT_NE(right, left);
    EXPECT_NE(right->GetScene(), left->GetScene());

    TestSupport::ToolFrame frame(*m_kit, 128, 128);
    ASSERT_TRUE(frame.MaterialsLoaded());
    // The poses mirror each other about x = 0, and the view runs from x = 0 towards x = 0. The gap
    // between the controllers therefore falls on the middle column of the picture.
    m_kit->Controller(true).SetPose({0.06f, 0.0f, 0.0f});
    m_kit->Controller(false).SetPose({-0.06f, 0.0f, 0.0f});
    // Runs after the poses are set and before the drawing, so the picture shows tools that have
    // been updated with these poses.
    m_kit->Frame();
    const TestSupport::Picture picture =
        frame.Draw(frame.LookAt({0.0f, 0.12f, 0.25f}, {0.0f, -0.03f, 0.0f}), "kit_two_controllers");

    // Each controller covers part of its own half of the picture; the middle column between them stays clear.
    int leftHalf = 0, rightHalf = 0, middle = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const unsigned char* p = picture.At(x, y);
            // Pure black is taken as background; a pixel with any red, green or blue counts as
            // covered, whatever its alpha.
            if (p[0] + p[1] + p[2] == 0)
                continue;
            // With a width of 128 the middle column is x = 64. Its pixels count for the right half
            // as well, since 64 < 64 is false.
            if (x == picture.width / 2)
                ++middle;
            (x < picture.width / 2 ? leftHalf : rightHalf)++;
        }
    // Each half has 64 * 128 = 8192 pixels, so 200 asks for a clearly visible shape without fixing
    // its exact outline.
    EXPECT_GT(leftHalf, 200);
    EXPECT_GT(rightHalf, 200);
    EXPECT_EQ(middle, 0);
}

TEST_F(ToolTestKitGLTest, WhatTheToolsQueuedOnTheGeometryRendererIsInTheFrameOnce)
{
    TestSupport::ToolFrame frame(*m_kit, 96, 96);
    // A green line across the view, as a tool queues a cursor.
    IGeometryRenderer& geometry = *m_kit->GetCore().GetGeometryRenderer();
    // Both vertices have y = 0 and the camera looks at the origin, so the line lies level across
    // the middle of the picture.
    geometry.AddVertex({-0.05f, 0.0f, 0.0f}, 0.01f, 0, 255, 0, 255);
    geometry.AddVertex({0.05f, 0.0f, 0.0f}, 0.01f, 0, 255, 0, 255);
    geometry.EndLines();
    const QV::Camera camera = frame.LookAt({0.0f, 0.0f, 0.2f}, {0.0f, 0.0f, 0.0f});
    const TestSupport::Picture picture = frame.Draw(camera, "kit_geometry_line");
    // Thresholds rather than an exact (0, 255, 0) leave room for blended edge pixels, yet refuse
    // grey and white, where red and blue are as strong as green.
    const auto isGreen = [](const unsigned char* p) { return p[1] > 100 && p[0] < 60 && p[2] < 60; };
    // The start values lie outside the 96 rows, so the first green pixel sets both. With no green
    // pixel at all the centre would come out as 499.5 and fail.
    int green = 0, top = 1000, bottom = -1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            if (isGreen(picture.At(x, y)))
            {
                ++green;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    EXPECT_GT(green, 40);
    // Rows run from 0 to 95, which puts the centre at 47.5; a line covering rows 45 to 50 gives
    // exactly that.
    EXPECT_NEAR(0.5f * float(top + bottom), 47.5f, 3.0f);
    EXPECT_TRUE(m_kit->Geometry().GetCalls().empty());

    // The frame emptied the queue, as the application's frame does.
    const TestSupport::Picture next = frame.Draw(camera);
    // Nothing is queued between the two draws and the camera is the same, so a green pixel here
    // would be a leftover. A pixel takes four bytes, and the fatal check stops at the first hit
    // instead of reporting each one.
    for (size_t i = 0; i < next.rgba.size(); i += 4)
        ASSERT_FALSE(isGreen(&next.rgba[i])) << "pixel " << i / 4;
}

} // namespace
