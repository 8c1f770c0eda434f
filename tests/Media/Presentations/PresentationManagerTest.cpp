// The presentation manager over a real narration player, learning-module state, world state and multiplayer
// client, with presentations stored as real files under a private home: playing items in order (and past
// modules while a video is captured), the end prompt and the results file, seeking on the presentation clock,
// converting an old presentation written byte for byte in its old layout, and subtitles made, merged, shown and
// refused.

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "Audio/AudioTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/SampleRate/AudioSampleRate.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Media/Presentations/PresentationManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LogCapture.h"
#include "Support/RecordingExerciseServices.h"
#include "Support/RecordingNarrationHost.h"
#include "Support/RecordingPresentationHost.h"
#include "Support/RecordingTransport.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;
using NarrationTest::Bytes;
using NarrationTest::Records;
using TestSupport::RecordingNarrationHost;
using TestSupport::RecordingPresentationHost;

constexpr float k_frame = 0.25f;

glm::mat4 Head(int step)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(float(step), 0.0f, 1.5f));
}

glm::mat4 HeadOf(const StateSync::WorldState& world)
{
    return world.Get(StateSync::Global::HeadTransform, 0);
}

// The narrator's head every half second for `seconds` seconds; with `voice`, the narrator's voice in a packet
// of its own every second, as old narrations carry it.
NarrationTest::Recording Walk(int seconds, bool voice)
{
    NarrationTest::Recording recording;
    for (int i = 0; i <= 2 * seconds; ++i)
    {
        Records head;
        head.bytes.Int(204).Int(0).Mat(Head(i));
        recording.Packet(0.5 * i, head);
        if (voice && i % 2 == 1)
        {
            Records buffer;
            buffer.bytes.Int(400).Int(0).Double(0.5 * i).Int(2708);
            for (int sample = 0; sample < 1354; ++sample)
                buffer.bytes.Raw(int16_t(100 * i + sample % 7));
            recording.Packet(0.5 * i, buffer);
        }
    }
    return recording;
}

PresentationFile::Narration Narration(const std::string& name, int seconds, const std::string& track = "")
{
    PresentationFile::Narration n;
    n.narrationName = name;
    n.narrationDurationSeconds = seconds;
    n.narrationRecording = Walk(seconds, false).File();
    n.narrationThumbnail = NarrationTest::Memory(std::string("TH"));
    n.narrationAudioTrack = NarrationTest::Memory(track);
    n.narrationFormatVersion = 5;
    return n;
}

ExerciseRecords::MultipleChoice Question(const std::string& prompt, const std::string& answer, int32_t points)
{
    ExerciseRecords::MultipleChoice question;
    question.prompt = prompt;
    question.explanation = prompt + " explained";
    question.options = {answer, "other"};
    question.answer = answer;
    question.possiblePoints = points;
    return question;
}

LearningModule Quiz()
{
    LearningModule module("Quiz");
    for (const ExerciseRecords::Record& record : {ExerciseRecords::Record(Question("Q1", "a", 3)),
                                                   ExerciseRecords::Record(Question("Q2", "c", 2))})
    {
        auto exercise = std::make_shared<ExerciseRecord>(ExerciseRecord{record});
        module.AddExercise({1, exercise->GetExerciseType(), exercise});
    }
    return module;
}

PresentationFile Presentation(const std::string& title, uint16_t version, std::vector<PresentationFile::Narration> narrations,
                              std::vector<LearningModule> modules = {},
                              std::vector<PresentationFile::PresentationItemType> order = {})
{
    PresentationFile p;
    p.header.formatVersion = version;
    p.header.title = title;
    p.header.author = "A";
    p.header.creationDateString = "2026-12-29T22:00:00Z";
    p.narrations = std::move(narrations);
    p.learningModules = std::move(modules);
    p.presentationOrder = std::move(order);
    if (p.presentationOrder.empty() && version >= 3)
        p.presentationOrder.assign(p.narrations.size(), PresentationFile::NarrationItem);
    return p;
}

fs::path Stored(const std::string& fileName)
{
    return QV::FileSystem::GetAbsolutePath(fs::path("presentation") / fileName, QV::Location::ProgramData);
}

void Store(const PresentationFile& presentation)
{
    fs::create_directories(Stored("x").parent_path());
    PresentationFileWriter().WriteFileWorkingDir(presentation, Stored(presentation.header.title + ".tsp"));
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

Json::Value ParseText(const std::string& text)
{
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

class PresentationManagerTest : public AudioTest::AudioHome
{
protected:
    void SetUp() override
    {
        AudioTest::AudioHome::SetUp();
        m_world.Reset();
        auto narrationHost = std::make_unique<RecordingNarrationHost>(&m_world, &m_client);
        m_narrationHost = narrationHost.get();
        m_player = std::make_unique<NarrationPlayer>(std::move(narrationHost));
        m_modules.SetServices(m_exercises);
        auto host = std::make_unique<RecordingPresentationHost>();
        m_host = host.get();
        m_host->exerciseServices = m_exercises.get();
        m_manager = std::make_unique<PresentationManager>(m_player.get(), &m_modules, std::move(host));
        m_player->SetPresentationManager(m_manager.get());
    }
    void TearDown() override
    {
        m_player->SetPresentationManager(nullptr);
        AudioTest::AudioHome::TearDown();
    }

    // One frame of the application: the narration, the module, then the presentation.
    void Frame(float dt = k_frame)
    {
        m_player->Update(dt);
        m_modules.Update(dt);
        m_manager->Update(dt);
        m_narrationHost->DeliverThumbnails(NarrationTest::SmallRaster(1));
        const std::string name = m_player->GetPlayingNarrationName();
        if (!name.empty() && (m_played.empty() || m_played.back() != name))
            m_played.push_back(name);
    }
    // Frames until `done` holds; false when it did not within `limit` frames.
    template <typename Done>
    bool FramesUntil(Done done, int limit = 400)
    {
        for (int i = 0; i < limit; ++i)
        {
            if (done())
                return true;
            Frame();
        }
        return done();
    }
    // Plays "Tour" to its end, answering the quiz's first question right and the second wrong.
    void PlayTourToTheEnd()
    {
        ASSERT_TRUE(m_manager->PlayPresentation("Tour"));
        ASSERT_TRUE(FramesUntil([&] { return m_modules.IsRunning() || m_manager->GetState() == 0; }));
        if (m_modules.IsRunning())
        {
            for (const char* answer : {"a", "wrong"})
            {
                ASSERT_TRUE(FramesUntil([&] { return bool(m_exercises->question.submit); }));
                auto submit = std::move(m_exercises->question.submit);
                m_exercises->question.submit = nullptr;
                submit(answer);
                Frame();
            }
        }
        ASSERT_TRUE(FramesUntil([&] { return m_manager->GetState() == PresentationManager::Stopped; }));
    }

    StateSync::WorldState m_world;
    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    MultiplayerClient m_client{&m_world, TestSupport::RecordingTransport::Factory(m_sent)};
    RecordingNarrationHost* m_narrationHost = nullptr;
    std::unique_ptr<NarrationPlayer> m_player;
    std::shared_ptr<TestSupport::RecordingExerciseServices> m_exercises =
        std::make_shared<TestSupport::RecordingExerciseServices>();
    LearningModuleState m_modules;
    RecordingPresentationHost* m_host = nullptr;
    std::unique_ptr<PresentationManager> m_manager;
    std::vector<std::string> m_played;
};

const std::string k_tourResults =
    "Total Score, 3/5\n"
    "\nQuick View"
    "\nNumber,Question Type,Explanation,Completed,Time (mins:secs),Chosen Answer,Correct Answer,Points Earned,"
    "Possible Points"
    "\n1,Multiple Choice,\"Q1 explained\",Yes,00:00,\"a\",\"a\",3,3"
    "\n2,Multiple Choice,\"Q2 explained\",Yes,00:00,\"wrong\",\"c\",0,2"
    "\n\nDetailed View"
    "\nMultiple Choice Questions,Question Number,Question,Earned Points,Possible Points,Options,Chosen Answer,"
    "Correct Answer"
    "\n,1,\"Q1 explained\",3,3,a,a,a"
    "\n,,,,,other"
    "\n,2,\"Q2 explained\",0,2,c,wrong,c"
    "\n,,,,,other";

// [N, M, N]: the narrations and the module play in order and the end shows the score; while a video is captured
// the module is passed over and the end finishes the video instead.
TEST_F(PresentationManagerTest, ItemsPlayInOrderAndModulesArePassedOverWhileCapturing)
{
    Store(Presentation("Tour", 5, {Narration("a", 2), Narration("b", 2)}, {Quiz()},
                       {PresentationFile::NarrationItem, PresentationFile::LearningModuleItem,
                        PresentationFile::NarrationItem}));
    for (const bool capturing : {false, true})
    {
        SCOPED_TRACE(capturing ? "capturing" : "playing");
        m_played.clear();
        m_host->calls.clear();
        m_host->prompts.clear();
        m_host->statuses.clear();
        m_host->reportsStatus = true;
        m_host->capturing = capturing;
        m_narrationHost->capturing = capturing;
        PlayTourToTheEnd();
        // Playing is reported once, and the end once.
        EXPECT_EQ(m_host->statuses, (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(m_played, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
        EXPECT_TRUE(m_manager->GetCurrentPresentation().narrations.empty());
        const bool ended = std::count(m_host->calls.begin(), m_host->calls.end(), "EndCapture") == 1;
        if (capturing)
        {
            EXPECT_TRUE(ended);
            EXPECT_TRUE(m_host->prompts.empty());
        }
        else
        {
            EXPECT_FALSE(ended);
            EXPECT_EQ(m_host->prompts, std::vector<std::string>{"End of Narration|You scored 3 / 5."});
            EXPECT_EQ(m_manager->GetLastResultsName(), "Tour_2026-12-29_23-01-02.csv");
            EXPECT_EQ(std::count(m_host->calls.begin(), m_host->calls.end(),
                                 "UploadResults Tour_2026-12-29_23-01-02.csv"),
                      1);
            EXPECT_EQ(ReadText(QV::FileSystem::GetAbsolutePath(m_manager->GetLastResultsName(),
                                                                 QV::Location::Documents)),
                      k_tourResults);
        }
    }
}

// Without modules nothing is written and the end says so.
TEST_F(PresentationManagerTest, EndPromptWithoutPoints)
{
    Store(Presentation("Plain", 5, {Narration("a", 1)}));
    ASSERT_TRUE(m_manager->PlayPresentation("Plain"));
    ASSERT_TRUE(FramesUntil([&] { return m_manager->GetState() == PresentationManager::Stopped; }));
    EXPECT_EQ(m_host->prompts, std::vector<std::string>{"End of Narration|You have completed the narration."});
    EXPECT_TRUE(m_manager->GetLastResultsName().empty());

}

// The results file is replaced atomically: a kill before the rename leaves the file of the earlier run, and a
// full disk is reported (the score then reads as none) with the earlier file kept.
TEST_F(PresentationManagerTest, ResultsFileSurvivesAKillAndReportsAFullDisk)
{
    Store(Presentation("Tour", 5, {Narration("a", 1), Narration("b", 1)}, {Quiz()},
                       {PresentationFile::NarrationItem, PresentationFile::LearningModuleItem,
                        PresentationFile::NarrationItem}));
    PlayTourToTheEnd();
    const fs::path results = QV::FileSystem::GetAbsolutePath("Tour_2026-12-29_23-01-02.csv", QV::Location::Documents);
    ASSERT_EQ(ReadText(results), k_tourResults);
    const std::string earlier = "earlier run";
    WriteText(results, earlier);

    const auto killedBeforeTheRename = [this] {
        SetAtomicWriteFaultHook([](AtomicWriteStep step) {
            if (step == AtomicWriteStep::Rename)
                ::raise(SIGKILL);
            return false;
        });
        PlayTourToTheEnd();
        std::exit(0);
    };
    EXPECT_EXIT(killedBeforeTheRename(), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(ReadText(results), earlier);

    const auto onAFullDisk = [this] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256, 256};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        PlayTourToTheEnd();
        const bool reported = std::count(m_host->messages.begin(), m_host->messages.end(),
                                         "The presentation's results could not be saved 5000") == 1 &&
                              m_host->prompts.back() == "End of Narration|You have completed the narration.";
        std::exit(reported ? 3 : 1);
    };
    EXPECT_EXIT(onAFullDisk(), testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadText(results), earlier);
}

// Seeking runs on the presentation clock from version 4 on: into the second narration, to the end, and refused in
// other states and versions.
TEST_F(PresentationManagerTest, SeekMovesAcrossNarrationsFromVersionFour)
{
    TestSupport::LogCapture log;
    EXPECT_FALSE(m_manager->Seek(1.0));
    EXPECT_TRUE(log.Contains("Presentation is not in correct state for seeking."));
    for (const uint16_t version : {uint16_t(3), uint16_t(4), uint16_t(5)})
    {
        SCOPED_TRACE(version);
        Store(Presentation("Seek", version, {Narration("a", 2), Narration("b", 3)}));
        ASSERT_TRUE(m_manager->PlayPresentation("Seek"));
        EXPECT_FLOAT_EQ(m_manager->GetCurrentPlayingPresentationDuration(), 5.0f);
        if (version == 3)
        {
            EXPECT_FALSE(m_manager->Seek(3.0));
            EXPECT_TRUE(log.Contains("Narration file with version 3 does not support seeking."));
            EXPECT_EQ(m_player->GetPlayingNarrationName(), "a");
            m_manager->ClearState();
            continue;
        }
        ASSERT_TRUE(m_manager->Seek(3.5));
        EXPECT_EQ(m_player->GetPlayingNarrationName(), "b");
        EXPECT_EQ(m_manager->GetPresentationIndex(), 1);
        EXPECT_FLOAT_EQ(m_manager->GetElapsedSeconds(), 3.5f);
        EXPECT_EQ(HeadOf(m_world), Head(3));
        ASSERT_TRUE(m_manager->Seek(0.5));
        EXPECT_EQ(m_player->GetPlayingNarrationName(), "a");
        EXPECT_EQ(HeadOf(m_world), Head(1));
        // Exactly the total: the presentation ends.
        EXPECT_TRUE(m_manager->Seek(5.0));
        EXPECT_EQ(m_manager->GetState(), PresentationManager::Stopped);
        EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    }
}

// The play position: a version-3 order started at its last narration, steps forward and back, scene names and
// completion, and the presentations that are refused.
TEST_F(PresentationManagerTest, PlayPositionStepsAndRefusals)
{
    Store(Presentation("Order", 3, {Narration("a", 2), Narration("b", 2)}, {Quiz()},
                       {PresentationFile::NarrationItem, PresentationFile::LearningModuleItem,
                        PresentationFile::NarrationItem}));
    ASSERT_TRUE(m_manager->PlayPresentation("Order", 2));
    EXPECT_EQ(m_player->GetPlayingNarrationName(), "b");
    EXPECT_EQ(m_manager->GetCurrentNarrationIndex(), 1);
    EXPECT_EQ(m_manager->GetCurrentLearningModuleIndex(), 1);
    EXPECT_EQ(m_manager->GetSceneName(1), "Quiz");
    EXPECT_EQ(m_manager->GetSceneName(0), "a");
    EXPECT_THROW(m_manager->GetSceneName(3), std::out_of_range);
    EXPECT_TRUE(m_manager->IsSceneCompleted(0));
    EXPECT_FALSE(m_manager->IsSceneCompleted(1));
    EXPECT_EQ(m_manager->MoveIndexesForward(3), 3);
    EXPECT_EQ(m_manager->GetPresentationIndex(), 0);
    m_manager->SetPresentationIndex(1);
    EXPECT_TRUE(m_modules.IsRunning());
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    m_manager->SetNarrationIndex(0);
    EXPECT_EQ(m_player->GetPlayingNarrationName(), "a");
    EXPECT_FALSE(m_modules.IsRunning());

    // A converted narration of another name is not taken.
    TestSupport::LogCapture log;
    m_manager->UpdateCurrentNarration(Narration("elsewhere", 9));
    EXPECT_TRUE(log.Contains("PresentationIndex out of sync, we shouldn't be here"));
    EXPECT_EQ(m_manager->GetCurrentPresentation().narrations[0].narrationName, "a");
    m_manager->StopPlaying();
    EXPECT_EQ(m_manager->GetState(), PresentationManager::Stopped);

    // Missing, empty, or for a newer build.
    Store(Presentation("Empty", 5, {}));
    PresentationFile newer = Presentation("Newer", 5, {Narration("a", 1)});
    newer.header.minBuildNumber = 900;
    Store(newer);
    m_host->buildNumber = 800;
    for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
             {"Missing", "Invalid or Corrupt Narration File 3000"},
             {"Empty", "Invalid or Corrupt Narration File 3000"},
             {"Newer", "Update Required 3000"}})
    {
        SCOPED_TRACE(name);
        m_host->messages.clear();
        EXPECT_FALSE(m_manager->PlayPresentation(name));
        EXPECT_EQ(m_host->messages, std::vector<std::string>{message});
        EXPECT_EQ(m_manager->GetState(), PresentationManager::Stopped);
    }

    // Projects the library lacks are named.
    PresentationFile withProjects = Presentation("Projects", 5, {Narration("a", 1)});
    withProjects.projects = {{"Brain", "h1", ""}, {"Heart", "h2", ""}};
    Store(withProjects);
    m_host->knownHashes = {"h1"};
    m_host->messages.clear();
    EXPECT_EQ(m_manager->CheckProjects("Projects.tsp"), std::vector<std::string>{"Heart"});
    EXPECT_EQ(m_host->messages, std::vector<std::string>{"You are missing projects \nshown in this presentation 3000"});
    m_host->knownHashes = {"h1", "h2"};
    m_host->messages.clear();
    EXPECT_TRUE(m_manager->CheckProjects("Projects.tsp").empty());
    EXPECT_TRUE(m_host->messages.empty());
}

// A version-2 presentation in its own layout: no order, narrations with their voice inside the recording and a
// thumbnail. It plays in order, cannot seek, and converts to version 5 with an order made of its narrations;
// the converted one seeks.
TEST_F(PresentationManagerTest, VersionTwoPresentationPlaysAndConvertsToVersionFive)
{
    Bytes b;
    b.UInt16(2).UInt(0).String("Old").String("A").String("2020-01-01T00:00:00Z").String("D");
    b.Int(0);            // tags
    b.UInt64(0);         // preview
    b.Int(0);            // projects
    b.Int(0);            // files
    b.Int(2);            // narrations: name, duration, recording, thumbnail
    for (const char* name : {"first", "second"})
    {
        const std::vector<char> recording = Walk(3, true).bytes.Get();
        b.String(name).Int(3).UInt64(recording.size()).Append(recording);
        b.UInt64(2).Append({'T', 'H'});
    }
    WriteText(Stored("Old.tsp"), std::string(b.Get().begin(), b.Get().end()));

    TestSupport::LogCapture log;
    ASSERT_TRUE(m_manager->PlayPresentation("Old"));
    // Its narrations carry no sound track: the voice, if any, is in the recording.
    EXPECT_TRUE(log.Contains("Audio recording for narration named 'first' not found. Now playing silently or with old "
                             "audio."))
        << log.Text();
    EXPECT_EQ(m_manager->GetCurrentPresentationNumberOfItems(), 2u);
    // While the presentation plays no library narration is converted.
    m_player->ConvertNarrationToNewFormat("first");
    EXPECT_TRUE(log.Contains("Unable to play scene because a narration is playing.")) << log.Text();
    EXPECT_FALSE(m_manager->Seek(4.0));
    EXPECT_TRUE(log.Contains("Narration file with version 2 does not support seeking."));
    m_manager->PlayPreviousPresentationItem();
    EXPECT_EQ(m_player->GetPlayingNarrationName(), "first");
    ASSERT_TRUE(FramesUntil([&] { return m_manager->GetState() == PresentationManager::Stopped; }));
    EXPECT_EQ(m_played, (std::vector<std::string>{"first", "second"}));

    ASSERT_TRUE(m_manager->ConvertPresentationToNewFormat("Old.tsp"));
    EXPECT_EQ(m_manager->GetState(), PresentationManager::Converting);
    ASSERT_TRUE(FramesUntil([&] { return m_manager->GetState() == PresentationManager::Stopped; }));
    // Each narration's voice went to the encoder (1.5 s, 2.5 s: one frame a second of voice).
    EXPECT_EQ(m_narrationHost->encodedFrames.size(), 6u);

    const PresentationFile converted = PresentationManager::ReadPresentationFile("presentation/Old.tsp",
                                                                                 QV::Location::ProgramData);
    EXPECT_EQ(converted.header.formatVersion, 5);
    EXPECT_EQ(converted.header.title, "Old");
    EXPECT_EQ(converted.presentationOrder,
              (std::vector<PresentationFile::PresentationItemType>{PresentationFile::NarrationItem,
                                                                   PresentationFile::NarrationItem}));
    ASSERT_EQ(converted.narrations.size(), 2u);
    for (const PresentationFile::Narration& narration : converted.narrations)
    {
        EXPECT_EQ(narration.narrationFormatVersion, 5);
        EXPECT_EQ(narration.narrationDurationSeconds, 3);
        EXPECT_FALSE(narration.narrationIndex.empty());
        EXPECT_FALSE(narration.seekThumbnails.empty());
        EXPECT_EQ(NarrationTest::Text(narration.narrationThumbnail), "TH");
        // Only the head packets are left.
        EXPECT_EQ(NarrationTest::Contents(narration.narrationRecording), Walk(3, false).bytes.Get());
    }
    EXPECT_EQ(converted.narrations[1].narrationName, "second");

    ASSERT_TRUE(m_manager->PlayPresentation("Old"));
    ASSERT_TRUE(m_manager->Seek(4.5));
    EXPECT_EQ(m_player->GetPlayingNarrationName(), "second");
    EXPECT_EQ(HeadOf(m_world), Head(3));
    m_manager->ClearState();

    // In the new format already: nothing is written again.
    const std::string before = ReadText(Stored("Old.tsp"));
    EXPECT_TRUE(m_manager->ConvertPresentationToNewFormat("Old.tsp"));
    EXPECT_TRUE(log.Contains("Presentation 'Old' is already in new format"));
    EXPECT_EQ(ReadText(Stored("Old.tsp")), before);
}

// The library batch: every presentation, then every library narration, one after the other, each started on the
// frame thread (here the test's thread, which runs the pool's completions), with the projects closed first; a
// cancellation before the first item converts nothing.
TEST_F(PresentationManagerTest, LibraryBatchConvertsPresentationsThenNarrations)
{
    NarrationFile oldNarration;
    oldNarration.header.formatVersion = 1;
    oldNarration.narration.narrationDurationSeconds = 2;
    oldNarration.narration.recording = Walk(2, true).File();
    for (const bool cancel : {true, false})
    {
        SCOPED_TRACE(cancel ? "cancelled" : "whole");
        PresentationFile old = Presentation("A", 2, {Narration("a", 2)});
        old.narrations[0].narrationFormatVersion = 0;
        Store(old);
        Store(Presentation("B", 5, {Narration("b", 1)}));
        NarrationFileWriter().WriteFile(oldNarration, fs::path("narration") / "walk.tsn");
        m_host->narrationNames = {"walk"};
        m_host->openProject = true;
        m_host->calls.clear();
        TaskManager pool(0);
        m_manager->ConvertAllPresentationsToNewFormat(&pool);
        if (cancel)
            m_manager->CancelConversion();
        pool.Start(1);
        // Until the batch reports its end (it polls every 50 ms; each turn here is a frame).
        for (long turn = 0; turn < 50000000 && m_manager->GetConversionPercentage() < 100.0f; ++turn)
        {
            pool.Update();
            Frame();
            std::this_thread::yield();
        }
        pool.WaitAll();
        ASSERT_EQ(m_manager->GetConversionPercentage(), 100.0f);
        EXPECT_EQ(s_audioSampleRate.load(), 48000);
        const auto version = [](const std::string& file) {
            return PresentationManager::ReadPresentationFile(fs::path("presentation") / file, QV::Location::ProgramData)
                .header.formatVersion;
        };
        const uint16_t narrationVersion =
            NarrationFileWriter::ReadFileWorkingDir(QV::FileSystem::GetAbsolutePath("narration/walk.tsn",
                                                                                    QV::Location::ProgramData))
                .header.formatVersion;
        if (cancel)
        {
            EXPECT_EQ(version("A.tsp"), 2);
            EXPECT_EQ(narrationVersion, 1);
            EXPECT_EQ(m_manager->GetConversionItemizedProgress(), uint64_t(3) << 32);
            continue;
        }
        EXPECT_EQ(version("A.tsp"), 5);
        EXPECT_EQ(version("B.tsp"), 5);
        EXPECT_EQ(narrationVersion, 5);
        EXPECT_EQ(m_manager->GetConversionItemizedProgress(), (uint64_t(3) << 32) | 3u);
        EXPECT_EQ(m_manager->GetConversionName(), "walk.tsn");
        EXPECT_EQ(std::count(m_host->calls.begin(), m_host->calls.end(), "CloseProjects"), 1);
        EXPECT_EQ(m_manager->GetState(), PresentationManager::Stopped);
    }
}

// A presentation of modules only has nothing to convert: it is stored as version 5 at once.
TEST_F(PresentationManagerTest, ModulesOnlyPresentationIsStoredAsNewAtOnce)
{
    Store(Presentation("Modules", 3, {}, {Quiz()}, {PresentationFile::LearningModuleItem}));
    TestSupport::LogCapture log;
    EXPECT_TRUE(m_manager->ConvertPresentationToNewFormat("Modules.tsp"));
    EXPECT_EQ(m_manager->GetState(), PresentationManager::Stopped);
    EXPECT_TRUE(log.Contains("No narrations to convert, so presentation is already converted"));
    const PresentationFile stored = PresentationManager::ReadPresentationFile("presentation/Modules.tsp",
                                                                              QV::Location::ProgramData);
    EXPECT_EQ(stored.header.formatVersion, 5);
    ASSERT_EQ(stored.learningModules.size(), 1u);
    EXPECT_EQ(stored.learningModules[0].GetName(), "Quiz");
    EXPECT_FALSE(m_manager->ConvertPresentationToNewFormat("Absent.tsp"));
}

// A video goes to the first free name under UserVideos, at the size its mode gives.
TEST_F(PresentationManagerTest, VideoTakesTheFirstFreeNameAndItsModesSize)
{
    for (const auto& [mode, size] : std::vector<std::pair<std::string, std::pair<int, int>>>{
             {"Stereo 360", {1080, 1080}}, {"Mono 360", {2160, 1080}}, {"Stereo 180", {540, 1080}},
             {"Flat", {1920, 1080}}})
        EXPECT_EQ(PresentationManager::CaptureSize(mode, 1080), size) << mode;
    const fs::path videos = QV::FileSystem::GetAbsolutePath("", QV::Location::UserVideos);
    WriteText(videos / "Tour.mp4", "taken");
    WriteText(videos / "Tour2.mp4", "taken");
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono 360");
    ConfigManager::SetIntVariable("videoCaptureResolution", 512);
    m_manager->RecordVideo("Tour");
    EXPECT_EQ(m_host->calls, std::vector<std::string>{"StartVideoCapture " + (videos / "Tour3").string() +
                                                      " 1024x512 12000"});
    m_host->calls.clear();
    m_manager->RecordVideo("../Tour");
    ASSERT_EQ(m_host->calls.size(), 1u);
    EXPECT_EQ(fs::path(m_host->calls[0].substr(18, m_host->calls[0].find(' ', 18) - 18)).parent_path(), videos);
}

// Behind the fade between narrations the projects are closed only when the next narration opens others.
TEST_F(PresentationManagerTest, NarrationChangesProjectsWhenItOpensOthers)
{
    PresentationFile::Narration opens = Narration("opens", 2);
    NarrationTest::Recording recording;
    recording.Packet(0.0, Records().OpenedProject("Brain"));
    recording.Packet(0.1, Records().OpenedProject("Heart"));
    recording.Packet(0.5, Records().OpenedProject("Lung"));
    opens.narrationRecording = recording.File();
    Store(Presentation("Projects", 5, {opens}));
    ASSERT_TRUE(m_manager->PlayPresentation("Projects"));
    for (const auto& [bound, changes] : std::vector<std::pair<std::string, bool>>{{"Heart", false}, {"Brain", true},
                                                                                   {"Lung", true}, {"", true}})
    {
        m_host->boundProject = bound;
        EXPECT_EQ(m_manager->WillNarrationChangeProjects(), changes) << bound;
    }
}

// Two narrations of 10 s and 20 s: the second's segments continue the numbering, 10 s later.
TEST(PresentationSubtitlesTest, TranscriptionsMergeOnThePresentationClock)
{
    std::string merged;
    ASSERT_TRUE(NarrationSubtitles::Merge(
        {R"({"0": {"text": "one", "end": 4.5}, "1": {"text": "two", "end": 9.0}})",
         R"({"0": {"text": "three", "end": 2.0}, "1": {"text": "four", "end": 19.5}, "3": {"text": "gap"}})"},
        {10.0f, 20.0f}, merged));
    const Json::Value value = ParseText(merged);
    ASSERT_EQ(value.size(), 4u);
    const std::vector<std::pair<std::string, double>> expected{{"one", 4.5}, {"two", 9.0}, {"three", 12.0}, {"four", 29.5}};
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_EQ(value[std::to_string(k)]["text"].asString(), expected[k].first);
        EXPECT_DOUBLE_EQ(value[std::to_string(k)]["end"].asDouble(), expected[k].second);
    }
    // Laid out as the styled writer does (three spaces a level).
    EXPECT_NE(merged.find("\n   \"0\" : {\n      \"end\" : 4.5,"), std::string::npos) << merged;

    // A damaged transcription gives what the others hold and says so.
    EXPECT_FALSE(NarrationSubtitles::Merge({"not json", R"({"0": {"text": "x", "end": 1}})"},
                                                          {10.0f, 5.0f}, merged));
    EXPECT_DOUBLE_EQ(ParseText(merged)["0"]["end"].asDouble(), 11.0);
    EXPECT_FALSE(NarrationSubtitles::Merge({R"({"0": {"text": 5, "end": 1}})"}, {1.0f}, merged));
}

TEST(PresentationSubtitlesTest, SubtitleFileIsNamedAfterThePresentationFile)
{
    for (const auto& [file, subtitles] : std::vector<std::pair<std::string, std::string>>{
             {"presentation/intro.tsp", "whisperTranscriptions/introTranscription.json"},
             {"presentation/intro.part2.tsp", "whisperTranscriptions/intro.part2Transcription.json"},
             {"/elsewhere/deep/Tour.tsp", "whisperTranscriptions/TourTranscription.json"},
             {"", ""}})
        EXPECT_EQ(PresentationManager::SubtitlePath(file).generic_string(), subtitles) << file;
}

// Subtitle generation: each narration's audio track is transcribed and the results merged into the
// presentation's subtitle file; a narration without a track makes the run report a failure.
TEST_F(PresentationManagerTest, SubtitlesAreGeneratedFromEveryNarrationsTrack)
{
    m_host->transcribe = [](const fs::path& audio, const fs::path& transcription) {
        const std::string spoken = ReadText(audio);
        WriteText(transcription, "{\"0\": {\"text\": \"" + spoken + "\", \"end\": 1.5}}");
        return true;
    };
    for (const bool withoutTrack : {false, true})
    {
        SCOPED_TRACE(withoutTrack ? "a narration without track" : "all tracks");
        Store(Presentation("Talk", 5, {Narration("a", 10, "hello"), Narration("b", 20, withoutTrack ? "" : "again")}));
        m_host->messages.clear();
        TaskManager pool(1);
        TestSupport::LogCapture log;
        m_manager->GenerateSubtitles("Talk.tsp", &pool);
        EXPECT_EQ(m_host->messages, std::vector<std::string>{
                                        "We are generating subtitles for this presentation\nit may take a few minutes 300000"});
        pool.WaitAll();
        pool.Update();
        const fs::path file = QV::FileSystem::GetAbsolutePath("whisperTranscriptions/TalkTranscription.json",
                                                              QV::Location::ProgramData);
        const Json::Value subtitles = ParseText(ReadText(file));
        EXPECT_EQ(subtitles["0"]["text"].asString(), "hello");
        EXPECT_DOUBLE_EQ(subtitles["0"]["end"].asDouble(), 1.5);
        if (withoutTrack)
        {
            EXPECT_FALSE(subtitles.isMember("1"));
            EXPECT_EQ(m_host->messages.back(), "We failed to generate subtitles.\nPlease contact us for support 5000");
            EXPECT_TRUE(log.Contains("not found. Now playing silently."));
        }
        else
        {
            EXPECT_EQ(subtitles["1"]["text"].asString(), "again");
            EXPECT_DOUBLE_EQ(subtitles["1"]["end"].asDouble(), 11.5);
            EXPECT_EQ(m_host->messages.back(), "We are done generating subtitles 5000");
        }
        // The working files are gone.
        EXPECT_FALSE(fs::exists(QV::FileSystem::GetAbsolutePath("WhisperInput/Talk0.mp3", QV::Location::ProgramData)));
        EXPECT_FALSE(fs::exists(QV::FileSystem::GetAbsolutePath("whisperTranscriptions/Talk0Transcription.json",
                                                                QV::Location::ProgramData)));
    }
}

// During playback a segment shows once the clock passed the end of the one before, until its own end and a
// second more; once none is left nothing more shows.
TEST_F(PresentationManagerTest, SubtitlesShowOnThePresentationClock)
{
    Store(Presentation("Subs", 5, {Narration("a", 8)}));
    WriteText(QV::FileSystem::GetAbsolutePath("whisperTranscriptions/SubsTranscription.json", QV::Location::ProgramData),
              R"({"0": {"end": 2.0, "text": "first"}, "1": {"end": 5.0, "text": "second"}})");
    m_narrationHost->subtitlesEnabled = true;
    ASSERT_TRUE(m_manager->PlayPresentation("Subs"));
    ASSERT_TRUE(FramesUntil([&] { return m_manager->GetElapsedSeconds() >= 3.0f; }));
    // Frames of 0.25 s after the 2-second fade: "first" at 0.25 s, "second" at 2.25 s.
    EXPECT_EQ(m_narrationHost->subtitles, (std::vector<std::string>{"first 2750", "second 3750"}));
    m_narrationHost->messageRanOut = true;
    Frame();
    // At 3.25 s: until 5 s, and a second more.
    EXPECT_EQ(m_narrationHost->subtitles.back(), "second 2750");
    ASSERT_TRUE(FramesUntil([&] { return m_manager->GetElapsedSeconds() > 5.0f; }));
    const size_t shown = m_narrationHost->subtitles.size();
    Frame();
    Frame();
    EXPECT_EQ(m_narrationHost->subtitles.size(), shown);
    EXPECT_EQ(m_player->GetSubtitles().GetSubtitleEnd(), 2147483648.0);

    // A seek takes the segments again up to the new time without showing them.
    ASSERT_TRUE(m_manager->Seek(2.5));
    EXPECT_EQ(m_player->GetSubtitles().GetSubtitleIndex(), 2);
    EXPECT_EQ(m_player->GetSubtitles().GetSubtitleEnd(), 5.0);
    EXPECT_EQ(m_narrationHost->subtitles.size(), shown);
    m_manager->StopPlaying();
    EXPECT_FALSE(m_player->GetSubtitles().HasSubtitles());
}

// Subtitle files from outside: what is no JSON object is refused with the message, odd segments are passed over;
// the narration plays either way.
TEST_F(PresentationManagerTest, HostileSubtitleFilesAreRefusedOrPassedOver)
{
    Store(Presentation("Subs", 5, {Narration("a", 3)}));
    const fs::path file =
        QV::FileSystem::GetAbsolutePath("whisperTranscriptions/SubsTranscription.json", QV::Location::ProgramData);
    m_narrationHost->subtitlesEnabled = true;
    m_narrationHost->messageRanOut = true;
    struct Case
    {
        std::string name;
        std::string text;
        bool refused;
    };
    const std::vector<Case> cases{
        {"not JSON", "{\"0\": {\"end\": 1", true},
        {"an array", "[1, 2]", true},
        {"nested 100000 deep", std::string(100000, '[') + std::string(100000, ']'), true},
        {"segments of the wrong kinds",
         R"({"0": 5, "1": {"end": "soon", "text": 7}, "2": {"end": 1e308, "text": "late"}, "3": {"end": -1}})", false},
        {"an empty object", "{}", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText(file, c.text);
        TestSupport::LogCapture log;
        ASSERT_TRUE(m_manager->PlayPresentation("Subs"));
        EXPECT_EQ(log.Contains("We failed to properly process subtitles for the narration"), c.refused);
        EXPECT_EQ(m_player->GetSubtitles().HasSubtitles(), !c.refused);
        ASSERT_TRUE(FramesUntil([&] { return m_manager->GetState() == PresentationManager::Stopped; }));
    }
}

} // namespace
