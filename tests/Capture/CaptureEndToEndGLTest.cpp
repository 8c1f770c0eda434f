// A video end to end: a project converted by tessaly-host turns in the plain window while a three-second capture
// runs through the application's frame (update, off-screen render, sound pushed through the capture manager).
// The MP4 holds H.264 and AAC with one picture per frame of the capture clock, and a picture extracted with
// ffmpeg matches the engine's own off-screen render of the same moment. A panoramic capture of the same scene
// gives an HEVC video.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include "../App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Capture/CaptureManager.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Scene/QVCamera.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Scene/Room/RoomManager.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_side = 48;            // voxels along each side of the stack
constexpr int k_width = 160, k_height = 96;
constexpr int k_rate = 48000;

std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The project's turn at a time of the video: a full turn about the vertical axis in 3 seconds.
glm::mat4 Turn(int milliseconds)
{
    return glm::rotate(glm::mat4(1.0f), glm::radians(120.0f * float(milliseconds) / 1000.0f), glm::vec3(0, 0, 1));
}

class CaptureEndToEndGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("CaptureEndToEndGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("CaptureEndToEnd-%%%%%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // An L of bright voxels in a dark stack, so that every turn shows a different picture; converted by the host.
    fs::path ConvertedL()
    {
        const fs::path stack = m_folder / "L.tif";
        TIFF* tif = TIFFOpen(stack.c_str(), "w");
        std::vector<uint8_t> row(k_side);
        for (int z = 0; z < k_side; ++z)
        {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(k_side));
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
                for (int x = 0; x < k_side; ++x)
                {
                    const bool foot = y < 12 && z < 12, leg = x < 12 && z < 12, post = x < 12 && y < 12;
                    row[size_t(x)] = uint8_t(foot || leg || post ? 230 : 20);
                }
                TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
            }
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        const fs::path out = m_folder / "projects";
        const std::string command = "'" TS_BINARY_DIR "/examples/tessaly-host' convert '" + stack.string() + "' '" +
                                    out.string() + "' L > '" + (m_folder / "convert.log").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out))
            if (entry.path().extension() == ".tsj")
                return entry.path();
        ADD_FAILURE() << "no project file under " << out;
        return {};
    }

    // The window at the given size with the converted L open 2 m before the camera, drawn as a maximum
    // projection, every block resident as a capture of the given size renders it. Null on failure.
    VoxelProject* OpenedInWindow(ExecutionDriver& driver, const fs::path& path, glm::tvec2<int> render)
    {
        glfwSetWindowSize(driver.GetWindow(), 128, 96);
        driver.BringForeground();
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
        ConfigManager::SetBoolVariable("renderScaleBar", false);
        ConfigManager::SetBoolVariable("scaleBar", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
        ConfigManager::SetIntVariable("videoCaptureResolution", render.y);
        ConfigManager::SetIntVariable("captureFrameRate", 30);
        ConfigManager::SetFloatVariable("captureBitRateMbps", 8.0f);
        tsApplication* app = driver.GetApp();
        Core* core = app->GetCore();
        core->GetRoom()->SetRoomVisibleState(false);
        if (!app->OpenProjectByPath(path.string(), "", true))
        {
            ADD_FAILURE() << "the project did not open";
            return nullptr;
        }
        VoxelProject* project = nullptr;
        for (int frame = 0; frame < 20 && !project; ++frame)
        {
            driver.Update();
            project = core->GetCurrentProject();
        }
        if (!project || !project->GetOctree())
        {
            ADD_FAILURE() << "no project after opening";
            return nullptr;
        }
        driver.Update();
        QV::Camera* camera = core->GetCamera();
        project->GetTransformation()->SetTranslation(camera->GetPosition() + 2.0f * camera->GetDirection());
        project->GetRenderSchemes()->GetCurrentRender()->EnableOption("MAXPROJECTION", true);
        project->GetOctree()->SetFakeHeadPosition(camera->GetPosition());
        KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        keyFrames->SetIsCapturing(true);
        bool complete = false;
        for (int frame = 0; frame < 300 && !complete; ++frame)
        {
            driver.Update();
            app->OffScreenRender(render, false, 75.0f, false);
            complete = project->GetOctree()->GetCountOfMissingBlock() == 0 && !project->GetOctree()->GetDrawList().empty();
        }
        keyFrames->SetIsCapturing(false);
        if (!complete)
        {
            ADD_FAILURE() << "blocks still missing";
            return nullptr;
        }
        return project;
    }

    fs::path m_folder;
};

TEST_F(CaptureEndToEndGLTest, TurningProjectBecomesAnMP4LikeTheEngineRendersIt)
{
    const fs::path path = ConvertedL();
    ASSERT_FALSE(path.empty());
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    VoxelProject* project = OpenedInWindow(driver, path, {k_width, k_height});
    ASSERT_TRUE(project);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    QV::Camera* camera = core->GetCamera();
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();

    // The capture: the project follows the key-frame time that the capture manager sets from the video's clock,
    // and a 440 Hz tone arrives in the engine's blocks as the clock advances.
    const std::string base = (m_folder / "Videos" / "turning").string();
    auto video = std::make_shared<KeyFrameCaptureReceiver>(base, glm::tvec2<int>(k_width, k_height), k_rate, 3000, core);
    CaptureManager* capture = core->GetCaptureManager();
    capture->SetReciever(video);
    keyFrames->SetShouldStartCapture(true);
    int64_t samplesPushed = 0;
    int frames = 0;
    while (capture->GetCaptureReceiver() && frames++ < 400)
    {
        // The frame this pass renders is the one at the video's next frame time.
        project->GetTransformation()->SetRotation(Turn(int(std::lround(video->GetNextFrameTime() * 1000.0f))));
        driver.Update();
        const int64_t due = int64_t(video->GetNextFrameTime() * k_rate);
        std::vector<int16_t> block(1354);
        while (samplesPushed + 1354 <= due)
        {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = int16_t(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(samplesPushed + int64_t(i)) / k_rate));
            capture->PushAudioBuffer(reinterpret_cast<uint8_t*>(block.data()), block.size() * 2);
            samplesPushed += 1354;
        }
    }
    EXPECT_FALSE(capture->GetCaptureReceiver()) << video->GetFramesWritten() << " written, "
                                                << video->GetFramesSkipped() << " skipped in " << frames << " frames";
    EXPECT_FALSE(keyFrames->GetIsCapturing());
    EXPECT_FALSE(video->HasFailed());
    const std::string file = base + ".mp4";
    EXPECT_EQ(video->GetFilePath(), file);
    video.reset();
    ASSERT_TRUE(fs::exists(file));

    // Three seconds at 30 frames a second: frames 0 to 90.
    EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'"),
              "h264\naac\n");
    EXPECT_EQ(std::atoi(CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + file + "'").c_str()),
              91);

    // Frame 45 (1.5 s, half a turn) against the engine's own render of that moment.
    const std::string rgb = CommandOutput("ffmpeg -v error -i '" + file +
                                          "' -map 0:v -vf 'select=eq(n\\,45)' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.size(), size_t(k_width * k_height * 3));
    keyFrames->SetIsCapturing(true);
    project->GetTransformation()->SetRotation(Turn(1500));
    driver.Update();
    const Raster own = app->OffScreenRender({k_width, k_height}, false, 75.0f, false);
    keyFrames->SetIsCapturing(false);
    ASSERT_TRUE(own.Valid());
    double difference = 0.0;
    int bright = 0;
    std::vector<uint8_t> picture(size_t(k_width * k_height * 3)), rendered(picture.size());
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width * 3; ++x)
        {
            // The video's rows run top down, the raster's bottom up.
            const uint8_t a = uint8_t(rgb[size_t((k_height - 1 - y) * k_width * 3 + x)]);
            const uint8_t b = own.GetScanLinePtr(y, 0)[x];
            difference += std::abs(int(a) - int(b));
            bright += b > 100;
            picture[size_t((k_height - 1 - y) * k_width * 3 + x)] = a;
            rendered[size_t((k_height - 1 - y) * k_width * 3 + x)] = b;
        }
    // The picture shows something (the L), and the video's copy differs from it only by the encoding: a mean
    // difference of at most 4 levels per channel.
    EXPECT_GT(bright, k_width * k_height / 20);
    EXPECT_LT(difference / double(picture.size()), 4.0);
    if (const char* keep = std::getenv("TS_KEEP_PICTURES"))
    {
        stbi_write_png((std::string(keep) + "/capture-video.png").c_str(), k_width, k_height, 3, picture.data(), k_width * 3);
        stbi_write_png((std::string(keep) + "/capture-own.png").c_str(), k_width, k_height, 3, rendered.data(), k_width * 3);
    }
    // A quarter turn away the picture is plainly different: the comparison can tell turns apart.
    project->GetTransformation()->SetRotation(Turn(750));
    keyFrames->SetIsCapturing(true);
    driver.Update();
    const Raster other = app->OffScreenRender({k_width, k_height}, false, 75.0f, false);
    keyFrames->SetIsCapturing(false);
    double otherDifference = 0.0;
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width * 3; ++x)
            otherDifference += std::abs(int(uint8_t(rgb[size_t((k_height - 1 - y) * k_width * 3 + x)])) -
                                        int(other.GetScanLinePtr(y, 0)[x]));
    EXPECT_GT(otherDifference / double(picture.size()), 3.0 * difference / double(picture.size()));

    // The sound: AAC of the tone, about three seconds of it.
    const std::string pcm = CommandOutput("ffmpeg -v error -i '" + file + "' -map 0:a -f s16le -ac 1 -");
    EXPECT_NEAR(double(pcm.size() / 2) / k_rate, 3.0, 0.15);

    // A panoramic capture of the same scene: an equirectangular HEVC video of half a second (frames 0 to 15).
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono 360");
    const std::string panoramaBase = (m_folder / "Videos" / "panorama").string();
    auto panorama = std::make_shared<KeyFrameCaptureReceiver>(panoramaBase, glm::tvec2<int>(256, 128), k_rate, 500, core);
    capture->SetReciever(panorama);
    keyFrames->SetShouldStartCapture(true);
    // The room's silence arrives as the microphone's blocks do, one a frame.
    std::vector<int16_t> silence(1354, 0);
    for (int frame = 0; capture->GetCaptureReceiver() && frame < 100; ++frame)
    {
        driver.Update();
        capture->PushAudioBuffer(reinterpret_cast<uint8_t*>(silence.data()), silence.size() * 2);
    }
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
    EXPECT_FALSE(capture->GetCaptureReceiver());
    EXPECT_EQ(camera->m_panoramicCapture, 0);
    EXPECT_TRUE(panorama->IsHevc());
    EXPECT_EQ(panorama->GetFramesWritten(), 16);
    const Raster last = capture->GetLastRaster();
    ASSERT_TRUE(last.Valid());
    EXPECT_EQ(last.GetSize(), glm::ivec3(256, 128, 1));
    if (const char* keep = std::getenv("TS_KEEP_PICTURES"))
    {
        stbi_flip_vertically_on_write(1);
        stbi_write_png((std::string(keep) + "/capture-panorama.png").c_str(), 256, 128, 3, last.GetScanLinePtr(0, 0),
                       int(last.GetScanLineSizeAligned()));
        stbi_flip_vertically_on_write(0);
    }
    panorama.reset();
    const std::string panoramaFile = panoramaBase + ".mp4";
    EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + panoramaFile + "'"),
              "hevc\naac\n");
    EXPECT_EQ(std::atoi(CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + panoramaFile + "'").c_str()),
              16);
    app->CloseOpenedProject();
}

// The user's key-frame animation recorded as a movie: two key frames two seconds apart whose presenter's camera
// looks at the L from two sides. RecordMP4 captures the time line's length (61 pictures at 30 a second, two
// seconds), and each picture is what the engine renders with the key frames at that moment.
TEST_F(CaptureEndToEndGLTest, AKeyFrameAnimationIsRecordedAsAMovieOfItsRenders)
{
    const fs::path path = ConvertedL();
    ASSERT_FALSE(path.empty());
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    const glm::tvec2<int> size(16 * k_height / 9, k_height);
    VoxelProject* project = OpenedInWindow(driver, path, size);
    ASSERT_TRUE(project);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 centre(project->GetTransformation()->GetTransform()[3]);
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();

    // What the user sees is shared into the room's state, as the key-frame tool does before it places a key
    // frame; the presenter looks at the L from 2 m in front, then from 2 m to its side.
    project->ShareProjectSettings();
    StateSync::WorldState& world = *core->GetWorldState();
    world.Set(StateSync::Global::ProjectTransformation, project->GetTransformation()->GetTransform());
    const auto head = [&](const glm::vec3& from) {
        return glm::inverse(glm::lookAt(from, centre, glm::vec3(0, 0, 1)));
    };
    const std::shared_ptr<WorldStateTrack> track = keyFrames->GetWorldStateTrack();
    world.Set(StateSync::Global::HeadTransform, 0, head(centre - 2.0f * camera->GetDirection()));
    track->AddKeyFrame(0, 0, true);
    const glm::vec3 side = glm::normalize(glm::cross(camera->GetDirection(), glm::vec3(0, 0, 1)));
    world.Set(StateSync::Global::HeadTransform, 0, head(centre + 2.0f * side));
    track->AddKeyFrame(2000, 0, true);
    ASSERT_EQ(keyFrames->GetEndTime(), 2000);

    const fs::path videos = QV::FileSystem::GetAbsolutePath("", QV::Location::UserVideos);
    keyFrames->RecordMP4();
    EXPECT_TRUE(keyFrames->GetShouldStartCapture());
    CaptureManager* capture = core->GetCaptureManager();
    std::vector<int16_t> silence(1354, 0);
    for (int frame = 0; capture->GetCaptureReceiver() && frame < 400; ++frame)
    {
        driver.Update();
        capture->PushAudioBuffer(reinterpret_cast<uint8_t*>(silence.data()), silence.size() * 2);
    }
    ASSERT_FALSE(capture->GetCaptureReceiver()) << "the capture ends with the time line";
    std::string file;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(videos))
        if (entry.path().extension() == ".mp4")
            file = entry.path().string();
    ASSERT_FALSE(file.empty()) << "no movie under " << videos;
    EXPECT_EQ(std::atoi(CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + file + "'").c_str()),
              61);
    EXPECT_NEAR(std::atof(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of "
                                        "csv=p=0 '" + file + "'").c_str()),
                2.0, 0.1);

    // Pictures 0, 30 and 60 (0, 1 and 2 s) against the engine's renders with the key frames at those times.
    const size_t bytes = size_t(size.x) * size_t(size.y) * 3;
    std::vector<std::vector<uint8_t>> pictures;
    for (const int n : {0, 30, 60})
    {
        const std::string rgb = CommandOutput("ffmpeg -v error -i '" + file + "' -map 0:v -vf 'select=eq(n\\," +
                                              std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        ASSERT_EQ(rgb.size(), bytes) << "picture " << n;
        keyFrames->SetIsCapturing(true);
        keyFrames->SetTime(n * 1000 / 30, true);
        driver.Update();
        const Raster own = app->OffScreenRender(size, false, 75.0f, false);
        keyFrames->SetIsCapturing(false);
        ASSERT_TRUE(own.Valid());
        double difference = 0.0;
        int bright = 0;
        std::vector<uint8_t> picture(bytes);
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x * 3; ++x)
            {
                // The video's rows run top down, the raster's bottom up.
                const size_t at = size_t(size.y - 1 - y) * size_t(size.x) * 3 + size_t(x);
                const uint8_t a = uint8_t(rgb[at]);
                difference += std::abs(int(a) - int(own.GetScanLinePtr(y, 0)[x]));
                bright += a > 100;
                picture[at] = a;
            }
        EXPECT_GT(bright, size.x * size.y / 50) << "picture " << n << " shows the L";
        EXPECT_LT(difference / double(bytes), 4.0) << "picture " << n << " is the engine's render";
        if (const char* keep = std::getenv("TS_KEEP_PICTURES"))
            stbi_write_png((std::string(keep) + "/keyframe-movie-" + std::to_string(n) + ".png").c_str(), size.x,
                           size.y, 3, picture.data(), size.x * 3);
        pictures.push_back(std::move(picture));
    }
    // The camera moved: the first and last pictures plainly differ.
    double ends = 0.0;
    for (size_t i = 0; i < bytes; ++i)
        ends += std::abs(int(pictures.front()[i]) - int(pictures.back()[i]));
    EXPECT_GT(ends / double(bytes), 8.0);
    app->CloseOpenedProject();
}

// The capture preview: while it runs the manager asks for a 640 x 360 picture of what a movie would see from the
// key frame added last, and the picture comes back on the frame thread as an sRGB texture framed by a 12-pixel border of (49, 100, 121).
// Removing the user's key frames hides it.
TEST_F(CaptureEndToEndGLTest, TheKeyFramePreviewIsTheCapturedViewInsideItsFrame)
{
    const fs::path path = ConvertedL();
    ASSERT_FALSE(path.empty());
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    VoxelProject* project = OpenedInWindow(driver, path, {640, 360});
    ASSERT_TRUE(project);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    EXPECT_FALSE(keyFrames->GetPreviewTexture());
    // As the key-frame tool does: a key frame placed from 2 m before the L, then the preview of its view.
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 centre(project->GetTransformation()->GetTransform()[3]);
    project->ShareProjectSettings();
    core->GetWorldState()->Set(StateSync::Global::HeadTransform, 0,
                               glm::inverse(glm::lookAt(centre - 2.0f * camera->GetDirection(), centre,
                                                        glm::vec3(0, 0, 1))));
    keyFrames->SetAreKeyFramesActive(true);
    keyFrames->GetWorldStateTrack()->AddKeyFrame(0, 0, true);
    keyFrames->SetIsCapturingPreview(true);
    for (int frame = 0; frame < 30 && !keyFrames->GetPreviewTexture(); ++frame)
        driver.Update();
    const std::shared_ptr<QV::Texture> preview = keyFrames->GetPreviewTexture();
    ASSERT_TRUE(preview) << "no preview after 30 frames";
    EXPECT_FALSE(keyFrames->GetIsCapturingPreview()) << "one picture, then the preview ends";

    const Raster last = core->GetCaptureManager()->GetLastRaster();
    ASSERT_TRUE(last.Valid());
    ASSERT_EQ(last.GetSize(), glm::ivec3(640, 360, 1));
    std::vector<uint8_t> texels(size_t(640) * 360 * 3);
    preview->Bind(0);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    preview->Unbind();
    EXPECT_EQ(format, GL_SRGB8);
    int borderWrong = 0, interiorWrong = 0, bright = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
        {
            const uint8_t* t = &texels[(size_t(y) * 640 + size_t(x)) * 3];
            if (x < 12 || y < 12 || x >= 628 || y >= 348)
                borderWrong += t[0] != 49 || t[1] != 100 || t[2] != 121;
            else
            {
                interiorWrong += std::memcmp(t, last.GetScanLinePtr(y, 0) + x * 3, 3) != 0;
                bright += t[0] > 100;
            }
        }
    EXPECT_EQ(borderWrong, 0);
    EXPECT_EQ(interiorWrong, 0) << "inside the frame the texture is the captured picture";
    EXPECT_GT(bright, 616 * 336 / 50) << "the picture shows the L";
    if (const char* keep = std::getenv("TS_KEEP_PICTURES"))
    {
        stbi_flip_vertically_on_write(1);
        stbi_write_png((std::string(keep) + "/keyframe-preview.png").c_str(), 640, 360, 3, texels.data(), 640 * 3);
        stbi_flip_vertically_on_write(0);
    }
    keyFrames->ResetUserKeyFrames();
    EXPECT_FALSE(keyFrames->GetPreviewTexture());
    keyFrames->SetAreKeyFramesActive(false);
    app->CloseOpenedProject();
}
} // namespace
