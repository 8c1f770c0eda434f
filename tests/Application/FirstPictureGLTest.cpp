// The first picture end to end: a project opened by path through the application (library, card, restore
// handler), frames of Update and OffScreenRender until every wanted block is resident, and the volume's
// maximum projection inside its analytic outline. The volume file is
// unchanged afterwards and no mask file appears.

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "Application/Core.h"
#include "Application/ExecutionDriver.h"
#include "Application/tsApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Projects/VoxelProject.h"
#include "Projects/ITransformation.h"
#include "QV/Scene/QVCamera.h"

namespace
{
namespace fs = boost::filesystem;

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FirstPictureGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("FirstPictureGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
        {
            const char* ci = std::getenv("CI");
            if (ci && *ci)
                FAIL() << "no display in a CI run";
            GTEST_SKIP() << "no display";
        }
        m_folder = fs::temp_directory_path() / fs::unique_path("FirstPicture-%%%%%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // Root and eight children of 32^3, every voxel 200.
    fs::path ConstantProject()
    {
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder, "Cube", false);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(32), 1, 1);
        for (int node = 0; node < 9; ++node)
        {
            Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
            std::memset(block.m_data.get(), 200, block.GetDataSize());
            MemoryReservation reservation = project.GetReserver().MakeAReservation(2 * block.GetDataSize());
            project.AddBlock(block, 0, node, reservation, false);
        }
        project.Wait();
        project.FinilizeConversion();
        return project.GetPathToTsjFile();
    }

    fs::path m_folder;
};
} // namespace

TEST_F(FirstPictureGLTest, OpenedByPathStreamedAndPictured)
{
    const fs::path path = ConstantProject();
    const std::string before = FileBytes(path);
    {
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(false, false), 0);
        // A plain black background instead of the sky and the room.
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
        tsApplication* app = driver.GetApp();
        ASSERT_TRUE(app->OpenProjectByPath(path.string(), "", true));
        VoxelProject* project = nullptr;
        for (int frame = 0; frame < 20 && !project; ++frame)
        {
            driver.Update();
            project = app->GetCore()->GetCurrentProject();
        }
        ASSERT_NE(project, nullptr);
        ASSERT_NE(project->GetOctree(), nullptr);
        // The volume two metres ahead of the camera (which the frame places from the viewer), the octree's head
        // at the camera.
        driver.Update();
        app->OffScreenRender(glm::tvec2<int>(96, 96), true, 60.0f, false);
        QV::Camera* camera = app->GetCore()->GetCamera();
        project->GetTransformation()->SetTranslation(camera->GetPosition() + 2.0f * camera->GetDirection());
        // Maximum projection without palette: the brightest voxel, 200, at brightness 1 (doc/volume-shaders.md).
        project->GetRenderSchemes()->GetCurrentRender()->EnableOption("MAXPROJECTION", true);
        project->GetOctree()->SetUseFakeHeadPosition(true);
        project->GetOctree()->SetFakeHeadPosition(camera->GetPosition());
        project->GetOctree()->SetUseHeadClipping(false);

        Raster picture;
        bool complete = false;
        for (int frame = 0; frame < 300 && !complete; ++frame)
        {
            driver.Update();
            picture = app->OffScreenRender(glm::tvec2<int>(96, 96), true, 60.0f, false);
            complete = project->GetOctree()->GetCountOfMissingBlock() == 0 &&
                       !project->GetOctree()->GetDrawList().empty();
        }
        ASSERT_TRUE(complete) << "blocks still missing after 300 frames";
        ASSERT_TRUE(picture.Valid());
        // The cube's outline is its front face, 1.5 m away, seen with a vertical field of 60 degrees: half a side
        // of 0.5 / 1.5 / tan(30 degrees) of the half-height, 27.7 pixels about the middle. Inside (2 pixels of
        // margin) the documented grey, outside the background.
        const float half = 0.5f / 1.5f / std::tan(glm::radians(30.0f)) * 48.0f;
        int wrong = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
            {
                const float d = std::max(std::abs(x + 0.5f - 48.0f), std::abs(y + 0.5f - 48.0f));
                const uint8_t* pixel = picture.GetScanLinePtr(y, 0) + x * 4;
                if (d < half - 2.0f)
                {
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(int(pixel[c]) - 200) > 2 && wrong++ < 5)
                            ADD_FAILURE() << "inside " << x << "," << y << ": " << int(pixel[c]);
                }
                else if (d > half + 2.0f)
                {
                    for (int c = 0; c < 3; ++c)
                        if (pixel[c] > 2 && wrong++ < 5)
                            ADD_FAILURE() << "outside " << x << "," << y << ": " << int(pixel[c]);
                }
            }
        EXPECT_EQ(wrong, 0);
        app->CloseOpenedProject();
    }
    EXPECT_TRUE(FileBytes(path) == before);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_folder))
        EXPECT_NE(entry.path().extension(), ".tsk") << entry.path();
}
