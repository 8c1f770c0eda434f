// A converted project seen through the simulated OpenVR-style headset: the application's frame draws both eyes,
// the device resolves and submits them, and the two pictures the runtime gets show the ball shifted sideways by
// the eyes' offset, the left eye seeing it farther right.

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <tiffio.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Platform/VRRuntimes.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Render/VR/ViveVR.h"
#include "Framework/VRWorldTransform.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
namespace fs = boost::filesystem;

constexpr int k_eyeSize = 128;
constexpr float k_tan = 0.5f;
constexpr float k_distance = 1.0f;

struct EyePicture
{
    std::vector<unsigned char> rgba; // GL's rows, bottom first
    // The centre of the pixels brighter than the background, and how many there are.
    glm::vec2 centre{0.0f};
    int count = 0;
};

EyePicture ReadEye(uint32_t texture)
{
    EyePicture picture;
    picture.rgba.resize(size_t(k_eyeSize) * k_eyeSize * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glm::dvec2 sum(0.0);
    for (int y = 0; y < k_eyeSize; ++y)
        for (int x = 0; x < k_eyeSize; ++x)
            if (picture.rgba[(size_t(y) * k_eyeSize + x) * 4] > 40)
            {
                sum += glm::dvec2(x + 0.5, y + 0.5);
                ++picture.count;
            }
    if (picture.count > 0)
        picture.centre = glm::vec2(sum / double(picture.count));
    return picture;
}

void WriteEye(const fs::path& path, const EyePicture& picture)
{
    stbi_flip_vertically_on_write(1);
    stbi_write_png(path.string().c_str(), k_eyeSize, k_eyeSize, 4, picture.rgba.data(), k_eyeSize * 4);
    stbi_flip_vertically_on_write(0);
}

class HeadsetEyesGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("HeadsetEyesGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("HeadsetEyes-%%%%%%%%");
        fs::create_directories(m_folder);
        Platform::VRRuntimes::SetOpenVRMaker(
            [this]
            {
                auto runtime = std::make_unique<Platform::SimulatedOpenVRRuntime>();
                runtime->targetWidth = runtime->targetHeight = k_eyeSize;
                runtime->projection = {{{-k_tan, k_tan, -k_tan, k_tan}, {-k_tan, k_tan, -k_tan, k_tan}}};
                m_runtime = runtime.get();
                return runtime;
            });
    }
    void TearDown() override
    {
        Platform::VRRuntimes::SetOpenVRMaker({});
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // A 64^3 stack of 8-bit pages holding a ball of 200 (radius 0.3 of the side), converted by tessaly-host.
    fs::path ConvertedBall()
    {
        constexpr int n = 64;
        const fs::path stack = m_folder / "Ball.tif";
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
                {
                    const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - n / 2.0f;
                    row[size_t(x)] = glm::length(d) < 0.3f * n ? 200 : 0;
                }
                TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
            }
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        const fs::path out = m_folder / "projects";
        const std::string command = "'" TS_BINARY_DIR "/examples/tessaly-host' convert '" + stack.string() + "' '" +
                                    out.string() + "' Ball > '" + (m_folder / "convert.log").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            std::ifstream log((m_folder / "convert.log").string());
            ADD_FAILURE() << "convert failed: " << std::string(std::istreambuf_iterator<char>(log), {});
            return {};
        }
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out))
            if (entry.path().extension() == ".tsj")
                return entry.path();
        ADD_FAILURE() << "no project file under " << out;
        return {};
    }

    fs::path m_folder;
    Platform::SimulatedOpenVRRuntime* m_runtime = nullptr;
};

TEST_F(HeadsetEyesGLTest, BothEyesSeeTheBallShiftedByTheEyeOffset)
{
    const fs::path path = ConvertedBall();
    ASSERT_FALSE(path.empty());

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    // The frame draws only while the window is in the foreground.
    driver.BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    ConfigManager::SetBoolVariable("MSAA", false);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_TRUE(app->OpenProjectByPath(path.string(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 20 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_TRUE(project && project->GetOctree());

    ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::OpenVR));
    auto* headset = dynamic_cast<QV::ViveVR*>(core->GetVRSelector()->GetVR().get());
    ASSERT_NE(headset, nullptr);
    ASSERT_NE(m_runtime, nullptr);
    driver.Update();

    // The ball straight ahead of the head, k_distance away along the view; maximum projection over the whole
    // range of the type.
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 head = core->GetVRWorldTransform()->TransformStoredPoint();
    const glm::vec3 ahead = glm::normalize(camera->GetDirection());
    project->GetTransformation()->SetTranslation(head + k_distance * ahead);
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    render->EnableOption("MAXPROJECTION", true);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, 0.0f);
    // Streamed as for a capture: for the octree's stand-in head at the viewer, without clipping at the head.
    project->GetOctree()->SetFakeHeadPosition(head);
    core->GetKeyFrameManager()->SetIsCapturing(true);

    bool complete = false;
    for (int frame = 0; frame < 300 && !complete; ++frame)
    {
        driver.Update();
        complete = project->GetOctree()->GetCountOfMissingBlock() == 0 && !project->GetOctree()->GetDrawList().empty();
    }
    EXPECT_TRUE(complete) << "blocks still missing after 300 frames";
    // The head views draw the volumes once no capture runs.
    core->GetKeyFrameManager()->SetIsCapturing(false);
    driver.Update();
    driver.Update();

    // What the runtime was handed last: the two resolved eyes.
    ASSERT_GE(m_runtime->submissions.size(), 2u);
    const auto& last = m_runtime->submissions;
    ASSERT_EQ(last[last.size() - 2].eye, 0);
    ASSERT_EQ(last[last.size() - 1].eye, 1);
    const EyePicture left = ReadEye(last[last.size() - 2].texture);
    const EyePicture right = ReadEye(last[last.size() - 1].texture);
    WriteEye(fs::path(TS_BINARY_DIR) / "HeadsetEyesGLTest_left.png", left);
    WriteEye(fs::path(TS_BINARY_DIR) / "HeadsetEyesGLTest_right.png", right);
    app->CloseOpenedProject();

    // Both show the ball whole, at the same height; the left eye, 0.064 m to the left of the right one, sees it
    // farther right, by about f x 0.064 / d pixels (f = half the width over the tangent).
    ASSERT_GT(left.count, 200);
    ASSERT_GT(right.count, 200);
    EXPECT_NEAR(float(left.count), float(right.count), 0.1f * float(right.count));
    EXPECT_NEAR(left.centre.y, right.centre.y, 0.5f);
    const float expected = (k_eyeSize / 2.0f / k_tan) * 0.064f / k_distance;
    const float shift = left.centre.x - right.centre.x;
    EXPECT_GT(shift, 0.6f * expected) << "left " << left.centre.x << ", right " << right.centre.x;
    EXPECT_LT(shift, 1.4f * expected) << "left " << left.centre.x << ", right " << right.centre.x;
    // Half the ball on either side of the middle between the eyes.
    EXPECT_NEAR((left.centre.x + right.centre.x) / 2.0f, k_eyeSize / 2.0f, 2.0f);
}

// The head the room is told of (and key frames take) turns with the headset: it looks where the eyes' camera
// looks, and a head turned by 60 degrees gives a shared head turned by as much.
TEST_F(HeadsetEyesGLTest, TheSharedHeadLooksWhereTheHeadsetLooks)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    driver.BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetBoolVariable("MSAA", false);
    Core* core = driver.GetApp()->GetCore();
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::OpenVR));
    ASSERT_NE(m_runtime, nullptr);
    std::vector<glm::vec3> looks;
    for (const float degrees : {0.0f, 60.0f})
    {
        // The runtime's vertical is its y axis; the headset stands 1.6 m up.
        const float a = glm::radians(degrees);
        Platform::SimulatedOpenVRRuntime::Device& hmd = m_runtime->devices[0];
        hmd.deviceClass = Platform::OpenVR::DeviceClass::HeadMounted;
        hmd.pose = Platform::SimulatedOpenVRRuntime::Translation(0.0f, 1.6f, 0.0f);
        hmd.pose.matrix[0][0] = std::cos(a);
        hmd.pose.matrix[0][2] = std::sin(a);
        hmd.pose.matrix[2][0] = -std::sin(a);
        hmd.pose.matrix[2][2] = std::cos(a);
        driver.Update();
        driver.Update();
        const glm::mat4 head = core->GetWorldState()->Get(StateSync::Global::HeadTransform, 0);
        const glm::vec3 look = glm::normalize(-glm::vec3(head[2]));
        const glm::vec3 camera = glm::normalize(core->GetCamera()->GetDirection());
        EXPECT_GT(glm::dot(look, camera), 0.9999f) << degrees << " degrees: head looks (" << look.x << " " << look.y
                                                   << " " << look.z << "), the eyes (" << camera.x << " " << camera.y
                                                   << " " << camera.z << ")";
        EXPECT_NEAR(glm::distance(glm::vec3(head[3]), core->GetVRWorldTransform()->TransformStoredPoint()), 0.0f,
                    1e-5f);
        looks.push_back(look);
    }
    EXPECT_NEAR(glm::degrees(std::acos(glm::clamp(glm::dot(looks[0], looks[1]), -1.0f, 1.0f))), 60.0f, 0.5f);
}

// While the exhibit's screen saver runs, the headset shows the saver's camera, wherever its sequence puts it,
// instead of the wearer's head view; before it starts the head places the view.
TEST_F(HeadsetEyesGLTest, TheRunningScreenSaverIsShownInTheHeadsetInsteadOfTheHeadsView)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    driver.BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetBoolVariable("MSAA", false);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::OpenVR));
    ScreenSaver* saver = core->GetScreenSaver();
    ASSERT_NE(saver, nullptr);
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 sequence(0.5f, -2.0f, 1.7f);
    const auto drawnFrom = [&]
    {
        camera->SetPosition(sequence);
        camera->UpdateView();
        app->DrawAll();
        return camera->GetPosition();
    };

    saver->SetIsExhibitMode(true);
    app->Update(0.016f);
    ASSERT_FALSE(saver->GetIsScreenSaverOn());
    EXPECT_NE(drawnFrom(), sequence) << "the head places the view";
    // The head keeps still for longer than the saver waits.
    app->Update(ScreenSaver::k_idleSeconds + 1.0f);
    ASSERT_TRUE(saver->GetIsScreenSaverOn());
    EXPECT_EQ(drawnFrom(), sequence);
    saver->SetIsExhibitMode(false);
    core->GetVRSelector()->TrySetState(VRSelector::Selecting);
}
} // namespace
