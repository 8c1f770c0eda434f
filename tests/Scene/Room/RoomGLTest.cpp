// The room drawn by the application through the plain desktop device: its model, the conference table with
// chairs, a project placed over the table and a text on the screens. The picture is written to
// room-picture.png in the build folder. A highlighted chair (the seat a teleport aims at) drawn for one frame,
// its pictures written as room-chair-*.png. Then the room's node rules with the real model: keeping only the
// floor and the screens, the window walls, and the brightness that leaves the screens white.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <epoxy/gl.h>
// GLFW after the GL loader.
#include <GLFW/glfw3.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "GLTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "ProjectFileIO/ProjectIO.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVSceneNode.h"
#include "Scene/Room/RoomManager.h"

namespace
{
namespace fs = boost::filesystem;

class RoomGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("RoomGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("RoomGLTest-%%%%%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // A 32^3 single-channel project holding a bright ball.
    fs::path BallProject()
    {
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder, "Ball", false);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(32), 1, 0);
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
            {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < 32; ++x)
                    row[x] = glm::distance(glm::vec3(x, y, z), glm::vec3(15.5f)) < 12.0f ? 220 : 0;
            }
        MemoryReservation reservation = project.GetReserver().MakeAReservation(2 * block.GetDataSize());
        project.AddBlock(block, 0, 0, reservation, false);
        project.Wait();
        project.FinilizeConversion();
        const fs::path path = project.GetPathToTsjFile();
        project.Close();
        return path;
    }

    fs::path m_folder;
};

// Where a world point lands in a picture of `size` drawn with the camera (top row first), and whether it is in
// front of the camera.
glm::vec3 PixelOf(const QV::Camera& camera, const glm::vec3& world, const glm::ivec2& size)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(world, 1.0f);
    const glm::vec3 ndc = glm::vec3(clip) / clip.w;
    return glm::vec3((ndc.x + 1.0f) / 2.0f * float(size.x), (1.0f - ndc.y) / 2.0f * float(size.y), clip.w);
}

// A picture read back by the application (rows bottom to top, RGB) as a picture with the top row first.
TestSupport::Picture RoomGLPicture(const Raster& raster, const glm::ivec2& size)
{
    TestSupport::Picture png{size.x, size.y, std::vector<unsigned char>(size_t(size.x) * size.y * 4)};
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
        {
            std::memcpy(png.At(x, y), raster.GetScanLinePtr(size.y - 1 - y, 0) + size_t(x) * 3, 3);
            png.At(x, y)[3] = 255;
        }
    return png;
}

TEST_F(RoomGLTest, TheRoomWithAProjectOverTheTableAndATextOnTheScreens)
{
    const fs::path path = BallProject();
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ConfigManager::SetIntVariable("skyboxID", 0);
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
    ConfigManager::SetFloatVariable("roomBrightness", 1.0f);
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    RoomManager* room = core->GetRoom();
    ASSERT_NE(room->GetNode(), nullptr);
    ASSERT_EQ(room->GetScreenNodes().size(), 3u);
    EXPECT_EQ(room->GetMinWalkingArea(), glm::vec3(-4.0f, -3.5f, 0.0f));
    EXPECT_EQ(room->GetMaxWalkingArea(), glm::vec3(4.0f, 3.5f, 0.0f));

    ASSERT_TRUE(app->OpenProjectByPath(path.string(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 20 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_NE(project, nullptr);
    room->SetTableSeating(1);
    room->SetChairCount(6);

    // The project where the placement core puts a project of its box.
    UserCoordinateFrameTransformation placed;
    placed.SetBoundingBox(project->GetTransformation()->GetBoundingBox());
    placed.SetCorrectionScale(project->GetTransformation()->GetCorrectionScale());
    placed.ResetPositionInRoom(false);
    const auto [low, high] = project->GetTransformation()->GetBoundingBox();
    for (const glm::vec3& corner : {low, high, glm::vec3(low.x, high.y, low.z)})
    {
        const glm::vec3 world = glm::vec3(project->GetTransformation()->GetTransform() * glm::vec4(corner, 1.0f));
        const glm::vec3 expected = glm::vec3(placed.GetTransform() * glm::vec4(corner, 1.0f));
        EXPECT_NEAR(glm::distance(world, expected), 0.0f, 1e-5f);
    }
    const glm::vec3 centre = glm::vec3(project->GetTransformation()->GetTransform() * glm::vec4((low + high) / 2.0f, 1.0f));

    // A view over the table towards the screen on the +y wall, as a capture so that the volume streams for it.
    const glm::ivec2 size(320, 200);
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 eye(1.6f, -2.6f, 1.9f), target(-0.6f, 2.0f, 1.3f);
    const auto placeCamera = [&]
    {
        camera->SetPosition(eye);
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetDirection(glm::normalize(target - eye));
        camera->UpdateView();
    };
    project->GetOctree()->SetFakeHeadPosition(eye);
    core->GetKeyFrameManager()->SetIsCapturing(true);
    Raster picture;
    for (int frame = 0; frame < 300; ++frame)
    {
        room->PushTextline("<b>Room test</b>");
        room->PushTextline("Chairs: %d", room->GetChairCount());
        driver.Update();
        placeCamera();
        picture = app->OffScreenRender(size, false, 60.0f, false);
        if (frame > 3 && project->GetOctree()->GetCountOfMissingBlock() == 0 &&
            !project->GetOctree()->GetDrawList().empty())
            break;
    }
    core->GetKeyFrameManager()->SetIsCapturing(false);
    ASSERT_TRUE(picture.Valid());
    EXPECT_EQ(room->GetChairTransforms().size(), 6u);
    EXPECT_TRUE(room->GetChair()->m_visible);
    EXPECT_TRUE(room->GetTable()->m_visible);

    // Rows of the raster run bottom to top.
    const auto at = [&](int x, int y) { return picture.GetScanLinePtr(size.y - 1 - y, 0) + size_t(x) * 3; };
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "room-picture.png", RoomGLPicture(picture, size));

    // The screen on the +y wall shows the text: white strokes on the screen picture's black.
    placeCamera();
    camera->SetPerspective(60.0f, float(size.x) / float(size.y));
    camera->Update();
    const glm::vec3 screen = PixelOf(*camera, glm::vec3(-1.0f, 3.93f, 1.6f), size);
    ASSERT_GT(screen.z, 0.0f);
    int bright = 0, dark = 0;
    for (int y = int(screen.y) - 12; y <= int(screen.y) + 12; ++y)
        for (int x = int(screen.x) - 20; x <= int(screen.x) + 20; ++x)
        {
            if (x < 0 || y < 0 || x >= size.x || y >= size.y)
                continue;
            const uint8_t* p = at(x, y);
            const int value = std::max({p[0], p[1], p[2]});
            bright += value > 150;
            dark += value < 40;
        }
    EXPECT_GT(dark, 100) << "the screen's black around " << screen.x << ", " << screen.y;
    EXPECT_GT(bright, 5) << "text on the screen around " << screen.x << ", " << screen.y;

    // The ball shows at the project's centre, brighter than the wall behind it.
    const glm::vec3 ball = PixelOf(*camera, centre, size);
    ASSERT_GT(ball.z, 0.0f);
    const uint8_t* middle = at(int(ball.x), int(ball.y));
    EXPECT_GT(std::max({middle[0], middle[1], middle[2]}), 150) << ball.x << ", " << ball.y;
    app->CloseOpenedProject();
}

TEST_F(RoomGLTest, AHighlightedChairShowsInTheHighlightColourForOneFrame)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ConfigManager::SetIntVariable("skyboxID", 0);
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
    ConfigManager::SetFloatVariable("roomBrightness", 1.0f);
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    // Whole frames draw (and end by forgetting the highlight) in a small window.
    glfwSetWindowSize(driver.GetWindow(), 160, 100);
    driver.BringForeground();
    RoomManager* room = core->GetRoom();
    room->SetTableSeating(1);
    room->SetChairCount(6);
    driver.Update();
    const std::vector<glm::mat4> chairs = room->GetChairTransforms();
    ASSERT_EQ(chairs.size(), 6u);
    // The middle chair across the conference table, facing the camera: the table top hides its seat and stem.
    const glm::mat4 seat = chairs[4];
    ASSERT_NEAR(glm::distance(glm::vec3(seat[3]), glm::vec3(-1.0f, 1.0f, 0.0f)), 0.0f, 1e-6f);

    const glm::ivec2 size(320, 200);
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 eye(0.8f, -2.8f, 1.7f), target(-1.0f, 1.0f, 0.5f);
    const auto placeCamera = [&]
    {
        camera->SetPosition(eye);
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetDirection(glm::normalize(target - eye));
        camera->UpdateView();
    };
    const auto render = [&]
    {
        placeCamera();
        const Raster raster = app->OffScreenRender(size, false, 60.0f, false);
        EXPECT_TRUE(raster.Valid());
        return raster.Valid() ? RoomGLPicture(raster, size) : TestSupport::Picture{};
    };

    // The chair's box on the picture (seat, back and feet lie within 0.3 of its axis, 1.05 high), a pixel wider,
    // and the middle of its seat, which the table top hides.
    placeCamera();
    camera->SetPerspective(60.0f, float(size.x) / float(size.y));
    camera->Update();
    glm::vec2 low(1e9f), high(-1e9f);
    for (int corner = 0; corner < 8; ++corner)
    {
        const glm::vec3 local(corner & 1 ? 0.3f : -0.3f, corner & 2 ? 0.3f : -0.3f, corner & 4 ? 1.05f : 0.0f);
        const glm::vec3 pixel = PixelOf(*camera, glm::vec3(seat * glm::vec4(local, 1.0f)), size);
        ASSERT_GT(pixel.z, 0.0f);
        low = glm::min(low, glm::vec2(pixel) - 1.0f);
        high = glm::max(high, glm::vec2(pixel) + 1.0f);
    }
    ASSERT_TRUE(low.x >= 0.0f && low.y >= 0.0f && high.x < float(size.x) && high.y < float(size.y))
        << low.x << ", " << low.y << " - " << high.x << ", " << high.y;
    const glm::ivec2 seatMiddle(PixelOf(*camera, glm::vec3(seat * glm::vec4(0.0f, 0.0f, 0.46f, 1.0f)), size));

    const auto differs = [](const unsigned char* a, const unsigned char* b)
    { return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 3; };
    const struct
    {
        bool colorBlind;
        const char* colour;
        bool (*looksLike)(const unsigned char*);
    } cases[] = {
        {false, "GreenTeleport",
         [](const unsigned char* p) { return p[1] > 150 && p[1] > p[0] + 50 && p[1] > p[2] + 50; }},
        {true, "Accent", [](const unsigned char* p) { return p[2] > 180 && p[2] > p[0] + 60 && p[1] > 120; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.colour);
        ConfigManager::SetBoolVariable("useColorBlindMode", c.colorBlind);
        const TestSupport::Picture plain = render();
        room->SetHighlightedChair(true, seat);
        const TestSupport::Picture highlighted = render();
        // A whole frame draws the highlight once more and then forgets it.
        driver.Update();
        EXPECT_TRUE(room->GetHighlightedChairTransforms().empty());
        const TestSupport::Picture after = render();
        ASSERT_FALSE(plain.rgba.empty() || highlighted.rgba.empty() || after.rgba.empty());
        const std::string name = std::string("room-chair-") + c.colour;
        TestSupport::WritePng(fs::path(TS_BINARY_DIR) / (name + "-plain.png"), plain);
        TestSupport::WritePng(fs::path(TS_BINARY_DIR) / (name + "-highlighted.png"), highlighted);
        TestSupport::WritePng(fs::path(TS_BINARY_DIR) / (name + "-after.png"), after);

        int lit = 0, litPlain = 0, litOutside = 0, changedOutside = 0, changedAfter = 0;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const bool inBox = x >= low.x && x <= high.x && y >= low.y && y <= high.y;
                const bool looks = c.looksLike(highlighted.At(x, y));
                lit += looks;
                litPlain += c.looksLike(plain.At(x, y));
                litOutside += looks && !inBox;
                changedOutside += !inBox && differs(plain.At(x, y), highlighted.At(x, y));
                changedAfter += differs(plain.At(x, y), after.At(x, y));
            }
        EXPECT_EQ(litPlain, 0);
        EXPECT_GT(lit, 60);
        EXPECT_EQ(litOutside, 0);
        EXPECT_EQ(changedOutside, 0);
        EXPECT_EQ(changedAfter, 0);
        // The seat shows through the table top in the highlight colour, and only while highlighted.
        int seatLit = 0, seatLitPlain = 0;
        for (int y = seatMiddle.y - 1; y <= seatMiddle.y + 1; ++y)
            for (int x = seatMiddle.x - 1; x <= seatMiddle.x + 1; ++x)
            {
                seatLit += c.looksLike(highlighted.At(x, y));
                seatLitPlain += c.looksLike(plain.At(x, y));
            }
        EXPECT_GE(seatLit, 7) << "around " << seatMiddle.x << ", " << seatMiddle.y;
        EXPECT_EQ(seatLitPlain, 0);
    }
    ConfigManager::SetBoolVariable("useColorBlindMode", false);

    // The chairs drawn with a highlight leave the depth function, depth writes, culling and blending as the
    // frame had them for what it draws next (blending is off for the room's opaque drawing).
    const auto state = []
    {
        GLint depthFunction = 0, depthWrites = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
        glGetIntegerv(GL_DEPTH_WRITEMASK, &depthWrites);
        return std::vector<GLint>{depthFunction, depthWrites, glIsEnabled(GL_CULL_FACE), glIsEnabled(GL_BLEND)};
    };
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    const std::vector<GLint> before = state();
    QV::Model list;
    room->SetHighlightedChair(true, seat);
    room->RenderNodes(&list);
    room->SetHighlightedChair(false, glm::mat4(1.0f));
    EXPECT_EQ(state(), before) << "depth function, depth writes, culling, blending";
}

TEST_F(RoomGLTest, KeepingTheFloorAndScreensAndTheWindowWallsWithTheRealModel)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    ConfigManager::SetIntVariable("skyboxID", 2);
    RoomManager* room = core->GetRoom();
    QV::SceneNode* root = room->GetNode();
    ASSERT_NE(root, nullptr);
    QV::SceneNode* windows = root->FindNode("wall_px002");
    QV::SceneNode* closed = root->FindNode("wall_px001");
    ASSERT_TRUE(windows && closed);
    const auto visibleTop = [&]
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < root->GetChildCount(); ++i)
            if (root->GetChild(i)->m_visible)
                names.push_back(root->GetChild(i)->GetName());
        std::sort(names.begin(), names.end());
        return names;
    };

    const struct
    {
        int skybox;
        bool visible;
        bool keep;
        bool node;              // GetNode gives the room
        bool windowsShown;      // the window wall rather than the closed one
        size_t visibleChildren; // of the room's top nodes; 0: all
    } cases[] = {
        {2, true, false, true, true, 0},  {-1, true, false, true, false, 0}, {2, false, false, false, true, 0},
        {2, false, true, true, true, 5},  {-2, true, true, true, true, 5},   {-2, true, false, false, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "skybox " << c.skybox << " visible " << c.visible << " keep " << c.keep);
        room->SetRoomVisibleState(true);
        room->KeepFloorAndTV(false);
        room->HideWindows(false);
        ConfigManager::SetIntVariable("skyboxID", c.skybox);
        room->SetRoomVisibleState(c.visible);
        room->KeepFloorAndTV(c.keep);
        EXPECT_EQ(room->GetNode() != nullptr, c.node);
        if (c.visibleChildren)
        {
            EXPECT_EQ(visibleTop(),
                      (std::vector<std::string>{"Box001", "Box002", "Box003", "Plane007", "Plane014"}));
            EXPECT_FALSE(windows->m_visible || closed->m_visible);
            // Both walls hidden: the window choice leaves them so.
            room->HideWindows(true);
            EXPECT_FALSE(windows->m_visible || closed->m_visible);
        }
        else
        {
            EXPECT_EQ(windows->m_visible, c.windowsShown);
            EXPECT_EQ(closed->m_visible, !c.windowsShown);
        }
    }

    // The brightness tints the room, never its screens.
    room->SetBrightness(0.5f);
    QV::SceneNode* floor = root->FindNode("Plane007");
    ASSERT_FALSE(floor->m_renderProxies.empty());
    EXPECT_NEAR(floor->m_renderProxies[0]->GetColor().r, std::pow(0.5f, 2.2f), 1e-4f);
    for (QV::SceneNode* screen : room->GetScreenNodes())
        EXPECT_EQ(screen->m_renderProxies[0]->GetColor(), glm::vec4(1.0f)) << screen->GetName();
    ConfigManager::SetIntVariable("skyboxID", 0);
}

} // namespace
