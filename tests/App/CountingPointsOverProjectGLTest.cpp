// Counting points over a converted project, drawn by the application as a user sees them: three series placed
// in the project's own coordinates, each point found in its series' colour where the project's placement puts
// it on the screen. The picture is written to counting-points-over-project.png in the build folder.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "GLTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "ProjectFileIO/ProjectIO.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"

namespace
{
namespace fs = boost::filesystem;

// Draws a small converted project through the whole application and judges the result by its
// pixels. Each test converts a ball volume into a temporary folder, opens it by path and runs
// frames until the octree has its blocks, because a picture taken earlier would change by itself.
// The first test compares off-screen pictures from before and after points are inserted; the
// second compares window pictures with the room shown and hidden, during a count and after it.
// Both also save a PNG in the build folder.
class CountingPointsOverProjectGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("CountingPointsOverProjectGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        // A skip or fatal failure raised inside RequireDisplay only leaves that function, so SetUp
        // has to look for it and stop by itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("CountingPointsOverProjectGLTest-%%%%%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when no folder was made. The overload taking
        // an error code reports a failure there instead of throwing.
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // A 32^3 single-channel project holding a bright ball in its middle; its corners stay dark.
    fs::path BallProject()
    {
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder, "Cells", false);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(32), 1, 0);
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
            {
                uint8_t* row = block.GetScanLinePtr(y, z);
                // The centre 15.5 is the middle of indices 0 to 31. Voxel (15, 15, 15) lies about
                // 0.9 away and gets 200; corner (0, 0, 0) lies about 26.8 away and gets 0.
                for (int x = 0; x < 32; ++x)
                    row[x] = glm::distance(glm::vec3(x, y, z), glm::vec3(15.5f)) < 10.0f ? 200 : 0;
            }
        MemoryReservation reservation = project.GetReserver().MakeAReservation(2 * block.GetDataSize());
        project.AddBlock(block, 0, 0, reservation, false);
        // Keep this order: the added block is waited for before the conversion is finished, and
        // the path is read while the project is still open.
        project.Wait();
        project.FinilizeConversion();
        const fs::path path = project.GetPathToTsjFile();
        project.Close();
        return path;
    }

    fs::path m_folder;
};

// Gives the pixel of a world point, counted from the top left, with clip w in z so the caller can
// tell whether the point is in front of the camera. In a 200 by 200 picture the view's centre
// lands on (100, 100), and y is flipped so the upper edge becomes 0. The projection is multiplied
// onto GetViewProjectionMatrix, which therefore serves here as the view part alone.
glm::vec3 PixelOf(const QV::Camera& camera, const glm::vec3& world, const glm::ivec2& size)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(world, 1.0f);
    const glm::vec3 ndc = glm::vec3(clip) / clip.w;
    return glm::vec3((ndc.x + 1.0f) / 2.0f * float(size.x), (1.0f - ndc.y) / 2.0f * float(size.y), clip.w);
}

} // namespace

TEST_F(CountingPointsOverProjectGLTest, ThreeSeriesShowInTheirColoursWhereTheProjectPlacesThem)
{
    const fs::path path = BallProject();
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    // Both settings are made before the project opens and hold for both pictures, so they cannot
    // cause a difference between them.
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    ConfigManager::SetFloatVariable("radiusMultiplier", 3.0f);
    ASSERT_TRUE(app->OpenProjectByPath(path.string(), "", true));
    VoxelProject* project = nullptr;
    // A successful open does not yet mean a current project; it appears during later updates, so
    // some frames are allowed for it.
    for (int frame = 0; frame < 20 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_NE(project, nullptr);
    CountingPointManager* points = project->GetCountingPointManager();
    ASSERT_NE(points, nullptr);

    // Looking along the project's y axis at its low-y face, from outside the box.
    const auto [low, high] = project->GetTransformation()->GetBoundingBox();
    const glm::mat4 placement = project->GetTransformation()->GetCorrectedTransform();
    const auto world = [&](const glm::vec3& local) { return glm::vec3(placement * glm::vec4(local, 1.0f)); };
    // Maps fractions of the bounding box to local coordinates: 0 is the low side, 1 the high side,
    // and fy = 0 the face turned to the camera.
    const auto local = [&](float fx, float fy, float fz) { return low + (high - low) * glm::vec3(fx, fy, fz); };
    const glm::vec3 centre = world(local(0.5f, 0.5f, 0.5f));
    // Directions come from transformed points rather than fixed axes, so the view stays right
    // however the project is turned or scaled.
    const glm::vec3 towardsHigh = glm::normalize(world(local(0.5f, 1.0f, 0.5f)) - centre);
    const glm::vec3 up = glm::normalize(world(local(0.5f, 0.5f, 1.0f)) - centre);
    const float halfSide = glm::distance(world(local(0.5f, 0.5f, 0.5f)), world(local(0.5f, 0.0f, 0.5f)));
    // Three half depths from the centre leaves two between the eye and the near face. At 60
    // degrees the view then reaches about 1.15 half sides each way, so the whole face of a cube
    // fits.
    const glm::vec3 eye = centre - towardsHigh * (halfSide * 3.0f);
    const glm::ivec2 size(200, 200);
    QV::Camera* camera = core->GetCamera();
    const auto placeCamera = [&]
    {
        camera->SetPosition(eye);
        camera->SetUp(up);
        camera->SetDirection(towardsHigh);
        camera->UpdateView();
    };
    const auto render = [&]
    {
        // The octree is given the same eye as the camera, so block selection and picture agree on
        // the viewpoint.
        project->GetOctree()->SetFakeHeadPosition(eye);
        core->GetKeyFrameManager()->SetIsCapturing(true);
        Raster picture;
        for (int frame = 0; frame < 300; ++frame)
        {
            driver.Update();
            // The camera is placed after each update and right before drawing, so nothing the
            // update does to it reaches the picture.
            placeCamera();
            picture = app->OffScreenRender(size, false, 60.0f, false);
            // At least five frames are drawn. No missing blocks is not enough by itself, since an
            // empty draw list would satisfy it too. If the condition is never met, the picture of
            // the last frame is returned.
            if (frame > 3 && project->GetOctree()->GetCountOfMissingBlock() == 0 &&
                !project->GetOctree()->GetDrawList().empty())
                break;
        }
        core->GetKeyFrameManager()->SetIsCapturing(false);
        return picture;
    };

    // Three series in columns across the near face, in its top and bottom rows.
    struct Series
    {
        int32_t colour;
        float column;
    };
    // In a cube, column 0.08 lies 0.84 half sides off the middle, about 70 pixels from the centre
    // of the 200-pixel picture, so the sampled squares keep clear of the edge.
    const Series series[] = {{0, 0.08f}, {3, 0.5f}, {5, 0.92f}};
    const float rows[] = {0.06f, 0.94f};
    // Just behind the near face and in front of the ball, which starts about 0.17 into the box.
    const float depth = 0.04f;

    // Taken before any point exists and from the same view as the second picture, so it is the
    // reference to subtract.
    const Raster before = render();
    ASSERT_TRUE(before.Valid());
    for (const Series& s : series)
        for (float row : rows)
            points->InsertPoint(local(s.column, depth, row), s.colour);
    const Raster after = render();
    ASSERT_TRUE(after.Valid());

    // Rows of the raster run bottom to top.
    const auto at = [&](const Raster& picture, int x, int y)
    { return picture.GetScanLinePtr(size.y - 1 - y, 0) + size_t(x) * 3; };
    TestSupport::Picture png{size.x, size.y, std::vector<unsigned char>(size_t(size.x) * size.y * 4)};
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
        {
            // The raster has three bytes a pixel and the PNG four, so alpha is set separately to
            // opaque.
            std::memcpy(png.At(x, y), at(after, x, y), 3);
            png.At(x, y)[3] = 255;
        }
    // Written before the colour checks, so the picture is there to look at when one of them fails.
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "counting-points-over-project.png", png);

    placeCamera();
    // Uses the same 60 degrees and square aspect as the off-screen picture; otherwise PixelOf
    // would point at the wrong pixels.
    camera->SetPerspective(60.0f, float(size.x) / float(size.y));
    camera->Update();
    // The ball itself is in the picture: its middle is bright grey.
    const glm::vec3 middle = PixelOf(*camera, centre, size);
    const uint8_t* ball = at(after, int(middle.x), int(middle.y));
    EXPECT_GT(int(ball[0]) + ball[1] + ball[2], 150) << "the ball at " << middle.x << ", " << middle.y;

    for (const Series& s : series)
    {
        const glm::tvec3<int> expected = CountingPointManager::GetColorByID(s.colour);
        for (float row : rows)
        {
            const glm::vec3 p = PixelOf(*camera, world(local(s.column, depth, row)), size);
            // A point behind the camera would still project to some pixel, so its sign is checked
            // before the position is used.
            ASSERT_GT(p.z, 0.0f);
            glm::ivec3 sumBefore(0), sumAfter(0);
            // Sums a square of 7 by 7 pixels around the expected place, which tolerates small
            // shifts from rounding.
            for (int y = int(p.y) - 3; y <= int(p.y) + 3; ++y)
                for (int x = int(p.x) - 3; x <= int(p.x) + 3; ++x)
                {
                    // Fatal on purpose: the loop must not go on to read outside the picture.
                    ASSERT_TRUE(x >= 0 && y >= 0 && x < size.x && y < size.y) << x << ", " << y;
                    for (int c = 0; c < 3; ++c)
                    {
                        sumBefore[c] += at(before, x, y)[c];
                        sumAfter[c] += at(after, x, y)[c];
                    }
                }
            // What the points changed there leans to the series' own channels: the glow's whitish core lifts
            // every channel alike, the coloured rim only the series' ones, over whatever the room shows behind.
            const glm::ivec3 change = sumAfter - sumBefore;
            for (int hi = 0; hi < 3; ++hi)
                for (int lo = 0; lo < 3; ++lo)
                    if (expected[hi] >= 200 && expected[lo] <= 20)
                    {
                        EXPECT_GT(change[hi] - change[lo], 600)
                            << "colour " << s.colour << " row " << row << " at " << p.x << "," << p.y << ": before "
                            << sumBefore.r << " " << sumBefore.g << " " << sumBefore.b << ", after " << sumAfter.r
                            << " " << sumAfter.g << " " << sumAfter.b;
                    }
        }
    }
}

// While an automatic count runs, the desktop faces the room's screen: the camera stands at (0, 1.5, 2) looking
// along +y, and the room shows although it was hidden (a picture with the room hidden is the picture with it
// shown; counting-facing-the-room.png). Once the count is over the view is the viewer's own again, and the
// hidden room stays hidden.
TEST_F(CountingPointsOverProjectGLTest, WhileACountRunsTheDesktopFacesTheRoomsScreen)
{
    const fs::path path = BallProject();
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    ASSERT_TRUE(app->OpenProjectByPath(path.string(), "", true));
    VoxelProject* project = nullptr;
    // Waits until the blocks are loaded, so that later differences between pictures do not come
    // from the volume still filling in.
    for (int frame = 0; frame < 300; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
        if (project && project->GetOctree() && project->GetOctree()->GetCountOfMissingBlock() == 0 &&
            !project->GetOctree()->GetDrawList().empty())
            break;
    }
    ASSERT_NE(project, nullptr);
    RoomManager* room = core->GetRoom();
    ASSERT_NE(room, nullptr);
    QV::Camera* camera = core->GetCamera();
    QV::ScreenBufferSizes window;
    window.m_windowWidth = window.m_framebufferWidth = 240;
    window.m_windowHeight = window.m_framebufferHeight = 160;
    app->SetScreenViewportSize(window);
    // The window's picture of one drawn frame.
    const auto draw = [&](bool roomShown)
    {
        // Sets the room's state and draws without an update, so two calls in a row differ only in
        // that state. The pixels are read from the window's own framebuffer, number 0.
        room->SetRoomVisibleState(roomShown);
        app->DrawAll();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return TestSupport::ReadPixels(window.m_framebufferWidth, window.m_framebufferHeight);
    };
    const auto differing = [](const TestSupport::Picture& a, const TestSupport::Picture& b)
    {
        // Counts pixels whose red, green and blue differences add up to more than 12: 4 + 4 + 4 is
        // still equal, 5 + 4 + 4 counts. Alpha is ignored.
        int count = 0;
        for (size_t i = 0; i < a.rgba.size(); i += 4)
            count += std::abs(int(a.rgba[i]) - b.rgba[i]) + std::abs(int(a.rgba[i + 1]) - b.rgba[i + 1]) +
                         std::abs(int(a.rgba[i + 2]) - b.rgba[i + 2]) >
                     12;
        return count;
    };
    const int pixels = window.m_framebufferWidth * window.m_framebufferHeight;

    project->TiledConvolution(true);
    // No counter after the start means the count cannot run here, so the rest is skipped rather
    // than failed.
    if (!project->GetAutoCounter())
        GTEST_SKIP() << "no compute programs: nothing counts";
    // The count must still be running while the next two pictures are drawn, or they would not
    // show the view under test.
    ASSERT_FALSE(project->AreClimbersDone());
    const TestSupport::Picture shown = draw(true);
    EXPECT_LT(glm::distance(camera->GetPosition(), glm::vec3(0.0f, 1.5f, 2.0f)), 1e-5f);
    EXPECT_LT(glm::distance(camera->GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f)), 1e-5f);
    const TestSupport::Picture hidden = draw(false);
    EXPECT_FALSE(room->GetRoomVisibilityState()) << "the room's own state is left as it was";
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "counting-facing-the-room.png", hidden);
    // The window has 240 * 160 = 38400 pixels, so fewer than 384 may differ.
    EXPECT_LT(differing(shown, hidden), pixels / 100);

    project->ResetAutoCounter();
    // The count is reset first and an update follows before drawing, so the picture is the first
    // one with the viewer's own camera.
    app->Update(0.016f);
    const TestSupport::Picture own = draw(false);
    EXPECT_LT(glm::distance(camera->GetPosition(), core->GetVRWorldTransform()->TransformEyePoint()), 1e-5f);
    app->Update(0.016f);
    const TestSupport::Picture ownShown = draw(true);
    // Also proves that the comparison can see the room at all; without this, the near equality
    // during the count would say little.
    EXPECT_GT(differing(own, ownShown), pixels / 100) << "without a count the hidden room is not drawn";
    room->SetRoomVisibleState(true);
}
