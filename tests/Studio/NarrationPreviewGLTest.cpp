// The presenter's pictures of a presentation in the running application, and the picture upload both previews
// use. Core's narration preview, once shown (the podium's viewer mode), lists the narrations of the presentation
// that starts playing: its own thumbnail (read back from the panel's texture, top row first as the arc shows it)
// or the default project picture; a click stops what plays and starts the presentation again at that narration's
// place in the order, a press that turned the arc does nothing, a hidden preview waits. In a headset, on the arc
// laid out in the podium's frame, both kinds of panel show their pictures upright. A playing presentation's own
// copy of a slide is what the screens show, and stopping it ends the slide show. The upload puts every raster type
// into the texture format its type asks for, its samples unchanged.
// The panels' pictures and the headset's eye are written to <build>/pictures/narration_preview_*.png.

#include <unistd.h>

#include <cstring>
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
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Platform/OpenVRRuntime.h"
#include "Platform/VRRuntimes.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Capture/SaveImage.h"
#include "DataLibraries/FolderIndex.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Volumes/RasterSerialisation.h"
#include "GLTestSupport.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Media/Presentations/Podium.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Media/Presentations/PresentationManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Studio/Preview.h"

// Helpers of their own name: the folder's test files share unity batches.
namespace NarrationPreviewGLTestLocal
{
namespace fs = boost::filesystem;

// `colour` with a blue top row, stored the way thumbnails are: top row first.
Raster TopFirst(int width, int height, glm::ivec3 colour)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const glm::ivec3 c = y == 0 ? glm::ivec3(0, 0, 255) : colour;
            uint8_t* p = raster.GetScanLinePtr(y, 0) + 3 * x;
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
        }
    return raster;
}

QV::FileHandle StoredThumbnail(const Raster& raster)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
    QVSerialisation::Write(stream, raster);
    file.Seek(0);
    return file;
}

// A minute of the narrator's head every half second: the narration plays for the whole test.
PresentationFile::Narration Narration(const std::string& name, QV::FileHandle thumbnail)
{
    NarrationTest::Recording recording;
    for (int i = 0; i <= 120; ++i)
    {
        NarrationTest::Records head;
        head.bytes.Int(204).Int(0).Mat(glm::mat4(1.0f));
        recording.Packet(0.5 * i, head);
    }
    PresentationFile::Narration n;
    n.narrationName = name;
    n.narrationDurationSeconds = 60;
    n.narrationRecording = recording.File();
    n.narrationThumbnail = std::move(thumbnail);
    n.narrationAudioTrack = NarrationTest::Memory(std::string());
    n.narrationFormatVersion = 5;
    return n;
}

void Store(PresentationFile presentation)
{
    presentation.header.formatVersion = 5;
    presentation.header.author = "A";
    presentation.header.creationDateString = "2026-12-30T01:00:00Z";
    const fs::path name = fs::path("presentation") / (presentation.header.title + ".tsp");
    const fs::path path = QV::FileSystem::GetAbsolutePath(name, QV::Location::ProgramData);
    fs::create_directories(path.parent_path());
    PresentationFileWriter().WriteFileWorkingDir(std::move(presentation), path);
}

std::string Png(const Raster& raster)
{
    const std::vector<uint8_t> bytes = Raster2PNG(raster);
    return std::string(bytes.begin(), bytes.end());
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A texture's pixels as RGBA, its first row first.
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

// A picture as the engine's rasters hold one (bottom row first, as frames are captured): `colour` under a blue
// band of `band` rows at the top.
Raster Banded(int width, int height, int band, glm::ivec3 colour)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const glm::ivec3 c = y >= height - band ? glm::ivec3(0, 0, 255) : colour;
            uint8_t* p = raster.GetScanLinePtr(y, 0) + 3 * x;
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
        }
    return raster;
}

// For a look: a texture of the previews holds its top row first, as a picture file does.
void SaveTexture(const TestSupport::Picture& topFirst, const std::string& name)
{
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "pictures" / name, topFirst);
}

// A frame buffer's picture (GL's rows, bottom first), for a look.
void Save(const TestSupport::Picture& bottomFirst, const std::string& name)
{
    TestSupport::Picture png = bottomFirst;
    for (int y = 0; y < png.height; ++y)
        std::copy_n(bottomFirst.At(0, png.height - 1 - y), size_t(png.width) * 4, png.At(0, y));
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "pictures" / name, png);
}

class NarrationPreviewGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("NarrationPreviewGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped())
            return;
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        m_core = m_driver.GetApp()->GetCore();
        // The podium's desk sets the shown preview's active flag in every frame; these tests show the previews
        // themselves, so the podium goes without its desk.
        m_core->GetPodium()->SetDesk(nullptr);
        m_presentations = m_core->GetPresentationManager();
        ASSERT_NE(m_presentations, nullptr);
    }
    void TearDown() override
    {
        if (m_presentations)
            m_presentations->ClearState();
    }

    // Frames until `done` holds; false when it did not within `limit` frames.
    template <typename Done>
    bool FramesUntil(Done done, int limit = 200)
    {
        for (int i = 0; i < limit && !done(); ++i)
            m_driver.Update();
        return done();
    }

    ExecutionDriver m_driver;
    Core* m_core = nullptr;
    PresentationManager* m_presentations = nullptr;
};

TEST_F(NarrationPreviewGLTest, ThePlayingPresentationsNarrationsAreItsPanelsAndAClickRestartsItThere)
{
    NarrationPreview* preview = m_core->GetNarrationPreview();
    ASSERT_NE(preview, nullptr);
    ImageRender* render = m_core->GetImageRender();
    ObjectScene* scene = m_core->GetObjectScene();
    EXPECT_TRUE(render->GetPanelsOfKind(NarrationPreview::k_kind).empty()) << "nothing plays at start";
    const size_t slidePanels = render->GetPanelsOfKind(SupplementalPreview::k_kind).size();

    // [a, quiz, b, c]: a has its own thumbnail, b an empty one, c one that asks for too many pixels.
    PresentationFile talk;
    talk.header.title = "Talk";
    std::vector<char> huge(16 + 64, '\0');
    const int32_t header[4] = {Raster::RGB8, 5000, 5000, 1};
    std::memcpy(huge.data(), header, sizeof header);
    talk.narrations = {Narration("a", StoredThumbnail(TopFirst(160, 90, {200, 30, 30}))),
                       Narration("b", NarrationTest::Memory(std::string())),
                       Narration("c", NarrationTest::Memory(huge))};
    talk.learningModules = {LearningModule("Quiz")};
    talk.presentationOrder = {PresentationFile::NarrationItem, PresentationFile::LearningModuleItem,
                              PresentationFile::NarrationItem, PresentationFile::NarrationItem};
    Store(talk);

    m_core->ShowNarrationPreview(true);
    EXPECT_EQ(m_core->GetPreview(), preview);
    EXPECT_TRUE(preview->GetIsActive());
    EXPECT_FALSE(m_core->GetSlidePreview()->GetIsActive());
    ASSERT_TRUE(m_presentations->PlayPresentation("Talk"));
    EXPECT_TRUE(preview->GetIsDirty()) << "a presentation starting marks the preview shown";
    m_driver.Update();
    EXPECT_FALSE(preview->GetIsDirty());

    std::vector<ImageRender::Entry> panels = render->GetPanelsOfKind(NarrationPreview::k_kind);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(render->GetPanelsOfKind(SupplementalPreview::k_kind).size(), slidePanels) << "the slides keep theirs";
    const QV::TexturePtr fallback =
        QV::TextureManager::GetInstance().GetTexture(NarrationPreview::k_defaultPicture, true);
    ASSERT_TRUE(fallback);
    struct Expected
    {
        const char* name;
        glm::vec2 size;
        bool own;
    };
    const Expected expected[] = {{"a", {160.0f, 90.0f}, true}, {"b", {106.0f, 106.0f}, false},
                                 {"c", {106.0f, 106.0f}, false}};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        const ImagePanel& panel = *panels[i].second;
        EXPECT_EQ(panel.GetName(), expected[i].name);
        EXPECT_EQ(panel.GetSize(), expected[i].size);
        EXPECT_EQ(preview->GetSizes()[i], expected[i].size);
        EXPECT_EQ(panel.GetTexture(), preview->GetTextures()[i]);
        EXPECT_EQ(panel.GetTexture() == fallback, !expected[i].own);
        EXPECT_TRUE(panel.GetVisible());
        ASSERT_TRUE(panel.GetInteractiveObject());
        EXPECT_TRUE(panel.GetInteractiveObject()->m_enabled);
        EXPECT_TRUE(scene->Contains(panel.GetInteractiveObject(), Preview::k_group));
    }
    // The thumbnail as stored: its blue top row first.
    const TestSupport::Picture own = ReadBack(*panels[0].second->GetTexture());
    ASSERT_EQ(own.width, 160);
    ASSERT_EQ(own.height, 90);
    EXPECT_EQ(Rgb(own, 80, 0), glm::ivec3(0, 0, 255));
    EXPECT_EQ(Rgb(own, 80, 40), glm::ivec3(200, 30, 30));
    EXPECT_EQ(Rgb(own, 159, 89), glm::ivec3(200, 30, 30));
    SaveTexture(own, "narration_preview_thumbnail.png");
    const TestSupport::Picture standIn = ReadBack(*panels[1].second->GetTexture());
    ASSERT_GT(standIn.width, 0);
    SaveTexture(standIn, "narration_preview_default.png");

    EXPECT_EQ(m_core->GetNarrationPlayer()->GetPlayingNarrationName(), "a");
    // A press that turned the arc starts nothing; a click on b's panel restarts at b, the third item.
    const std::shared_ptr<InteractiveCuboid> b = panels[1].second->GetInteractiveObject();
    panels[1].second->SetClicked(false);
    b->m_releaseCallback();
    EXPECT_EQ(m_presentations->GetPresentationIndex(), 0);
    EXPECT_FALSE(preview->GetIsDirty());
    panels[1].second->SetClicked(true);
    b->m_releaseCallback();
    EXPECT_EQ(m_presentations->GetState(), PresentationManager::Playing);
    EXPECT_EQ(m_presentations->GetPresentationIndex(), 2);
    EXPECT_EQ(m_core->GetNarrationPlayer()->GetPlayingNarrationName(), "b");
    // The restart lists the presentation anew: the same three panels, not three more.
    EXPECT_TRUE(preview->GetIsDirty());
    m_driver.Update();
    const std::vector<ImageRender::Entry> again = render->GetPanelsOfKind(NarrationPreview::k_kind);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_NE(again[0].second, panels[0].second);
    EXPECT_FALSE(scene->Contains(b, Preview::k_group)) << "the old panels leave the scene";
    // A panel gone does nothing when its old handler runs.
    panels[0].second->SetClicked(true);
    const std::function<void()> stale = panels[0].second->GetInteractiveObject()->m_releaseCallback;
    panels.clear();
    stale();
    EXPECT_EQ(m_presentations->GetPresentationIndex(), 2);

    // The slides' preview shown instead: the narrations' waits however dirty it is.
    m_core->ShowNarrationPreview(false);
    EXPECT_EQ(m_core->GetPreview(), m_core->GetSlidePreview());
    EXPECT_FALSE(preview->GetIsActive());
    preview->SetIsDirty(true);
    m_driver.Update();
    EXPECT_TRUE(preview->GetIsDirty());
    EXPECT_EQ(render->GetPanelsOfKind(NarrationPreview::k_kind).size(), 3u);

    // A presentation that cannot be read leaves no narration panels once the preview shows again.
    m_core->ShowNarrationPreview(true);
    EXPECT_FALSE(m_presentations->PlayPresentation("Missing"));
    m_driver.Update();
    EXPECT_TRUE(render->GetPanelsOfKind(NarrationPreview::k_kind).empty());
    EXPECT_TRUE(preview->GetTextures().empty());
}

TEST_F(NarrationPreviewGLTest, APlayingPresentationShowsItsOwnSlideAndStoppingEndsTheSlideShow)
{
    SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    SupplementalFileManager* slides = m_core->GetSupplementalFileManager();
    StateSync::WorldState* world = m_core->GetWorldState();
    ASSERT_NE(world, nullptr);
    // Two library slides; the presentation carries its own picture under a name the library does not know.
    library->ReloadLibrary();
    FolderIndex::Map map = library->GetIndexMap();
    const char* names[] = {"0-red.png", "1-green.png"};
    for (int i = 0; i < 2; ++i)
    {
        const fs::path path = fs::path("supplemental/deck") / names[i];
        const fs::path file = QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData);
        fs::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << Png(TopFirst(30, 20, {200, 10, 10}));
        map[path] = int32_t(i);
    }
    std::ofstream(QV::FileSystem::GetAbsolutePath(SupplementalLibrary::k_fileName, QV::Location::ProgramData).string(),
                  std::ios::binary | std::ios::trunc)
        << FolderIndex::Serialise(map);
    library->ReloadLibrary();
    library->SetActiveFilesList("deck");
    m_driver.Update();
    ASSERT_EQ(slides->GetSlideIndex(), 2);

    PresentationFile talk;
    talk.header.title = "Deck talk";
    talk.narrations = {Narration("a", NarrationTest::Memory(std::string()))};
    talk.presentationOrder = {PresentationFile::NarrationItem};
    PresentationFile::SupplementaryFile own;
    own.name = "own.png";
    own.format = PresentationFile::PNG;
    const std::string ownBytes = Png(TopFirst(48, 32, {5, 5, 150}));
    own.file = NarrationTest::Memory(ownBytes);
    talk.files = {own};
    Store(talk);
    slides->SetSlideIndex(1, true);
    EXPECT_EQ(slides->GetDisplayImageName(), "1-green.png");
    ASSERT_TRUE(m_presentations->PlayPresentation("Deck talk"));

    // The narration announces the presentation's slide: the screens take the presentation's copy.
    ASSERT_TRUE(FramesUntil([&] {
        if (world->GetSupplementalImageName() != "own.png")
            world->SetSupplementalImage("own.png", QV::FileHandle());
        return slides->GetDisplayImageName() == "own.png";
    }));
    EXPECT_EQ(ReadWhole(QV::FileSystem::GetAbsolutePath(SupplementalFileManager::k_imageFile,
                                                        QV::Location::ProgramData)),
              ownBytes);

    // Stopping ends the slide show: the ring's empty place, nothing on the screens.
    m_presentations->StopPlaying(false);
    EXPECT_EQ(slides->GetSlideIndex(), 2);
    EXPECT_EQ(slides->GetDisplayImageName(), "");
}

// [SECTION] In the headset

constexpr int k_eyeSize = 192;

class NarrationPanelsInTheHeadsetGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("NarrationPanelsInTheHeadsetGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        // 90 degrees across each eye.
        Platform::VRRuntimes::SetOpenVRMaker(
            [this]
            {
                auto runtime = std::make_unique<Platform::SimulatedOpenVRRuntime>();
                runtime->targetWidth = runtime->targetHeight = k_eyeSize;
                m_runtime = runtime.get();
                return runtime;
            });
    }
    void TearDown() override { Platform::VRRuntimes::SetOpenVRMaker({}); }

    Platform::SimulatedOpenVRRuntime* m_runtime = nullptr;
};

// Per slot of the arc in an eye (left, middle and right, each panel about 0.2 of the eye wide with gaps between):
// the pixels of each colour and their mean rows (from the bottom).
struct Thirds
{
    struct Third
    {
        int red = 0, green = 0, blue = 0, grey = 0;
        double redRow = 0, greenRow = 0, blueRow = 0;
    };
    Third third[3];

    explicit Thirds(const TestSupport::Picture& eye)
    {
        for (int y = 0; y < eye.height; ++y)
            for (int x = 0; x < eye.width; ++x)
            {
                const glm::ivec3 c = Rgb(eye, x, y);
                const float u = float(x) / float(eye.width);
                if ((u > 0.43f && u < 0.45f) || (u > 0.55f && u < 0.57f))
                    continue;
                Third& t = third[u < 0.44f ? 0 : u < 0.56f ? 1 : 2];
                if (c.r > 150 && c.g < 80 && c.b < 80)
                    ++t.red, t.redRow += y;
                else if (c.g > 150 && c.r < 80 && c.b < 80)
                    ++t.green, t.greenRow += y;
                else if (c.b > 150 && c.r < 80 && c.g < 80)
                    ++t.blue, t.blueRow += y;
                else if (c.r > 40 && std::abs(c.r - c.g) < 20 && std::abs(c.g - c.b) < 30)
                    ++t.grey;
            }
    }
    // Whether the blue band lies above the red (or green) of that third's panel.
    ::testing::AssertionResult BandOnTop(int index, bool red) const
    {
        const Third& t = third[index];
        const int coloured = red ? t.red : t.green;
        if (t.blue < 50 || coloured < 50)
            return ::testing::AssertionFailure() << "third " << index << ": " << t.blue << " blue, " << coloured
                                                 << " coloured pixels";
        const double blueRow = t.blueRow / t.blue, colourRow = (red ? t.redRow : t.greenRow) / coloured;
        if (blueRow > colourRow)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "third " << index << ": blue at row " << blueRow
                                             << ", its colour at row " << colourRow;
    }
};

// The podium's arc (its frame: right = forward x z, forward, right x forward; radius 0.6, slots from 130 degrees),
// turned 20 degrees so that its second slot lies straight ahead and lowered so that the panels, twice their size,
// stand level with the eyes. Narrations: the red one's thumbnail as the narration player stores it (the captured
// frame mirrored), the default picture, the green one's; then the slides: a picture file and the same again. The
// presenter sees each the right way up: the blue band on top. The eyes go to narration_preview_arc*.png.
TEST_F(NarrationPanelsInTheHeadsetGLTest, ThePresenterSeesEachPictureUprightOnThePodiumsArc)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    driver.BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    ConfigManager::SetBoolVariable("MSAA", false);
    Core* core = driver.GetApp()->GetCore();
    // The test lays the arc out in a podium's frame and shows the previews itself, as the podium's desk would:
    // the podium goes without its desk, which would take the arc and the previews over in every frame.
    core->GetPodium()->SetDesk(nullptr);
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::OpenVR));
    ASSERT_NE(m_runtime, nullptr);
    driver.Update();

    const glm::vec3 head = core->GetVRWorldTransform()->TransformStoredPoint();
    const glm::vec3 c = core->GetCamera()->GetDirection();
    const glm::vec3 forward = glm::normalize(glm::vec3(c.x, c.y, 0.0f));
    const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0.0f, 0.0f, 1.0f)));
    const glm::vec3 z = glm::normalize(glm::cross(right, forward));
    const float turn = glm::radians(-20.0f);
    const glm::vec3 X = std::cos(turn) * right + std::sin(turn) * forward;
    const glm::vec3 Y = -std::sin(turn) * right + std::cos(turn) * forward;
    glm::mat4 frame(1.0f);
    frame[0] = glm::vec4(X, 0.0f), frame[1] = glm::vec4(Y, 0.0f), frame[2] = glm::vec4(z, 0.0f);
    ImageArc* arc = core->GetImageArc();
    ImageRender* render = core->GetImageRender();
    const auto lookAtTheArc = [&](int kind, const char* picture)
    {
        const std::vector<ImageRender::Entry> panels = render->GetPanelsOfKind(kind);
        EXPECT_EQ(panels.size(), 3u) << kind;
        for (const ImageRender::Entry& entry : panels)
            entry.second->SetScale(2.0f);
        arc->SetOrientation(frame);
        arc->SetCentre(head - 0.2f * z + 0.6f * Y);
        arc->SetSlotCount(5);
        arc->SetEnabled(true);
        driver.Update();
        driver.Update();
        TestSupport::Picture eye{k_eyeSize, k_eyeSize,
                                 std::vector<unsigned char>(size_t(k_eyeSize) * k_eyeSize * 4)};
        EXPECT_GE(m_runtime->submissions.size(), 2u);
        if (m_runtime->submissions.size() < 2)
            return eye;
        glBindTexture(GL_TEXTURE_2D, m_runtime->submissions[m_runtime->submissions.size() - 2].texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, eye.rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        Save(eye, picture);
        arc->SetEnabled(false);
        return eye;
    };

    PresentationFile talk;
    talk.header.title = "Arc talk";
    talk.narrations = {Narration("red", StoredThumbnail(Banded(160, 90, 30, {220, 20, 20}).MirrorY())),
                       Narration("plain", NarrationTest::Memory(std::string())),
                       Narration("green", StoredThumbnail(Banded(160, 90, 30, {20, 200, 20}).MirrorY()))};
    talk.presentationOrder.assign(3, PresentationFile::NarrationItem);
    Store(talk);
    core->ShowNarrationPreview(true);
    render->SetKindVisible(NarrationPreview::k_kind, true);
    ASSERT_TRUE(core->GetPresentationManager()->PlayPresentation("Arc talk"));
    driver.Update();
    const Thirds narrations(lookAtTheArc(NarrationPreview::k_kind, "narration_preview_arc.png"));
    EXPECT_GT(narrations.third[0].red, 200) << "the first narration on the left";
    EXPECT_EQ(narrations.third[1].red + narrations.third[2].red, 0);
    EXPECT_GT(narrations.third[2].green, 200) << "the last on the right";
    EXPECT_EQ(narrations.third[0].green + narrations.third[1].green, 0);
    EXPECT_GT(narrations.third[1].grey, 200) << "the default picture in the middle";
    EXPECT_TRUE(narrations.BandOnTop(0, true));
    EXPECT_TRUE(narrations.BandOnTop(2, false));
    core->GetPresentationManager()->ClearState();

    // The slides of the active folder: red, red, green picture files, each with its blue band on top.
    SupplementalLibrary* library = core->GetSupplementalLibrary();
    library->ReloadLibrary();
    FolderIndex::Map map = library->GetIndexMap();
    const std::pair<const char*, glm::ivec3> files[] = {
        {"0-red.png", {220, 20, 20}}, {"1-red.png", {220, 20, 20}}, {"2-green.png", {20, 200, 20}}};
    for (int i = 0; i < 3; ++i)
    {
        const fs::path path = fs::path("supplemental/arc") / files[i].first;
        const fs::path file = QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData);
        fs::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << Png(Banded(120, 80, 25, files[i].second));
        map[path] = int32_t(i);
    }
    std::ofstream(QV::FileSystem::GetAbsolutePath(SupplementalLibrary::k_fileName, QV::Location::ProgramData).string(),
                  std::ios::binary | std::ios::trunc)
        << FolderIndex::Serialise(map);
    library->ReloadLibrary();
    library->SetActiveFilesList("arc");
    core->ShowNarrationPreview(false);
    render->SetKindVisible(NarrationPreview::k_kind, false);
    render->SetKindVisible(SupplementalPreview::k_kind, true);
    driver.Update();
    const Thirds slides(lookAtTheArc(SupplementalPreview::k_kind, "narration_preview_arc_slides.png"));
    core->GetVRSelector()->TrySetState(0);
    EXPECT_TRUE(slides.BandOnTop(0, true));
    EXPECT_TRUE(slides.BandOnTop(1, true));
    EXPECT_TRUE(slides.BandOnTop(2, false));
}

// [SECTION] The upload

class PreviewUploadGLTest : public TestSupport::GLTest
{
};

GLint Parameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

GLint LevelParameter(GLenum name)
{
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    return value;
}

// Every raster type, 3 x 2 (rows padded in the raster): the texture's format, its filters and wrapping, and its
// samples read back in the same form unchanged.
TEST_F(PreviewUploadGLTest, EveryRasterTypeGoesIntoItsFormatWithItsSamplesUnchanged)
{
    struct Case
    {
        Raster::DataType type;
        GLint internal;
        GLenum format;  // of the samples read back
        GLenum sample;
    };
    const Case cases[] = {
        {Raster::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
        {Raster::R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT},
        {Raster::R32, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
        {Raster::RG8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
        {Raster::RG16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
        {Raster::RG32, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
        {Raster::RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE},
        {Raster::RGB16, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
        {Raster::RGB32, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
        {Raster::RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {Raster::RGBA16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
        {Raster::RGBA32, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
        {Raster::RF, GL_R32F, GL_RED, GL_FLOAT},
        {Raster::RGF, GL_RG32F, GL_RG, GL_FLOAT},
        {Raster::RGBF, GL_RGB32F, GL_RGB, GL_FLOAT},
        {Raster::RGBAF, GL_RGBA32F, GL_RGBA, GL_FLOAT},
        {Raster::RHF, GL_R16F, GL_RED, GL_HALF_FLOAT},
        {Raster::RGHF, GL_RG16F, GL_RG, GL_HALF_FLOAT},
        {Raster::RGBHF, GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
        {Raster::RGBAHF, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        Raster raster = Raster::ConstructEmpty(c.type, glm::ivec3(3, 2, 1));
        const size_t row = raster.GetScanLineSize();
        // Samples every type holds exactly: whole floats, halves of small integers, bytes counting up.
        std::vector<uint8_t> tight(row * 2);
        const bool isFloat = c.sample == GL_FLOAT, isHalf = c.sample == GL_HALF_FLOAT;
        const size_t width = isFloat ? 4 : isHalf ? 2 : 1;
        for (size_t i = 0; i < tight.size() / width; ++i)
        {
            if (isFloat)
            {
                const float value = float(i) + 0.5f;
                std::memcpy(&tight[i * 4], &value, 4);
            }
            else if (isHalf)
            {
                const uint16_t value = uint16_t(0x3C00 + 0x0400 * (i % 8));  // 1, 2, 4, ... 128
                std::memcpy(&tight[i * 2], &value, 2);
            }
            else
                tight[i] = uint8_t(17 + 7 * i);
        }
        for (int y = 0; y < 2; ++y)
            std::memcpy(raster.GetScanLinePtr(y, 0), &tight[row * size_t(y)], row);

        const QV::TexturePtr texture = QV::Texture::Create();
        Preview::Upload(raster, *texture);
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << "left unbound";
        EXPECT_EQ(texture->m_width, 3);
        EXPECT_EQ(texture->m_height, 2);
        texture->Bind(0);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_INTERNAL_FORMAT), c.internal);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_WIDTH), 3);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_HEIGHT), 2);
        EXPECT_EQ(Parameter(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
        EXPECT_EQ(Parameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            EXPECT_EQ(Parameter(wrap), GL_CLAMP_TO_EDGE) << wrap;
        std::vector<uint8_t> back(tight.size(), 0xEE);
        GLint packing = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &packing);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, c.format, c.sample, back.data());
        glPixelStorei(GL_PACK_ALIGNMENT, packing);
        texture->Unbind();
        EXPECT_EQ(back, tight);
    }
}

// An empty raster (a slide that could not be read) gives an empty texture, not an error.
TEST_F(PreviewUploadGLTest, AnEmptyRasterLeavesAnEmptyTexture)
{
    const QV::TexturePtr texture = QV::Texture::Create();
    Preview::Upload(Raster(), *texture);
    EXPECT_EQ(texture->m_width, 0);
    EXPECT_EQ(texture->m_height, 0);
}
} // namespace NarrationPreviewGLTestLocal
