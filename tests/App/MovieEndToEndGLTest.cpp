// From a path to a moving picture: a project of four time frames, frame k holding one bright cube in its own
// quadrant, opened by path through the application and played on the manual clock. The card opens it, places
// it in the room and loads frame 0; playing steps through the frames as the data arrives, and every frame that
// is complete shows in the window (read back from the desktop device's target) as its cube in the expected
// quadrant and background elsewhere.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Platform/Clock.h"
#include "ProjectFileIO/ProjectIO.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Render/VR/NullVR.h"
#include "Framework/VRWorldTransform.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_side = 32;     // voxels along each axis of the one block of a frame
constexpr int k_frames = 4;
constexpr int k_window = 128;  // pixels along each side of the window
constexpr double k_step = 0.07; // seconds per frame of the application

// The cube of frame k spans voxels [lo, lo + 8) in x and z, in quadrant k of the x-z plane (0 low x low z,
// 1 high x low z, 2 high x high z, 3 low x high z), and the middle half of y.
glm::ivec3 CubeCorner(int frame)
{
    const bool highX = frame == 1 || frame == 2;
    const bool highZ = frame >= 2;
    return {highX ? 20 : 4, 8, highZ ? 20 : 4};
}
constexpr int k_cube = 8;
constexpr uint8_t k_bright = 255;

class MovieEndToEndGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MovieEndToEndGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("MovieEndToEnd-%%%%%%%%");
        fs::create_directories(m_folder);
        Platform::SetManualClockSource(&m_clock);
    }
    void TearDown() override
    {
        Platform::SetManualClockSource(nullptr);
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // One block per frame; every voxel outside the frame's cube is 0.
    fs::path MovieProject()
    {
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder, "Movie", false);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(k_side), k_frames, 0);
        for (int frame = 0; frame < k_frames; ++frame)
        {
            Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(k_side));
            std::memset(block.m_data.get(), 0, block.GetDataSize());
            const glm::ivec3 corner = CubeCorner(frame);
            for (int z = corner.z; z < corner.z + k_cube; ++z)
                for (int y = corner.y; y < corner.y + 2 * k_cube; ++y)
                    std::memset(block.GetScanLinePtr(y, z) + corner.x, k_bright, k_cube);
            EXPECT_TRUE(project.AddBlock(block, frame, 0, MemoryReservation(), false));
        }
        project.Wait();
        project.FinilizeConversion();
        const fs::path path = project.GetPathToTsjFile();
        project.Close();
        return path;
    }

    // One frame of the application, m_clock advanced by the frame's time step first.
    void RunFrame()
    {
        m_clock.AdvanceSeconds(k_step);
        m_driver.Update();
    }

    // The picture of the last frame as the desktop device drew it for the window.
    TestSupport::Picture ReadWindow()
    {
        auto* device = dynamic_cast<QV::NullVR*>(m_driver.GetApp()->GetDisplayDevice().get());
        if (!device)
        {
            ADD_FAILURE() << "the desktop device is not NullVR";
            return {};
        }
        int width = 0, height = 0;
        device->GetEyeTarget().GetSize(width, height);
        EXPECT_EQ(width, k_window);
        EXPECT_EQ(height, k_window);
        device->GetEyeTarget().BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    }

    // Opens the project by path and runs frames until the card has opened it, placed it and loaded frame 0;
    // then puts the camera on the project's y axis, `distance` metres before its centre, looking along +y with
    // the room's z up. Null (with a failure) when the project did not come up.
    VoxelProject* OpenAndFace(const fs::path& path, float distance)
    {
        if (m_driver.Initialize(false, false) != 0 || !m_driver.IsWindowEnabled())
        {
            ADD_FAILURE() << "the engine did not start with a window";
            return nullptr;
        }
        // A plain black background instead of the sky and the room; a single-sampled target to read back.
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
        ConfigManager::SetBoolVariable("MSAA", false);
        glfwSetWindowSize(m_driver.GetWindow(), k_window, k_window);
        m_driver.BringForeground();
        tsApplication* app = m_driver.GetApp();
        Core* core = app->GetCore();
        if (!app->OpenProjectByPath(path.string(), "", true))
        {
            ADD_FAILURE() << path << " did not open";
            return nullptr;
        }
        VoxelProject* project = nullptr;
        for (int frame = 0; frame < 200 && !(project && project->GetCurrentFrameId() == 0 && !project->IsBusy());
             ++frame)
        {
            RunFrame();
            project = core->GetCurrentProject();
        }
        if (!project || project->GetCurrentFrameId() != 0 || project->IsBusy())
        {
            ADD_FAILURE() << "frame 0 was not loaded after 200 frames";
            return nullptr;
        }
        // Placed in the room: the desktop's place 0.25 m ahead at 1.4 m, the largest side fitted to 1 m.
        const glm::vec3 centre = project->GetTransformation()->TransformPositionToWorldSpace(glm::vec3(0.0f));
        EXPECT_NEAR(glm::distance(centre, glm::vec3(0.0f, 0.25f, 1.4f)), 0.0f, 1e-4f);
        EXPECT_NEAR(project->GetTransformation()->GetScale() * project->GetStackSize().x, 1.0f, 1e-4f);

        // The head's turn as columns right, up, backward.
        QV::VRWorldTransform* world = core->GetVRWorldTransform();
        world->SetAngle(0.0f);
        world->SetEyePoint(glm::vec3(0.0f));
        world->SetRotation(glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                                     glm::vec4(0, 0, 0, 1)));
        world->SetPosition(centre - glm::vec3(0.0f, distance, 0.0f));
        RunFrame();
        const QV::Camera* camera = core->GetCamera();
        EXPECT_NEAR(glm::distance(camera->GetPosition(), centre - glm::vec3(0.0f, distance, 0.0f)), 0.0f, 1e-4f);
        EXPECT_NEAR(glm::distance(camera->GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f)), 0.0f, 1e-4f);
        return project;
    }

    // The window pixel (x right, y down from the top row) where a voxel-space point of the project shows.
    glm::vec2 ToPixel(VoxelProject& project, const glm::vec3& voxel, int width, int height)
    {
        const glm::vec3 object = voxel - project.GetStackSize() / 2.0f;
        const glm::vec3 room = project.GetTransformation()->TransformPositionToWorldSpace(object);
        const QV::Camera* camera = m_driver.GetApp()->GetCore()->GetCamera();
        const glm::vec4 clip = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix() * glm::vec4(room, 1);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {(ndc.x * 0.5f + 0.5f) * width, (0.5f - ndc.y * 0.5f) * height};
    }

    // Checks the picture of `frame`: every pixel where the rays cross the whole cube (inside both its near and
    // far face) is lit, and every pixel more than 2 pixels outside the cube's outline is background. The lit
    // region lies inside the frame's quadrant by construction, so the other quadrants are background.
    void ExpectFramePicture(VoxelProject& project, const TestSupport::Picture& picture, int frame)
    {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const glm::vec3 low(CubeCorner(frame));
        const glm::vec3 high = low + glm::vec3(k_cube, 2 * k_cube, k_cube);
        // The near face is at low y (the camera looks along +y), the far face at high y.
        glm::vec2 nearMin(1e9f), nearMax(-1e9f), farMin(1e9f), farMax(-1e9f), outMin(1e9f), outMax(-1e9f);
        for (int corner = 0; corner < 8; ++corner)
        {
            const glm::vec3 voxel((corner & 1) ? high.x : low.x, (corner & 2) ? high.y : low.y,
                                  (corner & 4) ? high.z : low.z);
            const glm::vec2 pixel = ToPixel(project, voxel, picture.width, picture.height);
            glm::vec2& lo = (corner & 2) ? farMin : nearMin;
            glm::vec2& hi = (corner & 2) ? farMax : nearMax;
            lo = glm::min(lo, pixel);
            hi = glm::max(hi, pixel);
            outMin = glm::min(outMin, pixel);
            outMax = glm::max(outMax, pixel);
        }
        const glm::vec2 coreMin = glm::max(nearMin, farMin) + 1.0f;
        const glm::vec2 coreMax = glm::min(nearMax, farMax) - 1.0f;
        ASSERT_GT(coreMax.x - coreMin.x, 4.0f) << "the cube is too small in the window to be judged";
        ASSERT_GT(coreMax.y - coreMin.y, 4.0f);
        // The volume's centre is the picture's centre; the cube sits wholly in its quadrant.
        const glm::vec2 middle = ToPixel(project, project.GetStackSize() / 2.0f, picture.width, picture.height);
        EXPECT_NEAR(middle.x, picture.width / 2.0f, 0.01f);
        EXPECT_NEAR(middle.y, picture.height / 2.0f, 0.01f);
        const bool right = frame == 1 || frame == 2, top = frame >= 2;
        EXPECT_TRUE(right ? outMin.x > middle.x : outMax.x < middle.x);
        EXPECT_TRUE(top ? outMax.y < middle.y : outMin.y > middle.y);

        int core = 0, dark = 0, wrongOutside = 0;
        double coreSum = 0.0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
            {
                const glm::vec2 p(x + 0.5f, y + 0.5f);
                const unsigned char* rgba = picture.At(x, y);
                const int value = std::max({rgba[0], rgba[1], rgba[2]});
                if (glm::all(glm::greaterThan(p, coreMin)) && glm::all(glm::lessThan(p, coreMax)))
                {
                    ++core;
                    coreSum += value;
                    dark += value < 24;
                }
                else if (glm::any(glm::lessThan(p, outMin - 2.0f)) || glm::any(glm::greaterThan(p, outMax + 2.0f)))
                {
                    if (value > 2 && wrongOutside++ < 5)
                        ADD_FAILURE() << "background expected at " << x << "," << y << ": " << value;
                }
            }
        EXPECT_EQ(dark, 0) << "of " << core << " pixels inside the cube";
        EXPECT_GT(coreSum / std::max(core, 1), 60.0);
        EXPECT_EQ(wrongOutside, 0);
        if (HasFailure())
            TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "movie-failures" /
                                      (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                       "-" + std::to_string(frame) + ".png"),
                                  picture);
    }

    // Plays from the frame shown (complete) until `count` frames have been shown complete, counting that one;
    // every frame of the application after which the project is not busy must show the current frame's
    // picture. The frames in the order shown.
    std::vector<int32_t> Play(VoxelProject& project, size_t count)
    {
        std::vector<int32_t> shown{project.GetCurrentFrameId()};
        project.SetPlayState(true, true);
        for (int frame = 0; frame < 400 && shown.size() < count && !HasFatalFailure(); ++frame)
        {
            RunFrame();
            if (!project.IsBusy())
            {
                const int32_t current = project.GetCurrentFrameId();
                ExpectFramePicture(project, ReadWindow(), current);
                if (shown.empty() || shown.back() != current)
                    shown.push_back(current);
                if (shown.size() == count)
                    break;
            }
        }
        return shown;
    }

    Platform::ManualClockSource m_clock{100'000'000'000ull};
    ExecutionDriver m_driver;
    fs::path m_folder;
};
} // namespace

// Opened by path, placed and loaded by the card; playing at 15 frames per second loops 0, 1, 2, 3, 0 and, with
// looping off, bounces 0..3..0, every complete frame showing its own cube.
TEST_F(MovieEndToEndGLTest, OpenedByPathPlaysLoopingAndBouncing)
{
    const fs::path path = MovieProject();
    VoxelProject* project = OpenAndFace(path, 1.2f);
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->GetFrameCount(), k_frames);
    ExpectFramePicture(*project, ReadWindow(), 0);

    ASSERT_EQ(project->GetFrameHzValue(), 15.0f);
    ASSERT_TRUE(project->IsLooping());
    EXPECT_EQ(Play(*project, 5), (std::vector<int32_t>{0, 1, 2, 3, 0}));
    project->SetPlayState(false, true);

    project->ToggleLoop();
    ASSERT_FALSE(project->IsLooping());
    EXPECT_EQ(Play(*project, 7), (std::vector<int32_t>{0, 1, 2, 3, 2, 1, 0}));
    project->SetPlayState(false, true);
    m_driver.GetApp()->CloseOpenedProject();
}
