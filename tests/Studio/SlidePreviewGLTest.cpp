// The presenter's slide pictures in the running application: Core's preview rebuilds its panels only while it is
// active, one panel per picture or capture card of the active folder (a video has none) holding the slide's picture
// (read back from its texture, top row first as the arc shows it) or the card's thumbnail; Next and Previous step
// the slide ring with its empty place and select the slide's panel; a click on a panel shows that slide unless the
// press turned the arc.
// The panels' pictures are written to <build>/pictures/slide_preview_*.png.

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Capture/SaveImage.h"
#include "DataLibraries/Cards/CardRecord.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "GLTestSupport.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Media/Presentations/Podium.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Support/SlideFolder.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Texture/QVTexture.h"
#include "Studio/Preview.h"

// Helpers of their own name: the folder's test files share unity batches.
namespace SlidePreviewGLTestLocal
{
namespace fs = boost::filesystem;

// `colour` with a blue top row; rows bottom first.
Raster Coloured(int width, int height, glm::ivec3 colour)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const glm::ivec3 c = y == height - 1 ? glm::ivec3(0, 0, 255) : colour;
            uint8_t* p = raster.GetScanLinePtr(y, 0) + 3 * x;
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
        }
    return raster;
}

std::string Png(const Raster& raster)
{
    const std::vector<uint8_t> bytes = Raster2PNG(raster);
    return std::string(bytes.begin(), bytes.end());
}

// A texture's pixels as RGBA, bottom row first.
TestSupport::Picture ReadBack(const QV::Texture& texture)
{
    TestSupport::Picture picture{texture.m_width, texture.m_height,
                                 std::vector<unsigned char>(size_t(texture.m_width) * texture.m_height * 4)};
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
    texture.Unbind();
    return picture;
}

glm::ivec3 Rgb(const TestSupport::Picture& picture, int x, int y)
{
    const unsigned char* p = picture.At(x, y);
    return glm::ivec3(p[0], p[1], p[2]);
}

// For a look; the textures hold their top row first, as a picture file does.
void Save(const TestSupport::Picture& topFirst, const std::string& name)
{
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "pictures" / name, topFirst);
}

class SlidePreviewGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("SlidePreviewGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

TEST_F(SlidePreviewGLTest, PanelsOfTheActiveFolderAndTheRingTheyStep)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    // The podium's desk sets the shown preview's active flag in every frame (active while the desk is shown, in a
    // headset); here the test sets it itself, so the podium goes without its desk.
    core->GetPodium()->SetDesk(nullptr);
    SupplementalPreview* preview = core->GetSlidePreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(core->GetPreview(), preview) << "the shown preview at first";
    SupplementalFileManager* slides = core->GetSupplementalFileManager();
    SupplementalLibrary* library = core->GetSupplementalLibrary();
    ImageRender* render = core->GetImageRender();

    // A picture, a capture card whose thumbnail differs from its full picture, and a video.
    CardRecord card;
    const std::string thumbnail = Png(Coloured(16, 9, {20, 180, 40}));
    card.m_imageDataThumbnail = Base64Encode(reinterpret_cast<const unsigned char*>(thumbnail.data()),
                                             uint32_t(thumbnail.size()));
    const std::string full = Png(Coloured(64, 36, {250, 250, 0}));
    card.m_imageDataFull = Base64Encode(reinterpret_cast<const unsigned char*>(full.data()), uint32_t(full.size()));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"0-red.png", Png(Coloured(30, 20, {200, 10, 10}))}, {"1-view.tsc", card.ToBytes()}, {"2-clip.mp4", "video"}};
    TestSupport::MakeActiveSlideFolder(*library, "talk", files);
    ASSERT_EQ(library->GetActiveFilesList().size(), 3u);

    // The new folder marks the preview; an inactive one waits.
    driver.Update();
    EXPECT_TRUE(preview->GetIsDirty());
    EXPECT_TRUE(render->GetPanelsOfKind(SupplementalPreview::k_kind).empty());
    preview->SetIsActive(true);
    driver.Update();
    EXPECT_FALSE(preview->GetIsDirty());

    const std::vector<ImageRender::Entry> panels = render->GetPanelsOfKind(SupplementalPreview::k_kind);
    ASSERT_EQ(panels.size(), 2u) << "no panel for the video";
    EXPECT_EQ(panels[0].second->GetName(), "0-red.png");
    EXPECT_EQ(panels[1].second->GetName(), "1-view.tsc");
    EXPECT_EQ(panels[0].second->GetSize(), glm::vec2(30.0f, 20.0f));
    EXPECT_EQ(panels[1].second->GetSize(), glm::vec2(16.0f, 9.0f));
    for (const ImageRender::Entry& entry : panels)
    {
        ASSERT_TRUE(entry.second->GetInteractiveObject());
        EXPECT_TRUE(entry.second->GetInteractiveObject()->m_enabled);
        EXPECT_TRUE(entry.second->GetVisible());
    }
    // What the panels hold, the right way up: the picture, and the card's thumbnail.
    const TestSupport::Picture red = ReadBack(*panels[0].second->GetTexture());
    ASSERT_EQ(red.width, 30);
    ASSERT_EQ(red.height, 20);
    EXPECT_EQ(Rgb(red, 15, 5), glm::ivec3(200, 10, 10));
    EXPECT_EQ(Rgb(red, 15, 19), glm::ivec3(200, 10, 10));
    EXPECT_EQ(Rgb(red, 15, 0), glm::ivec3(0, 0, 255)) << "the top row first: the arc shows it along the top edge";
    const TestSupport::Picture view = ReadBack(*panels[1].second->GetTexture());
    ASSERT_EQ(view.width, 16);
    EXPECT_EQ(Rgb(view, 8, 3), glm::ivec3(20, 180, 40));
    Save(red, "slide_preview_picture.png");
    Save(view, "slide_preview_card.png");
    std::ifstream kept(QV::FileSystem::GetAbsolutePath(SupplementalPreview::k_cardThumbnailFile,
                                                       QV::Location::ProgramData).string(),
                       std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), thumbnail);

    // Next and Previous run round the ring of three slides and the empty place, the slide's panel selected (after
    // the studio camera's mirror, the first panel).
    EXPECT_EQ(slides->GetSlideIndex(), 3);
    const std::vector<ImageRender::Entry> all = render->GetPanelsOfKind(SupplementalPreview::k_kind);
    struct Step
    {
        bool next;
        int index;
        int selected;  // the panel of kind 0, -1 for none
    };
    // The video has no panel, so its place and the empty one lie past the panels: the video's unmarks all, the empty
    // place's changes nothing.
    const Step steps[] = {{true, 0, 0}, {true, 1, 1}, {true, 2, -1}, {true, 3, -1}, {true, 0, 0}, {false, 3, 0}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.index);
        if (step.next)
            preview->Next();
        else
            preview->Previous();
        EXPECT_EQ(slides->GetSlideIndex(), step.index);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(all[size_t(i)].second->GetSelected(), i == step.selected) << i;
    }
    EXPECT_EQ(slides->GetDisplayImageName(), "");

    // A click on the card's panel shows that slide; a press that turned the arc does nothing.
    const std::shared_ptr<InteractiveCuboid> box = all[1].second->GetInteractiveObject();
    all[1].second->SetClicked(false);
    box->m_releaseCallback();
    EXPECT_EQ(slides->GetSlideIndex(), 3);
    all[1].second->SetClicked(true);
    box->m_releaseCallback();
    EXPECT_EQ(slides->GetSlideIndex(), 1);
    EXPECT_EQ(slides->GetDisplayImageName(), "1-view.tsc");
    EXPECT_TRUE(all[1].second->GetSelected());
    EXPECT_FALSE(all[0].second->GetSelected());
}
} // namespace SlidePreviewGLTestLocal
