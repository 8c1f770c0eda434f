// The volume menu end to end, as a user drives it: a stack converted with `tessaly-host convert`, opened in the
// engine (driver start-up and frames, as `tessaly-host view` runs them), the menu opened with the menu button and
// used with synthetic pointer events on its page. Pictures of the volume are taken as `tessaly-host render`
// takes them (same framing, plain background, streamed until complete) and compared with that command's own
// pictures of the same project. The menu's page is written to <build>/menu-pictures/volume-menu.png.

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "GLTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/TransferFunctionMenuState.h"
#include "Render/Materials/QVMaterial.h"
#include "Render/Shader/QVShader.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Scene/Room/RoomManager.h"
#include "Support/FrameClock.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "examples/HostTestSupport.h"

namespace fs = std::filesystem;

namespace
{
constexpr int k_width = 160;
constexpr int k_height = 120;

// A 16-bit grey stack of 48 x 40 x 24 voxels (unless given): a dim shell of 6000 around a brighter cube of
// 20000.
void WriteVolumeMenuStack(const fs::path& path, const glm::ivec3& size = glm::ivec3(48, 40, 24))
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    std::vector<uint16_t> row(size_t(size.x));
    for (int z = 0; z < size.z; ++z)
    {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(size.x));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(size.y));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(z), uint16_t(size.z));
        for (int y = 0; y < size.y; ++y)
        {
            for (int x = 0; x < size.x; ++x)
            {
                const bool inner = x >= 14 && x < 34 && y >= 10 && y < 30 && z >= size.z / 4 && z < 3 * size.z / 4;
                row[size_t(x)] = inner ? 20000 : 6000;
            }
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

double MeanLevel(const HostTestSupport::Picture& picture)
{
    double sum = 0.0;
    for (unsigned char value : picture.rgb)
        sum += value;
    return picture.rgb.empty() ? 0.0 : sum / double(picture.rgb.size());
}

double MeanDifference(const HostTestSupport::Picture& a, const HostTestSupport::Picture& b)
{
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

class VolumeMenuRenderGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(::chdir(TS_BINARY_DIR), 0); }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / ("VolumeMenuRender." + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "source");
        // The host and the engine of this process share one private home, so both start from the same settings.
        HostTestSupport::UsePrivateHome(m_folder);
        WriteVolumeMenuStack(m_folder / "source" / "cube.tif");
        const HostTestSupport::HostRun convert =
            HostTestSupport::Host(m_folder, {"convert", (m_folder / "source" / "cube.tif").string(), "projects", "cube"});
        ASSERT_EQ(convert.exitCode, 0) << convert.error;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // `tessaly-host render` of the project in render mode `mode`.
    HostTestSupport::Picture HostPicture(int mode)
    {
        const std::string png = "host-mode-" + std::to_string(mode) + ".png";
        const HostTestSupport::HostRun run =
            HostTestSupport::Host(m_folder, {"render", "projects/cube", png, std::to_string(k_width),
                                             std::to_string(k_height), "--mode", std::to_string(mode)});
        EXPECT_EQ(run.exitCode, 0) << run.error;
        HostTestSupport::Picture picture;
        EXPECT_TRUE(HostTestSupport::ReadRgbPng(m_folder / png, picture)) << png;
        return picture;
    }

    // A picture of the open project taken the way `render` takes it: the project at its place, the camera on the
    // thumbnail's side framing its box, the room and sky off, streamed until every block of the view is resident.
    HostTestSupport::Picture EnginePicture(ExecutionDriver& driver, VoxelProject& project, const std::string& name)
    {
        tsApplication* app = driver.GetApp();
        Core* core = app->GetCore();
        OctreeDriver* octree = project.GetOctree();
        project.ResetPositionInRoom();
        const auto box = project.GetTransformation()->GetBoundingBox();
        const glm::mat4 world = project.GetTransformation()->GetTransform();
        glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
        std::vector<glm::vec3> corners;
        for (int i = 0; i < 8; ++i)
        {
            corners.push_back(glm::vec3(world * glm::vec4((i & 1) ? box.second.x : box.first.x,
                                                          (i & 2) ? box.second.y : box.first.y,
                                                          (i & 4) ? box.second.z : box.first.z, 1.0f)));
            low = glm::min(low, corners.back());
            high = glm::max(high, corners.back());
        }
        const glm::vec3 centre = 0.5f * (low + high);
        const glm::vec3 back = glm::normalize(ThumbnailCameraPosition(project.GetStackSize()) - glm::vec3(0, 0, 1.4f));
        const glm::mat4 view = glm::lookAt(centre + back, centre, glm::vec3(0.0f, 0.0f, 1.0f));
        const float tanY = std::tan(glm::radians(60.0f) * 0.5f) * 0.9f;
        const float tanX = tanY * float(k_width) / float(k_height);
        float distance = 0.0f;
        for (const glm::vec3& corner : corners)
        {
            const glm::vec3 q = glm::vec3(view * glm::vec4(corner, 1.0f)) + glm::vec3(0.0f, 0.0f, 1.0f);
            distance = std::max({distance, std::abs(q.x) / tanX + q.z, std::abs(q.y) / tanY + q.z});
        }
        const glm::vec3 eye = centre + back * std::max(distance, 0.1f);
        QV::Camera* camera = core->GetCamera();
        const auto placeCamera = [&]
        {
            camera->SetPosition(eye);
            camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
            camera->SetDirection(glm::normalize(centre - eye));
            camera->UpdateView();
        };
        octree->SetFakeHeadPosition(eye);
        core->GetKeyFrameManager()->SetIsCapturing(true);
        RoomManager* room = core->GetRoom();
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
        ConfigManager::SetBoolVariable("renderScaleBar", false);
        ConfigManager::SetBoolVariable("scaleBar", false);
        if (room)
        {
            room->KeepFloorAndTV(false);
            room->SetRoomVisibleState(false);
        }
        const glm::tvec2<int> size(k_width, k_height);
        const glm::tvec2<int> preview(std::max(8, k_width / 8), std::max(8, k_height / 8));
        HostTestSupport::Picture picture;
        bool viewKnown = false;
        for (int frame = 0; frame < 2000; ++frame)
        {
            driver.Update();
            placeCamera();
            if (viewKnown && octree->GetCountOfMissingBlock() == 0 && octree->GetUploadsThisFrame() == 0)
            {
                const Raster raster = app->OffScreenRender(size, false, 60.0f, false);
                const fs::path path = m_folder / (name + ".png");
                WritePngFile(raster, path.string(), QV::Location::WorkingDir, false);
                EXPECT_TRUE(HostTestSupport::ReadRgbPng(path, picture)) << path;
                break;
            }
            app->OffScreenRender(preview, false, 60.0f, false);
            camera->SetPerspective(60.0f, float(k_width) / float(k_height));
            camera->SetPixelsPerRadian(camera->GetPixelsPerRadian() * float(k_height) / float(preview.y));
            octree->SetCamera(*camera);
            octree->SetDetailScale(camera->GetPixelsPerRadian());
            viewKnown = true;
        }
        core->GetKeyFrameManager()->SetIsCapturing(false);
        EXPECT_EQ(picture.width, k_width) << "no complete picture of " << name;
        return picture;
    }

    // The Ctrl key's release: the menu button.
    static void PressMenuButton(Core& core)
    {
        QV::BasicEvents::OnKeyEvent release;
        release.key = QV::KEY_LEFT_CONTROL;
        release.phase = int(QV::InputPhase::Release);
        core.GetEventManager()->Dispatch(release, QV::k_allEventsMask);
    }

    // Pointer 0 on the menu page (mask 1) at a position in the page's view units.
    static void Pointer(Core& core, const glm::vec2& at)
    {
        core.GetEventManager()->Dispatch(QV::GUIPointerMoveEvent{at.x, at.y, 0}, MenuStateMachine::k_menuPageMask);
    }
    static void PointerButton(Core& core, bool pressed)
    {
        core.GetEventManager()->Dispatch(QV::GUIPointerButtonEvent{pressed, 0, 0}, MenuStateMachine::k_menuPageMask);
    }

    // Closes the menu and lets the panels fade out, so that pictures show the volume alone: four frames 0.2 s
    // apart on the clock.
    static void CloseMenu(ExecutionDriver& driver, Core& core)
    {
        PressMenuButton(core);
        TestSupport::FrameClock clock;
        for (int i = 0; i < 4; ++i)
        {
            clock.AdvanceSeconds(0.2);
            driver.Update();
        }
    }

    // The surface and average option boxes show their icons: the icon's shape in the box colour, the panel
    // around it. The shapes as the asset tool draws them, in the icon's 64 x 64 pixels with y up. Points near
    // an edge of a shape are left out (the icon is filtered there).
    static bool InSurfaceIcon(float x, float y)
    {
        const auto disc = [&](float cx, float cy, float r)
        { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
        return disc(32, 32, 22) && !(disc(24, 40, 9) && !disc(24, 40, 6));
    }
    static bool InAverageIcon(float x, float y)
    {
        const auto box = [&](float x0, float y0, float x1, float y1)
        { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
        return box(10, 8, 18, 30) || box(22, 8, 30, 44) || box(34, 8, 42, 38) || box(46, 8, 54, 24) ||
               box(6, 33, 58, 35);
    }
    // The palette list's entries as the page shows them: each draws its colour map's ramp, brighter where the
    // map's texels are brighter (the ranks of 12 samples along the ramp against the texture's), with the map's
    // name under it.
    static void ExpectPaletteRamps(DenseVoxelActionMenuState& menu, VirtualDisplay& display)
    {
        QV::FBO* buffer = display.GetFrameBuffer(0);
        int32_t width = 0, height = 0;
        buffer->GetSize(width, height);
        buffer->BindForRead();
        const TestSupport::Picture page = TestSupport::ReadPixels(width, height);
        QV::FBO::BindDefault();
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / "palette-list.png", page);
        QV::GUIElement* list = menu.GetGUIRoot()->GetElement("LUTList");
        ASSERT_NE(list, nullptr);
        ASSERT_FALSE(list->GetChildren().empty());
        int checked = 0;
        for (QV::GUIElement* entry : list->GetChildren())
        {
            QV::GUIElement* ramp = entry->GetElement("PaletteRamp");
            auto* name = dynamic_cast<QV::GUILabel*>(entry->GetElement("PaletteName"));
            ASSERT_NE(ramp, nullptr);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->GetText().rfind("Map ", 0), 0u) << name->GetText();
            const QV::TexturePtr& texture = ramp->GetRenderProxy().GetTexture();
            ASSERT_NE(texture, nullptr);
            const float perUnit = ramp->GetPixelsPerUnit();
            const glm::vec2 centre = ramp->GetLayoutCentre(), half = ramp->GetLayoutHalfSize();
            const int column = int(std::lround(0.5f * page.width + centre.x * perUnit));
            const int top = int(std::lround(0.5f * page.height - (centre.y + half.y) * perUnit));
            const int bottom = int(std::lround(0.5f * page.height - (centre.y - half.y) * perUnit));
            if (top < 0 || bottom >= page.height || bottom - top < 12)
                continue; // scrolled out of the list's window
            std::vector<unsigned char> texels(size_t(texture->m_width) * size_t(texture->m_height) * 4);
            texture->Bind(0);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            texture->Unbind();
            std::vector<std::pair<glm::vec3, glm::vec3>> samples; // (page, texture) colours
            // The maps are one texel wide: the ramp runs down the entry, the texture's rows along it.
            for (int k = 0; k < 12; ++k)
            {
                const float v = (float(k) + 0.5f) / 12.0f;
                const int y = top + int(v * float(bottom - top));
                const unsigned char* p = page.At(std::clamp(column, 0, page.width - 1), y);
                const int texel = std::min(int(v * float(texture->m_height)), texture->m_height - 1);
                const unsigned char* t = &texels[size_t(texel) * size_t(texture->m_width) * 4];
                samples.emplace_back(glm::vec3(p[0], p[1], p[2]), glm::vec3(t[0], t[1], t[2]));
            }
            // Pairs ordered alike in both, channel by channel, against those ordered the other way.
            int alike = 0, unlike = 0;
            for (size_t i = 0; i < samples.size(); ++i)
                for (size_t j = i + 1; j < samples.size(); ++j)
                    for (int c = 0; c < 3; ++c)
                    {
                        const float a = samples[i].first[c] - samples[j].first[c];
                        const float b = samples[i].second[c] - samples[j].second[c];
                        if (std::abs(b) < 6.0f)
                            continue;
                        (a * b > 0.0f ? alike : unlike) += 1;
                    }
            // Either way up: the picture's rows may run against the texture's.
            if (unlike > alike)
                std::swap(alike, unlike);
            EXPECT_TRUE(alike > 0 && alike >= 3 * unlike) << name->GetText() << ": the entry does not show its ramp (" << alike << " pairs alike, " << unlike << " not)";
            ++checked;
        }
        EXPECT_GT(checked, 2) << "too few palette entries in view";
    }

    static void ExpectOptionIcons(DenseVoxelActionMenuState& menu, const TestSupport::Picture& page)
    {
        const struct
        {
            const char* name;
            bool (*inside)(float, float);
        } icons[] = {{"Surface", InSurfaceIcon}, {"Average", InAverageIcon}};
        for (const auto& icon : icons)
        {
            QV::GUIElement* box = menu.GetGUIRoot()->GetElement(icon.name);
            ASSERT_NE(box, nullptr) << icon.name;
            const float perUnit = box->GetPixelsPerUnit();
            const glm::vec2 centre = box->GetLayoutCentre();
            const glm::vec2 half = box->GetLayoutHalfSize();
            ASSERT_GT(half.x * perUnit, 24.0f) << icon.name << ": too small on the page to read an icon";
            // Icon pixels (0 .. 64, y up) to page pixels (top row first); the view's y points up.
            const auto level = [&](float x, float y)
            {
                const float u = x / 32.0f - 1.0f, v = y / 32.0f - 1.0f;
                const int px = int(std::lround(0.5f * page.width + (centre.x + u * half.x) * perUnit));
                const int py = int(std::lround(0.5f * page.height - (centre.y + v * half.y) * perUnit));
                const unsigned char* rgba =
                    page.At(std::clamp(px, 0, page.width - 1), std::clamp(py, 0, page.height - 1));
                return glm::vec3(rgba[0], rgba[1], rgba[2]);
            };
            std::vector<std::pair<bool, glm::vec3>> samples;
            glm::vec3 sum[2]{glm::vec3(0.0f), glm::vec3(0.0f)};
            int count[2] = {0, 0};
            for (float y = 2.0f; y < 63.0f; y += 2.0f)
                for (float x = 2.0f; x < 63.0f; x += 2.0f)
                {
                    const bool inside = icon.inside(x, y);
                    bool clear = true;
                    for (const glm::vec2 d : {glm::vec2(2.5f, 0.0f), glm::vec2(-2.5f, 0.0f), glm::vec2(0.0f, 2.5f),
                                              glm::vec2(0.0f, -2.5f)})
                        clear = clear && icon.inside(x + d.x, y + d.y) == inside;
                    if (!clear)
                        continue;
                    samples.emplace_back(inside, level(x, y));
                    sum[inside] += samples.back().second;
                    ++count[inside];
                }
            ASSERT_GT(count[0], 20) << icon.name;
            ASSERT_GT(count[1], 20) << icon.name;
            const glm::vec3 mean[2] = {sum[0] / float(count[0]), sum[1] / float(count[1])};
            ASSERT_GT(glm::length(mean[1] - mean[0]), 30.0f)
                << icon.name << ": the shape does not stand out from the panel (a plain box, or no box)";
            int wrong = 0;
            for (const auto& [inside, colour] : samples)
                wrong += glm::length(colour - mean[inside]) > 12.0f;
            EXPECT_EQ(wrong, 0) << icon.name << ": points off the icon's shape or upside down, of "
                                << samples.size();
        }
    }

    fs::path m_folder;
};

TEST_F(VolumeMenuRenderGLTest, SurfaceBoxSwitchesTheRenderModeAndTheBrightnessDragBrightensThePicture)
{
    const HostTestSupport::Picture hostDefault = HostPicture(0);
    const HostTestSupport::Picture hostSurface = HostPicture(1);
    ASSERT_EQ(hostSurface.width, k_width);
    // The two modes look different, or the comparison below would prove nothing.
    ASSERT_GT(MeanDifference(hostDefault, hostSurface), 2.0) << "the surface mode draws the default mode's picture";

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_TRUE(core && core->HasGraphics());
    ASSERT_TRUE(app->OpenProjectByPath((m_folder / "projects" / "cube" / "cube.tsj").string(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_NE(project, nullptr);
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 7}));
    // The window in front, as a user has it: its frames are drawn.
    driver.BringForeground();
    driver.Update();

    // The menu button over the project viewer opens the volume menu; the next frame draws its page.
    PressMenuButton(*core);
    ASSERT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3}));
    auto* menu = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    driver.Update();
    {
        QV::FBO* buffer = display->GetFrameBuffer(0);
        int32_t width = 0, height = 0;
        buffer->GetSize(width, height);
        buffer->BindForRead();
        const TestSupport::Picture page = TestSupport::ReadPixels(width, height);
        QV::FBO::BindDefault();
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / "volume-menu.png", page);
        ASSERT_GT(width, 0);
        ExpectOptionIcons(*menu, page);
    }

    // A click on the "Surface" box of the option row.
    QV::GUIElement* surface = menu->GetGUIRoot()->GetElement("Surface");
    ASSERT_NE(surface, nullptr);
    Pointer(*core, surface->GetLayoutCentre());
    PointerButton(*core, true);
    PointerButton(*core, false);
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 1);
    driver.Update();  // the tick rebuilds the menu for the new mode
    CloseMenu(driver, *core);
    const HostTestSupport::Picture switched = EnginePicture(driver, *project, "engine-surface");
    EXPECT_LT(MeanDifference(switched, hostSurface), 1.5) << "the menu's surface mode differs from render --mode 1";
    EXPECT_GT(MeanDifference(switched, hostDefault), 2.0);

    // Back to the default mode, then a drag of the brightness knob to the right: a larger raw brightness is a
    // larger factor exp(raw) on every sample, so the picture grows brighter. (Closing took the volume menu off
    // the stack; each opening makes it anew.)
    PressMenuButton(*core);
    driver.Update();
    menu = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    QV::GUIElement* box = menu->GetGUIRoot()->GetElement("Surface");
    ASSERT_NE(box, nullptr);
    Pointer(*core, box->GetLayoutCentre());
    PointerButton(*core, true);
    PointerButton(*core, false);
    ASSERT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 0);
    driver.Update();
    CloseMenu(driver, *core);
    const HostTestSupport::Picture before = EnginePicture(driver, *project, "engine-before");
    EXPECT_LT(MeanDifference(before, hostDefault), 1.5);

    PressMenuButton(*core);
    driver.Update();
    menu = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    auto* knob = dynamic_cast<QV::GUISlider*>(menu->GetGUIRoot()->GetElement("Brightness"));
    ASSERT_NE(knob, nullptr) << "no brightness slider in the panel";
    const float raw = project->GetRenderSchemes()->GetCurrentRender()->FindFloatParameter("Brightness")->value;
    // Taken at its knob; a tenth of the knob's travel (the bar less the knob's width, a square of the bar's
    // height) is a tenth of its range (-19 to 3): 2.2 more.
    const glm::vec2 start(knob->KnobCentreX(), knob->GetLayoutCentre().y);
    const glm::vec2 half = knob->GetLayoutHalfSize();
    const glm::vec2 end = start + glm::vec2(0.1f * 2.0f * (half.x - half.y), 0.0f);
    Pointer(*core, start);
    PointerButton(*core, true);
    for (int step = 1; step <= 4; ++step)
    {
        Pointer(*core, glm::mix(start, end, float(step) / 4.0f));
        driver.Update();
    }
    PointerButton(*core, false);
    const float dragged = project->GetRenderSchemes()->GetCurrentRender()->FindFloatParameter("Brightness")->value;
    EXPECT_NEAR(dragged - raw, 2.2f, 0.05f);
    CloseMenu(driver, *core);
    const HostTestSupport::Picture after = EnginePicture(driver, *project, "engine-after");
    EXPECT_GT(MeanLevel(after), MeanLevel(before) * 1.05) << MeanLevel(before) << " -> " << MeanLevel(after);
}
}  // namespace

namespace
{
// The transfer function shaped with the editor, as a user does it: the palette option and the "Transfer" box
// of the volume menu, two clicks on the histogram (an opacity ramp from value 0.2 to 1) and a colour added from
// the colour sub-menu (red, which sits at 1.0 and so colours every value). The next picture of the volume is
// the picture of the same anchors set directly, and differs from the picture before the edit. The editor's page
// is written to <build>/menu-pictures/transfer-function-menu.png.
TEST_F(VolumeMenuRenderGLTest, TransferFunctionShapedInTheEditorChangesThePictureAsTheAnchorsSay)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_TRUE(core && core->HasGraphics());
    ASSERT_TRUE(app->OpenProjectByPath((m_folder / "projects" / "cube" / "cube.tsj").string(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_NE(project, nullptr);
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    driver.BringForeground();
    driver.Update();
    TransferFunction& function = *project->GetRenderSchemes()->GetTransferFunction();
    function.SetAnchors({}, {});

    PressMenuButton(*core);
    driver.Update();
    auto* menu = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    const auto click = [&](const glm::vec2& at)
    {
        Pointer(*core, at);
        PointerButton(*core, true);
        PointerButton(*core, false);
        driver.Update();
    };
    // The palette option as its box posts it, then the "Transfer" box of the palette list.
    QV::BasicEvents::GUIAction colormap;
    colormap.action = "checkbox_action";
    colormap.argument = "COLORMAP";
    colormap.checked = true;
    core->GetEventManager()->Dispatch(colormap, MenuStateMachine::k_menuPageMask);
    driver.Update();
    driver.Update();
    QV::GUIElement* transfer = menu->GetGUIRoot()->GetElement("TFCheckBox");
    ASSERT_NE(transfer, nullptr);
    ASSERT_TRUE(menu->GetGUIRoot()->GetElement("LUTPanel")->IsVisible());
    driver.Update();
    ExpectPaletteRamps(*menu, *display);
    CloseMenu(driver, *core);
    const HostTestSupport::Picture plain = EnginePicture(driver, *project, "engine-transfer-plain");

    PressMenuButton(*core);
    driver.Update();
    menu = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    click(menu->GetGUIRoot()->GetElement("TFCheckBox")->GetLayoutCentre());
    ASSERT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3, 5}));
    EXPECT_EQ(project->GetRenderSchemes()->GetCurrentPaletteID(), "transfer");
    auto* editor = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
    ASSERT_NE(editor, nullptr);
    driver.Update();
    QV::GUIElement* histogram = editor->GetGUIRoot()->GetElement("TransferFunctionHistogram");
    ASSERT_NE(histogram, nullptr);
    const glm::vec2 c = histogram->GetLayoutCentre(), s = histogram->GetLayoutHalfSize();
    ASSERT_GT(s.x, 0.0f);
    const auto unit = [&](float x, float y) { return c - s + glm::vec2(2.0f * s.x * x, 2.0f * s.y * y); };
    click(unit(0.2f, 0.0f));
    click(unit(1.0f, 1.0f));
    ASSERT_EQ(function.GetOpacityAnchors().size(), 2u);
    EXPECT_NEAR(function.GetOpacityAnchors()[0].first, 0.2f, 0.005f);
    EXPECT_NEAR(function.GetOpacityAnchors()[0].second, 0.0f, 0.005f);
    EXPECT_NEAR(function.GetOpacityAnchors()[1].first, 1.0f, 0.005f);
    EXPECT_NEAR(function.GetOpacityAnchors()[1].second, 1.0f, 0.005f);
    // The page as the display drew it last, written for a look.
    const auto pagePicture = [&](const char* file)
    {
        QV::FBO* buffer = display->GetFrameBuffer(0);
        int32_t width = 0, height = 0;
        buffer->GetSize(width, height);
        buffer->BindForRead();
        TestSupport::Picture page = TestSupport::ReadPixels(width, height);
        QV::FBO::BindDefault();
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / file, page);
        return page;
    };
    click(editor->GetGUIRoot()->GetElement("OpenColorMenuButton")->GetLayoutCentre());
    driver.Update();
    {
        // The picker field: white at its top left, the hue (red) at its top right, black along its bottom.
        const TestSupport::Picture page = pagePicture("transfer-function-colours.png");
        QV::GUIElement* picker = editor->GetGUIRoot()->GetElement("ColorPicker");
        const float perUnit = picker->GetPixelsPerUnit();
        const glm::vec2 pc = picker->GetLayoutCentre(), ph = picker->GetLayoutHalfSize();
        const auto level = [&](float u, float v)
        {
            const glm::vec2 at = pc - ph + 2.0f * glm::vec2(u, v) * ph;
            const int px = int(std::lround(0.5f * page.width + at.x * perUnit));
            const int py = int(std::lround(0.5f * page.height - at.y * perUnit));
            const unsigned char* rgba = page.At(std::clamp(px, 0, page.width - 1), std::clamp(py, 0, page.height - 1));
            return glm::ivec3(rgba[0], rgba[1], rgba[2]);
        };
        const glm::ivec3 white = level(0.05f, 0.95f), hue = level(0.95f, 0.5f), black = level(0.5f, 0.03f);
        EXPECT_GT(white.g, 200) << white.r << " " << white.g << " " << white.b;
        EXPECT_GT(hue.r, 2 * std::max(hue.g, hue.b) + 40) << hue.r << " " << hue.g << " " << hue.b;
        EXPECT_LT(black.r + black.g + black.b, 60);
        // A click in the field picks the colour the page shows there: white mixed with the hue by three
        // quarters, darkened by half (sRGB as stored).
        click(pc - ph + 2.0f * glm::vec2(0.75f, 0.5f) * ph);
        const glm::vec3 picked = editor->GetPickedColor();
        const glm::vec3 shown = glm::vec3(level(0.75f, 0.5f)) / 255.0f;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(picked[i], shown[i], 0.02f) << i;
        EXPECT_NEAR(picked.r, 0.5f, 0.03f);
        EXPECT_NEAR(picked.g, 0.125f, 0.03f);
        // Back, and in again: the sub-menu starts from red.
        click(editor->GetGUIRoot()->GetElement("CloseColorMenuButton")->GetLayoutCentre());
        click(editor->GetGUIRoot()->GetElement("OpenColorMenuButton")->GetLayoutCentre());
        EXPECT_EQ(editor->GetPickedColor(), glm::vec3(1.0f, 0.0f, 0.0f));
    }
    click(editor->GetGUIRoot()->GetElement("AddButton")->GetLayoutCentre());
    ASSERT_EQ(function.GetColorAnchors().size(), 1u);
    EXPECT_EQ(function.GetColorAnchors()[0], (ColorAnchor{1.0f, glm::vec3(1.0f, 0.0f, 0.0f)}));

    // The page with the edited function: its histogram program holds the table the function built.
    driver.Update();
    {
        pagePicture("transfer-function-menu.png");
        const QV::MaterialPtr& material = histogram->GetRenderProxy().GetMaterial();
        ASSERT_TRUE(material && material->GetShader() && material->GetShader()->IsValid());
        const GLuint program = material->GetShader()->GetProgram();
        const auto uniformVec4 = [&](const char* name)
        {
            glm::vec4 value(-1.0f);
            glGetUniformfv(program, glGetUniformLocation(program, name), &value.x);
            return value;
        };
        GLint anchors = -1;
        glGetUniformiv(program, glGetUniformLocation(program, "u_numOpacityAnchors"), &anchors);
        EXPECT_EQ(anchors, 2);
        const Raster table = function.GetTable();
        for (int k : {0, 51, 128, 200, 254})
        {
            const uint8_t* texel = table.GetScanLinePtr(254 - k, 0);
            const glm::vec4 expected = glm::vec4(texel[0], texel[1], texel[2], texel[3]) / 255.0f;
            const glm::vec4 got = uniformVec4(("u_colors[" + std::to_string(k) + "]").c_str());
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], expected[i], 1e-6f) << "entry " << k;
        }
        EXPECT_EQ(uniformVec4("u_colors[255]"), uniformVec4("u_colors[254]"));
        // The ramp: transparent up to 0.2, opaque at 1.
        EXPECT_EQ(table.GetScanLinePtr(254 - 40, 0)[3], 0);
        EXPECT_GE(table.GetScanLinePtr(0, 0)[3], 250);
    }
    CloseMenu(driver, *core);
    EXPECT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 7}));
    const HostTestSupport::Picture shaped = EnginePicture(driver, *project, "engine-transfer-edited");

    // The same anchors, exactly as the clicks meant them, set directly.
    function.SetAnchors({{1.0f, glm::vec3(1.0f, 0.0f, 0.0f)}}, {{0.2f, 0.0f}, {1.0f, 1.0f}});
    const HostTestSupport::Picture direct = EnginePicture(driver, *project, "engine-transfer-direct");
    EXPECT_LT(MeanDifference(shaped, direct), 1.5) << "the editor's function draws another picture";
    EXPECT_GT(MeanDifference(shaped, plain), 2.0) << "the edit did not change the picture";
    // The editor again: the presets of the factory file on their page, and one of them applied, with the options
    // of the chosen preset on the main panel.
    PressMenuButton(*core);
    driver.Update();
    menu = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    driver.Update();
    click(menu->GetGUIRoot()->GetElement("TFCheckBox")->GetLayoutCentre());
    editor = dynamic_cast<TransferFunctionMenuState*>(menus->GetFrontState());
    ASSERT_NE(editor, nullptr);
    driver.Update();
    click(editor->GetGUIRoot()->GetElement("OpenPresetMenuButton")->GetLayoutCentre());
    driver.Update();
    pagePicture("transfer-function-presets.png");
    ASSERT_EQ(editor->GetGUIRoot()->GetElement("PresetWindow")->GetChildren().size(), 3u);
    click(editor->GetGUIRoot()->GetElement("Fire")->GetLayoutCentre());
    driver.Update();
    pagePicture("transfer-function-preset-applied.png");
    EXPECT_EQ(editor->GetSelectedPreset(), "Fire");
    EXPECT_EQ(function.GetColorAnchors().size(), 4u);
    EXPECT_TRUE(editor->GetGUIRoot()->GetElement("PresetOptions")->IsVisible());
    CloseMenu(driver, *core);

    // Red only: the edited picture has no green left where the volume is.
    double red = 0.0, green = 0.0;
    for (size_t i = 0; i + 2 < shaped.rgb.size(); i += 3)
    {
        red += shaped.rgb[i];
        green += shaped.rgb[i + 1];
    }
    EXPECT_GT(red, 2.0 * green) << red << " " << green;
}
}  // namespace

namespace
{
// Two projects opened one after the other, as the library opens them: nothing the user set on the first (a
// brightness typed on the keypad, the opacity knob dragged, another render mode) reaches the second, whose
// render settings and volume menu read what they read when a project of the same data opens first. The second
// project's first picture covers its structure (a small share of its 64 voxels across), so its own opacity reads
// 8.000, the first picture's largest, where a user once took a figure for the first project's brightness of 1.5.
TEST_F(VolumeMenuRenderGLTest, NothingSetOnOneProjectReachesTheProjectOpenedAfterIt)
{
    WriteVolumeMenuStack(m_folder / "source" / "deep.tif", glm::ivec3(72, 68, 64));
    for (const char* name : {"twin", "second"})
    {
        const HostTestSupport::HostRun convert = HostTestSupport::Host(
            m_folder, {"convert", (m_folder / "source" / "deep.tif").string(), "projects", name});
        ASSERT_EQ(convert.exitCode, 0) << convert.error;
    }
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_TRUE(core && core->HasGraphics());
    driver.BringForeground();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    const auto open = [&](const std::string& name) -> VoxelProject*
    {
        if (!app->OpenProjectByPath((m_folder / "projects" / name / (name + ".tsj")).string(), "", true))
            return nullptr;
        for (int frame = 0; frame < 100; ++frame)
        {
            driver.Update();
            VoxelProject* project = core->GetCurrentProject();
            if (project && project->GetProjectName() == name)
                return project;
        }
        return nullptr;
    };
    const auto openMenu = [&]() -> DenseVoxelActionMenuState*
    {
        PressMenuButton(*core);
        driver.Update();
        return dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    };
    // What a project and its menu read: every render mode's options and values, the render mode and palette,
    // and the menu's value labels.
    struct Reading
    {
        std::string settings;
        std::map<std::string, std::string> labels;
    };
    const auto read = [&](VoxelProject& project, DenseVoxelActionMenuState& menu)
    {
        Reading reading;
        reading.settings = Json::writeString(Json::StreamWriterBuilder(), project.GetRenderSchemes()->Serialize());
        for (const char* name : {"Brightness", "Opacity", "Contrast", "ThresholdMin", "ThresholdMax", "WindowMin",
                                 "WindowMax"})
            if (QV::GUILabel* label = menu.GetValueLabel(name))
                reading.labels[name] = label->GetText();
        return reading;
    };

    VoxelProject* twin = open("twin");
    ASSERT_NE(twin, nullptr);
    DenseVoxelActionMenuState* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const Reading alone = read(*twin, *menu);
    EXPECT_EQ(alone.labels.at("Opacity"), "8.000");
    CloseMenu(driver, *core);

    VoxelProject* first = open("cube");
    ASSERT_NE(first, nullptr);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const std::string untouched = Json::writeString(Json::StreamWriterBuilder(), first->GetRenderSchemes()->Serialize());
    // Brightness 1.5 on the keypad, as its value button opens it.
    const auto post = [&](const std::string& action, const std::string& argument, int64_t mask)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        core->GetEventManager()->Dispatch(event, mask);
    };
    post("numpad_value", "Brightness", MenuStateMachine::k_menuPageMask);
    for (const char* key : {"1", ".", "5"})
        post("prompt_setter", key, 128);
    post("promptOption2", "", 128);
    TaskManager::GetInstance()->Update();
    driver.Update();
    RenderSchemes::Render* render = first->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NEAR(render->FindFloatParameter("Brightness")->value, std::log(1.5f), 1e-4f);
    // The opacity knob dragged to the left end, then the surface mode.
    auto* opacity = dynamic_cast<QV::GUISlider*>(menu->GetGUIRoot()->GetElement("Opacity"));
    ASSERT_NE(opacity, nullptr);
    const glm::vec2 knob(opacity->KnobCentreX(), opacity->GetLayoutCentre().y);
    Pointer(*core, knob);
    PointerButton(*core, true);
    Pointer(*core, knob - glm::vec2(2.0f * opacity->GetLayoutHalfSize().x, 0.0f));
    driver.Update();
    PointerButton(*core, false);
    EXPECT_EQ(render->FindFloatParameter("Opacity")->value, render->FindFloatParameter("Opacity")->min);
    Pointer(*core, menu->GetGUIRoot()->GetElement("Surface")->GetLayoutCentre());
    PointerButton(*core, true);
    PointerButton(*core, false);
    driver.Update();
    ASSERT_EQ(first->GetRenderSchemes()->GetCurrentRenderID(), 1);
    ASSERT_NE(Json::writeString(Json::StreamWriterBuilder(), first->GetRenderSchemes()->Serialize()), untouched);
    CloseMenu(driver, *core);

    VoxelProject* second = open("second");
    ASSERT_NE(second, nullptr);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const Reading after = read(*second, *menu);
    EXPECT_EQ(after.settings, alone.settings);
    EXPECT_EQ(after.labels, alone.labels);
    CloseMenu(driver, *core);
}
}  // namespace
