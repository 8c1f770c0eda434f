// The teleprompter over the real Core and its window: the scripts of the library, the text rendered into its
// frame buffer (looked at, and compared with its reference), the auto-scroll that stops at the end, the
// full-script view, the plane it adds facing the head, and its place kept over a restart.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Projects/SceneObjectFactory.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/DroneCamera.h"
#include "Studio/Teleprompter.h"
#include "Studio/TeleprompterControls.h"

namespace
{
namespace fs = boost::filesystem;
using TestSupport::Picture;

// The texture's pixels, top row first.
Picture ReadTexture(const QV::Texture& texture)
{
    Picture picture{texture.m_width, texture.m_height, {}};
    std::vector<unsigned char> rows(size_t(picture.width) * picture.height * 4);
    picture.rgba.resize(rows.size());
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    texture.Unbind();
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(&rows[size_t(picture.height - 1 - y) * picture.width * 4], size_t(picture.width) * 4,
                    picture.At(0, y));
    return picture;
}

// The off-screen render's rows run bottom first.
Picture FromRaster(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    Picture picture{size.x, size.y, std::vector<unsigned char>(size_t(size.x) * size.y * 4, 255)};
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            std::copy_n(raster.GetScanLinePtr(size.y - 1 - y, 0) + 3 * x, 3, picture.At(x, y));
    return picture;
}

void Save(const Picture& picture, const std::string& name)
{
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "pictures" / name, picture);
}

bool Bright(const Picture& picture, int x, int y)
{
    const unsigned char* p = picture.At(x, y);
    return int(p[0]) + int(p[1]) + int(p[2]) > 3 * 128;
}

// The rows holding text: first and last row with a bright pixel (-1, -1 without any), and whether any bright
// pixel lies in the side margins the wrap keeps free.
struct Ink
{
    int top = -1, bottom = -1;
    bool inMargins = false;
};

Ink InkOf(const Picture& picture)
{
    Ink ink;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (Bright(picture, x, y))
            {
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
                if (x < 4 || x >= picture.width - 4)
                    ink.inMargins = true;
            }
    return ink;
}

std::string Lines(int count)
{
    std::string text;
    for (int line = 1; line <= count; ++line)
        text += "Line " + std::to_string(line) + " of the presenter's script, long enough to be wrapped once it "
                "meets the right edge of the panel.\n";
    return text;
}

class TeleprompterGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("TeleprompterGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        Start();
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("teleprompterFontSize", 2);
        ConfigManager::SetBoolVariable("useMSAA", false);
        // Each test starts from an empty library.
        TeleprompterScriptLibrary* library = m_core->GetTeleprompterScriptLibrary();
        for (const fs::path& name : library->GetScriptNames())
            library->RemoveScript(name.string());
        m_prompter->SetShowFullScript(false);
        m_prompter->SetIsVisible(true);
        m_prompter->Update(0.0f);
    }
    void TearDown() override { m_driver.reset(); }

    void Start()
    {
        // The application's own scene objects, whatever an earlier suite of the process installed to record.
        SceneObjectFactory::Install(nullptr);
        m_driver = std::make_unique<ExecutionDriver>();
        ASSERT_EQ(m_driver->Initialize(false, false), 0);
        ASSERT_TRUE(m_driver->IsWindowEnabled());
        m_core = m_driver->GetApp()->GetCore();
        m_prompter = m_core->GetTeleprompter();
        ASSERT_NE(m_prompter, nullptr) << "Core makes the teleprompter";
    }

    // Makes a script; the teleprompter's next update takes the library's change.
    void AddScript(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(m_core->GetTeleprompterScriptLibrary()->CreateScript(name, text.c_str()));
    }

    // The frame as the application makes it: the GUI pre-pass renders the text, then the update scrolls.
    void Frame(float dt)
    {
        m_prompter->PreDrawGUI();
        m_prompter->Update(dt);
    }

    Picture Rendered()
    {
        m_prompter->PreDrawGUI();
        EXPECT_NE(m_prompter->GetTexture(), nullptr);
        return m_prompter->GetTexture() ? ReadTexture(*m_prompter->GetTexture()) : Picture{};
    }

    std::unique_ptr<ExecutionDriver> m_driver;
    Core* m_core = nullptr;
    Teleprompter* m_prompter = nullptr;
};

// Without scripts the hint shows and no script is named; a new script in the library is shown at the next update;
// the text is white on black, starts at the top, keeps off the side margins and reads as its reference.
TEST_F(TeleprompterGLTest, ShowsTheHintThenTheLibrarysScript)
{
    EXPECT_EQ(m_prompter->GetCurrentScriptName(), "");
    EXPECT_TRUE(m_prompter->GetScriptNames().empty());
    const Picture hint = Rendered();
    ASSERT_EQ(hint.width, 600);
    ASSERT_EQ(hint.height, 400);
    Save(hint, "teleprompter_hint.png");
    const Ink hintInk = InkOf(hint);
    EXPECT_GE(hintInk.top, 0) << "the hint text is drawn";
    EXPECT_LT(hintInk.bottom, 200) << "two or three lines at the top";
    m_prompter->ReloadScript(); // nothing to reload while the hint shows
    EXPECT_EQ(m_prompter->GetCurrentScriptName(), "");

    AddScript("Welcome", Lines(3));
    AddScript("Closing", "Thank you.");
    m_prompter->Update(0.0f);
    EXPECT_EQ(m_prompter->GetScriptNames(), (std::vector<std::string>{"Welcome", "Closing"}));
    EXPECT_EQ(m_prompter->GetCurrentScriptName(), "Welcome") << "the first script of the library";
    const Picture script = Rendered();
    Save(script, "teleprompter_script.png");
    const Ink ink = InkOf(script);
    ASSERT_GE(ink.top, 0);
    EXPECT_LT(ink.top, 40) << "the text starts at the top";
    EXPECT_GT(ink.bottom, hintInk.bottom) << "six wrapped lines reach further down than the hint";
    EXPECT_LT(ink.bottom, 399);
    EXPECT_FALSE(ink.inMargins) << "wrapped within 580 of the 600 pixels";
    EXPECT_TRUE(TestSupport::MatchesGolden(script, "teleprompter_script"));

    // Line breaks of either kind start a new line.
    m_prompter->SetText("First line\r\nSecond line");
    const Picture windowsBreaks = Rendered();
    m_prompter->SetText("First line\nSecond line");
    const Picture plainBreaks = Rendered();
    EXPECT_EQ(windowsBreaks.rgba, plainBreaks.rgba);
    const Ink twoLines = InkOf(plainBreaks);
    EXPECT_GT(twoLines.bottom - twoLines.top, 40) << "two lines, one below the other";

    m_prompter->SetScript("Closing");
    const Ink closing = InkOf(Rendered());
    EXPECT_LT(closing.bottom, ink.top + 60) << "one short line";
}

// Auto-scroll moves the text up by speed x time until the next step would pass the limit, then stays there and
// turns itself off; a short text does not move at all. While a narration plays the teleprompter stands still.
TEST_F(TeleprompterGLTest, AutoScrollStopsAtItsLimit)
{
    AddScript("Long", Lines(40));
    m_prompter->Update(0.0f);
    const Picture start = Rendered();
    m_prompter->Update(0.0f);
    const float limit = m_prompter->GetScrollLimit();
    ASSERT_GT(limit, 1.0f) << "forty wrapped lines are far longer than the window";

    m_prompter->SetScrollSpeed(0.5f);
    m_prompter->ToggleAutoScroll();
    ASSERT_TRUE(m_prompter->GetAutoScroll());
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    narration->SetStateForTest(NarrationPlayer::Playing);
    Frame(0.1f);
    EXPECT_EQ(m_prompter->GetScrollOffset(), 0.0f) << "a playing narration holds the text";
    narration->SetStateForTest(NarrationPlayer::Idle);

    float previous = 0.0f;
    int frames = 0;
    while (m_prompter->GetAutoScroll() && frames < 100000)
    {
        Frame(0.1f);
        ++frames;
        if (m_prompter->GetAutoScroll())
        {
            EXPECT_NEAR(m_prompter->GetScrollOffset(), previous + 0.05f, 1e-4f);
            previous = m_prompter->GetScrollOffset();
        }
        ASSERT_LT(m_prompter->GetScrollOffset(), limit);
    }
    ASSERT_FALSE(m_prompter->GetAutoScroll()) << "auto-scroll turns itself off at the end";
    EXPECT_EQ(m_prompter->GetScrollOffset(), previous) << "the step past the limit is taken back";
    EXPECT_GE(previous + 0.05f, limit);
    EXPECT_GT(frames, 20);
    Frame(0.1f);
    EXPECT_EQ(m_prompter->GetScrollOffset(), previous) << "and stays there";

    const Picture end = Rendered();
    Save(end, "teleprompter_scrolled.png");
    const Ink scrolled = InkOf(end);
    ASSERT_GE(scrolled.top, 0) << "the script's end is in the window";
    EXPECT_LT(scrolled.bottom, 399 - 20) << "the last line stands clear of the bottom edge";
    EXPECT_NE(end.rgba, start.rgba) << "the window shows another part of the text";

    // Turned on again at the end: it turns off at once, the text does not move.
    m_prompter->ToggleAutoScroll();
    Frame(0.1f);
    EXPECT_FALSE(m_prompter->GetAutoScroll());
    EXPECT_EQ(m_prompter->GetScrollOffset(), previous);

    m_prompter->ResetScroll();
    m_prompter->SetText("One line.");
    m_prompter->ToggleAutoScroll();
    Frame(0.1f);
    EXPECT_FALSE(m_prompter->GetAutoScroll()) << "a short text has nothing to scroll";
    EXPECT_EQ(m_prompter->GetScrollOffset(), 0.0f);
}

// The full-script view is as tall as the text, at most as tall as a texture can be; the scrolling view is 400
// high again after it.
TEST_F(TeleprompterGLTest, FullScriptViewGrowsWithTheText)
{
    AddScript("Long", Lines(40));
    m_prompter->Update(0.0f);
    m_prompter->SetShowFullScript(true);
    m_prompter->Update(0.0f);
    int width = 0, height = 0;
    m_prompter->GetFrameBufferSize(width, height);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, int(m_prompter->GetFullScriptHeight()));
    EXPECT_GT(height, 1200) << "forty long lines";
    const Picture full = Rendered();
    Save(full, "teleprompter_full.png");
    const Ink ink = InkOf(full);
    EXPECT_LT(ink.top, 40);
    EXPECT_GT(ink.bottom, height - 120) << "the whole text, down to its last line";

    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    AddScript("Endless", Lines(largest / 20));
    m_prompter->SetScript("Endless");
    m_prompter->GetFrameBufferSize(width, height);
    EXPECT_GT(m_prompter->GetFullScriptHeight(), float(largest));
    EXPECT_EQ(height, largest) << "cut at the largest texture";
    EXPECT_NE(Rendered().rgba.size(), 0u);

    // The panel grows with the text: 0.0025 room units per pixel of its height.
    m_prompter->SetScript("Long");
    GeometryRenderer* scene = dynamic_cast<GeometryRenderer*>(m_core->GetGeometryRenderer());
    ASSERT_NE(scene, nullptr);
    const glm::vec3 head = m_core->GetVRWorldTransform()->TransformStoredPoint();
    m_prompter->SetPosition(head + glm::vec3(0.0f, 3.0f, 0.0f));
    m_prompter->PreDrawGUI();
    scene->Clear(false);
    m_prompter->Update(0.0f);
    ASSERT_EQ(scene->GetVertices().size(), 3u);
    EXPECT_NEAR(glm::distance(scene->GetVertices()[2].position, scene->GetVertices()[0].position),
                m_prompter->GetFullScriptHeight() * 0.0025f, 1e-4f);

    // The font size setting picks the style, largest first; a value outside the six takes the nearest end.
    struct Size
    {
        int setting;
        float height;
    };
    std::vector<Size> sizes;
    for (const int setting : {-1, 0, 2, 5, 99})
    {
        ConfigManager::SetIntVariable("teleprompterFontSize", setting);
        m_prompter->ReloadScript();
        sizes.push_back({setting, m_prompter->GetFullScriptHeight()});
    }
    EXPECT_EQ(sizes[0].height, sizes[1].height) << "-1 is Large";
    EXPECT_GT(sizes[1].height, sizes[2].height) << "Large is taller than Regular";
    EXPECT_GT(sizes[2].height, sizes[3].height) << "Regular is taller than Smallest";
    EXPECT_EQ(sizes[4].height, sizes[3].height) << "99 is Smallest";
    ConfigManager::SetIntVariable("teleprompterFontSize", 2);

    m_prompter->SetShowFullScript(false);
    m_prompter->Update(0.0f);
    m_prompter->GetFrameBufferSize(width, height);
    EXPECT_EQ(height, 400);
}

// Each update adds one white plane with the rendered text, facing the stored head point; a hidden teleprompter adds
// nothing. The room's view shows the panel in front of the viewer.
TEST_F(TeleprompterGLTest, PlaneFacesTheHeadInTheRoom)
{
    AddScript("Welcome", Lines(3));
    m_prompter->Update(0.0f);
    GeometryRenderer* scene = dynamic_cast<GeometryRenderer*>(m_core->GetGeometryRenderer());
    ASSERT_NE(scene, nullptr);
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const glm::vec3 head = world->TransformStoredPoint();
    const glm::vec3 position = head + glm::vec3(0.0f, 2.0f, 0.0f);
    m_prompter->SetPosition(position);

    scene->Clear(false);
    m_prompter->Update(0.016f);
    EXPECT_TRUE(scene->GetPlanes().empty()) << "nothing before the first rendering";
    m_prompter->PreDrawGUI();
    m_prompter->Update(0.016f);
    ASSERT_EQ(scene->GetPlanes().size(), 3u) << "one record per corner";
    for (const GeometryRenderer::LabelRecord& record : scene->GetPlanes())
        EXPECT_EQ(record.texture, m_prompter->GetTexture());
    const std::vector<GeometryVertex>& vertices = scene->GetVertices();
    ASSERT_EQ(vertices.size(), 3u);
    const std::vector<glm::vec3> corners = Teleprompter::PlaneCorners(position, head, 1.0f);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_LT(glm::distance(vertices[i].position, corners[i]), 1e-5f) << i;

    QV::Camera* camera = m_core->GetCamera();
    camera->SetPosition(head);
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera->Update();
    const Raster view = m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(640, 360), false, 60.0f, false);
    ASSERT_TRUE(view.Valid());
    const Picture picture = FromRaster(view);
    Save(picture, "teleprompter_room.png");
    int bright = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            bright += Bright(picture, x, y);
    EXPECT_GT(bright, 200) << "the panel's text shows in the view";
    const Ink ink = InkOf(picture);
    EXPECT_LT(ink.top, picture.height / 2 - 50) << "upright: the first line at the panel's top";
    EXPECT_GT(ink.bottom, picture.height / 2) << "the text runs down past the panel's middle";

    scene->Clear(false);
    m_prompter->SetIsVisible(false);
    m_prompter->Update(0.016f);
    EXPECT_TRUE(scene->GetPlanes().empty());
}

// The teleprompter rides beside Core's studio camera: moved round the viewer's head by a third of a right angle, the
// camera carries the panel along at its distance and on its side of the view, and the room's view shows the panel
// moved from the right of the viewer's gaze to the left of it. The views are written as teleprompter_camera_*.png.
TEST_F(TeleprompterGLTest, RidesBesideTheStudioCameraInTheRoomsView)
{
    AddScript("Welcome", Lines(3));
    Frame(0.0f);
    DroneCamera* studio = m_core->GetDroneCamera();
    ASSERT_NE(studio, nullptr);
    const glm::vec3 head = m_core->GetVRWorldTransform()->TransformStoredPoint();
    const glm::vec3 from = head + glm::vec3(0.0f, 2.6f, 0.0f);
    studio->SetDronePosition(from);
    studio->SetFocusPoint(head);
    // To the camera's side, a little further than the camera and to the right of the gaze.
    m_prompter->SetPosition(from + glm::vec3(0.9f, 0.0f, 0.0f));

    QV::Camera* camera = m_core->GetCamera();
    const auto view = [&](const std::string& name)
    {
        // Only this frame's panel.
        m_core->GetGeometryRenderer()->Clear(false);
        m_prompter->PreDrawGUI();
        m_prompter->Update(0.016f);
        camera->SetPosition(head);
        camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->Update();
        const Raster raster = m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(640, 360), false, 60.0f, false);
        const Picture picture = FromRaster(raster);
        Save(picture, name);
        // The mean column of the text's bright pixels.
        double sum = 0.0;
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (Bright(picture, x, y))
                    sum += x, ++count;
        EXPECT_GT(count, 200) << name;
        return count > 0 ? sum / count : -1.0;
    };
    const double before = view("teleprompter_camera_before.png");
    EXPECT_GT(before, 320.0 + 60.0) << "right of the gaze";

    const float turn = glm::radians(30.0f);
    const glm::vec3 to = head + 2.6f * glm::vec3(-std::sin(turn), std::cos(turn), 0.0f);
    const glm::vec3 carriedFrom = m_prompter->GetPosition();
    studio->SetDronePosition(to);
    const glm::vec3 carried = m_prompter->GetPosition();
    EXPECT_LT(glm::distance(carried, DroneCamera::CarriedAlong(from, to, head, carriedFrom)), 1e-5f);
    EXPECT_NEAR(glm::distance(carried, to), 0.9f, 1e-5f) << "at its distance from the camera";
    // The same side of the camera's view as before, as far from its line of sight.
    const auto side = [&](const glm::vec3& camera, const glm::vec3& point)
    { return glm::cross(glm::normalize(head - camera), point - camera).z; };
    EXPECT_NEAR(side(to, carried), side(from, carriedFrom), 1e-5f);
    EXPECT_GT(side(to, carried), 0.0f);

    const double after = view("teleprompter_camera_after.png");
    EXPECT_LT(after, 320.0 - 20.0) << "carried to the left of the gaze";
}

// The director's controls reach Core's teleprompter; its place is kept in the configuration over a restart.
TEST_F(TeleprompterGLTest, ControlsAndPlaceOverARestart)
{
    AddScript("Welcome", "Hello.");
    AddScript("Closing", "Goodbye.");
    TeleprompterControls controls(m_core);
    EXPECT_TRUE(controls.HasTeleprompter());
    controls.SetTeleprompterVisible(false);
    EXPECT_FALSE(m_prompter->GetIsVisible());
    controls.SetTeleprompterVisible(true);
    EXPECT_TRUE(controls.GetTeleprompterVisible());
    m_prompter->Update(0.0f);
    EXPECT_EQ(controls.GetScriptNames(), (std::vector<std::string>{"Welcome", "Closing"}));
    controls.SetScript("Closing");
    EXPECT_EQ(controls.GetCurrentScriptName(), "Closing");
    controls.SetShowFullScript(true);
    EXPECT_TRUE(controls.GetShowFullScript());
    m_prompter->Update(0.0f);
    EXPECT_EQ(m_prompter->GetCurrentScriptName(), "Closing") << "the view's change keeps the script";
    controls.SetShowFullScript(false);
    controls.SetTeleprompterScrollSpeed(0.75f);
    EXPECT_EQ(m_prompter->GetScrollSpeed(), 0.75f);
    const glm::vec3 place(0.25f, 1.25f, -2.0f);
    controls.SetTeleprompterPosition(place);
    EXPECT_EQ(m_prompter->GetPosition(), place);

    m_driver.reset();
    EXPECT_EQ(ConfigManager::GetVec3Variable("teleprompterPosition"), place);
    Start();
    EXPECT_EQ(m_prompter->GetPosition(), place);
    EXPECT_EQ(m_prompter->GetCurrentScriptName(), "Welcome") << "a new start shows the first script";
}
// In the application's own frame: its drawing's GUI pre-pass renders the text, its update then scrolls the
// text and adds the panel to the frame's geometry.
TEST_F(TeleprompterGLTest, RunsInTheApplicationsFrame)
{
    AddScript("Long", Lines(40));
    tsApplication* app = m_driver->GetApp();
    app->Update(0.1f);
    EXPECT_EQ(m_prompter->GetCurrentScriptName(), "Long");
    EXPECT_EQ(m_prompter->GetTexture(), nullptr) << "not rendered before the first drawing";
    app->DrawAll();
    ASSERT_NE(m_prompter->GetTexture(), nullptr);

    m_prompter->SetScrollSpeed(1.0f);
    m_prompter->ToggleAutoScroll();
    GeometryRenderer* scene = dynamic_cast<GeometryRenderer*>(m_core->GetGeometryRenderer());
    ASSERT_NE(scene, nullptr);
    app->Update(0.1f);
    EXPECT_NEAR(m_prompter->GetScrollOffset(), 0.1f, 1e-5f);
    const std::vector<GeometryRenderer::LabelRecord>& planes = scene->GetPlanes();
    EXPECT_TRUE(std::any_of(planes.begin(), planes.end(), [&](const GeometryRenderer::LabelRecord& record)
                            { return record.texture == m_prompter->GetTexture(); }))
        << "the panel is in the frame's geometry";
    app->DrawAll();
}
} // namespace
