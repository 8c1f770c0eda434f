// The tablet with its shipped screen and model: the pointer's hit test against the screen, the analysis labels,
// the tabs, and the whiteboard painted by its program, read back, shown mirrored on the room's screen and shared
// through the world state while connected.

#include <cmath>
#include <limits>
#include <string>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/ShippedRendering.h"
#include "Interface/VirtualDisplay/Tablet.h"

namespace
{
class TabletGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("TabletGLTest");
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
        m_menuPath = QV::GUILoader::GetInstance()->GetResourcePath();
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        TestSupport::RecordSceneObjects();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), true);
        m_tablet = m_core->GetTablet();
        ASSERT_NE(m_tablet, nullptr);
        ASSERT_NE(m_tablet->GetScreenElement("Whiteboard"), nullptr) << "TabletMenu.xml did not load";
        ASSERT_NE(m_tablet->GetWhiteboardTexture(), nullptr);
    }
    void TearDown() override
    {
        m_core.reset();
        QV::GUILoader::GetInstance()->SetResourcePath(m_menuPath);
        TestSupport::GLTest::TearDown();
    }

    // A hit on the screen at whiteboard-relative screen coordinates (u, v), by pointer `id`.
    static MenuViewIntersection At(float u, float v, int id = 1)
    {
        MenuViewIntersection hit;
        hit.distance = 0.5f;
        hit.normalizedPosition = glm::vec2(u, v);
        hit.view = Tablet::k_view;
        hit.id = id;
        return hit;
    }

    // The whiteboard's pixel, from the last read-back (rows as the texture's).
    glm::ivec4 Pixel(const glm::ivec2& p)
    {
        const Raster& raster = m_tablet->GetWhiteboardRaster();
        const uint8_t* px = raster.GetScanLinePtr(p.y, 0) + p.x * 4;
        return glm::ivec4(px[0], px[1], px[2], px[3]);
    }
    glm::ivec2 Board() const
    {
        return glm::ivec2(m_tablet->GetWhiteboardTexture()->m_width, m_tablet->GetWhiteboardTexture()->m_height);
    }
    glm::ivec2 PointOf(float u, float v) const { return Tablet::WhiteboardPoint(glm::vec2(u, v), Board(), 520); }

    std::unique_ptr<Core> m_core;
    Tablet* m_tablet = nullptr;
    std::string m_menuPath;
};

TEST_F(TabletGLTest, PointerHitsTheScreenOnly)
{
    // Unturned at the origin: the screen lies in y = 0 from x 0.0225 to 0.4375 and z 0.01 to 0.31; rays go
    // along +y from y = -1.
    const float w = 0.415f, l = 0.30f, ax = 0.0225f, az = 0.01f;
    struct Case
    {
        const char* name;
        float scale;
        glm::vec3 origin, direction;
        bool hit;
        glm::vec2 uv;
    };
    const auto from = [](float x, float z) { return glm::vec3(x, -1.0f, z); };
    const glm::vec3 along(0, 1, 0);
    const Case cases[] = {
        {"centre", 1, from(ax + w / 2, az + l / 2), along, true, {0, 0}},
        {"just inside corner A", 1, from(ax + 0.0005f, az + 0.0005f), along, true, {-1 + 0.001f / w, -1 + 0.001f / l}},
        {"on the edge through A (b = 0)", 1, from(ax + 0.1f, az), along, false, {}},
        {"0.011 left of the screen", 1, from(ax - 0.011f, az + 0.1f), along, true, {-1 - 0.022f / w, 2 * 0.1f / l - 1}},
        {"0.012 left of the screen", 1, from(ax - 0.012f, az + 0.1f), along, false, {}},
        {"0.011 right of the screen", 1, from(ax + w + 0.011f, az + 0.1f), along, true, {1 + 0.022f / w, 2 * 0.1f / l - 1}},
        {"above the screen", 1, from(ax + 0.1f, az + l + 0.001f), along, false, {}},
        {"parallel to the screen", 1, from(ax + 0.1f, az + 0.1f), glm::vec3(1, 0, 0), false, {}},
        {"pointing away", 1, from(ax + 0.1f, az + 0.1f), -along, false, {}},
        {"screen behind the pointer", 1, glm::vec3(ax + 0.1f, 1.0f, az + 0.1f), along, false, {}},
        {"scale 2: centre", 2, from(2 * ax + 0.415f, 2 * az + 0.3f), along, true, {0, 0}},
        {"scale 2: 0.011 left", 2, from(2 * ax - 0.011f, 2 * az + 0.2f), along, true, {-1 - 0.022f / 0.83f, 2 * 0.2f / 0.6f - 1}},
        {"scale 2: 0.012 left", 2, from(2 * ax - 0.012f, 2 * az + 0.2f), along, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_tablet->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(c.scale)));
        const MenuViewIntersection hit = m_tablet->GetIntersection(c.origin, glm::normalize(c.direction), false);
        if (!c.hit)
        {
            EXPECT_EQ(hit.distance, 0.0f);
            EXPECT_EQ(hit.view, 0);
            EXPECT_EQ(hit.normalizedPosition, glm::vec2(0.0f));
            continue;
        }
        EXPECT_NEAR(hit.distance, 1.0f, 1e-5f);
        EXPECT_EQ(hit.view, 15);
        EXPECT_EQ(hit.id, 1);
        EXPECT_NEAR(hit.normalizedPosition.x, c.uv.x, 1e-4f);
        EXPECT_NEAR(hit.normalizedPosition.y, c.uv.y, 1e-4f);
    }
    // The secondary controller's pointer is pointer 0.
    m_tablet->SetTransform(glm::mat4(1.0f));
    EXPECT_EQ(m_tablet->GetIntersection(from(0.2f, 0.1f), along, true).id, 0);
}

TEST_F(TabletGLTest, AnalysisLabels)
{
    const glm::vec4 red(1, 0, 0, 1);
    const struct
    {
        std::string text, expected;
    } cases[] = {
        {Tablet::AverageIntensityText(12.345678, red), "<c#ff0000ff>\xE2\x96\xA0</c>12.345"},
        {Tablet::AverageIntensityText(0.0, glm::vec4(0.5f, 0.25f, 1.0f, 0.0f)), "<c#7f3fff00>\xE2\x96\xA0</c>0.0000"},
        // Data values may be negative (a signed source): shown as they are.
        {Tablet::AverageIntensityText(-1956.25, red), "<c#ff0000ff>\xE2\x96\xA0</c>-1956."},
        {Tablet::AverageIntensityText(std::nullopt, red), ""},
        {Tablet::AverageIntensityText(std::nan(""), red), ""},
        {Tablet::PorosityText(0.1f), "<b><c#3C3C3C46>POROSITY </c></b> 10.00%"},
        {Tablet::PorosityText(std::nanf("")), "<b><c#3C3C3C46>POROSITY </c></b> "},
        {Tablet::ColocalizationText(0.5f, true), "<b><c#e89c38ff>50.00%</c></b> of the 1st channel's volume"},
        {Tablet::ColocalizationText(0.25f, false), "<b><c#e89c38ff>25.00%</c></b> of the 2nd channel's volume"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);

    // The labels of the screen get them; an absent channel's line is empty.
    m_tablet->SetAverageIntensities({12.345678, std::nullopt, std::nullopt, std::nullopt},
                                    glm::mat4(red, red, red, red));
    m_tablet->SetPorosity(0.1f);
    m_tablet->SetColocalization(glm::vec2(0.5f, 0.25f));
    const auto text = [this](const char* name)
    { return dynamic_cast<QV::GUILabel*>(m_tablet->GetScreenElement(name))->GetText(); };
    EXPECT_EQ(text("AverageIntenText_0"), cases[0].expected);
    EXPECT_EQ(text("AverageIntenText_1"), "");
    EXPECT_EQ(text("PorosityText"), cases[5].expected);
    EXPECT_EQ(text("coloc_result_1"), cases[7].expected);
    EXPECT_EQ(text("coloc_result_2"), cases[8].expected);
}

// The screen's labels are laid out at the DPI the screen is drawn at, whatever DPI the text engine was left at
// by the pass before (the desktop monitor's leaves 92, the measuring tool's scale bar 96): a label sized by its
// text keeps its box, so the text drawn at the screen's DPI fills it.
TEST_F(TabletGLTest, ScreenLabelsKeepTheirSizeWhateverDPIThePassBeforeLeft)
{
    m_tablet->SetPorosity(0.1f);
    m_tablet->SetColocalization(glm::vec2(0.5f, 0.25f));
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 saved = engine->GetDPI();
    const char* const names[] = {"PorosityText", "coloc_1_label", "coloc_result_1"};
    // Each label's box after an update that found the engine at `left`.
    const auto boxes = [&](int left)
    {
        engine->SetDPI(left, left);
        m_tablet->Update(0.0f);
        std::vector<glm::vec4> laid;
        for (const char* name : names)
        {
            const QV::GUIElement* label = m_tablet->GetScreenElement(name);
            laid.push_back(label ? glm::vec4(label->GetLayoutCentre(), label->GetLayoutHalfSize()) : glm::vec4(0.0f));
        }
        return laid;
    };
    const std::vector<glm::vec4> own = boxes(72);
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_GT(own[i].z, 0.0f) << names[i] << " has no width: it is not sized by its text";
    for (const int left : {92, 96, 144})
    {
        const std::vector<glm::vec4> laid = boxes(left);
        for (size_t i = 0; i < own.size(); ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(laid[i][k], own[i][k], 1e-6f) << names[i] << " after a pass at " << left << " DPI";
        EXPECT_EQ(engine->GetDPI(), glm::ivec2(left)) << "the update puts the DPI it found back";
    }
    engine->SetDPI(saved.x, saved.y);
}

TEST_F(TabletGLTest, TabsAndTheirGuards)
{
    EXPECT_EQ(m_tablet->GetTabIndex(), 0);
    EXPECT_TRUE(m_tablet->GetScreenElement("HistogramContent")->IsVisible());
    const auto text = [this](const char* name)
    { return dynamic_cast<QV::GUILabel*>(m_tablet->GetScreenElement(name))->GetText(); };
    EXPECT_EQ(text("HistogramTabLabel"), "<b>Histogram</b>");
    // Actions need a current project: without one the tab stays.
    QV::BasicEvents::GUIAction action;
    action.action = "whiteboardTab";
    m_tablet->OnGUIAction(action);
    EXPECT_EQ(m_tablet->GetTabIndex(), 0);
    m_tablet->ResetTabs();
    m_tablet->SelectTab("Whiteboard");
    EXPECT_EQ(m_tablet->GetTabIndex(), 2);
    EXPECT_FALSE(m_tablet->GetScreenElement("HistogramContent")->IsVisible());
    EXPECT_TRUE(m_tablet->GetScreenElement("WhiteboardContent")->IsVisible());
    EXPECT_EQ(text("HistogramTabLabel"), "Histogram");
    // A closed tablet cannot be grabbed from the next frame on.
    m_tablet->SetOpen(false);
    m_tablet->Update(0.0f);
    EXPECT_FALSE(m_tablet->GetCuboid()->m_enabled);
    m_tablet->SetOpen(true);
    m_tablet->Update(0.0f);
    EXPECT_TRUE(m_tablet->GetCuboid()->m_enabled);
}

TEST_F(TabletGLTest, WhiteboardPaintsStrokesAndShowsThemMirroredOnTheRoomScreen)
{
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    const glm::ivec4 ink(glm::ivec3(glm::vec3(accent) * 255.0f), 255);
    const glm::ivec4 white(255);
    m_tablet->SetOpen(true);
    m_tablet->ResetTabs();
    m_tablet->SelectTab("Whiteboard");
    m_tablet->ClearWhiteboard();

    // A press and a move to the same spot: a dot.
    m_tablet->OnPointerPress(At(0.0f, 0.0f));
    m_tablet->OnPointerMove(At(0.0f, 0.0f));
    // A stroke to the right, released; the next stroke starts apart and is not joined to it.
    m_tablet->OnPointerMove(At(0.3f, 0.0f));
    m_tablet->OnPointerRelease(At(0.3f, 0.0f));
    m_tablet->OnPointerPress(At(0.3f, -0.5f));
    m_tablet->OnPointerMove(At(0.3f, -0.5f));
    // The other pointer moves without pressing: nothing.
    m_tablet->OnPointerMove(At(-0.5f, 0.5f, 0));
    m_tablet->OnPointerRelease(At(0.3f, -0.5f));
    m_tablet->Update(0.0f);

    const glm::ivec2 dot = PointOf(0.0f, 0.0f), end = PointOf(0.3f, 0.0f), second = PointOf(0.3f, -0.5f);
    EXPECT_EQ(Pixel(dot), ink);
    EXPECT_EQ(Pixel(end), ink);
    EXPECT_EQ(Pixel((dot + end) / 2), ink) << "the segment of one stroke";
    EXPECT_EQ(Pixel(second), ink);
    EXPECT_EQ(Pixel((end + second) / 2), white) << "two strokes are not joined";
    EXPECT_EQ(Pixel(PointOf(-0.5f, 0.5f)), white) << "a pointer that is not pressing";
    EXPECT_EQ(Pixel(dot + glm::ivec2(0, 3)), white) << "radius 1";
    // Rows above the whiteboard (the top 75 screen rows) are outside it.
    EXPECT_LT(PointOf(0.0f, 1.0f - 150.0f / 520.0f + 0.01f).y, 0);
    EXPECT_EQ(PointOf(0.0f, -1.0f).y, Board().y);

    // The room's screen shows the picture upside down (its rows run the other way).
    const Raster& shown = m_core->GetRoom()->GetDisplayedRaster();
    ASSERT_EQ(shown.GetSize(), glm::ivec3(Board(), 1));
    const uint8_t* mirrored = shown.GetScanLinePtr(Board().y - 1 - dot.y, 0) + dot.x * 4;
    EXPECT_EQ(glm::ivec4(mirrored[0], mirrored[1], mirrored[2], mirrored[3]), ink);

    // On another tab nothing is painted and the room's screen is not touched.
    m_tablet->ResetTabs();
    m_tablet->SelectTab("Histogram");
    m_tablet->OnPointerPress(At(-0.3f, 0.3f));
    m_tablet->OnPointerMove(At(-0.3f, 0.3f));
    m_tablet->OnPointerRelease(At(-0.3f, 0.3f));
    m_core->GetRoom()->ClearFrameBuffer();
    m_tablet->Update(0.0f);
    m_tablet->ResetTabs();
    m_tablet->SelectTab("Whiteboard");
    m_tablet->Update(0.0f);
    EXPECT_EQ(Pixel(PointOf(-0.3f, 0.3f)), white);

    // Clearing empties it.
    m_tablet->ClearWhiteboard();
    m_tablet->Update(0.0f);
    EXPECT_EQ(Pixel(dot), white);
}

TEST_F(TabletGLTest, ConnectedStrokesArePaintedFromTheWorldState)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    TestSupport::EnterClientState(*client, MultiplayerClient::Connected);
    if (client->GetState() != MultiplayerClient::Connected)
        GTEST_SKIP() << "no room to connect to";
    ConfigManager::SetIntVariable("avatarColorARGB", int(0xFF102030u));
    m_tablet->SetOpen(true);
    m_tablet->ResetTabs();
    m_tablet->SelectTab("Whiteboard");
    m_tablet->ClearWhiteboard();
    m_tablet->OnPointerPress(At(0.0f, 0.0f));
    m_tablet->OnPointerMove(At(0.0f, 0.0f));
    m_tablet->OnPointerRelease(At(0.0f, 0.0f));
    m_tablet->Update(0.0f);
    const glm::ivec2 dot = PointOf(0.0f, 0.0f);
    EXPECT_EQ(Pixel(dot), glm::ivec4(255)) << "not painted before it is in the world state";

    // The room sends it back: it is painted from the world state's list, in the avatar's colour.
    WhiteboardStroke stroke;
    stroke.point1 = stroke.point2 = dot;
    stroke.color = glm::ivec4(0x10, 0x20, 0x30, 255);
    stroke.radius = 1.0f;
    m_core->GetWorldState()->GetSlots().Set<StateSync::Slot::WhiteboardStrokes>({stroke});
    m_tablet->Update(0.0f);
    EXPECT_EQ(Pixel(dot), glm::ivec4(0x10, 0x20, 0x30, 255));

    // The shared clear flag clears the board and is shared back as false.
    m_core->GetWorldState()->GetSlots().Set<StateSync::Slot::WhiteboardStrokes>({});
    m_core->GetWorldState()->GetGlobalState().shouldClearWhiteboard = true;
    m_tablet->Update(0.0f);
    EXPECT_EQ(Pixel(dot), glm::ivec4(255));
    TestSupport::EnterClientState(*client, MultiplayerClient::Offline);
}
} // namespace
