// Slides on the room's screens in the running application: the picture of each place of the ring read back from
// the screens' frame buffer (the 3:2 canvas with the picture in its middle, black bars, the right way up), the
// empty place turning the screens back to their text, and the room looked at from the table with the slide on
// the +y wall's screen, written to slides-room.png in the build folder.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "GLTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Texture/QVTexture.h"
#include "Scene/Room/RoomManager.h"

namespace
{
namespace fs = boost::filesystem;

// `colour` with a white left column and a blue top row.
std::vector<uint8_t> SlidePng(int width, int height, glm::ivec3 colour)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const glm::ivec3 c = y == height - 1 ? glm::ivec3(0, 0, 255) : x == 0 ? glm::ivec3(255) : colour;
            uint8_t* p = raster.GetScanLinePtr(y, 0) + 3 * x;
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
        }
    return Raster2PNG(raster);
}

// The screens' picture as RGBA, bottom row first.
struct Texels
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    glm::ivec3 At(int x, int y) const
    {
        const unsigned char* p = &rgba[(size_t(y) * width + x) * 4];
        return glm::ivec3(p[0], p[1], p[2]);
    }
};

Texels ReadScreen(const RoomManager& room)
{
    const QV::TexturePtr texture = room.GetScreenFrameBuffer().GetTexture();
    Texels texels;
    if (!texture)
        return texels;
    texels.width = texture->m_width;
    texels.height = texture->m_height;
    texels.rgba.resize(size_t(texels.width) * texels.height * 4);
    texture->Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.rgba.data());
    texture->Unbind();
    return texels;
}

class SupplementalSlidesGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("SupplementalSlidesGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

TEST_F(SupplementalSlidesGLTest, EachPlaceOfTheRingOnTheRoomsScreens)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ConfigManager::SetIntVariable("skyboxID", 0);
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
    ConfigManager::SetFloatVariable("roomBrightness", 1.0f);
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    RoomManager* room = core->GetRoom();
    SupplementalFileManager* slides = core->GetSupplementalFileManager();
    SupplementalLibrary* library = core->GetSupplementalLibrary();
    ASSERT_NE(slides, nullptr);

    const fs::path folder = QV::FileSystem::GetAbsolutePath("supplemental/talk", QV::Location::ProgramData);
    fs::create_directories(folder);
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out((folder / name).string(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write("0-wide.png", SlidePng(300, 100, {220, 30, 30}));
    write("1-tall.png", SlidePng(100, 200, {30, 200, 60}));
    // Read again from the folder, which the library file does not list yet.
    fs::remove(QV::FileSystem::GetAbsolutePath(SupplementalLibrary::k_fileName, QV::Location::ProgramData));
    library->ReloadLibrary();
    library->SetActiveFilesList("talk");
    ASSERT_EQ(library->GetActiveFilesList().size(), 2u);
    driver.Update();
    EXPECT_EQ(slides->GetSlideIndex(), 2) << "a new folder starts after its last slide";

    // Wide: 300 x 200, the picture in rows 50 to 149. Tall: 300 x 200, the picture in columns 100 to 199.
    struct Case
    {
        int index;
        glm::ivec2 low, high;
        glm::ivec3 colour;
    };
    const Case cases[] = {
        {0, {0, 50}, {300, 150}, {220, 30, 30}},
        {1, {100, 0}, {200, 200}, {30, 200, 60}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        slides->SetSlideIndex(c.index);
        driver.Update();
        EXPECT_EQ(room->GetDisplayState(), 1);
        const Texels screen = ReadScreen(*room);
        ASSERT_EQ(screen.width, 300);
        ASSERT_EQ(screen.height, 200);
        const glm::ivec2 middle = (c.low + c.high) / 2;
        EXPECT_EQ(screen.At(middle.x, middle.y), c.colour);
        EXPECT_EQ(screen.At(c.low.x, middle.y), glm::ivec3(255)) << "the left column on the left";
        EXPECT_EQ(screen.At(middle.x, c.high.y - 1), glm::ivec3(0, 0, 255)) << "the top row on top";
        // The bars are black, just outside the picture on each side.
        if (c.low.y > 0)
        {
            EXPECT_EQ(screen.At(middle.x, c.low.y - 1), glm::ivec3(0));
            EXPECT_EQ(screen.At(middle.x, c.high.y), glm::ivec3(0));
        }
        if (c.low.x > 0)
        {
            EXPECT_EQ(screen.At(c.low.x - 1, middle.y), glm::ivec3(0));
            EXPECT_EQ(screen.At(c.high.x, middle.y), glm::ivec3(0));
        }
    }

    // The room from the table towards the +y wall, the wide slide on its screen.
    slides->SetSlideIndex(0);
    const glm::ivec2 size(480, 300);
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 eye(0.0f, -1.5f, 1.7f), target(-1.0f, 3.93f, 1.6f);
    Raster picture;
    for (int frame = 0; frame < 4; ++frame)
    {
        driver.Update();
        camera->SetPosition(eye);
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetDirection(glm::normalize(target - eye));
        camera->UpdateView();
        picture = app->OffScreenRender(size, false, 60.0f, false);
    }
    ASSERT_TRUE(picture.Valid());
    TestSupport::Picture png{size.x, size.y, std::vector<unsigned char>(size_t(size.x) * size.y * 4)};
    int red = 0;
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
        {
            const uint8_t* p = picture.GetScanLinePtr(size.y - 1 - y, 0) + size_t(x) * 3;
            std::memcpy(png.At(x, y), p, 3);
            png.At(x, y)[3] = 255;
            red += p[0] > 150 && p[1] < 90 && p[2] < 90;
        }
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "slides-room.png", png);
    EXPECT_GT(red, 500) << "the red slide on the screen";

    // The empty place: the screens show their text again.
    slides->SetSlideIndex(2);
    driver.Update();
    EXPECT_EQ(room->GetDisplayState(), 0);
    EXPECT_EQ(slides->GetDisplayImageName(), "");
}
} // namespace
