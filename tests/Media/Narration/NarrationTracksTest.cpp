// The narration player's audio tracks over stored narrations in a private home: the narrator's mouth following a
// new track, exporting a track by its kind, trimming a narration (packets, thumbnails, snapshots, the track),
// trimming what remains of a paused one, and re-dubbing the narrator's voice into the recording.

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Audio/AudioTestSupport.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LogCapture.h"
#include "Support/RecordingNarrationHost.h"
#include "Support/RecordingTransport.h"

namespace NarrationTracksTestLocal
{
namespace fs = boost::filesystem;
using NarrationTest::Records;
using TestSupport::RecordingNarrationHost;

fs::path Stored(const std::string& name)
{
    return QV::FileSystem::GetAbsolutePath(fs::path("narration") / (name + ".tsn"), QV::Location::ProgramData);
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each second of `seconds`: the narrator's amplitude, another user's amplitude and, with `voice`, the narrator's
// voice in a packet of its own.
NarrationTest::Recording Talk(int seconds, bool voice)
{
    NarrationTest::Recording recording;
    for (int i = 0; i < seconds; ++i)
    {
        Records amplitudes;
        amplitudes.bytes.Int(254).Int(0).Int(1000 + i).Int(254).Int(2).Int(7);
        recording.Packet(double(i), amplitudes);
        if (voice)
        {
            Records buffer;
            buffer.bytes.Int(400).Int(0).Double(double(i)).Int(2708);
            for (int sample = 0; sample < 1354; ++sample)
                buffer.bytes.Raw(int16_t(i));
            recording.Packet(double(i), buffer);
        }
    }
    return recording;
}

NarrationFile Narration(int seconds, bool voice, const std::string& track, uint16_t version = 5)
{
    NarrationFile narration;
    narration.header.formatVersion = version;
    narration.narration.narrationDurationSeconds = seconds;
    narration.narration.recording = Talk(seconds, voice).File();
    narration.audioTrack = NarrationTest::Memory(track);
    narration.projectNames = {"Brain"};
    return narration;
}

void Store(NarrationFile narration, const std::string& name)
{
    NarrationFileWriter().WriteFile(std::move(narration), fs::path("narration") / (name + ".tsn"));
}

NarrationFile ReadStored(const std::string& name)
{
    return NarrationFileWriter::ReadFileWorkingDir(Stored(name));
}

// The packets of a recording: time and bytes.
std::vector<std::pair<double, std::vector<char>>> Packets(const QV::FileHandle& recording)
{
    std::vector<std::pair<double, std::vector<char>>> packets;
    recording.Seek(0);
    double time = 0.0;
    uint32_t length = 0;
    while (recording.GetBytesLeft() >= 12 && recording.ReadDouble(time) && recording.ReadUInt(length))
    {
        std::vector<char> bytes(length);
        if (length != 0)
            recording.Read(bytes.data(), length);
        packets.push_back({time, bytes});
    }
    return packets;
}

int32_t IntAt(const std::vector<char>& bytes, size_t at)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

class NarrationTracksTest : public AudioTest::AudioHome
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

    StateSync::WorldState m_world;
    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    MultiplayerClient m_client{&m_world, TestSupport::RecordingTransport::Factory(m_sent)};
    RecordingNarrationHost* m_host = nullptr;
    std::unique_ptr<NarrationPlayer> m_player;
};

// A new track replaces the stored one and the narrator's amplitudes take its loudness at each packet's time (two
// values a second here); other users' amplitudes and old narrations are left alone.
TEST_F(NarrationTracksTest, ReplacedTrackMovesTheNarratorsMouth)
{
    EXPECT_EQ(m_player->GetAudioSampleRate(), 12000);
    Store(Narration(4, false, "old"), "talk");
    const std::string track = Scratch("new.mp3");
    std::ofstream(track, std::ios::binary) << "ID3 new sound";
    m_host->magnitudes = {2.0f, {10, 11, 12, 13}};
    m_player->ReplaceAudioTrack("talk", track);
    const NarrationFile stored = ReadStored("talk");
    EXPECT_EQ(NarrationTest::Text(stored.audioTrack), "ID3 new sound");
    const auto packets = Packets(stored.narration.recording);
    ASSERT_EQ(packets.size(), 4u);
    // Index trunc(2 values a second x t): 0, 2, then past the list.
    const std::vector<int32_t> expected{10, 12, 0, 0};
    for (size_t i = 0; i < packets.size(); ++i)
    {
        EXPECT_EQ(IntAt(packets[i].second, 8), expected[i]) << i;
        EXPECT_EQ(IntAt(packets[i].second, 20), 7) << "another user's amplitude";
    }
    EXPECT_EQ(m_host->calls.back(), "GetAudioMagnitudes " + track + " 1354");

    TestSupport::LogCapture log;
    Store(Narration(4, false, "old", 3), "ancient");
    m_player->ReplaceAudioTrack("ancient", track);
    EXPECT_TRUE(log.Contains("Replacing audio is not supported for old scenes"));
    EXPECT_EQ(NarrationTest::Text(ReadStored("ancient").audioTrack), "old");
}

// A mix over the playing sound plays from where the narration stands, and the original comes back; the stored
// narration keeps its track.
TEST_F(NarrationTracksTest, OverlaidSoundPlaysForAWhileAndTheOriginalReturns)
{
    Store(Narration(4, false, "ID3 original"), "mix");
    ASSERT_TRUE(m_player->Play("mix"));
    for (int i = 0; i < 6; ++i)
        m_player->Update(0.25f);
    m_host->calls.clear();
    m_host->audioSeeks.clear();
    const std::string added = Scratch("bell.wav");
    const std::string mixed = m_player->OverlayAudioTrackOnOpenNarration(added, 0.5f);
    EXPECT_EQ(mixed, Music("overlayed.wav"));
    EXPECT_EQ(m_host->calls, (std::vector<std::string>{
                                 "CombineAudio " + Music("mix.audio") + " " + added + " " + mixed + " 0.500000 1.000000",
                                 "CloseAudio", "OpenAudio " + mixed, "GetAudioMagnitudes " + mixed + " 1354"}));
    EXPECT_EQ(m_host->audioSeeks, std::vector<double>{1.5});
    m_player->RestoreOriginalPlayingAudio();
    EXPECT_EQ(m_host->calls[5], "OpenAudio " + Music("mix.audio"));
    ASSERT_TRUE(m_player->StopPlaying());
    EXPECT_EQ(NarrationTest::Text(ReadStored("mix").audioTrack), "ID3 original");
}

TEST_F(NarrationTracksTest, ExportedTrackIsNamedByItsKind)
{
    const fs::path folder = Scratch("export");
    fs::create_directories(folder);
    for (const auto& [track, file] : std::vector<std::pair<std::string, std::string>>{
             {"RIFF....WAVEfmt ", "wave.wav"}, {"ID3 sound", "wave.mp3"}})
    {
        Store(Narration(2, false, track), "wave");
        m_player->ExportAudioTrack("wave", folder);
        EXPECT_EQ(ReadText(folder / file), track);
    }
    TestSupport::LogCapture log;
    Store(Narration(2, false, "RIFF", 3), "ancient");
    m_player->ExportAudioTrack("ancient", folder);
    EXPECT_TRUE(log.Contains("Exporting audio is not supported for old scenes"));
    EXPECT_FALSE(fs::exists(folder / "ancient.wav"));
}

// Trimming to [start, end]: packets before the start keep their bytes at time 0, packets after the end go; the
// thumbnails within a second of the range and the snapshots inside it move with it.
TEST_F(NarrationTracksTest, TrimKeepsTheRangeWithItsThumbnailsAndSnapshots)
{
    NarrationFile narration = Narration(60, false, "ID3 track");
    for (const double key : {9.0, 9.5, 15.0, 21.5})
    {
        narration.seekThumbnails.emplace(key, NarrationTest::SmallRaster(uint8_t(key)));
        NarrationFile::NarrationIndexEntry entry;
        entry.state.Reset();
        entry.fileOffset = size_t(key);
        narration.narrationIndex.emplace(key, entry);
    }
    const auto original = Packets(narration.narration.recording);
    Store(narration, "long");

    TestSupport::LogCapture log;
    m_player->TrimNarration("long", 5.0f, 3.0f);
    EXPECT_TRUE(log.Contains("Narration must have positive duration. Not trimming."));

    // Beyond both ends: everything stays, the duration is the recording's.
    m_player->TrimNarration("long", -2.0f, 1000.0f);
    NarrationFile whole = ReadStored("long");
    EXPECT_EQ(Packets(whole.narration.recording).size(), original.size());
    EXPECT_EQ(whole.narration.narrationDurationSeconds, 59);
    EXPECT_EQ(NarrationTest::Text(whole.audioTrack), "cut 0 59");

    Store(narration, "long");
    m_player->TrimNarration("long", 10.0f, 20.0f);
    const NarrationFile trimmed = ReadStored("long");
    const auto packets = Packets(trimmed.narration.recording);
    ASSERT_EQ(packets.size(), 21u);
    for (size_t i = 0; i < packets.size(); ++i)
    {
        EXPECT_EQ(packets[i].first, i <= 10 ? 0.0 : double(i) - 10.0) << i;
        EXPECT_EQ(packets[i].second, original[i].second) << i;
    }
    EXPECT_EQ(trimmed.narration.narrationDurationSeconds, 10);
    EXPECT_EQ(NarrationTest::Text(trimmed.audioTrack), "cut 10 20");
    std::vector<double> thumbnails, snapshots;
    for (const auto& [key, picture] : trimmed.seekThumbnails)
        thumbnails.push_back(key);
    for (const auto& [key, entry] : trimmed.narrationIndex)
        snapshots.push_back(key);
    EXPECT_EQ(thumbnails, (std::vector<double>{0.0, 5.0}));
    EXPECT_EQ(trimmed.seekThumbnails.at(0.0).m_data.get()[0], 9) << "the first thumbnail on a key stays";
    EXPECT_EQ(snapshots, std::vector<double>{5.0});
    EXPECT_EQ(trimmed.projectNames, std::vector<std::string>{"Brain"});

    // A failed cut of the sound keeps the old track.
    m_host->trimWorks = false;
    Store(narration, "long");
    m_player->TrimNarration("long", 10.0f, 20.0f);
    EXPECT_TRUE(log.Contains("Failed to trim audio file. Including untrimmed audio file."));
    EXPECT_EQ(NarrationTest::Text(ReadStored("long").audioTrack), "ID3 track");
    EXPECT_FALSE(fs::exists(Music("long.audio")));
    EXPECT_FALSE(fs::exists(Music("long.wav")));
}

TEST_F(NarrationTracksTest, TrimRemainingCutsAPausedNarrationWhereItStands)
{
    Store(Narration(8, false, "ID3"), "walk");
    ASSERT_TRUE(m_player->Play("walk"));
    TestSupport::LogCapture log;
    EXPECT_FALSE(m_player->TrimRemaining());
    EXPECT_TRUE(log.Contains("Must be paused to trim narration. Not trimming."));
    for (int i = 0; i < 14; ++i)
        m_player->Update(0.25f);
    ASSERT_TRUE(m_player->PausePlaying());
    EXPECT_TRUE(m_player->TrimRemaining());
    EXPECT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    const NarrationFile stored = ReadStored("walk");
    EXPECT_EQ(stored.narration.narrationDurationSeconds, 3);
    // The packets of 0 to 3 s were applied and stay; the rest is gone.
    EXPECT_EQ(Packets(stored.narration.recording).size(), 4u);
}

// Every rewrite of a stored narration (a trim, a cut where it paused, a new sound, the narrator's constants)
// replaces the file the library files it as, in its folder, and lists it once; nothing appears beside the
// folder.
TEST_F(NarrationTracksTest, RewritesKeepTheNarrationInItsLibraryFolder)
{
    const fs::path lesson = fs::path("narration") / "Lesson";
    const fs::path filed = lesson / "talk.tsn";
    const std::string track = Scratch("new.mp3");
    std::ofstream(track, std::ios::binary) << "ID3 new sound";
    const struct
    {
        const char* what;
        std::function<void(NarrationPlayer&)> rewrite;
        std::function<void(const NarrationFile&)> check;
    } cases[] = {
        {"trim", [](NarrationPlayer& player) { player.TrimNarration("talk", 1.0f, 3.0f); },
         [](const NarrationFile& stored) { EXPECT_EQ(stored.narration.narrationDurationSeconds, 2); }},
        {"cut where it paused",
         [](NarrationPlayer& player)
         {
             ASSERT_TRUE(player.Play("talk"));
             for (int i = 0; i < 10; ++i)
                 player.Update(0.25f);
             ASSERT_TRUE(player.PausePlaying());
             ASSERT_TRUE(player.TrimRemaining());
         },
         [](const NarrationFile& stored) { EXPECT_EQ(stored.narration.narrationDurationSeconds, 2); }},
        {"new sound", [&track](NarrationPlayer& player) { player.ReplaceAudioTrack("talk", track); },
         [](const NarrationFile& stored) { EXPECT_EQ(NarrationTest::Text(stored.audioTrack), "ID3 new sound"); }},
        {"constants", [](NarrationPlayer& player) { ASSERT_TRUE(player.EditConstants("talk", false, true, "", 0, 5)); },
         [](const NarrationFile& stored) { EXPECT_EQ(stored.narration.narrationDurationSeconds, 6); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(QV::FileSystem::GetAbsolutePath("narration", QV::Location::ProgramData));
        fs::remove(QV::FileSystem::GetAbsolutePath("narrationLibrary.json", QV::Location::ProgramData));
        NarrationFileWriter().WriteFile(Narration(6, false, "ID3 old"), filed);
        NarrationLibrary library;
        library.ReloadLibrary();
        ASSERT_EQ(library.GetPathFromFilename("talk.tsn"), filed);
        m_host->library = &library;
        c.rewrite(*m_player);
        m_host->library = nullptr;
        c.check(NarrationFileWriter::ReadFileWorkingDir(NarrationLibrary::InRoot(filed)));
        EXPECT_FALSE(fs::exists(Stored("talk"))) << "a second copy beside the folder";
        EXPECT_EQ(library.GetFiles(), std::vector<fs::path>{filed});
        NarrationLibrary reread;
        reread.ReloadLibrary();
        EXPECT_EQ(reread.GetFiles(), std::vector<fs::path>{filed});
    }
}

// While re-dubbing, the narrator's old voice packets are dropped and each new microphone block follows the
// packet it came with as a voice packet of its own: f64 time, u32 2,728, i32 400, i32 0, f64 time, u32 2,708 and
// the samples. The stop stores the narration so.
TEST_F(NarrationTracksTest, RedubReplacesTheNarratorsVoicePackets)
{
    Store(Narration(3, true, "ID3"), "dub");
    ASSERT_TRUE(m_player->Play("dub"));
    m_player->SetIsRedubbingAudio(true);
    std::vector<int16_t> block(1354, 0);
    // A new block just before the packets of 0, 1 and 2 s fall due.
    for (int frame = 0; frame < 16 && m_player->GetState() != NarrationPlayer::Idle; ++frame)
    {
        if (frame == 0 || frame % 4 == 3)
        {
            std::fill(block.begin(), block.end(), int16_t(500 + frame));
            // Blocks are told apart by their time; the first must differ from 0.
            m_player->UpdateAudioBuffer(block.data(), 2708 * 2, 0.1 + 0.25 * frame);
        }
        m_player->Update(0.25f);
    }
    // The end of the recording stopped the playback, which stored the re-dub.
    ASSERT_EQ(m_player->GetState(), NarrationPlayer::Idle);
    EXPECT_FALSE(m_player->GetIsRedubbingAudio());
    const auto packets = Packets(ReadStored("dub").narration.recording);
    std::vector<std::pair<double, int32_t>> kinds;
    for (const auto& [time, bytes] : packets)
    {
        kinds.push_back({time, IntAt(bytes, 0)});
        if (IntAt(bytes, 0) == 400)
        {
            ASSERT_EQ(bytes.size(), 2728u);
            EXPECT_EQ(IntAt(bytes, 4), 0);
            double stamp = 0.0;
            std::memcpy(&stamp, bytes.data() + 8, 8);
            EXPECT_EQ(stamp, time);
            EXPECT_EQ(IntAt(bytes, 16), 2708);
        }
    }
    // Amplitude packets at 0, 1 and 2 s, each followed by the block new since the packet before (the old voice
    // packets at the same times are gone).
    EXPECT_EQ(kinds, (std::vector<std::pair<double, int32_t>>{{0.0, 254}, {0.0, 400}, {1.0, 254}, {1.0, 400},
                                                               {2.0, 254}, {2.0, 400}}));
}

} // namespace NarrationTracksTestLocal
