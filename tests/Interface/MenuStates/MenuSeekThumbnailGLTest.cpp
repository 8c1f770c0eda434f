// The seek preview: while a pointer hovers the podium's seek bar of a narration or presentation that plays, the
// frame queues a 320 x 225 picture above the bar, at the hovered place, in the podium's space: the thumbnail
// recorded at that time (or a scene item's name) over the time. The picture is read back from the texture the
// frame hands to the geometry renderer.

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GL/QVFBO.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/FakeMenuDisplay.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/RecordingMenuPlayback.h"
#include "Support/RecordingMenuToolchain.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/ShippedRendering.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace MenuSeekThumbnailGLTestLocal
{
namespace
{
constexpr int k_w = 320, k_h = 225;
// Rows of the picture (top first): the image above, the time label in the lower fifth.
constexpr int k_labelTop = k_h - k_h / 5;

// A recorded thumbnail of 160 x 90: red above, blue below (a raster's first row is the picture's bottom).
Raster RedOverBlue()
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(160, 90, 1));
    for (int y = 0; y < 90; ++y)
    {
        uint8_t* row = raster.GetScanLinePtr(y, 0);
        const glm::ivec3 rgb = y < 45 ? glm::ivec3(20, 20, 230) : glm::ivec3(230, 20, 20);
        for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = uint8_t(rgb[c]);
    }
    return raster;
}

// The darkest green value of a band of rows (the texts are black on the grey).
int DarkestIn(const TestSupport::Picture& picture, int fromRow, int toRow)
{
    int darkest = 255;
    for (int y = fromRow; y < toRow; ++y)
        for (int x = 0; x < picture.width; ++x)
            darkest = std::min(darkest, int(picture.At(x, y)[1]));
    return darkest;
}

class MenuSeekThumbnailGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MenuSeekThumbnailGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        TestSupport::RecordSceneObjects();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), true);
        m_text = TestSupport::MakeTextEngine();
        m_text->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        m_previousText = QV::GUIServices::GetTextEngine();
        QV::GUIServices::SetTextEngine(m_text.get());
        m_menus = std::make_unique<MenuStateMachine>();
        m_menus->SetMenuDisplay(&m_display);
        m_menus->InjectCore(m_core.get());
        m_menus->SetPlayback(&m_playback);
        m_menus->SetToolchain(std::make_shared<TestSupport::RecordingMenuToolchain>());
        m_menus->PushState(0);
        m_geometry = dynamic_cast<TestSupport::RecordingGeometryRenderer*>(m_core->GetGeometryRenderer());
        ASSERT_NE(m_geometry, nullptr);
        // The podium stands 1 m up and half a metre in front of the room's origin.
        m_display.podiumTransform = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, -0.5f));
    }
    void TearDown() override
    {
        m_menus.reset();
        QV::GUIServices::SetTextEngine(m_previousText);
        m_core.reset();
        TestSupport::GLTest::TearDown();
    }

    void Hover(bool entered, float value)
    {
        m_menus->OnEvent(QV::BasicEvents::GUIHover{"viewer_podium_seek", 0, entered, value});
    }

    // One frame; the preview it queued (its texture and three corners), or none.
    struct Queued
    {
        std::shared_ptr<QV::Texture> texture;
        glm::ivec4 size{0};
        std::vector<glm::vec3> corners;
    };
    Queued Frame()
    {
        m_geometry->ClearCalls();
        m_menus->OnTick(0.016f);
        Queued queued;
        const auto& calls = m_geometry->GetCalls();
        for (const auto& call : calls)
        {
            if (call.name == "SetLabelTexture")
                queued = Queued{call.texture, call.size, {}};
            else if (call.name == "AddVertex")
                queued.corners.push_back(call.a);
            else if (call.name == "EndRoundedPlanes")
                return queued;
        }
        return {};
    }

    // The texture's picture, top row first, written to <build>/menu-pictures/.
    static TestSupport::Picture Read(const std::shared_ptr<QV::Texture>& texture, const std::string& name)
    {
        QV::FBO reader;
        EXPECT_EQ(reader.Init(k_w, k_h, false, false, true, false), 0);
        reader.AttachColorTexture(texture);
        reader.BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_w, k_h);
        QV::FBO::BindDefault();
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / (name + ".png"), picture);
        return picture;
    }

    std::unique_ptr<Core> m_core;
    std::unique_ptr<TextEngine> m_text;
    TextEngine* m_previousText = nullptr;
    TestSupport::FakeMenuDisplay m_display;
    TestSupport::RecordingMenuPlayback m_playback;
    std::unique_ptr<MenuStateMachine> m_menus;
    TestSupport::RecordingGeometryRenderer* m_geometry = nullptr;
};

TEST_F(MenuSeekThumbnailGLTest, ANarrationsRecordedPictureStandsAboveTheHoveredPlaceWithItsTime)
{
    m_playback.narrationState = IMenuPlayback::k_narrationPaused;
    m_playback.narrationDuration = 100.0f;
    m_playback.narrationThumbnail = RedOverBlue();

    EXPECT_TRUE(Frame().corners.empty()) << "nothing is shown before a pointer hovers the bar";
    Hover(true, 0.5f);
    const Queued queued = Frame();
    ASSERT_NE(queued.texture, nullptr);
    EXPECT_EQ(queued.size, glm::ivec4(k_w, k_h, 0, 0));
    EXPECT_EQ(m_playback.thumbnailAsks, std::vector<std::string>{"narration 50.000000"});

    // The display is 1.6 m wide: the bar's middle is the podium's middle; the picture is 0.32 m wide, its
    // lower edge 9 cm up, in proportion 320 : 225, in the podium's space. The first corner is the lower left,
    // then the lower right and the upper left, so the frame buffer's first row (the picture's bottom) is down.
    ASSERT_EQ(queued.corners.size(), 3u);
    const glm::vec3 expected[3] = {{-0.16f, 1.09f, -0.49f}, {0.16f, 1.09f, -0.49f}, {-0.16f, 1.315f, -0.49f}};
    for (int i = 0; i < 3; ++i)
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(queued.corners[size_t(i)][axis], expected[i][axis], 1e-5f) << "corner " << i;

    const TestSupport::Picture picture = Read(queued.texture, "seek-thumbnail-narration");
    // The frame buffer holds linear values (the scene's sRGB target encodes them again): 230 is 202 there.
    const unsigned char* upper = picture.At(k_w / 2, k_labelTop / 4);
    const unsigned char* lower = picture.At(k_w / 2, 3 * k_labelTop / 4);
    EXPECT_GT(upper[0], 180);
    EXPECT_LT(upper[2], 60) << "the picture is upright: red above";
    EXPECT_GT(lower[2], 180);
    EXPECT_LT(lower[0], 60) << "blue below";
    // The time under the picture: black text on the grey (0.23 in sRGB is 11 in linear values).
    const unsigned char* labelCorner = picture.At(2, k_h - 3);
    EXPECT_NEAR(labelCorner[0], 11, 4);
    EXPECT_NEAR(labelCorner[2], 11, 4);
    EXPECT_LT(DarkestIn(picture, k_labelTop, k_h), 4) << "the time is drawn";

    // Further along the bar the label shows another time.
    Hover(true, 0.8f);
    const Queued later = Frame();
    ASSERT_NE(later.texture, nullptr);
    const TestSupport::Picture laterPicture = Read(later.texture, "seek-thumbnail-narration-later");
    int differing = 0;
    for (int y = k_labelTop; y < k_h; ++y)
        for (int x = 0; x < k_w; ++x)
            differing += laterPicture.At(x, y)[1] != picture.At(x, y)[1];
    EXPECT_GT(differing, 20) << "1:20 is drawn where 0:50 was";
    EXPECT_NEAR(later.corners[0].x, 0.3 * 0.8 * 1.28 - 0.16, 1e-5);

    // The pointer leaves: nothing more is queued.
    Hover(false, 0.8f);
    EXPECT_TRUE(Frame().corners.empty());
}

TEST_F(MenuSeekThumbnailGLTest, APresentationShowsASceneItemsNameAndTheGreyWhereNoPictureWasRecorded)
{
    // A narration of 60 s, then a scene (an exercise without a timeline of its own).
    m_playback.presentationState = IMenuPlayback::k_presentationPlaying;
    m_playback.order = {IMenuPlayback::k_narrationItem, IMenuPlayback::k_sceneItem};
    m_playback.narrationDurations = {60.0f};
    m_playback.presentationDuration = 60.0f;
    // The podium laid out as on the display, its bar some hundreds of points wide.
    QV::GUISurface surface;
    surface.width = 2000;
    surface.height = 400;
    surface.aspect = 5.0f;
    m_menus->GetFurnitureRoot(6)->Layout(surface, 0.0f, false);
    m_menus->ReloadViewerPodium();
    const std::vector<std::pair<float, float>>& ranges = m_menus->GetSeekRanges();
    ASSERT_EQ(ranges.size(), 2u);

    struct Case
    {
        const char* name;
        float hover;
        bool asksForPicture;
        bool textInTheImage;
    };
    const Case cases[] = {
        {"narration item without a picture", ranges[0].first + 0.5f * (ranges[0].second - ranges[0].first), true,
         false},
        {"scene item", 0.5f * (ranges[1].first + ranges[1].second), false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_playback.thumbnailAsks.clear();
        Hover(true, c.hover);
        const Queued queued = Frame();
        ASSERT_NE(queued.texture, nullptr);
        EXPECT_EQ(!m_playback.thumbnailAsks.empty(), c.asksForPicture);
        if (c.asksForPicture && !m_playback.thumbnailAsks.empty())
        {
            EXPECT_EQ(m_playback.thumbnailAsks.front().rfind("presentation 30", 0), 0u)
                << m_playback.thumbnailAsks.front();
        }
        const TestSupport::Picture picture =
            Read(queued.texture, std::string("seek-thumbnail-") + (c.textInTheImage ? "scene" : "no-picture"));
        const unsigned char* corner = picture.At(3, 3);
        EXPECT_NEAR(corner[1], 11, 4) << "the image's place is the page's grey";
        EXPECT_EQ(DarkestIn(picture, 0, k_labelTop) < 4, c.textInTheImage);
        EXPECT_LT(DarkestIn(picture, k_labelTop, k_h), 4) << "the time is drawn";
    }
}

TEST_F(MenuSeekThumbnailGLTest, NothingIsShownWhileNothingSeekablePlays)
{
    m_playback.moduleRunning = true;  // a learning module alone: the podium shows, its bar does not seek
    Hover(true, 0.5f);
    EXPECT_TRUE(Frame().corners.empty());
    EXPECT_TRUE(m_playback.thumbnailAsks.empty());
}
}  // namespace
}  // namespace MenuSeekThumbnailGLTestLocal
