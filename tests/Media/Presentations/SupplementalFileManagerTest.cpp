// The slides of a talk over real files in the library's active folder, a real client (alone, in a room over a
// recording transport, or recording) and the recording host: the ring of slides and its empty place, video
// slides stepped over in a room with the warning and its "Do Not Warn", what goes to the room (the picture file,
// a capture card's picture made small, the empty slide), following the room's or a narration's slide, a new
// active folder, the 3:2 canvas, and pictures that cannot or may not be read.

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Capture/SaveImage.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/CardRecord.h"
#include "DataLibraries/FolderIndex.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Import/Readers/PNG/PNGReader.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationManager.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"
#include "Support/RecordingSupplementalHost.h"
#include "Support/RecordingTransport.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;
using Host = TestSupport::RecordingSupplementalHost;
using Calls = std::vector<std::string>;

// A picture whose pixels are all `colour` but for a white first column, so that a mirrored or shifted picture
// shows.
Raster Picture(int width, int height, glm::ivec3 colour)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = raster.GetScanLinePtr(y, 0) + 3 * x;
            const glm::ivec3 c = x == 0 ? glm::ivec3(255) : colour;
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
        }
    // The top row blue, so that the picture's way up shows.
    uint8_t* top = raster.GetScanLinePtr(height - 1, 0);
    for (int x = 0; x < width; ++x)
        top[3 * x] = 0, top[3 * x + 1] = 0, top[3 * x + 2] = 255;
    return raster;
}

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A capture card file holding `picture` as its full image.
std::string CardBytes(const Raster& picture)
{
    CardRecord card;
    card.m_title = "card";
    const std::vector<uint8_t> png = Raster2PNG(picture);
    card.m_imageDataFull = Base64Encode(png.data(), uint32_t(png.size()));
    return card.ToBytes();
}

// The slide announcements the client sent to the room's server: name and picture bytes.
struct Announcement
{
    std::string name;
    std::string image;
};
std::vector<Announcement> Announcements(const TestSupport::TransportLog& log)
{
    std::string stream;
    for (const Network::Packet& piece : log.streamPieces)
        stream.append(piece.GetData(), piece.GetLength());
    std::vector<Announcement> found;
    size_t at = 0;
    while (at + 12 <= stream.size())
    {
        uint64_t total = 0;
        uint32_t id = 0;
        std::memcpy(&total, stream.data() + at, 8);
        std::memcpy(&id, stream.data() + at + 8, 4);
        if (total < 12 || at + total > stream.size())
            break;
        if (id == uint32_t(IStateProcessor::SupplementalImage))
        {
            int32_t length = 0;
            std::memcpy(&length, stream.data() + at + 12, 4);
            Announcement a;
            a.name = stream.substr(at + 16, size_t(length));
            uint64_t size = 0;
            std::memcpy(&size, stream.data() + at + 16 + size_t(length), 8);
            a.image = stream.substr(at + 24 + size_t(length), size_t(size));
            found.push_back(a);
        }
        at += total;
    }
    return found;
}

class SupplementalFileManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("SupplementalFileManagerTest"); }

    void SetUp() override
    {
        m_folder = "slides-" + std::to_string(++s_count);
        m_host = new Host({&m_library, &m_client, &m_world, &m_narration, &m_presentations, &m_cards});
        m_manager.SetHost(std::unique_ptr<Host>(m_host));
    }
    void TearDown() override { TaskManager::GetInstance()->WaitAll(); }

    static fs::path ProgramData(const fs::path& path = {})
    {
        return QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData);
    }
    // The slides of this test, named by their place, as the active folder; `files` are (name, bytes).
    void Slides(const std::vector<std::pair<std::string, std::string>>& files)
    {
        Register(m_folder, files);
        m_library.SetActiveFilesList(m_folder);
        ASSERT_EQ(m_library.GetActiveFilesList().size(), files.size());
        for (size_t i = 0; i < files.size(); ++i)
            ASSERT_EQ(m_library.GetActiveFilesList()[i].filename().string(), std::to_string(i) + "-" + files[i].first);
        m_manager.Update(0.0f);
        m_host->calls.clear();
    }
    // The files in `folder` below "supplemental", with the library's indices in the order given.
    void Register(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::vector<fs::path> paths;
        for (size_t i = 0; i < files.size(); ++i)
        {
            paths.push_back(fs::path("supplemental") / folder / (std::to_string(i) + "-" + files[i].first));
            WriteFile(ProgramData(paths.back()), files[i].second);
        }
        m_library.ReloadLibrary();
        FolderIndex::Map map = m_library.GetIndexMap();
        for (size_t i = 0; i < paths.size(); ++i)
            map[paths[i]] = int32_t(i);
        WriteFile(ProgramData(SupplementalLibrary::k_fileName), FolderIndex::Serialise(map));
        m_library.ReloadLibrary();
    }
    std::string Png(int width, int height, glm::ivec3 colour = {200, 0, 0}) const
    {
        return Bytes(Raster2PNG(Picture(width, height, colour)));
    }
    void JoinRoom()
    {
        m_clock = std::make_unique<TestSupport::HeldClock>();
        TestSupport::EnterClientState(m_client, MultiplayerClient::Connected);
        ASSERT_EQ(m_client.GetState(), MultiplayerClient::Connected);
    }
    // Runs the pool's work and hands its results over, as the frame does.
    void FinishWork()
    {
        TaskManager::GetInstance()->WaitAll();
        TaskManager::GetInstance()->Update();
    }

    static inline int s_count = 0;
    std::string m_folder;
    SupplementalLibrary m_library;
    StateSync::WorldState m_world;
    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    MultiplayerClient m_client{&m_world, TestSupport::RecordingTransport::Factory(m_sent)};
    NarrationPlayer m_narration;
    PresentationManager m_presentations;
    CardManager m_cards;
    std::unique_ptr<TestSupport::HeldClock> m_clock;
    SupplementalFileManager m_manager;
    Host* m_host = nullptr;
};

TEST_F(SupplementalFileManagerTest, TheRingRunsOverTheSlidesAndOneEmptyPlace)
{
    Slides({{"wide.png", Png(1000, 500)}, {"square.png", Png(600, 600)}, {"fits.png", Png(900, 600)},
            {"small.png", Png(30, 20)}});
    EXPECT_EQ(m_manager.GetSlideIndex(), 4) << "no slide chosen at first";

    struct Step
    {
        int index;
        bool forward;
        int slide;
        Calls effects;
        std::string name;
    };
    const Step steps[] = {
        {1, true, 1, {"DisplayRaster"}, "1-square.png"},
        {4, true, 4, {"TurnScreensOff"}, ""},
        {5, true, 0, {"DisplayRaster"}, "0-wide.png"},
        {-1, true, 4, {"TurnScreensOff"}, ""},
        {3, false, 3, {"DisplayRaster"}, "3-small.png"},
        {-1, false, 4, {"TurnScreensOff"}, ""},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.index);
        m_host->calls.clear();
        m_manager.SetSlideIndex(step.index, step.forward);
        EXPECT_EQ(m_manager.GetSlideIndex(), step.slide);
        EXPECT_EQ(m_host->Effects(), step.effects);
        EXPECT_EQ(m_manager.GetDisplayImageName(), step.name);
    }
    // The pictures on their 3:2 canvases.
    ASSERT_EQ(m_host->shown.size(), 3u);
    EXPECT_EQ(m_host->shown[0].GetSize(), glm::ivec3(900, 600, 1));
    EXPECT_EQ(m_host->shown[1].GetSize(), glm::ivec3(1000, 666, 1));
    EXPECT_EQ(m_host->shown[2].GetSize(), glm::ivec3(30, 20, 1));
    EXPECT_TRUE(m_host->prompts.empty());
}

TEST_F(SupplementalFileManagerTest, ThePictureSitsInTheMiddleOfItsCanvasTheRightWayUp)
{
    struct Case
    {
        int width, height;
        SupplementalFileManager::Placement expected;
    };
    const Case cases[] = {
        {1000, 500, {1000, 666, 0, 83}},
        {600, 600, {900, 600, 150, 0}},
        {900, 600, {900, 600, 0, 0}},
        {3, 2, {3, 2, 0, 0}},
        {1, 1000, {1500, 1000, 749, 0}},
        {1000, 1, {1000, 666, 0, 332}},
        // Just narrower than 3:2: the height stays.
        {1999, 1333, {1999, 1333, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const SupplementalFileManager::Placement p = SupplementalFileManager::PlaceOnCanvas(c.width, c.height);
        EXPECT_EQ(p.canvasWidth, c.expected.canvasWidth);
        EXPECT_EQ(p.canvasHeight, c.expected.canvasHeight);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }

    // Read from its file, the picture is bottom row first on a zero canvas: 600 x 600 at x 150.
    Slides({{"square.png", Png(600, 600, {10, 200, 30})}});
    m_manager.SetSlideIndex(0);
    ASSERT_EQ(m_host->shown.size(), 1u);
    const Raster& canvas = m_host->shown[0];
    ASSERT_EQ(canvas.GetDataType(), Raster::RGB8);
    const auto at = [&](int x, int y) { const uint8_t* p = canvas.GetScanLinePtr(y, 0) + 3 * x; return glm::ivec3(p[0], p[1], p[2]); };
    EXPECT_EQ(at(149, 300), glm::ivec3(0));
    EXPECT_EQ(at(150, 300), glm::ivec3(255));
    EXPECT_EQ(at(151, 300), glm::ivec3(10, 200, 30));
    EXPECT_EQ(at(749, 300), glm::ivec3(10, 200, 30));
    EXPECT_EQ(at(750, 300), glm::ivec3(0));
    EXPECT_EQ(at(300, 599), glm::ivec3(0, 0, 255)) << "the top row stays on top";
    EXPECT_EQ(at(300, 0), glm::ivec3(10, 200, 30));
}

TEST_F(SupplementalFileManagerTest, InARoomVideoSlidesAreSteppedOverWithAWarningUntilDoNotWarn)
{
    Slides({{"a.png", Png(30, 20)}, {"b.mp4", "video"}, {"c.mp4", "video"}, {"d.png", Png(60, 40)}});
    JoinRoom();

    m_manager.SetSlideIndex(1, true);
    EXPECT_EQ(m_manager.GetSlideIndex(), 3);
    ASSERT_EQ(m_host->prompts.size(), 1u);
    const Host::Prompt& prompt = m_host->prompts[0];
    EXPECT_EQ(prompt.message, "Video slides are currently not supported in multiplayer.");
    EXPECT_EQ(prompt.title, "Skipped video slide");
    EXPECT_EQ(prompt.first, "Do Not Warn");
    EXPECT_EQ(prompt.second, "2");
    EXPECT_EQ(prompt.third, "Ok");
    ASSERT_TRUE(prompt.firstAction);
    ASSERT_TRUE(prompt.thirdAction) << "the Ok button shows";
    // In a room the picture is not shown yet: its file goes to the room, and shows when the room sends it back.
    EXPECT_TRUE(m_host->shown.empty());
    FinishWork();
    std::vector<Announcement> sent = Announcements(*m_sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "3-d.png");
    EXPECT_EQ(sent[0].image, Png(60, 40));

    prompt.firstAction();
    EXPECT_FALSE(m_manager.GetWarnVideoSlides());
    m_manager.SetSlideIndex(2, false);
    EXPECT_EQ(m_manager.GetSlideIndex(), 0);
    EXPECT_EQ(m_host->prompts.size(), 1u);

    // Stepping back from the first video below the first slide reaches the empty place.
    m_host->calls.clear();
    m_manager.SetSlideIndex(4, true);
    EXPECT_EQ(m_manager.GetSlideIndex(), 4);
    m_manager.SetSlideIndex(5, true);
    EXPECT_EQ(m_manager.GetSlideIndex(), 0) << "past the end wraps without looking at any slide";
}

TEST_F(SupplementalFileManagerTest, InARoomSteppingBackOverAFirstVideoEndsOnTheEmptySlide)
{
    Slides({{"a.mp4", "video"}, {"b.png", Png(30, 20)}});
    JoinRoom();
    m_manager.SetSlideIndex(0, false);
    EXPECT_EQ(m_manager.GetSlideIndex(), 2);
    EXPECT_EQ(m_host->prompts.size(), 1u);
    EXPECT_EQ(m_host->Effects(), (Calls{"ShowPrompt", "TurnScreensOff"}));
    FinishWork();
    // The room is told that no slide shows.
    const std::vector<Announcement> sent = Announcements(*m_sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "");
    EXPECT_EQ(sent[0].image, "");

    // A video asked for by path changes nothing in a room but the video player.
    m_host->calls.clear();
    m_manager.SetDisplayImage(fs::path("supplemental") / m_folder / "0-a.mp4");
    EXPECT_EQ(m_host->calls, Calls{"CloseVideo"});
    EXPECT_EQ(m_manager.GetSlideIndex(), 2);
}

TEST_F(SupplementalFileManagerTest, AloneAVideoPlaysAndAMissingPathChangesNothing)
{
    // File names of their own: the library's first file of a name is the one shown.
    Slides({{"still.png", Png(30, 20)}, {"alone.mp4", "video bytes"}});
    m_manager.SetSlideIndex(1);
    EXPECT_EQ(m_host->Effects(), Calls{"PlayVideo 1-alone.mp4"});
    EXPECT_EQ(m_manager.GetDisplayImageName(), "1-alone.mp4");
    EXPECT_EQ(m_manager.GetVideoPath(), ProgramData(fs::path("supplemental") / m_folder / "1-alone.mp4"));

    m_host->calls.clear();
    m_manager.SetDisplayImage("supplemental/none-such.png");
    EXPECT_EQ(m_host->calls, Calls{"CloseVideo"});
    EXPECT_EQ(m_manager.GetDisplayImageName(), "1-alone.mp4");
}

TEST_F(SupplementalFileManagerTest, ACaptureCardShowsItsPictureAndGoesToTheRoomSmall)
{
    // Its upper half blue, the lower green.
    Raster picture = Picture(1200, 800, {0, 150, 0});
    for (int y = 400; y < 800; ++y)
        for (int x = 0; x < 1200; ++x)
        {
            uint8_t* p = picture.GetScanLinePtr(y, 0) + 3 * x;
            p[0] = 0, p[1] = 0, p[2] = 255;
        }
    Slides({{"view.tsc", CardBytes(picture)}});
    m_manager.SetSlideIndex(0);
    ASSERT_EQ(m_host->shown.size(), 1u);
    EXPECT_EQ(m_host->shown[0].GetSize(), glm::ivec3(1200, 800, 1));
    EXPECT_EQ(ReadWhole(ProgramData(SupplementalFileManager::k_cardPictureFile)), Bytes(Raster2PNG(picture)));

    JoinRoom();
    m_manager.SetSlideIndex(0);
    FinishWork();
    const std::vector<Announcement> sent = Announcements(*m_sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "0-view.tsc");
    const fs::path received = ProgramData("received.png");
    WriteFile(received, sent[0].image);
    PNGReader reader;
    ASSERT_TRUE(reader.OpenFiles({received.string()}));
    EXPECT_EQ(reader.GetSize(), glm::tvec3<int>(640, 360, 1));
    // Upright: the file's first row is the card's blue half, its last the green.
    const Raster read = reader.ReadBlock(glm::tvec3<int>(0), glm::tvec3<int>(640, 360, 1), 0);
    EXPECT_EQ(read.GetScanLinePtr(0, 0)[3 * 320 + 2], 255);
    EXPECT_EQ(read.GetScanLinePtr(359, 0)[3 * 320 + 1], 150);
}

TEST_F(SupplementalFileManagerTest, TheRoomsOrANarrationsSlideIsFollowedOnceItChanges)
{
    Slides({{"slide.png", Png(30, 20)}});
    const std::string name = "0-slide.png";
    m_world.SetSupplementalImage(name, QV::FileHandle());
    m_manager.Update(0.0f);
    EXPECT_TRUE(m_host->calls.empty()) << "alone nothing follows the shared slide";

    m_narration.SetStateForTest(NarrationPlayer::Playing);
    m_manager.Update(0.0f);
    EXPECT_EQ(m_host->Effects(), Calls{"DisplayRaster"});
    EXPECT_EQ(m_manager.GetDisplayImageName(), name);
    m_manager.Update(0.0f);
    EXPECT_EQ(m_host->shown.size(), 1u) << "the same name again";

    // A slide this user does not have: the picture the state carries is shown from its working file.
    const std::string carried = Png(90, 60, {0, 0, 90});
    auto* memory = new MemoryFileAppenable();
    memory->Write(carried.data(), carried.size());
    m_world.SetSupplementalImage("elsewhere.png", QV::FileHandle(memory, {}));
    m_manager.Update(0.0f);
    ASSERT_EQ(m_host->shown.size(), 2u);
    EXPECT_EQ(m_host->shown[1].GetSize(), glm::ivec3(90, 60, 1));
    EXPECT_EQ(ReadWhole(ProgramData(SupplementalFileManager::k_imageFile)), carried);

    // The narration ends the slide: the screens go off.
    m_world.SetSupplementalImage("", QV::FileHandle());
    m_host->calls.clear();
    m_manager.Update(0.0f);
    EXPECT_EQ(m_host->Effects(), Calls{"TurnScreensOff"});
    EXPECT_EQ(m_manager.GetDisplayImageName(), "");

    // Stopped and started again, the same slide counts as new.
    m_world.SetSupplementalImage(name, QV::FileHandle());
    m_manager.Update(0.0f);
    m_narration.SetStateForTest(NarrationPlayer::Idle);
    m_manager.Update(0.0f);
    m_narration.SetStateForTest(NarrationPlayer::Paused);
    m_host->calls.clear();
    m_manager.Update(0.0f);
    EXPECT_TRUE(m_host->calls.empty()) << "the slide still shows";
    m_host->learningModuleRuns = true;
    m_narration.SetStateForTest(NarrationPlayer::Idle);
    m_manager.Update(0.0f);
    EXPECT_TRUE(m_host->calls.empty());
}

TEST_F(SupplementalFileManagerTest, APresentationPlayingShowsItsOwnCopyOfASlide)
{
    // The library has a slide of that name too; the presentation's own picture wins while it plays.
    Slides({{"deck.png", Png(30, 20)}});
    const std::string own = Png(48, 32, {5, 5, 150});
    PresentationFile::SupplementaryFile entry;
    entry.name = "0-deck.png";
    entry.format = PresentationFile::PNG;
    auto* memory = new MemoryFileAppenable();
    memory->Write(own.data(), own.size());
    entry.file = QV::FileHandle(memory, {});
    m_host->presentation.files.push_back(entry);
    m_presentations.SetStateForTest(1);
    m_narration.SetStateForTest(NarrationPlayer::Playing);
    m_world.SetSupplementalImage("0-deck.png", QV::FileHandle());
    m_manager.Update(0.0f);
    ASSERT_EQ(m_host->shown.size(), 1u);
    EXPECT_EQ(m_host->shown[0].GetSize(), glm::ivec3(48, 32, 1));
    EXPECT_EQ(ReadWhole(ProgramData(SupplementalFileManager::k_imageFile)), own);

    // Without the presentation the library's slide shows.
    m_presentations.SetStateForTest(0);
    m_world.SetSupplementalImage("", QV::FileHandle());
    m_manager.Update(0.0f);
    m_world.SetSupplementalImage("0-deck.png", QV::FileHandle());
    m_manager.Update(0.0f);
    ASSERT_EQ(m_host->shown.size(), 2u);
    EXPECT_EQ(m_host->shown[1].GetSize(), glm::ivec3(30, 20, 1));
}

TEST_F(SupplementalFileManagerTest, WhileRecordingAShownSlideIsAnnouncedByNameAlone)
{
    Slides({{"slide.png", Png(30, 20)}});
    TestSupport::EnterClientState(m_client, MultiplayerClient::Recording);
    m_manager.SetSlideIndex(0);
    EXPECT_EQ(m_host->Effects(), Calls{"DisplayRaster"});
    // The client keeps what it records in the live state: the name, and no picture.
    EXPECT_EQ(m_world.GetSupplementalImageName(), "0-slide.png");
    EXPECT_EQ(m_world.GetSupplementalImage().GetSize(), 0u);

    m_manager.SetDisplayImage(fs::path());
    EXPECT_EQ(m_world.GetSupplementalImageName(), "");
}

TEST_F(SupplementalFileManagerTest, ANewActiveFolderStartsTheRingAfterItsLastSlide)
{
    Slides({{"a.png", Png(30, 20)}, {"b.png", Png(30, 20)}});
    m_manager.SetSlideIndex(1);
    Register(m_folder + "-more", {{"c.png", Png(30, 20)}});
    m_library.SetActiveFilesList(m_folder + "-more");
    ASSERT_EQ(m_library.GetActiveFilesList().size(), 1u);
    m_host->calls.clear();
    m_manager.Update(0.0f);
    EXPECT_EQ(m_manager.GetSlideIndex(), 1);
    EXPECT_EQ(m_host->calls, Calls{"RefreshSlidePreviews"});
    EXPECT_FALSE(m_library.GetIsActiveDirectoryDirty());
}

TEST_F(SupplementalFileManagerTest, APictureThatCannotOrMayNotBeReadLeavesTheScreensAsTheyWere)
{
    // Wider than a slide may be; a strip whose canvas would be too large (16384 x 10922); damaged; and a picture the
    // size users bring, which passes.
    Slides({{"too-wide.png", Bytes(Raster2PNG(Raster::ConstructEmpty(Raster::R8, glm::ivec3(16385, 1, 1))))},
            {"strip.png", Bytes(Raster2PNG(Raster::ConstructEmpty(Raster::R8, glm::ivec3(16384, 8, 1))))},
            {"broken.png", "\x89PNG\r\n\x1a\n not a picture"},
            {"large.png", Bytes(Raster2PNG(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4096, 4096, 1))))}});
    TestSupport::LogLines log;
    m_manager.SetSlideIndex(0);
    EXPECT_TRUE(log.Contains("is 16385 x 1 pixels, more than 16384 a side")) << log.Text();
    m_manager.SetSlideIndex(1);
    EXPECT_TRUE(log.Contains("is 16384 x 8 pixels, more than 16384 a side or 67108864 in all on its 3:2 canvas"))
        << log.Text();
    m_manager.SetSlideIndex(2);
    EXPECT_TRUE(log.Contains("is not a readable PNG picture")) << log.Text();
    EXPECT_TRUE(m_host->shown.empty());
    m_manager.SetSlideIndex(3);
    ASSERT_EQ(m_host->shown.size(), 1u);
    EXPECT_EQ(m_host->shown[0].GetSize(), glm::ivec3(6144, 4096, 1));
}
} // namespace
