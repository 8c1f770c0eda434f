// The narration player: the countdown, what a recording stores (snapshots, thumbnails, the file), playback with
// the view of each snapshot, seeking (a snapshot restored, then the packets replayed), damaged files, a full
// disk during the save, and, with the test's own sound server, a recorded voice played back in step.

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/CoreNarrationHost.h"
#include "Audio/AudioPlayer.h"
#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Audio/AudioTestSupport.h"
#include "Audio/WaveWriter.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Tables/MultivariateData/Visualization.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Studio/DroneCamera.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldStateView.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/RecordingCallback.h"
#include "Support/RecordingNarrationHost.h"
#include "Support/RecordingTransport.h"

namespace
{

namespace fs = boost::filesystem;
using TestSupport::RecordingNarrationHost;

constexpr float k_frame = 0.25f;
const glm::vec3 k_viewer(1.0f, 2.0f, 1.7f);
const glm::vec3 k_look(0.0f, 1.0f, 0.0f);

// Where the narrator's head is in recording frame `frame` (the head walks along x and turns).
glm::mat4 NarratorHead(int frame)
{
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.05f * float(frame), glm::vec3(0.0f, 0.0f, 1.0f));
    return glm::translate(glm::mat4(1.0f), glm::vec3(0.1f * float(frame), 2.0f, 1.7f)) * turn;
}

glm::mat4 HeadOf(const StateSync::WorldState& world)
{
    return world.Get(StateSync::Global::HeadTransform, 0);
}

fs::path NarrationPath(const std::string& name)
{
    return QV::FileSystem::GetAbsolutePath(fs::path("narration") / (name + ".tsn"), QV::Location::ProgramData);
}

Raster Picture(uint8_t value)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(160, 90, 1));
    for (int y = 0; y < 90; ++y)
        std::memset(picture.GetScanLinePtr(y, 0), value + y, 160 * 3);
    return picture;
}

// The packets of a recording: time and records.
std::vector<std::pair<double, std::vector<char>>> Packets(const QV::FileHandle& recording)
{
    std::vector<std::pair<double, std::vector<char>>> packets;
    recording.Seek(0);
    double time = 0.0;
    uint32_t length = 0;
    while (recording.ReadDouble(time) && recording.ReadUInt(length) && length <= recording.GetBytesLeft())
    {
        std::vector<char> bytes(length);
        recording.Read(bytes.data(), length);
        packets.push_back({time, bytes});
    }
    return packets;
}

class NarrationPlayerTest : public AudioTest::AudioHome
{
protected:
    void SetUp() override
    {
        AudioTest::AudioHome::SetUp();
        m_world.Reset();
        auto host = std::make_unique<RecordingNarrationHost>(&m_world, &m_client);
        m_host = host.get();
        m_player = std::make_unique<NarrationPlayer>(std::move(host));
    }

    // One frame of the application: the client writes what changed last frame, the player runs, then the
    // drawing reports the head, as the frame update and drawing do.
    void RecordingFrame(int frame)
    {
        m_client.Update(k_frame);
        m_player->Update(k_frame);
        m_host->DeliverThumbnails(Picture(uint8_t(frame)));
        if (m_player->GetState() == NarrationPlayer::Recording)
            m_client.UpdateHeadTransform(NarratorHead(frame));
    }

    // Counts down and records `frames` frames of a walking narrator, then saves; `atStart` shares more of the
    // scene beside the viewer in the recording's first frame.
    void RecordTour(const std::string& name, int frames, const std::function<void()>& atStart = {})
    {
        m_player->RecordWithCountdown(name);
        while (m_player->GetState() != NarrationPlayer::Recording)
            RecordingFrame(0);
        m_client.UpdateNarrationViewerPosition(k_viewer);
        m_client.UpdateNarrationViewerLookDirection(k_look);
        if (atStart)
            atStart();
        for (int frame = 1; frame <= frames; ++frame)
            RecordingFrame(frame);
        ASSERT_TRUE(m_player->StopRecording());
        ASSERT_EQ(m_player->GetState(), NarrationPlayer::AwaitingSave);
        ASSERT_TRUE(m_host->saveAction);
        m_host->saveAction();
        ASSERT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    }

    StateSync::WorldState m_world;
    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    MultiplayerClient m_client{&m_world, TestSupport::RecordingTransport::Factory(m_sent)};
    RecordingNarrationHost* m_host = nullptr;
    std::unique_ptr<NarrationPlayer> m_player;
};

TEST_F(NarrationPlayerTest, CountdownShowsEachSecondOnceThenRecords)
{
    m_player->RecordWithCountdown("tour");
    m_player->RecordWithCountdown("other");
    int frames = 0;
    while (m_player->GetState() != NarrationPlayer::Recording && frames < 100)
    {
        m_player->Update(k_frame);
        ++frames;
    }
    EXPECT_EQ(frames, 12);
    EXPECT_EQ(m_host->messages, (std::vector<std::string>{" 3  1000", " 2  1000", " 1  1000"}));
    EXPECT_EQ(m_player->GetCurrentRecordingName(), "tour");
    ASSERT_FALSE(m_host->calls.empty());
    EXPECT_EQ(m_host->calls[0], "StartMicrophone " + Music("tour"));
    EXPECT_EQ(m_client.GetState(), MultiplayerClient::Recording);
    // The interfaces hide for the first two frames only.
    EXPECT_TRUE(m_player->InterfacesShouldHide());
    m_player->Update(k_frame);
    m_player->Update(k_frame);
    EXPECT_FALSE(m_player->InterfacesShouldHide());
    // Stopping in any state but Recording is refused.
    NarrationPlayer idle;
    EXPECT_FALSE(idle.StopRecording());
}

TEST_F(NarrationPlayerTest, RecordingStoresSnapshotsEveryThreeSecondsAndThumbnailsEverySecond)
{
    RecordTour("tour", 28);
    ASSERT_TRUE(fs::exists(NarrationPath("tour")));
    const NarrationFile saved = NarrationFileWriter::ReadFileWorkingDir(NarrationPath("tour"));
    EXPECT_EQ(saved.header.formatVersion, 5);
    EXPECT_EQ(saved.narration.narrationDurationSeconds, 7);
    std::vector<double> keys;
    for (const auto& [time, entry] : saved.narrationIndex)
        keys.push_back(time);
    EXPECT_EQ(keys, (std::vector<double>{-1.0, 3.0, 6.0}));
    EXPECT_EQ(saved.narrationIndex.at(-1.0).fileOffset, 0u);
    EXPECT_LT(saved.narrationIndex.at(3.0).fileOffset, saved.narrationIndex.at(6.0).fileOffset);
    EXPECT_LE(saved.narrationIndex.at(6.0).fileOffset, saved.narration.recording.GetSize());
    // Each snapshot holds the head reported before it: frame 12 ends at 3 s, frame 24 at 6 s.
    EXPECT_EQ(HeadOf(saved.narrationIndex.at(3.0).state), NarratorHead(11));
    EXPECT_EQ(HeadOf(saved.narrationIndex.at(6.0).state), NarratorHead(23));
    std::vector<double> thumbnails;
    for (const auto& [time, picture] : saved.seekThumbnails)
        thumbnails.push_back(time);
    EXPECT_EQ(thumbnails, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}));
    // The picture of the second at 2 s is the one of recording frame 8; the preview is the first picture,
    // stored upside down.
    EXPECT_EQ(saved.seekThumbnails.at(2.0).GetScanLinePtr(0, 0)[0], 8);
    Raster preview;
    saved.preview.Seek(0);
    QVSerialisation::ReadFromFile(saved.preview, preview);
    ASSERT_EQ(preview.GetSize(), glm::ivec3(160, 90, 1));
    EXPECT_EQ(preview.GetScanLinePtr(89, 0)[0], 0);
    EXPECT_EQ(preview.GetScanLinePtr(0, 0)[0], 89);
    EXPECT_EQ(m_player->GetNameHighlightedInToolMenus(), "tour");
    EXPECT_EQ(m_host->prompts, (std::vector<std::string>{"Save narration?|The narration will be saved to the narration "
                                                        "list and can be<n>deleted at any time."}));
}

TEST_F(NarrationPlayerTest, CancelDropsTheRecordingAndWritesNothing)
{
    m_player->RecordWithCountdown("dropped");
    while (m_player->GetState() != NarrationPlayer::Recording)
        RecordingFrame(0);
    RecordingFrame(1);
    ASSERT_TRUE(m_player->StopRecording());
    m_host->cancelAction();
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    EXPECT_EQ(m_player->GetHidePrompt(), std::make_pair(true, true));
    EXPECT_FALSE(fs::exists(NarrationPath("dropped")));
    EXPECT_FALSE(m_player->Play("dropped"));
    EXPECT_TRUE(m_host->uploads.empty());
}

// The file uploaded after a save is the one written: the player's own, or the one the library filed under a
// free name.
TEST_F(NarrationPlayerTest, EverySavedNarrationIsUploadedFromWhereItWasWritten)
{
    RecordTour("walk", 4);
    ASSERT_EQ(m_host->uploads, std::vector<fs::path>{NarrationPath("walk")});
    EXPECT_TRUE(fs::exists(m_host->uploads.back()));

    NarrationLibrary library;
    library.ReloadLibrary();
    m_host->library = &library;
    m_host->uploads.clear();
    RecordTour("tour", 4);
    RecordTour("tour", 4);
    const std::vector<fs::path> filed{NarrationLibrary::InRoot("narration/tour.tsn"),
                                      NarrationLibrary::InRoot("narration/tour2.tsn")};
    EXPECT_EQ(m_host->uploads, filed);
    for (const fs::path& file : m_host->uploads)
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(m_player->GetNameHighlightedInToolMenus(), "tour2");
    m_host->library = nullptr;
}

TEST_F(NarrationPlayerTest, PlaybackShowsTheRecordedViewAtEverySnapshot)
{
    RecordTour("tour", 28);
    const NarrationFile saved = NarrationFileWriter::ReadFileWorkingDir(NarrationPath("tour"));
    m_world.Reset();
    ASSERT_TRUE(m_player->Play("tour"));
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Playing);
    EXPECT_FLOAT_EQ(m_player->GetPlayingNarrationDuration(), 7.0f);
    int checked = 0;
    while (m_player->GetState() == NarrationPlayer::Playing)
    {
        m_player->Update(k_frame);
        auto snapshot = saved.narrationIndex.find(m_player->GetElapsedSeconds());
        if (snapshot != saved.narrationIndex.end() && m_player->GetState() == NarrationPlayer::Playing)
        {
            EXPECT_EQ(HeadOf(m_world), HeadOf(snapshot->second.state)) << snapshot->first;
            ++checked;
        }
        // A stalled frame does not move the clock.
        const double before = m_player->GetElapsedSeconds();
        m_player->Update(0.75f);
        if (m_player->GetState() == NarrationPlayer::Playing)
        {
            EXPECT_EQ(m_player->GetElapsedSeconds(), before);
        }
    }
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    // The viewer was placed once, where the recording's viewer stood, looking where it looked.
    ASSERT_EQ(m_host->placements.size(), 1u);
    EXPECT_EQ(m_host->placements[0].first, k_viewer);
    EXPECT_EQ(m_host->placements[0].second, k_look);
    // The in-room screen came back before the placed viewer, and again at the end.
    EXPECT_EQ(std::count(m_host->calls.begin(), m_host->calls.end(), "ResetVirtualDisplay"), 2);
}

// Restoring a saved state places the viewer where the narrator's head was, the studio camera where the
// narration's viewer stood, switches the tools the narrator held and shows the image shown; it is finished only
// once the projects the narration names are the ones bound ("\n": none), else a later stop tests again.
TEST_F(NarrationPlayerTest, RestoreFinishesOnlyWhenTheRecordedProjectsAreBound)
{
    struct Case
    {
        const char* opened;
        const char* attached;
        const char* bound;    // nullptr: no project bound
        const char* present;  // nullptr: no project attached
        bool finished;
    };
    const Case cases[] = {
        {"brain", "\n", "brain", nullptr, true},
        {"brain", "\n", "heart", nullptr, false},
        {"brain", "\n", nullptr, nullptr, false},
        {"\n", "\n", nullptr, nullptr, true},
        {"\n", "\n", "brain", nullptr, false},
        {"brain", "lung", "brain", "lung", true},
        {"brain", "lung", "brain", nullptr, false},
        {"brain", "\n", "brain", "lung", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.opened) + "|" + c.attached + "|" + (c.bound ? c.bound : "-") + "|" +
                     (c.present ? c.present : "-"));
        const std::string name = std::string("restore") + (c.finished ? "1" : "0") + c.opened[0] + c.attached[0];
        m_world.Reset();
        m_host->calls.clear();
        m_host->placements.clear();
        m_host->studioCamera.clear();
        RecordTour(name, 8, [&] {
            m_client.UpdateOpenedProject(c.opened);
            m_client.UpdateAttachedProject(c.attached);
            m_client.UpdateToolNames("Ruler", "Pen");
            m_client.UpdateSupplementalImage("slide.png", QV::FileHandle());
        });
        m_host->calls.clear();
        m_host->hasBoundProject = c.bound != nullptr;
        m_host->boundProject = c.bound ? c.bound : "";
        m_host->hasAttachedProject = c.present != nullptr;
        m_host->attachedProject = c.present ? c.present : "";
        m_world.Reset();
        ASSERT_TRUE(m_player->RestoreState(name));
        for (int frame = 0; frame < 40 && m_player->GetState() == NarrationPlayer::Playing; ++frame)
            m_player->Update(k_frame);
        EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
        // Stopped at the viewer, long before the narration's end.
        ASSERT_EQ(m_host->placements.size(), 1u);
        const glm::mat4 head = HeadOf(m_world);
        EXPECT_EQ(m_host->placements[0].first, glm::vec3(head[3]));
        EXPECT_EQ(m_host->placements[0].second, -glm::vec3(head[2]));
        ASSERT_EQ(m_host->studioCamera.size(), 1u);
        EXPECT_EQ(m_host->studioCamera[0].first, k_viewer);
        EXPECT_EQ(m_host->studioCamera[0].second, glm::distance(glm::vec3(head[3]), k_viewer) > 0.05f);
        const std::vector<std::string> expected = {"SwitchTool primary Pen", "SwitchTool secondary Ruler",
                                                   "ShowSupplementalImage supplemental/slide.png"};
        std::vector<std::string> shown;
        for (const std::string& call : m_host->calls)
            if (call.rfind("SwitchTool", 0) == 0 || call.rfind("ShowSupplementalImage", 0) == 0)
                shown.push_back(call);
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(m_player->GetIsRestoringState(), !c.finished);
        m_player->SetIsRestoringState(false);
    }
}

TEST_F(NarrationPlayerTest, SeekRestoresTheSnapshotAndReplaysUpToTheTime)
{
    RecordTour("tour", 28);
    ASSERT_TRUE(m_player->Play("tour"));
    struct Case
    {
        double to;
        glm::mat4 head;
    };
    // The head at time t is the one reported in the frame before the one that ends at t.
    const Case cases[] = {
        {4.0, NarratorHead(15)},  // snapshot 3, then replayed to 4
        {1.5, NarratorHead(5)},   // before the first timed snapshot: from the first one (key -1, offset 0)
        {6.75, NarratorHead(26)}, // the last snapshot and after
        {3.0, NarratorHead(11)},  // a snapshot's own time
        {1.5, NarratorHead(5)},   // again: the snapshots were not changed by the replays
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(m_player->Seek(c.to)) << c.to;
        EXPECT_EQ(HeadOf(m_world), c.head) << c.to;
        EXPECT_EQ(m_player->GetElapsedSeconds(), c.to);
        ASSERT_FALSE(m_host->audioSeeks.empty());
        EXPECT_EQ(m_host->audioSeeks.back(), c.to);
    }
    // Playing on from a seek continues the recording.
    ASSERT_TRUE(m_player->Seek(2.0));
    m_player->Update(k_frame);
    EXPECT_EQ(HeadOf(m_world), NarratorHead(8));
    // A negative time seeks to the start; the end stops the narration.
    ASSERT_TRUE(m_player->Seek(-5.0));
    EXPECT_EQ(m_player->GetElapsedSeconds(), 0.0);
    EXPECT_TRUE(m_player->Seek(7.0));
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    EXPECT_FALSE(m_player->Seek(1.0));
}

// In a room the due packets are not applied here but sent to the room, each as one update datagram.
TEST_F(NarrationPlayerTest, ConnectedPlayerSendsDuePacketsToTheRoom)
{
    RecordTour("tour", 8);
    const NarrationFile saved = NarrationFileWriter::ReadFileWorkingDir(NarrationPath("tour"));
    std::vector<std::vector<char>> recorded;
    for (auto& [time, records] : Packets(saved.narration.recording))
        if (time <= 1.0 && !records.empty())
            recorded.push_back(records);
    ASSERT_FALSE(recorded.empty());

    m_client.Init();
    ServerInfo server;
    server.address = 0x7F000001;
    m_client.Connect(server, "");
    ASSERT_TRUE(m_player->Play("tour"));
    // The room shares the narration state back; the presenter's player follows it.
    m_world.Set(StateSync::Global::NarrationState, uint8_t(NarrationPlayer::Playing));
    const size_t before = m_sent->datagrams.size();
    const glm::mat4 head = HeadOf(m_world);
    for (int frame = 0; frame < 4; ++frame)
    {
        m_player->Update(k_frame);
        m_client.Update(k_frame);
    }
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Playing);
    std::vector<std::vector<char>> sent;
    for (size_t i = before; i < m_sent->datagrams.size(); ++i)
    {
        const Network::Packet& datagram = m_sent->datagrams[i];
        ASSERT_GE(datagram.GetLength(), PacketLayout::k_headerSize);
        EXPECT_EQ(std::string(datagram.GetData(), 4), "ts01");
        UDPPacketHeader header;
        std::memcpy(&header, datagram.GetData() + 4, sizeof(header));
        if (header.type != PacketType::StateUpdates)
            continue;
        const char* records = datagram.GetData() + PacketLayout::k_headerSize;
        std::vector<char> bytes(records, records + datagram.GetLength() - PacketLayout::k_headerSize);
        if (std::find(recorded.begin(), recorded.end(), bytes) != recorded.end())
            sent.push_back(bytes);
    }
    EXPECT_EQ(sent, recorded);
    // Nothing was applied here: the room's echo does that.
    EXPECT_EQ(HeadOf(m_world), head);
}

TEST_F(NarrationPlayerTest, PauseAndResumeHoldTheClock)
{
    RecordTour("tour", 8);
    ASSERT_TRUE(m_player->Play("tour"));
    m_player->Update(k_frame);
    ASSERT_TRUE(m_player->PausePlaying());
    EXPECT_FALSE(m_player->PausePlaying());
    m_player->Update(k_frame);
    EXPECT_EQ(m_player->GetElapsedSeconds(), k_frame);
    EXPECT_FALSE(m_player->Play("missing"));
    ASSERT_TRUE(m_player->ResumePlaying());
    EXPECT_FALSE(m_player->ResumePlaying());
    m_player->Update(k_frame);
    EXPECT_EQ(m_player->GetElapsedSeconds(), 2 * k_frame);
    // Speeds: one step up from 1.0, a speed not in the list takes the last index.
    m_player->ChangePlaybackSpeed(true);
    EXPECT_EQ(m_player->GetNextTimeMultiplier(), 1.25f);
    m_player->SetNextTimeMultiplier(3.0f);
    m_player->ChangePlaybackSpeed(true);
    EXPECT_EQ(m_player->GetNextTimeMultiplier(), 3.0f);
    m_player->ChangePlaybackSpeed(false);
    EXPECT_EQ(m_player->GetNextTimeMultiplier(), 1.5f);
}

// A video of the playing narration: the next free name in the Videos folder, the size the capture settings ask
// for, the sound at the audio's rate; the narration's end ends it (and only then).
TEST_F(NarrationPlayerTest, AVideoOfThePlayingNarrationTakesTheNextFreeNameTheConfiguredSizeAndEndsWithIt)
{
    RecordTour("tour", 8);
    EXPECT_FALSE(m_player->RecordVideo()) << "nothing plays";
    const fs::path videos = QV::FileSystem::GetAbsolutePath("", QV::Location::UserVideos);
    fs::create_directories(videos);
    for (const char* taken : {"tour.mp4", "tour2.mp4"})
        std::ofstream((videos / taken).string()) << "an earlier video";
    ASSERT_TRUE(m_player->Play("tour"));
    struct Case
    {
        const char* mode;
        int resolution;
        std::string size;
    };
    for (const Case& c : std::vector<Case>{{"Anaglyph", 1080, "1920x1080"},
                                           {"Mono 360", 2048, "4096x2048"},
                                           {"Stereo 360", 1000, "1000x1000"},
                                           {"Stereo 180", 1000, "500x1000"}})
    {
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        ConfigManager::SetIntVariable("videoCaptureResolution", c.resolution);
        m_host->calls.clear();
        ASSERT_TRUE(m_player->RecordVideo()) << c.mode;
        EXPECT_EQ(m_host->calls, std::vector<std::string>{"StartVideoCapture " + (videos / "tour3").string() + " " +
                                                          c.size + " 12000"})
            << c.mode;
    }
    ConfigManager::ResetVariable("videoCaptureMode");
    ConfigManager::ResetVariable("videoCaptureResolution");

    // The video runs while the narration plays; its end ends the video once.
    m_host->capturing = true;
    m_host->calls.clear();
    m_player->Update(k_frame);
    EXPECT_EQ(std::count(m_host->calls.begin(), m_host->calls.end(), "EndVideoCapture"), 0);
    for (int frame = 0; frame < 200 && m_player->GetState() == NarrationPlayer::Playing; ++frame)
        m_player->Update(k_frame);
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    EXPECT_EQ(std::count(m_host->calls.begin(), m_host->calls.end(), "EndVideoCapture"), 1);
    m_host->capturing = false;

    // Stopped by hand, a narration ends no video here (the narrator's menu ends it itself).
    ASSERT_TRUE(m_player->Play("tour"));
    m_host->calls.clear();
    ASSERT_TRUE(m_player->StopPlaying());
    EXPECT_EQ(std::count(m_host->calls.begin(), m_host->calls.end(), "EndVideoCapture"), 0);
}

// The front end hears of every frame, of each start and stop of a narration and of each change of the speed; a
// volume change elsewhere also reaches the settings menu and both narrator menus.
TEST_F(NarrationPlayerTest, TheFrontEndHearsOfFramesStartsStopsSpeedsAndVolumes)
{
    RecordTour("tour", 8);
    TestSupport::RecordingCallback playing, play, stop, volume, speed;
    m_player->SetNarrationPlayingCallback(&playing);
    m_player->SetNarrationPlayCallback(&play);
    m_player->SetNarrationStopCallback(&stop);
    m_player->SetVolumeCallback(&volume);
    m_player->SetPlaybackSpeedCallback(&speed);
    m_player->Update(k_frame);
    EXPECT_EQ(playing.calls.size(), 1u) << "every frame, playing or not";
    EXPECT_FALSE(m_player->Play("missing"));
    EXPECT_TRUE(play.calls.empty());
    ASSERT_TRUE(m_player->Play("tour"));
    m_player->Update(k_frame);
    EXPECT_EQ(play.calls, std::vector<std::string>{"void"});
    EXPECT_EQ(playing.calls.size(), 2u);
    speed.calls.clear(); // the start sets the speed too
    m_player->SetNextTimeMultiplier(1.5f);
    m_player->ChangePlaybackSpeed(true);
    m_player->SetNextTimeMultiplier(2.0f);
    m_player->ChangePlaybackSpeed(true); // already the fastest: nothing changes
    EXPECT_EQ(speed.calls.size(), 3u);
    m_player->PerformPlaybackSpeedCallback();
    EXPECT_EQ(speed.calls.size(), 4u);
    ASSERT_TRUE(m_player->StopPlaying());
    EXPECT_FALSE(m_player->StopPlaying());
    EXPECT_EQ(stop.calls, std::vector<std::string>{"void"});

    m_host->calls.clear();
    m_player->PerformVolumeCallback();
    EXPECT_EQ(volume.calls, std::vector<std::string>{"void"});
    EXPECT_EQ(m_host->calls, std::vector<std::string>{"ReloadSettingsMenu"});
    EXPECT_EQ(m_player->GetShouldUpdateVolumeSlider(), std::make_pair(true, true));
    for (auto setter : {&NarrationPlayer::SetNarrationPlayingCallback, &NarrationPlayer::SetNarrationPlayCallback,
                        &NarrationPlayer::SetNarrationStopCallback, &NarrationPlayer::SetVolumeCallback,
                        &NarrationPlayer::SetPlaybackSpeedCallback})
        (m_player.get()->*setter)(nullptr);
    m_player->PerformVolumeCallback();
    m_player->Update(k_frame);
    EXPECT_EQ(volume.calls.size(), 1u);
    EXPECT_EQ(playing.calls.size(), 2u);
}

TEST_F(NarrationPlayerTest, DamagedNarrationsAreRefusedWithAClearMessage)
{
    RecordTour("tour", 12);
    const std::vector<char> whole = AudioTest::ReadBytes(NarrationPath("tour").string());
    ASSERT_GT(whole.size(), 100u);
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"header only", std::vector<char>(whole.begin(), whole.begin() + 6)},
        {"cut in the recording", std::vector<char>(whole.begin(), whole.begin() + 60)},
        {"cut in the snapshots", std::vector<char>(whole.begin(), whole.begin() + whole.size() - 40)},
        {"noise", std::vector<char>(4096, char(0xA5))},
    };
    for (const Case& c : cases)
    {
        std::ofstream(NarrationPath("bad").string(), std::ios::binary).write(c.bytes.data(), std::streamsize(c.bytes.size()));
        m_host->messages.clear();
        EXPECT_FALSE(m_player->Play("bad")) << c.name;
        EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle) << c.name;
        if (!c.bytes.empty())
        {
            EXPECT_EQ(m_host->messages, std::vector<std::string>{"Invalid or Corrupt Narration Scene File 5000"})
                << c.name;
        }
    }
    // A file name is one component: a name reaching out of the narration folder is not read.
    EXPECT_FALSE(m_player->Play("../../tour"));
}

// A name the library does not hold is said to be missing from it; one it lists in a folder whose file has gone
// (another program removed it) is one that cannot be opened.
TEST_F(NarrationPlayerTest, AListedNarrationWhoseFileIsGoneCannotBeOpened)
{
    RecordTour("tour", 12);
    const fs::path lesson = QV::FileSystem::GetAbsolutePath("narration/Lesson", QV::Location::ProgramData);
    fs::create_directories(lesson);
    fs::rename(NarrationPath("tour"), lesson / "tour.tsn");
    fs::remove(QV::FileSystem::GetAbsolutePath(NarrationLibrary::k_fileName, QV::Location::ProgramData));
    NarrationLibrary library;
    library.ReloadLibrary();
    ASSERT_EQ(library.GetPathFromFilename("tour.tsn"), fs::path("narration/Lesson/tour.tsn"));
    m_host->library = &library;
    fs::remove(lesson / "tour.tsn");
    const struct
    {
        const char* name;
        const char* says;
    } cases[] = {
        {"tour", "Failed to open selected tsn file"},
        {"elsewhere", "Narration Library does not contain file 'elsewhere.tsn'"},
    };
    for (const auto& c : cases)
    {
        TestSupport::LogCapture log;
        EXPECT_FALSE(m_player->Play(c.name)) << c.name;
        EXPECT_TRUE(log.Contains(c.says)) << log.Text();
        EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    }
    m_host->library = nullptr;
}

TEST_F(NarrationPlayerTest, RecordingWhosePacketRunsPastItsEndPlaysItsWholePacketsAndStops)
{
    RecordTour("tour", 12);
    NarrationFile narration = NarrationFileWriter::ReadFileWorkingDir(NarrationPath("tour"));
    // A last packet that claims more bytes than the recording holds.
    std::string bytes = [&] { narration.narration.recording.Seek(0); return narration.narration.recording.ReadAll(); }();
    QV::FileHandle recording(new MemoryFileAppenable(), {});
    recording.Write(bytes.data(), bytes.size());
    recording.WriteDouble(2.5);
    recording.WriteUInt(1000000);
    recording.WriteInt(7);
    narration.narration.recording = recording;
    NarrationFileWriter().WriteFile(narration, fs::path("narration") / "long.tsn");
    ASSERT_TRUE(m_player->Play("long"));
    EXPECT_FLOAT_EQ(m_player->GetPlayingNarrationDuration(), 3.0f);
    for (int i = 0; i < 40 && m_player->GetState() == NarrationPlayer::Playing; ++i)
        m_player->Update(k_frame);
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    EXPECT_EQ(HeadOf(m_world), NarratorHead(11));
}

[[noreturn]] void SaveWithFileSizeLimit(NarrationPlayer& player, rlim_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool saved = player.SaveRecording();
    std::exit(saved ? 0 : (player.GetState() == NarrationPlayer::AwaitingSave ? 3 : 4));
}

// A disk that fills up during the save: the save says so, keeps the recording for another try, and the earlier
// narration of that name stays as it was.
TEST_F(NarrationPlayerTest, FullDiskKeepsTheRecordingAndTheEarlierFile)
{
    RecordTour("tour", 8);
    const std::vector<char> earlier = AudioTest::ReadBytes(NarrationPath("tour").string());
    m_player->RecordWithCountdown("tour");
    while (m_player->GetState() != NarrationPlayer::Recording)
        RecordingFrame(0);
    for (int frame = 1; frame <= 16; ++frame)
        RecordingFrame(frame);
    ASSERT_TRUE(m_player->StopRecording());
    EXPECT_EXIT(SaveWithFileSizeLimit(*m_player, 2048), testing::ExitedWithCode(3), "");
    EXPECT_EQ(AudioTest::ReadBytes(NarrationPath("tour").string()), earlier);
    // In this process the disk has room: the kept recording saves.
    EXPECT_TRUE(m_player->SaveRecording());
    EXPECT_EQ(m_host->uploads.size(), 2u) << "the first save and this one";
    EXPECT_NE(AudioTest::ReadBytes(NarrationPath("tour").string()), earlier);
}

// A narration whose narrator changes avatar and colour, beside another user's avatar, with snapshots before,
// between and after the narrator's address records.
NarrationFile NarrationWithConstants()
{
    using NarrationTest::Records;
    NarrationTest::Recording recording;
    Records first;
    first.bytes.Int(525).Int(0).String("a.glb").Int(218).Int(0).Int(0x112233).Int(204).Int(0).Mat(NarratorHead(0));
    recording.Packet(0.0, first);
    Records other;
    other.bytes.Int(525).Int(3).String("someone-else.glb").Int(218).Int(3).Int(0x445566);
    recording.Packet(1.0, other);
    Records version;
    version.bytes.Int(253).Int(0).Byte(1);
    recording.Packet(2.0, version);
    Records second;
    second.bytes.Int(525).Int(0).String("b.glb");
    recording.Packet(3.0, second);
    Records head;
    head.bytes.Int(204).Int(0).Mat(NarratorHead(4));
    recording.Packet(4.0, head);
    NarrationFile narration;
    narration.header.formatVersion = 5;
    narration.narration.narrationDurationSeconds = 4;
    narration.narration.recording = recording.File();
    for (const auto& [key, packet] : std::vector<std::pair<double, size_t>>{{-1.0, 0}, {0.5, 1}, {3.5, 4}})
    {
        NarrationFile::NarrationIndexEntry entry;
        entry.state.Reset();
        entry.fileOffset = packet == 0 ? 0 : recording.starts[packet];
        narration.narrationIndex[key] = entry;
    }
    return narration;
}

// The narrator's avatar and colour change in every narrator record and every snapshot; the snapshots after a
// longer address move by the added bytes and still point at a packet; nothing else changes, and a damaged
// recording is left as it is.
TEST_F(NarrationPlayerTest, EditedConstantsReachEveryNarratorRecordAndTheSnapshotsFollowTheLengths)
{
    NarrationFileWriter().WriteFile(NarrationWithConstants(), "narration/avatar.tsn");
    // Neither flag: the recording is copied as it is.
    ASSERT_TRUE(m_player->EditConstants("avatar", false, false, "ignored.glb", 9, 1));
    const NarrationFile same = m_player->ReadNarrationFile("avatar");
    EXPECT_EQ(Packets(same.narration.recording), Packets(NarrationWithConstants().narration.recording));

    const std::string address = "https://avatars.test/the-new-and-longer.glb";
    const int64_t added = int64_t(address.size()) - int64_t(std::string("a.glb").size());
    ASSERT_TRUE(m_player->EditConstants("avatar", true, true, address, 7, 0x00ff00));
    const NarrationFile edited = m_player->ReadNarrationFile("avatar");
    const auto packets = Packets(edited.narration.recording);
    ASSERT_EQ(packets.size(), 5u);
    using NarrationTest::Records;
    Records first, other, version, second, head;
    first.bytes.Int(525).Int(0).String(address).Int(218).Int(0).Int(0x00ff00).Int(204).Int(0).Mat(NarratorHead(0));
    other.bytes.Int(525).Int(3).String("someone-else.glb").Int(218).Int(3).Int(0x445566);
    version.bytes.Int(253).Int(0).Byte(7);
    second.bytes.Int(525).Int(0).String(address);
    head.bytes.Int(204).Int(0).Mat(NarratorHead(4));
    const std::vector<std::pair<double, std::vector<char>>> expected{
        {0.0, first.bytes.Get()}, {1.0, other.bytes.Get()}, {2.0, version.bytes.Get()},
        {3.0, second.bytes.Get()}, {4.0, head.bytes.Get()}};
    EXPECT_EQ(packets, expected);

    const NarrationFile original = NarrationWithConstants();
    ASSERT_EQ(edited.narrationIndex.size(), 3u);
    for (const auto& [key, entry] : edited.narrationIndex)
    {
        const size_t old = original.narrationIndex.at(key).fileOffset;
        const int64_t moved = key < 0.0 ? 0 : key < 3.0 ? added : 2 * added;
        EXPECT_EQ(int64_t(entry.fileOffset), int64_t(old) + moved) << key;
        EXPECT_EQ(entry.state.Get(StateSync::Global::UserColors, 0), 0x00ff00) << key;
        EXPECT_EQ(entry.state.Get(StateSync::Global::UserAvatarVersions, 0), 7) << key;
        StateSync::StringList addresses;
        entry.state.GetSlots().GetSlot(StateSync::Slot::UserAvatarURLs, addresses);
        ASSERT_FALSE(addresses.empty()) << key;
        EXPECT_EQ(addresses[0], address) << key;
    }
    // Each moved offset is where a packet of the edited recording starts: its time reads back.
    const QV::FileHandle recording = edited.narration.recording;
    for (const auto& [key, time] : std::vector<std::pair<double, double>>{{0.5, 1.0}, {3.5, 4.0}})
    {
        recording.Seek(edited.narrationIndex.at(key).fileOffset);
        double read = -1.0;
        ASSERT_TRUE(recording.ReadDouble(read));
        EXPECT_EQ(read, time) << key;
    }

    // In the narration playing: the scene at the current time shows the new constants; the stored one stays.
    NarrationFileWriter().WriteFile(NarrationWithConstants(), "narration/playing.tsn");
    const std::vector<char> stored = AudioTest::ReadBytes(NarrationPath("playing").string());
    ASSERT_TRUE(m_player->Play("playing"));
    for (int frame = 0; frame < 25; ++frame)
        m_player->Update(0.1f);
    ASSERT_TRUE(m_player->PausePlaying());
    ASSERT_TRUE(m_player->EditCurrentPlayingConstants(false, true, "", 0, 0x0000ff));
    EXPECT_EQ(m_world.Get(StateSync::Global::UserColors, 0), 0x0000ff);
    EXPECT_EQ(m_world.Get(StateSync::Global::UserColors, 3), 0x445566) << "another user keeps theirs";
    EXPECT_NEAR(m_player->GetElapsedSeconds(), 2.5, 1e-6);
    ASSERT_TRUE(m_player->StopPlaying());
    EXPECT_EQ(AudioTest::ReadBytes(NarrationPath("playing").string()), stored);

    // A recording cut inside a record: nothing is rewritten, the stored narration stays.
    NarrationFile damaged = NarrationWithConstants();
    damaged.narration.recording.Seek(0);
    damaged.narration.recording = NarrationTest::Memory(damaged.narration.recording.ReadAll().substr(0, 30));
    NarrationFileWriter().WriteFile(damaged, "narration/cut.tsn");
    const std::vector<char> cutBefore = AudioTest::ReadBytes(NarrationPath("cut").string());
    EXPECT_FALSE(m_player->EditConstants("cut", true, true, address, 7, 1));
    EXPECT_EQ(AudioTest::ReadBytes(NarrationPath("cut").string()), cutBefore);
}

// An old narration: the narrator's head every half second, the narrator's voice in two packets of its own and
// another user's voice in one.
NarrationFile OldNarration(uint16_t version)
{
    using NarrationTest::Records;
    NarrationTest::Recording recording;
    for (int i = 0; i <= 20; ++i)
    {
        Records head;
        head.bytes.Int(204).Int(0).Mat(NarratorHead(i));
        recording.Packet(0.5 * i, head);
        if (i == 2 || i == 4 || i == 3)
        {
            Records voice;
            voice.bytes.Int(400).Int(i == 3 ? 3 : 0).Double(0.5 * i).Int(2708);
            for (int sample = 0; sample < 1354; ++sample)
                voice.bytes.Raw(int16_t(100 * i + sample % 7));
            recording.Packet(0.5 * i, voice);
        }
    }
    NarrationFile narration;
    narration.header.formatVersion = version;
    narration.narration.narrationDurationSeconds = 10;
    narration.projectNames = {"Brain"};
    narration.narration.recording = recording.File();
    return narration;
}

TEST_F(NarrationPlayerTest, OldNarrationIsConvertedWithSnapshotsThumbnailsAndItsVoiceTakenOut)
{
    NarrationFileWriter().WriteFile(OldNarration(1), fs::path("narration") / "old.tsn");
    m_player->ConvertNarrationToNewFormat("old");
    ASSERT_TRUE(m_player->GetIsConverting());
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Playing);
    int frames = 0;
    while (m_player->GetIsConverting() && frames < 50)
    {
        m_player->Update(0.016f);
        m_host->DeliverThumbnails(Picture(uint8_t(frames)));
        ++frames;
    }
    EXPECT_EQ(frames, 11);
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    EXPECT_FALSE(m_host->converting);
    EXPECT_FALSE(fs::exists(Music("old.wav")));
    // The narrator's two voice frames went to the encoder; the other user's stayed in the recording.
    EXPECT_EQ(m_host->encodedFrames, (std::vector<std::pair<int16_t, int>>{{200, 2708}, {400, 2708}}));

    const NarrationFile converted = NarrationFileWriter::ReadFileWorkingDir(NarrationPath("old"));
    EXPECT_EQ(converted.header.formatVersion, 5);
    EXPECT_EQ(converted.projectNames, std::vector<std::string>{"Brain"});
    std::vector<double> thumbnails, snapshots;
    for (const auto& [time, picture] : converted.seekThumbnails)
        thumbnails.push_back(time);
    for (const auto& [time, entry] : converted.narrationIndex)
        snapshots.push_back(time);
    ASSERT_EQ(thumbnails.size(), 10u);
    for (size_t i = 0; i < thumbnails.size(); ++i)
        EXPECT_NEAR(thumbnails[i], 0.1 + double(i), 1e-9);
    ASSERT_EQ(snapshots.size(), 3u);
    for (size_t i = 0; i < snapshots.size(); ++i)
        EXPECT_NEAR(snapshots[i], 2.1 + 3.0 * double(i), 1e-9);
    EXPECT_EQ(HeadOf(converted.narrationIndex.begin()->second.state), NarratorHead(4));

    // Every packet but the narrator's voice is kept as it was, in its order.
    std::vector<std::pair<double, std::vector<char>>> expected;
    for (auto& packet : Packets(OldNarration(1).narration.recording))
    {
        int32_t id = 0, slot = 0;
        std::memcpy(&id, packet.second.data(), 4);
        std::memcpy(&slot, packet.second.data() + 4, 4);
        if (!(id == 400 && slot == 0))
            expected.push_back(packet);
    }
    EXPECT_EQ(Packets(converted.narration.recording), expected);

    // The converted narration seeks.
    ASSERT_TRUE(m_player->Play("old"));
    ASSERT_TRUE(m_player->Seek(5.5));
    EXPECT_EQ(HeadOf(m_world), NarratorHead(11));
    ASSERT_TRUE(m_player->StopPlaying());

    // A narration in the new format is left alone.
    const std::vector<char> before = AudioTest::ReadBytes(NarrationPath("old").string());
    m_player->ConvertNarrationToNewFormat("old");
    EXPECT_FALSE(m_player->GetIsConverting());
    EXPECT_EQ(AudioTest::ReadBytes(NarrationPath("old").string()), before);
}

// A conversion step waits while the narration's projects are not in place, so no thumbnail or snapshot shows
// a scene still loading; "\n" and an empty name mean that the narration opened no project.
TEST_F(NarrationPlayerTest, ConversionWaitsForTheProjectsItOpened)
{
    struct Case
    {
        const char* opened;
        bool meshesAwaitPlacement;
        const char* loading;
        bool waits;
    };
    const Case cases[] = {
        {"Brain", false, "Brain", true},  {"Brain", false, "Heart", false}, {"Brain", true, "", true},
        {"\n", false, "\n", false},       {"", false, "", false},           {"", true, "", true},
    };
    NarrationFileWriter().WriteFile(OldNarration(3), fs::path("narration") / "old.tsn");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.opened) + "|" + c.loading + (c.meshesAwaitPlacement ? "|meshes" : ""));
        m_host->meshesAwaitPlacement = false;
        m_host->loadingProject.clear();
        m_host->thumbnailRequests.clear();
        m_player->ConvertNarrationToNewFormat("old");
        ASSERT_TRUE(m_player->GetIsConverting());
        m_world.SetOpenedProject(c.opened);
        m_host->meshesAwaitPlacement = c.meshesAwaitPlacement;
        m_host->loadingProject = c.loading;
        for (int i = 0; i < 3; ++i)
            m_player->Update(0.016f);
        EXPECT_EQ(m_host->thumbnailRequests.size(), c.waits ? 0u : 3u);
        EXPECT_NEAR(m_player->GetElapsedSeconds(), c.waits ? 0.1 : 3.1, 1e-9);
        // Once the projects are in place the conversion goes on.
        m_host->meshesAwaitPlacement = false;
        m_host->loadingProject.clear();
        m_player->Update(0.016f);
        EXPECT_EQ(m_host->thumbnailRequests.size(), c.waits ? 1u : 4u);
        ASSERT_TRUE(m_player->StopPlaying());
    }
}

TEST_F(NarrationPlayerTest, StoppingAConversionStoresNothing)
{
    NarrationFileWriter().WriteFile(OldNarration(3), fs::path("narration") / "old.tsn");
    const std::vector<char> before = AudioTest::ReadBytes(NarrationPath("old").string());
    m_player->ConvertNarrationToNewFormat("old");
    m_player->Update(0.016f);
    m_player->Update(0.016f);
    ASSERT_TRUE(m_player->StopPlaying());
    EXPECT_FALSE(m_player->GetIsConverting());
    for (int i = 0; i < 20; ++i)
        m_player->Update(0.016f);
    EXPECT_EQ(AudioTest::ReadBytes(NarrationPath("old").string()), before);
    // Version 3 carries its audio track: no encoder is started.
    EXPECT_TRUE(m_host->encodedFrames.empty());
}

// [SECTION] The whole road: a Core's host, the microphone on the test's own sound server, the audio track.

class NarrationSoundTest : public AudioTest::AudioHome
{
};

TEST_F(NarrationSoundTest, RecordedVoiceAndViewPlayBackInStep)
{
    TS_REQUIRE_SOUND_SERVER();
    const std::string sink = "TessalyNarration" + std::to_string(::getpid());
    std::string module = AudioTest::Output("pactl load-module module-null-sink sink_name=" + sink +
                                           " rate=48000 sink_properties=device.description=" + sink);
    while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
        module.pop_back();
    ASSERT_FALSE(module.empty()) << "pactl could not add a null sink";
    struct Unload
    {
        std::string module;
        ~Unload() { AudioTest::Run("pactl unload-module " + module); }
    } unload{module};
    ConfigManager::SetStringVariable("defaultAudioInput", "Monitor of " + sink);

    Core core(glm::tvec2<int>(96, 96), false);
    CoreTestAccess::InstallSceneServices(core);
    CoreTestAccess::InstallCamera(core);
    CoreTestAccess::InstallVRWorldTransform(core);
    CoreTestAccess::InstallNarrationPlayer(core);
    auto* scene = new AudioScene(&core);
    CoreTestAccess::InstallAudio(core, scene, new AudioRecorder(), new WaveWriter());
    NarrationPlayer* player = core.GetNarrationPlayer();
    auto ownHost = std::make_unique<CoreNarrationHost>(&core);
    CoreNarrationHost* host = ownHost.get();
    player->SetHost(std::move(ownHost));
    MultiplayerClient* client = core.GetMultiplayerClient();
    QV::VRWorldTransform* room = core.GetVRWorldTransform();
    room->SetPosition(glm::vec3(1.0f, -2.0f, 0.0f));

    const std::string tone = Scratch("voice.wav");
    AudioTest::MakeTone(tone, 440, 1.0, 48000, 1, "-af volume=4,adelay=500,apad=pad_dur=0.3");
    int frame = 0;
    auto step = [&] {
        client->Update(0.02f);
        scene->Update(0.02f);
        player->Update(0.02f);
        if (player->GetState() == NarrationPlayer::Recording)
            client->UpdateHeadTransform(NarratorHead(++frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    player->RecordWithCountdown("voice");
    while (player->GetState() != NarrationPlayer::Recording)
        step();
    AudioRecorder* recorder = core.GetAudioRecorder();
    for (int i = 0; i < 500 && recorder->GetSamplesWritten() < 9600; ++i)
        step();
    ASSERT_GE(recorder->GetSamplesWritten(), 9600) << "the monitor of the null sink delivers nothing";
    std::atomic<bool> played{false}, finished{false};
    std::thread speaker([&] {
        played = AudioTest::Run("paplay --device=" + sink + " '" + tone + "'");
        finished = true;
    });
    while (!finished)
        step();
    // Past the next snapshot, so that the narration has one to seek to.
    while (player->GetElapsedSeconds() < 3.5f)
        step();
    speaker.join();
    ASSERT_TRUE(played);
    ASSERT_TRUE(player->StopRecording());
    // No menus in this core: the prompt's "Save" is the player's own.
    ASSERT_TRUE(player->SaveRecording());
    EXPECT_FALSE(fs::exists(Music("voice.wav")));

    const NarrationFile saved = NarrationFileWriter::ReadFileWorkingDir(NarrationPath("voice"));
    const std::string track = Scratch("track.wav");
    {
        saved.audioTrack.Seek(0);
        const std::string bytes = saved.audioTrack.ReadAll();
        std::ofstream(track, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const AudioTest::WavData wav = AudioTest::ReadWav(track);
    ASSERT_EQ(wav.rate, 48000u);
    size_t loud = 0;
    for (int16_t sample : wav.samples)
        loud += std::abs(int(sample)) > 2000;
    EXPECT_GT(loud, 24000u) << "the voice is not in the narration's sound";
    EXPECT_EQ(HeadOf(saved.narrationIndex.at(-1.0).state)[3], glm::vec4(1.0f, -2.0f, 0.0f, 1.0f));

    // Playback: the sound opens with the narration and follows its clock; the viewer stands where the
    // narrator stood; each snapshot's view comes back at its time.
    room->SetPosition(glm::vec3(0.0f));
    ASSERT_TRUE(player->Play("voice"));
    AudioPlayer* audio = host->GetAudioPlayer();
    ASSERT_TRUE(audio->GetIsOpen());
    EXPECT_TRUE(fs::exists(Music("voice.audio")));
    StateSync::WorldState* world = core.GetWorldState();
    int snapshotsSeen = 0;
    while (player->GetState() == NarrationPlayer::Playing && player->GetElapsedSeconds() < 3.2f)
    {
        client->Update(0.02f);
        player->Update(0.02f);
        auto snapshot = saved.narrationIndex.find(player->GetElapsedSeconds());
        if (snapshot != saved.narrationIndex.end())
        {
            EXPECT_EQ(HeadOf(*world), HeadOf(snapshot->second.state));
            ++snapshotsSeen;
        }
    }
    EXPECT_EQ(snapshotsSeen, 1);
    EXPECT_EQ(room->GetPosition(), glm::vec3(1.0f, -2.0f, 0.0f));
    EXPECT_EQ(core.GetCamera()->GetPosition(), glm::vec3(1.0f, -2.0f, 0.0f));
    EXPECT_NEAR(audio->GetPosition(), player->GetElapsedSeconds(), 0.1);

    const auto last = std::prev(saved.narrationIndex.end());
    ASSERT_TRUE(player->Seek(last->first + 0.1));
    EXPECT_NEAR(audio->GetPosition(), last->first + 0.1, 0.05);
    ASSERT_TRUE(player->Seek(last->first));
    EXPECT_EQ(HeadOf(*world), HeadOf(last->second.state));
    ASSERT_TRUE(player->StopPlaying());
    EXPECT_FALSE(audio->GetIsOpen());
    EXPECT_FALSE(fs::exists(Music("voice.audio")));
}

// The room as it stands when the recording starts comes back when the narration plays, though the room was
// rearranged since: no record of the recording itself carries it.
class NarrationSceneReportTest : public AudioTest::AudioHome
{
};

TEST_F(NarrationSceneReportTest, PlaybackStartsInTheRoomTheRecordingStartedIn)
{
    struct Case
    {
        bool visible;
        bool keepTVandFloor;
        int skybox;
        int tableMode;
        int chairs;
        int32_t sharedSkybox; // the number with 8 toggled while the floor and screens stay
    };
    const Case cases[] = {
        {true, true, 3, 2, 5, 11},
        {false, true, -2, 1, 7, -10},
        {true, false, 4, 3, 2, 4},
        {false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("skybox " + std::to_string(c.skybox) + (c.keepTVandFloor ? " keeping" : "") +
                     (c.visible ? " visible" : " hidden") + ", table " + std::to_string(c.tableMode));
        Core core(glm::tvec2<int>(96, 96), false);
        CoreTestAccess::InstallSceneServices(core);
        CoreTestAccess::InstallCamera(core);
        CoreTestAccess::InstallVRWorldTransform(core);
        CoreTestAccess::InstallNarrationPlayer(core);
        NarrationPlayer* player = core.GetNarrationPlayer();
        player->SetHost(std::make_unique<CoreNarrationHost>(&core));
        MultiplayerClient* client = core.GetMultiplayerClient();
        RoomManager* room = core.GetRoom();
        room->SetRoomVisibleState(c.visible);
        room->KeepFloorAndTV(c.keepTVandFloor);
        room->SetTableSeating(c.tableMode);
        room->SetChairCount(c.chairs);
        ConfigManager::SetIntVariable("skyboxID", c.skybox);

        auto step = [&] {
            client->Update(0.02f);
            player->Update(0.02f);
        };
        player->RecordWithCountdown("room");
        while (player->GetState() != NarrationPlayer::Recording)
            step();
        for (int frame = 0; frame < 10; ++frame)
            step();
        ASSERT_TRUE(player->StopRecording());
        ASSERT_TRUE(player->SaveRecording());
        // The library keeps every case's recording: the second "room" is filed as "room2", and so on.
        const std::string name = player->GetNameHighlightedInToolMenus();

        StateSync::GlobalState& shared = core.GetWorldState()->GetGlobalState();
        shared.isRoomOn = !c.visible;
        shared.skyboxID = c.sharedSkybox + 1;
        shared.furnitureSettingID = uint8_t(c.tableMode + 1);
        shared.chairCount = uint8_t(c.chairs + 1);
        ASSERT_TRUE(player->Play(name));
        step();
        EXPECT_EQ(shared.isRoomOn.Get(), c.visible);
        EXPECT_EQ(shared.skyboxID.Get(), c.sharedSkybox);
        EXPECT_EQ(int(shared.furnitureSettingID.Get()), c.tableMode);
        EXPECT_EQ(int(shared.chairCount.Get()), c.chairs);
        ASSERT_TRUE(player->StopPlaying());
    }
}

// The image on the room's screen when the recording starts is shown again when the narration plays, and the
// narration names it among the files it needs; with no image, nothing is named.
TEST_F(NarrationSceneReportTest, TheImageShownAtTheStartComesBackAndIsRequired)
{
    struct Case
    {
        const char* shown;
        const char* shared;
    };
    const Case cases[] = {{"supplemental/slides/cells.png", "slides/cells.png"}, {"", ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown);
        Core core(glm::tvec2<int>(96, 96), false);
        CoreTestAccess::InstallSceneServices(core);
        CoreTestAccess::InstallCamera(core);
        CoreTestAccess::InstallVRWorldTransform(core);
        // The supplemental files and, with them, a narration player.
        CoreTestAccess::InstallVoxelServices(core);
        NarrationPlayer* player = core.GetNarrationPlayer();
        player->SetHost(std::make_unique<CoreNarrationHost>(&core));
        MultiplayerClient* client = core.GetMultiplayerClient();
        ASSERT_NE(core.GetSupplementalFileManager(), nullptr);
        core.GetSupplementalFileManager()->SetDisplayImage(c.shown);
        auto step = [&] {
            client->Update(0.02f);
            player->Update(0.02f);
        };
        player->RecordWithCountdown("image");
        while (player->GetState() != NarrationPlayer::Recording)
            step();
        for (int frame = 0; frame < 10; ++frame)
            step();
        ASSERT_TRUE(player->StopRecording());
        ASSERT_TRUE(player->SaveRecording());
        const std::string name = player->GetNameHighlightedInToolMenus();
        const NarrationFile saved = NarrationFileWriter::ReadFileWorkingDir(NarrationPath(name));
        EXPECT_EQ(saved.supplementaryFilePaths,
                  *c.shared ? std::vector<std::string>{c.shared} : std::vector<std::string>{});
        EXPECT_EQ(player->GetRecordingRequiredSupplementalFiles(name), saved.supplementaryFilePaths);
        EXPECT_EQ(player->GetRecordingDurationInt(name), saved.narration.narrationDurationSeconds);
        EXPECT_TRUE(player->GetRecordingRequiredSupplementalFiles("missing").empty());
        EXPECT_EQ(player->GetRecordingDurationInt("missing"), 0);

        core.GetWorldState()->SetSupplementalImage("other.png", QV::FileHandle());
        ASSERT_TRUE(player->Play(name));
        step();
        EXPECT_EQ(core.GetWorldState()->GetSupplementalImageName(), c.shared);
        ASSERT_TRUE(player->StopPlaying());
    }
}

// A project without files, placed where the test puts it; bound or attached.
class PlacedProject final : public VoxelProject
{
public:
    PlacedProject(Core* core, bool attached, const std::string& name, const glm::vec3& position, int frameHz)
        : VoxelProject(core, attached)
    {
        m_transformation = &m_placement;
        m_placement.SetTranslation(position);
        SetProjectName(name);
        SetFrameHzIndex(frameHz, false);
    }
    ~PlacedProject() override { m_transformation = nullptr; }

private:
    UserCoordinateFrameTransformation m_placement;
};

TEST_F(NarrationSceneReportTest, PlaybackOpensTheBoundAndTheAttachedProjectWhereTheyStood)
{
    Core core(glm::tvec2<int>(96, 96), false);
    CoreTestAccess::InstallSceneServices(core);
    CoreTestAccess::InstallCamera(core);
    CoreTestAccess::InstallVRWorldTransform(core);
    CoreTestAccess::InstallNarrationPlayer(core);
    NarrationPlayer* player = core.GetNarrationPlayer();
    player->SetHost(std::make_unique<CoreNarrationHost>(&core));
    MultiplayerClient* client = core.GetMultiplayerClient();
    auto* bound = new PlacedProject(&core, false, "heart", glm::vec3(1.0f, 2.0f, 3.0f), 2);
    auto* attached = new PlacedProject(&core, true, "lung", glm::vec3(-4.0f, 0.5f, 0.0f), 4);
    core.SetProject(bound);
    core.SetAttachedProject(attached);
    const glm::mat4 boundTransform = bound->GetTransformation()->GetTransform();
    const glm::mat4 attachedTransform = attached->GetTransformation()->GetTransform();

    auto step = [&] {
        client->Update(0.02f);
        player->Update(0.02f);
    };
    player->RecordWithCountdown("projects");
    while (player->GetState() != NarrationPlayer::Recording)
        step();
    for (int frame = 0; frame < 10; ++frame)
        step();
    ASSERT_TRUE(player->StopRecording());
    ASSERT_TRUE(player->SaveRecording());

    StateSync::WorldState* world = core.GetWorldState();
    world->Reset();
    ASSERT_TRUE(player->Play("projects"));
    step();
    StateSync::GlobalState& shared = world->GetGlobalState();
    EXPECT_EQ(world->GetOpenedProject(), "heart");
    EXPECT_EQ(world->GetAttachedProject(), "lung");
    EXPECT_EQ(shared.mainProject.transform.Get(), boundTransform);
    EXPECT_EQ(shared.attachedProject.transform.Get(), attachedTransform);
    // Each project keeps its own frame rate.
    EXPECT_EQ(int(shared.mainProject.frameHz.Get()), bound->GetFrameHzIndex());
    EXPECT_EQ(int(shared.attachedProject.frameHz.Get()), attached->GetFrameHzIndex());
    EXPECT_NE(bound->GetFrameHzIndex(), attached->GetFrameHzIndex());
    ASSERT_TRUE(player->StopPlaying());
    core.SetAttachedProject(nullptr);
    core.SetProject(nullptr);
}

// The scatter plot shown when the recording starts (its placement and its axes) and the studio camera that
// films it come back when the narration plays: the viewer stands at the camera, looking at its focus point.
TEST_F(NarrationSceneReportTest, TheScatterPlotAndTheStudioCameraOfTheStartComeBack)
{
    Core core(glm::tvec2<int>(96, 96), false);
    CoreTestAccess::InstallSceneServices(core);
    CoreTestAccess::InstallCamera(core);
    CoreTestAccess::InstallVRWorldTransform(core);
    CoreTestAccess::InstallNarrationPlayer(core);
    CoreTestAccess::InstallStudio(core);
    NarrationPlayer* player = core.GetNarrationPlayer();
    player->SetHost(std::make_unique<CoreNarrationHost>(&core));
    MultiplayerClient* client = core.GetMultiplayerClient();
    auto* bound = new PlacedProject(&core, false, "heart", glm::vec3(1.0f, 2.0f, 3.0f), 2);
    core.SetProject(bound);
    StateSync::WorldState* world = core.GetWorldState();
    auto step = [&] {
        client->Update(0.02f);
        player->Update(0.02f);
    };

    struct Case
    {
        bool plotShown;
        bool filmed;
    };
    const glm::mat4 plotPlace = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, -1.0f, 2.0f)) *
                                glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.0f, 0.0f, 1.0f));
    const glm::vec3 cameraAt(3.0f, -2.0f, 1.5f), focus(1.0f, 2.0f, 1.5f);
    for (const Case c : {Case{true, true}, Case{false, false}})
    {
        SCOPED_TRACE(std::string(c.plotShown ? "plot" : "no plot") + (c.filmed ? ", filmed" : ""));
        MVD::Visualization& plot = *bound->GetMultivariateDataMap().at(MVD::Imported);
        plot.GetInteractiveObject()->SetTransform(plotPlace);
        plot.SetAxisColumn(-1, 1);
        const glm::ivec4 axes = plot.GetAxisIndex();
        world->GetGlobalState().scatterPlotSource = uint8_t(c.plotShown ? MVD::Imported : MVD::None);
        DroneCamera& studio = *core.GetDroneCamera();
        studio.SetDronePosition(cameraAt);
        studio.SetFocusPoint(focus);
        studio.SetDroneEnabled(c.filmed);
        ASSERT_EQ(studio.GetIsDroneEnabled(), c.filmed);

        player->RecordWithCountdown("plot");
        while (player->GetState() != NarrationPlayer::Recording)
            step();
        for (int frame = 0; frame < 10; ++frame)
            step();
        ASSERT_TRUE(player->StopRecording());
        ASSERT_TRUE(player->SaveRecording());
        const std::string name = player->GetNameHighlightedInToolMenus();
        studio.SetDroneEnabled(false);

        world->Reset();
        ASSERT_TRUE(player->Play(name));
        step();
        if (c.plotShown)
        {
            EXPECT_EQ(world->Get(StateSync::Global::MVDTransformation), plotPlace);
            EXPECT_EQ(world->Get(StateSync::Global::MVDAxisIndex), axes);
        }
        else
            EXPECT_EQ(world->Get(StateSync::Global::MVDTransformation), glm::mat4(0.0f)) << "no plot, no placement";
        const glm::vec3 viewer = world->Get(StateSync::Global::NarrationViewerPosition);
        const glm::vec3 look = world->Get(StateSync::Global::NarrationViewerLookDirection);
        if (c.filmed)
        {
            EXPECT_EQ(viewer, cameraAt);
            EXPECT_NEAR(glm::distance(look, glm::normalize(focus - cameraAt)), 0.0f, 1e-6f);
        }
        else
            EXPECT_EQ(viewer, core.GetVRWorldTransform()->TransformStoredPoint()) << "the tracked head";
        ASSERT_TRUE(player->StopPlaying());
    }
    core.SetProject(nullptr);
}

} // namespace

// In a headset the narration's viewer is placed by turning and shifting the room, never the tracked head: the
// head lands on the viewer position and looks along the recorded direction, whichever way the head and the room
// faced before, also when the look points behind the head.
TEST(NarrationHeadsetViewerTest, RoomTurnsAndShiftsSoTheTrackedHeadStandsWhereTheNarratorStood)
{
    struct Case
    {
        float headYaw;     // the tracked head's turn about the vertical
        float roomAngle;   // the room's turn before the placement
        glm::vec3 look;
    };
    const Case cases[] = {
        {0.0f, 0.0f, {0.0f, 1.0f, 0.0f}},    {0.0f, 0.0f, {1.0f, 0.0f, -0.3f}}, {0.7f, 0.0f, {0.0f, -1.0f, 0.2f}},
        {-1.2f, 2.0f, {-1.0f, -1.0f, 0.0f}}, {0.0f, 1.0f, {0.0f, -1.0f, 0.0f}}, {2.5f, -0.4f, {0.3f, 0.9f, 0.0f}},
    };
    const glm::vec3 target(4.0f, -2.0f, 1.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.headYaw) + " " + std::to_string(c.roomAngle) + " " + std::to_string(c.look.x) +
                     "," + std::to_string(c.look.y));
        QV::VRWorldTransform world;
        world.SetAngle(c.roomAngle);
        world.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
        // The head faces along minus its rotation's third column, tilted down a little.
        const glm::mat4 head = glm::rotate(glm::rotate(glm::mat4(1.0f), c.headYaw, glm::vec3(0.0f, 0.0f, 1.0f)),
                                           1.3f, glm::vec3(1.0f, 0.0f, 0.0f));
        world.SetRotation(head);
        world.SetStoredPoint(glm::vec3(0.2f, -0.1f, 1.7f));
        world.SetEyePoint(glm::vec3(0.25f, -0.1f, 1.72f));
        QV::Camera camera;
        CoreNarrationHost::PlaceViewerInHeadset(world, camera, target, c.look);

        const glm::vec3 head3 = world.TransformStoredPoint();
        EXPECT_NEAR(glm::distance(head3, target), 0.0f, 1e-4f);
        EXPECT_NEAR(glm::distance(camera.GetPosition(), world.TransformEyePoint()), 0.0f, 1e-4f);
        const glm::vec2 seen = glm::normalize(glm::vec2(camera.GetDirection()));
        const glm::vec2 wanted = glm::normalize(glm::vec2(c.look));
        // asin loses digits near a quarter turn: a milliradian is what the formula holds to.
        EXPECT_NEAR(glm::distance(seen, wanted), 0.0f, 1e-3f);
    }
}
