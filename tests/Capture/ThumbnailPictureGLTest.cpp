// The automatic library thumbnail of a project is the picture `tessaly-host render` draws of it (framed from the
// thumbnail's side over a plain background, taken once the octree has settled), scaled to 135 x 135. The
// thumbnail is made by the running frame loop, which is never held: the viewer's own sky, room and camera state
// come back once it is taken.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include "../App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/Base64.h"
#include "Render/Scene/QVCamera.h"
#include "Scene/Room/RoomManager.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ThumbnailPictureGLTestLocal
{

namespace
{
namespace fs = boost::filesystem;

constexpr int k_side = 40;
constexpr int k_thumbnail = 135;

using StbPixels = std::unique_ptr<stbi_uc, void (*)(void*)>;

class ThumbnailPictureGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("ThumbnailPictureGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("ThumbnailPicture-%%%%%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // A stack that looks different from every side: a bright bar along x at the bottom, a dimmer block in one
    // upper corner, faint elsewhere. Converted by the host.
    fs::path ConvertedStack()
    {
        const fs::path stack = m_folder / "corner.tif";
        TIFF* tif = TIFFOpen(stack.c_str(), "w");
        std::vector<uint8_t> row(k_side * 2);
        for (int z = 0; z < k_side; ++z)
        {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(k_side * 2));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(k_side));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(k_side));
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(z), uint16_t(k_side));
            for (int y = 0; y < k_side; ++y)
            {
                for (int x = 0; x < k_side * 2; ++x)
                {
                    const bool bar = y < 10 && z < 10;
                    const bool block = x >= k_side * 2 - 16 && y >= k_side - 16 && z >= k_side - 16;
                    row[size_t(x)] = uint8_t(bar ? 240 : block ? 150 : 12);
                }
                TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
            }
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        const fs::path out = m_folder / "projects";
        const std::string command = "'" TS_BINARY_DIR "/examples/tessaly-host' convert '" + stack.string() + "' '" +
                                    out.string() + "' corner > '" + (m_folder / "convert.log").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out))
            if (entry.path().extension() == ".tsj")
                return entry.path();
        ADD_FAILURE() << "no project file under " << out;
        return {};
    }

    fs::path m_folder;
};

// RGB pixels of a PNG (top row first); empty when it cannot be read.
std::vector<uint8_t> ThumbnailPicturePixels(const std::string& bytes, int& width, int& height)
{
    int channels = 0;
    StbPixels pixels(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                           &width, &height, &channels, 3),
                     stbi_image_free);
    if (!pixels)
        return {};
    return std::vector<uint8_t>(pixels.get(), pixels.get() + size_t(width) * size_t(height) * 3);
}

std::string ThumbnailPictureFile(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

TEST_F(ThumbnailPictureGLTest, AutomaticThumbnailIsTheHostsRenderScaled)
{
    const fs::path path = ConvertedStack();
    ASSERT_FALSE(path.empty());

    // The host's picture, square, scaled to the thumbnail's size as the thumbnail is.
    const fs::path rendered = m_folder / "render.png";
    const std::string command = "'" TS_BINARY_DIR "/examples/tessaly-host' render '" + path.string() + "' '" +
                                rendered.string() + "' 270 270 > '" + (m_folder / "render.log").string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ThumbnailPictureFile(m_folder / "render.log");
    int hostWidth = 0, hostHeight = 0;
    const std::vector<uint8_t> host = ThumbnailPicturePixels(ThumbnailPictureFile(rendered), hostWidth, hostHeight);
    ASSERT_EQ(hostWidth, 270);
    ASSERT_EQ(hostHeight, 270);
    Raster hostRaster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(270, 270, 1));
    for (int y = 0; y < 270; ++y)
        std::memcpy(hostRaster.GetScanLinePtr(y, 0), host.data() + size_t(y) * 270 * 3, 270 * 3);
    const Raster hostScaled = Resize(hostRaster, glm::ivec2(k_thumbnail));
    ASSERT_TRUE(hostScaled.Valid());

    // The viewer's engine: a green sky, the room shown, the project opened with a library entry that has no
    // thumbnail yet.
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    glfwSetWindowSize(driver.GetWindow(), 128, 96);
    driver.BringForeground();
    ConfigManager::SetBoolVariable("useMSAA", false);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF00FF00u));
    ConfigManager::SetBoolVariable("scaleBar", true);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    const int skybox = ConfigManager::GetIntVariable("skyboxID");
    core->GetRoom()->SetRoomVisibleState(true);
    ASSERT_TRUE(app->OpenProjectByPath(path.string(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_TRUE(project && project->GetOctree());
    VolumeLibrary* library = core->GetVolumeLibrary();
    ASSERT_NE(library, nullptr);
    VolumeLibrary::LibraryEntry entry = library->GetEntry(project->GetProjectName());
    if (entry.name.empty())
    {
        entry.name = project->GetProjectName();
        entry.path = path.string();
    }
    entry.thumbnail.clear();
    library->PutEntry(entry, "", false);
    const glm::vec3 viewerPosition = core->GetCamera()->GetPosition();

    project->SaveShaderSettings();
    const CaptureManager* capture = core->GetCaptureManager();
    ASSERT_TRUE(capture->GetIsThumbnailCapture());
    const CaptureManagerFrame* steps = core->GetCaptureFrame();
    // The frame loop runs on while the picture settles; the thumbnail arrives after a few frames.
    bool settlingSeen = false;
    for (int frame = 0; frame < 2000 && library->GetEntry(entry.name).thumbnail.empty(); ++frame)
    {
        driver.Update();
        settlingSeen = settlingSeen || steps->IsThumbnailPictureSettling();
    }
    EXPECT_TRUE(settlingSeen);
    const std::string png = Base64Decode(library->GetEntry(entry.name).thumbnail);
    ASSERT_FALSE(png.empty());

    // The viewer's choices are back and no capture is left running.
    EXPECT_FALSE(capture->GetIsThumbnailCapture());
    EXPECT_FALSE(steps->IsThumbnailPictureSettling());
    EXPECT_FALSE(core->GetKeyFrameManager()->GetIsCapturing());
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), skybox);
    EXPECT_EQ(ConfigManager::GetIntVariable("greenScreenColorARGB"), int(0xFF00FF00u));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBar"));
    EXPECT_TRUE(core->GetRoom()->GetRoomVisibilityState());
    EXPECT_EQ(core->GetCamera()->GetPosition(), viewerPosition);

    int width = 0, height = 0;
    const std::vector<uint8_t> thumbnail = ThumbnailPicturePixels(png, width, height);
    ASSERT_EQ(width, k_thumbnail);
    ASSERT_EQ(height, k_thumbnail);
    // Differences are summed over the host picture's lit pixels (where the volume shows), so that the black
    // around it cannot hide a volume missing from the thumbnail.
    double difference = 0.0, total = 0.0;
    int lit = 0, litInThumbnail = 0, green = 0;
    std::vector<uint8_t> expected(thumbnail.size());
    for (int y = 0; y < k_thumbnail; ++y)
        for (int x = 0; x < k_thumbnail; ++x)
        {
            const uint8_t* a = &thumbnail[size_t((y * k_thumbnail + x) * 3)];
            const uint8_t* b = hostScaled.GetScanLinePtr(y, 0) + 3 * x;
            std::memcpy(&expected[size_t((y * k_thumbnail + x) * 3)], b, 3);
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d += std::abs(int(a[c]) - int(b[c]));
            total += d;
            if (int(b[0]) + b[1] + b[2] > 60)
            {
                ++lit;
                difference += d;
            }
            litInThumbnail += int(a[0]) + a[1] + a[2] > 60;
            green += a[1] > 200 && a[0] < 50;
        }
    if (const char* keep = std::getenv("TS_KEEP_PICTURES"))
    {
        stbi_write_png((std::string(keep) + "/thumbnail-auto.png").c_str(), k_thumbnail, k_thumbnail, 3,
                       thumbnail.data(), k_thumbnail * 3);
        stbi_write_png((std::string(keep) + "/thumbnail-host.png").c_str(), k_thumbnail, k_thumbnail, 3,
                       expected.data(), k_thumbnail * 3);
    }
    // The volume shows (the bar and the block fill a good part of the picture), on black (no green sky), and the
    // two pictures differ by a few levels at most where the volume is and over the whole picture.
    EXPECT_GT(lit, k_thumbnail * k_thumbnail / 20);
    EXPECT_NEAR(litInThumbnail, lit, lit / 20);
    EXPECT_EQ(green, 0);
    EXPECT_LT(difference / (3.0 * std::max(lit, 1)), 4.0);
    EXPECT_LT(total / double(thumbnail.size()), 1.5);
    std::printf("lit %d (thumbnail %d), mean difference where lit %.3f, overall %.3f\n", lit, litInThumbnail,
                difference / (3.0 * std::max(lit, 1)), total / double(thumbnail.size()));
}

TEST_F(ThumbnailPictureGLTest, LeavingTheProjectWhileItsPictureSettlesGivesTheViewerBack)
{
    const fs::path path = ConvertedStack();
    ASSERT_FALSE(path.empty());
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    glfwSetWindowSize(driver.GetWindow(), 128, 96);
    driver.BringForeground();
    ConfigManager::SetBoolVariable("useMSAA", false);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF00FF00u));
    ConfigManager::SetBoolVariable("scaleBar", true);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    const int skybox = ConfigManager::GetIntVariable("skyboxID");
    core->GetRoom()->SetRoomVisibleState(true);
    ASSERT_TRUE(app->OpenProjectByPath(path.string(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_TRUE(project && project->GetOctree());
    VolumeLibrary* library = core->GetVolumeLibrary();
    VolumeLibrary::LibraryEntry entry = library->GetEntry(project->GetProjectName());
    entry.name = project->GetProjectName();
    entry.path = path.string();
    entry.thumbnail.clear();
    library->PutEntry(entry, "", false);

    project->SaveShaderSettings();
    const CaptureManagerFrame* steps = core->GetCaptureFrame();
    driver.Update();
    ASSERT_TRUE(steps->IsThumbnailPictureSettling());
    // While it settles the picture's plain background and capture state hold.
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
    EXPECT_TRUE(core->GetKeyFrameManager()->GetIsCapturing());

    app->CloseOpenedProject();
    for (int frame = 0; frame < 5; ++frame)
        driver.Update();
    EXPECT_FALSE(steps->IsThumbnailPictureSettling());
    EXPECT_FALSE(core->GetKeyFrameManager()->GetIsCapturing());
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), skybox);
    EXPECT_EQ(ConfigManager::GetIntVariable("greenScreenColorARGB"), int(0xFF00FF00u));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("scaleBar"));
    EXPECT_TRUE(core->GetRoom()->GetRoomVisibilityState());
}

} // namespace

} // namespace ThumbnailPictureGLTestLocal
