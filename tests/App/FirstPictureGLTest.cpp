// The first picture end to end: a project opened by path through the application (library, card, restore
// handler), frames of Update and OffScreenRender until every wanted block is resident, and the volume's
// maximum projection inside its analytic outline. The projects are made directly in the store, or written as
// 8-bit TIFF stacks of over 64 Mi voxels (so the store holds a root and eight children) and converted by
// tessaly-host. The volume file is unchanged afterwards and no mask file appears.

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <tiffio.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/VoxelProject.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Render/Scene/QVCamera.h"
#include "Scene/Room/RoomManager.h"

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
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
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

    // An n^3 stack of 8-bit pages, voxel (x, y, z) holding value(x, y, z), converted by tessaly-host; the
    // project file, or empty (with a failure) when the conversion did not give one.
    fs::path ConvertedStack(const std::string& name, int n, const std::function<uint8_t(int, int, int)>& value)
    {
        const fs::path stack = m_folder / (name + ".tif");
        TIFF* tif = TIFFOpen(stack.c_str(), "w");
        if (!tif)
        {
            ADD_FAILURE() << "cannot write " << stack;
            return {};
        }
        std::vector<uint8_t> row(static_cast<size_t>(n));
        for (int z = 0; z < n; ++z)
        {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(n));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(n));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(n));
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(z), uint16_t(n));
            for (int y = 0; y < n; ++y)
            {
                for (int x = 0; x < n; ++x)
                    row[size_t(x)] = value(x, y, z);
                if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) != 1)
                {
                    TIFFClose(tif);
                    ADD_FAILURE() << "cannot write " << stack;
                    return {};
                }
            }
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);

        const fs::path out = m_folder / "projects";
        const std::string command = "'" TS_BINARY_DIR "/examples/tessaly-host' convert '" + stack.string() + "' '" +
                                    out.string() + "' '" + name + "' > '" + (m_folder / "convert.log").string() +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            std::ifstream log((m_folder / "convert.log").string());
            ADD_FAILURE() << "convert failed: " << std::string(std::istreambuf_iterator<char>(log), {});
            return {};
        }
        fs::remove(stack);
        // Over 64 Mi voxels the store holds a root and one level of eight children.
        const fs::path info = m_folder / "info.json";
        EXPECT_EQ(std::system(("'" TS_BINARY_DIR "/examples/tessaly-host' info '" + (out / name).string() + "' > '" +
                               info.string() + "'")
                                  .c_str()),
                  0);
        const std::string described = FileBytes(info);
        EXPECT_NE(described.find("\"levels\": 1"), std::string::npos) << described;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out))
            if (entry.path().extension() == ".tsj" && entry.path().stem() == name)
                return entry.path();
        ADD_FAILURE() << "no project file under " << out;
        return {};
    }

    // Opens the project by path, puts it two metres ahead of the camera with the octree's head at the camera and
    // draws `size` x `size` pixels of its maximum projection, frame after frame until no wanted block is missing
    // after a draw (bounded). The projects are closed again before the driver ends.
    // The scale bar, which captures carry in their lower left corner, is left out unless asked for.
    Raster MaximumProjection(const fs::path& path, int size, bool scaleBar = false)
    {
        ExecutionDriver driver;
        if (driver.Initialize(false, false) != 0)
        {
            ADD_FAILURE() << "the engine did not start";
            return {};
        }
        // A plain black background instead of the sky and the room.
        ConfigManager::SetIntVariable("skyboxID", -2);
        driver.GetApp()->GetCore()->GetRoom()->SetRoomVisibleState(false);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
        ConfigManager::SetBoolVariable("renderScaleBar", scaleBar);
        // Nor the measurements' scale bar beside the volume.
        ConfigManager::SetBoolVariable("scaleBar", false);
        tsApplication* app = driver.GetApp();
        if (!app->OpenProjectByPath(path.string(), "", true))
        {
            ADD_FAILURE() << path << " did not open";
            return {};
        }
        VoxelProject* project = nullptr;
        for (int frame = 0; frame < 20 && !project; ++frame)
        {
            driver.Update();
            project = app->GetCore()->GetCurrentProject();
        }
        if (!project || !project->GetOctree())
        {
            ADD_FAILURE() << "no project after 20 frames";
            return {};
        }
        const glm::tvec2<int> pixels(size, size);
        // The camera is where the frame places it from the viewer.
        driver.Update();
        app->OffScreenRender(pixels, true, 60.0f, false);
        QV::Camera* camera = app->GetCore()->GetCamera();
        project->GetTransformation()->SetTranslation(camera->GetPosition() + 2.0f * camera->GetDirection());
        // Maximum projection without palette (doc/volume-shaders.md), over the type's whole range (a project
        // without render settings would show its data's own range).
        RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
        render->EnableOption("MAXPROJECTION", true);
        render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, 0.0f);
        // Taken as a capture: the project's update streams for the octree's stand-in head at the camera, without
        // clipping at the head.
        project->GetOctree()->SetFakeHeadPosition(camera->GetPosition());
        app->GetCore()->GetKeyFrameManager()->SetIsCapturing(true);

        Raster picture;
        bool complete = false;
        for (int frame = 0; frame < 300 && !complete; ++frame)
        {
            driver.Update();
            picture = app->OffScreenRender(pixels, true, 60.0f, false);
            complete = project->GetOctree()->GetCountOfMissingBlock() == 0 &&
                       !project->GetOctree()->GetDrawList().empty();
        }
        app->GetCore()->GetKeyFrameManager()->SetIsCapturing(false);
        app->CloseOpenedProject();
        if (!complete)
        {
            ADD_FAILURE() << "blocks still missing after 300 frames";
            return {};
        }
        return picture;
    }

    // No mask file anywhere under the test's folder.
    // The maximum projection of a cube whose voxels are all 200: that grey inside the cube's outline, the
    // background outside it, and the project's files unchanged by viewing.
    void ExpectCubeOfGrey200(const fs::path& path);
    void ExpectNoMaskFile()
    {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_folder))
            EXPECT_NE(entry.path().extension(), ".tsk") << entry.path();
    }

    fs::path m_folder;
};

// Pixels of a square RGBA picture of `size` that are not `inside` (+-2) at least 2 pixels within the outline, or
// not the black background at least 2 pixels outside it; `distance` gives the signed distance from the outline
// (negative inside) of a point relative to the picture's middle. The first few are reported.
int WrongPixels(const Raster& picture, int size, uint8_t inside, const std::function<float(float, float)>& distance)
{
    int wrong = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // Signed distance from the outline, negative inside.
            const float d = distance(x + 0.5f - size / 2.0f, y + 0.5f - size / 2.0f);
            const uint8_t* pixel = picture.GetScanLinePtr(y, 0) + x * 4;
            for (int c = 0; c < 3; ++c)
            {
                const bool bad = (d < -2.0f && std::abs(int(pixel[c]) - inside) > 2) || (d > 2.0f && pixel[c] > 2);
                if (bad && wrong++ < 5)
                    ADD_FAILURE() << (d < 0 ? "inside " : "outside ") << x << "," << y << ": " << int(pixel[c]);
            }
        }
    return wrong;
}

void FirstPictureGLTest::ExpectCubeOfGrey200(const fs::path& path)
{
    const std::string before = FileBytes(path);
    constexpr int k_size = 96;
    const Raster picture = MaximumProjection(path, k_size);
    ASSERT_TRUE(picture.Valid());
    // The cube's outline is its front face, 1.5 m away, seen with a vertical field of 60 degrees: half a side of
    // 0.5 / 1.5 / tan(30 degrees) of the half-height.
    const float half = 0.5f / 1.5f / std::tan(glm::radians(30.0f)) * (k_size / 2.0f);
    EXPECT_EQ(WrongPixels(picture, k_size, 200,
                          [half](float x, float y) { return std::max(std::abs(x), std::abs(y)) - half; }),
              0);
    EXPECT_TRUE(FileBytes(path) == before);
    ExpectNoMaskFile();
}
} // namespace

// A project made in the store: root and eight children of 32^3, every voxel 200.
TEST_F(FirstPictureGLTest, OpenedByPathStreamedAndPictured)
{
    const fs::path path = ConstantProject();
    ExpectCubeOfGrey200(path);
}

// A stack of 408^3 voxels, all 200: the store's root and eight children, streamed until none is missing. The
// cube's outline is its front face, 1.5 m away; inside it the documented grey, outside the background.
TEST_F(FirstPictureGLTest, ConvertedConstantCubeFillsItsOutline)
{
    constexpr int k_side = 408;
    static_assert(int64_t(k_side) * k_side * k_side > (int64_t(64) << 20));
    const fs::path path = ConvertedStack("Cube", k_side, [](int, int, int) { return uint8_t(200); });
    ASSERT_FALSE(path.empty());
    ExpectCubeOfGrey200(path);
}

// A ball of 200 in an empty stack of 408^3 voxels, radius 0.4 of the side: its silhouette from 2 m is a disk of
// radius tan(asin(0.4 / 2)) in units of the half-height's tangent.
TEST_F(FirstPictureGLTest, ConvertedBallGivesItsAnalyticDisk)
{
    constexpr int k_side = 408;
    constexpr float k_radius = 0.4f;
    const float r2 = (k_radius * k_side) * (k_radius * k_side);
    const fs::path path = ConvertedStack("Ball", k_side,
                                         [r2](int x, int y, int z)
                                         {
                                             const float dx = x + 0.5f - k_side / 2.0f;
                                             const float dy = y + 0.5f - k_side / 2.0f;
                                             const float dz = z + 0.5f - k_side / 2.0f;
                                             return uint8_t(dx * dx + dy * dy + dz * dz <= r2 ? 200 : 0);
                                         });
    ASSERT_FALSE(path.empty());
    const std::string before = FileBytes(path);
    constexpr int k_size = 96;
    const Raster picture = MaximumProjection(path, k_size);
    ASSERT_TRUE(picture.Valid());
    const float radius = std::tan(std::asin(k_radius / 2.0f)) / std::tan(glm::radians(30.0f)) * (k_size / 2.0f);
    EXPECT_EQ(WrongPixels(picture, k_size, 200,
                          [radius](float x, float y) { return std::sqrt(x * x + y * y) - radius; }),
              0);
    // The disk's radius from its area.
    int lit = 0;
    for (int y = 0; y < k_size; ++y)
        for (int x = 0; x < k_size; ++x)
            lit += picture.GetScanLinePtr(y, 0)[x * 4] > 100;
    EXPECT_NEAR(std::sqrt(lit / float(M_PI)), radius, 1.0f);
    EXPECT_TRUE(FileBytes(path) == before);
    ExpectNoMaskFile();
}

// A capture carries the scale bar: a light line along the bottom of the lower left corner with its length in
// text above it (pictures/capture_scale_bar.png), over a picture that is otherwise the cube's.
TEST_F(FirstPictureGLTest, CapturesCarryTheScaleBar)
{
    const fs::path path = ConstantProject();
    constexpr int k_size = 192;
    const Raster picture = MaximumProjection(path, k_size, true);
    ConfigManager::SetBoolVariable("renderScaleBar", true);
    ASSERT_TRUE(picture.Valid());
    {
        const fs::path folder = fs::path(TS_BINARY_DIR) / "pictures";
        fs::create_directories(folder);
        std::vector<unsigned char> rows;
        for (int y = k_size - 1; y >= 0; --y)
            rows.insert(rows.end(), picture.GetScanLinePtr(y, 0), picture.GetScanLinePtr(y, 0) + 4 * k_size);
        stbi_write_png((folder / "capture_scale_bar.png").string().c_str(), k_size, k_size, 4, rows.data(),
                       4 * k_size);
    }
    // Light grey (220) pixels only in the lower left corner, outside the cube; a run of them along one row.
    int longestRun = 0;
    for (int y = 0; y < k_size / 4; ++y)
    {
        int run = 0;
        for (int x = 0; x < k_size / 2; ++x)
        {
            const uint8_t* pixel = picture.GetScanLinePtr(y, 0) + x * 4;
            run = pixel[0] > 150 && pixel[0] != 200 ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
        }
    }
    EXPECT_GT(longestRun, k_size / 20) << "the bar";
    const uint8_t* corner = picture.GetScanLinePtr(k_size - 3, 0) + (k_size - 3) * 4;
    EXPECT_LT(int(corner[0]), 3) << "nothing in the upper right";
}
