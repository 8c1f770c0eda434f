/*
 * Checks the WAVE files a WaveWriter produces, both from blocks pushed directly and from the
 * recorded voice of a presentation. The direct tests push blocks of 1354 samples, call Write, and
 * compare the file's bytes with the samples they pushed. The presentation tests build recording
 * streams in memory, wrap them in narrations, and read back the file that WritePresentationVoice
 * leaves in the WhisperInput folder. Counts given to PushSamples are bytes while the blocks hold
 * 16-bit samples, so 2708 and 1354 describe the same block.
 */
#include "Audio/WaveWriter.h"
#include "Media/Presentations/PresentationFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Framework/QVFileHandle.h"
#include "Support/LogCapture.h"
#include "AudioTestSupport.h"

namespace
{

// Copies the bytes instead of casting the pointer, because a header field need not be aligned.
// There is no bounds check: at + 4 must not exceed the size, which is why callers assert the file
// size first. The value is read in the host's byte order, so the expected numbers hold on a
// little-endian host.
uint32_t WaveTestU32(const std::vector<char>& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

uint16_t WaveTestU16(const std::vector<char>& bytes, size_t at)
{
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// Fills a whole block with a rising ramp, so a shifted, swapped or lost sample shows up in a
// comparison. With start -3000 the last sample is -3000 + 1353 * 7 = 6471; a start above 23296
// would no longer fit 16 bits at the end.
AudioScene::AudioBuffer WaveTestRamp(int16_t start)
{
    AudioScene::AudioBuffer block;
    for (int i = 0; i < AudioScene::k_blockSamples; ++i)
        block.buffer[i] = int16_t(start + i * 7);
    return block;
}

class WaveWriterTest : public AudioTest::AudioHome
{
};

TEST_F(WaveWriterTest, OneBlockMakesTheExactFile)
{
    WaveWriter writer;
    writer.SetFileName("speech/take", QV::Location::UserMusic);
    const AudioScene::AudioBuffer block = WaveTestRamp(-3000);
    writer.PushSamples(block.buffer, 2708);
    ASSERT_TRUE(writer.Write());

    const std::vector<char> bytes = AudioTest::ReadBytes(Music("speech/take.wav"));
    // The 44 header bytes plus 2708 bytes of samples. This is an ASSERT because the reads below
    // index the bytes unchecked.
    ASSERT_EQ(bytes.size(), 2752u);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 2752 - 8 = 2744.
    EXPECT_EQ(WaveTestU32(bytes, 4), 2744u);
    EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
    EXPECT_EQ(WaveTestU32(bytes, 16), 16u);
    EXPECT_EQ(WaveTestU16(bytes, 20), 1u);
    EXPECT_EQ(WaveTestU16(bytes, 22), 1u);
    EXPECT_EQ(WaveTestU32(bytes, 24), 48000u);
    // Bytes per second follow from the other fields: 48000 samples * 1 channel * 2 bytes.
    EXPECT_EQ(WaveTestU32(bytes, 28), 96000u);
    EXPECT_EQ(WaveTestU16(bytes, 32), 2u);
    EXPECT_EQ(WaveTestU16(bytes, 34), 16u);
    EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
    EXPECT_EQ(WaveTestU32(bytes, 40), 2708u);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, block.buffer, 2708), 0);
    // Another reader agrees.
    const auto probe = AudioTest::Probe(Music("speech/take.wav"));
    EXPECT_EQ(probe.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(probe.at("sample_rate"), "48000");
}

TEST_F(WaveWriterTest, CaptureTakesTheMicrophoneRateAndKeepsTheSamples)
{
    WaveWriter writer;
    writer.PushSamples(WaveTestRamp(1).buffer, 2708);
    // One block is already in the writer at this point. A WAVE header has a single rate, so the
    // 12000 expected below applies to that earlier block as well.
    s_audioSampleRate = 12000;
    writer.StartCapture();
    EXPECT_EQ(writer.GetIsCapturing(), 1);
    writer.PushSamples(WaveTestRamp(2).buffer, 2708);
    writer.StopCapture();
    EXPECT_EQ(writer.GetIsCapturing(), 0);
    writer.SetFileName("rate", QV::Location::UserMusic);
    ASSERT_TRUE(writer.Write());
    const std::vector<char> bytes = AudioTest::ReadBytes(Music("rate.wav"));
    // Both blocks are in the file, the one pushed before StartCapture too: starting a capture must
    // not clear what is already held.
    ASSERT_EQ(bytes.size(), 44u + 2 * 2708u);
    EXPECT_EQ(WaveTestU32(bytes, 24), 12000u);
    EXPECT_EQ(WaveTestU32(bytes, 28), 24000u);
    EXPECT_EQ(WaveTestU16(bytes, 22), 1u);
    EXPECT_EQ(WaveTestU16(bytes, 32), 2u);
    EXPECT_EQ(WaveTestU16(bytes, 34), 16u);
}

// The extension is appended without looking for an existing one, so callers pass names without it,
// as the other tests do.
TEST_F(WaveWriterTest, NameAlwaysGetsTheExtension)
{
    WaveWriter writer;
    writer.SetFileName("voice.wav", QV::Location::UserMusic);
    EXPECT_EQ(writer.GetFileName(), "voice.wav.wav");
}

// Write must not use up the blocks: a second call has the same data and gives identical bytes.
// Once the samples are cleared it has to fail before it touches the file, so the earlier recording
// survives.
TEST_F(WaveWriterTest, WritingTwiceGivesTheSameFileAndNothingLeavesTheOldOne)
{
    WaveWriter writer;
    writer.SetFileName("twice", QV::Location::UserMusic);
    writer.PushSamples(WaveTestRamp(5).buffer, 2708);
    writer.PushSamples(WaveTestRamp(9).buffer, 2708);
    ASSERT_TRUE(writer.Write());
    const std::vector<char> first = AudioTest::ReadBytes(Music("twice.wav"));
    ASSERT_TRUE(writer.Write());
    EXPECT_EQ(AudioTest::ReadBytes(Music("twice.wav")), first);

    writer.ClearSamples();
    TestSupport::LogCapture log;
    EXPECT_FALSE(writer.Write());
    EXPECT_NE(log.Text().find("WaveWriter has no data to write"), std::string::npos);
    EXPECT_EQ(AudioTest::ReadBytes(Music("twice.wav")), first);
}

// Each push makes exactly one block, whatever its size. A short push is padded with zeros (100
// bytes give 50 samples and 1304 zeros), a long one is cut at 1354 samples, and a push of 0 bytes
// still adds a silent block.
TEST_F(WaveWriterTest, PushedCountsFillOneBlockAtMost)
{
    struct Case
    {
        size_t bytes;
        int copiedSamples;
    };
    // Long enough for the largest case, 8000 bytes, so that even a full read stays inside the
    // source.
    std::vector<int16_t> source(4000, 1234);
    for (const Case& c : {Case{2708, 1354}, Case{100, 50}, Case{4000 * 2, 1354}, Case{0, 0}})
    {
        WaveWriter writer;
        writer.PushSamples(source.data(), c.bytes);
        ASSERT_EQ(writer.GetBlockCount(), 1u);
        const AudioScene::AudioBuffer& block = writer.GetBlocks()[0];
        for (int i = 0; i < AudioScene::k_blockSamples; ++i)
            ASSERT_EQ(block.buffer[i], i < c.copiedSamples ? 1234 : 0) << c.bytes << " bytes, sample " << i;
    }
}

TEST_F(WaveWriterTest, AnUnwritableFolderFailsWithTheMessage)
{
    // A file where the folder should be.
    boost::filesystem::create_directories(boost::filesystem::path(Music("blocked")).parent_path());
    {
        // The inner scope closes the stream before the writer runs. "blocked/take" then needs a
        // folder whose name is already taken by a regular file.
        std::ofstream blocker(Music("blocked"));
        blocker << "x";
    }
    WaveWriter writer;
    writer.SetFileName("blocked/take", QV::Location::UserMusic);
    writer.PushSamples(WaveTestRamp(0).buffer, 2708);
    TestSupport::LogCapture log;
    EXPECT_FALSE(writer.Write());
    EXPECT_NE(log.Text().find("Wave file could not be opened for writing"), std::string::npos);
}

// [SECTION] The presenter's voice of a presentation

// A recording stream as the multiplayer client writes it: packets of (float64 time, uint32 length, records).
class RecordingStream
{
public:
    void Packet(double time, const std::vector<char>& records)
    {
        Put(time);
        // The length covers the records only, not the 12 bytes of time and length before them.
        Put(uint32_t(records.size()));
        m_bytes.insert(m_bytes.end(), records.begin(), records.end());
    }
    // Take the handle once the stream is complete and keep the stream until the write is done: the
    // size is fixed here, and a later insert may move the vector's storage.
    QV::FileHandle Handle() const { return QV::FileHandle(new QV::MemoryFile(m_bytes.data(), m_bytes.size()), ""); }
    std::vector<char>& Bytes() { return m_bytes; }

    // The argument's type decides how many bytes are written, hence the explicit casts at the
    // calls: an uncast size_t length would take 8 bytes on a 64-bit host and shift everything
    // after it.
    template <class T>
    static void Append(std::vector<char>& out, T value)
    {
        const char* bytes = reinterpret_cast<const char*>(&value);
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }
    // Fields are packed without padding: the tag at 0, slot at 4, time at 8, count at 16 and
    // samples from 20, so a full block makes a record of 2728 bytes.
    static std::vector<char> Voice(int32_t slot, double time, const AudioScene::AudioBuffer& block, uint32_t count = 2708)
    {
        std::vector<char> record;
        Append(record, uint32_t(400));
        Append(record, slot);
        Append(record, time);
        Append(record, count);
        const char* bytes = reinterpret_cast<const char*>(block.buffer);
        // The block holds only 2708 bytes, so a larger count is stored as given but the copy stops
        // at the block's end.
        record.insert(record.end(), bytes, bytes + std::min<uint32_t>(count, 2708));
        return record;
    }
    // The record carries no length of its own; a reader has to know from the tag that it is 12
    // bytes long to reach the next one.
    static std::vector<char> Mean(int32_t slot, int32_t mean)
    {
        std::vector<char> record;
        Append(record, uint32_t(254));
        Append(record, slot);
        Append(record, mean);
        return record;
    }

private:
    template <class T>
    void Put(T value)
    {
        Append(m_bytes, value);
    }
    std::vector<char> m_bytes;
};

std::vector<char> WaveTestJoin(std::initializer_list<std::vector<char>> parts)
{
    std::vector<char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A presentation of that title whose narrations are the given recordings, in order.
PresentationFile WaveTestPresentation(const std::string& title, std::initializer_list<QV::FileHandle> recordings)
{
    PresentationFile presentation;
    presentation.header.title = title;
    for (const QV::FileHandle& recording : recordings)
    {
        PresentationFile::Narration narration;
        narration.narrationRecording = recording;
        presentation.narrations.push_back(narration);
    }
    return presentation;
}

std::string WaveTestVoicePath(const std::string& name)
{
    return QV::FileSystem::GetAbsolutePath("WhisperInput/" + name, QV::Location::ProgramData).string();
}

TEST_F(WaveWriterTest, PresentationVoiceTakesTheNarratorsBlocksInOrder)
{
    const AudioScene::AudioBuffer a = WaveTestRamp(100), b = WaveTestRamp(200), c = WaveTestRamp(300),
                                  other = WaveTestRamp(-500);
    RecordingStream first;
    first.Packet(0.0, WaveTestJoin({RecordingStream::Voice(0, 0.1, a), RecordingStream::Mean(0, 77)}));
    // Another user's voice, then the narrator again: the walk steps over the first and finds the second.
    first.Packet(0.5, WaveTestJoin({RecordingStream::Voice(4, 0.4, other), RecordingStream::Voice(0, 0.5, b)}));
    RecordingStream second;
    second.Packet(0.0, WaveTestJoin({RecordingStream::Mean(2, 5), RecordingStream::Voice(0, 0.2, c)}));

    WaveWriter writer;
    ASSERT_TRUE(writer.WritePresentationVoice(WaveTestPresentation("Lecture 1", {first.Handle(), second.Handle()})));
    const AudioTest::WavData wav = AudioTest::ReadWav(WaveTestVoicePath("Lecture 1.wav"));
    EXPECT_EQ(wav.rate, 12000u);
    ASSERT_EQ(wav.samples.size(), 3u * 1354u);
    EXPECT_EQ(std::memcmp(wav.samples.data(), a.buffer, 2708), 0);
    EXPECT_EQ(std::memcmp(wav.samples.data() + 1354, b.buffer, 2708), 0);
    // This offset counts samples: two blocks of 1354. The size 2708 at the end of the line counts
    // bytes.
    EXPECT_EQ(std::memcmp(wav.samples.data() + 2708, c.buffer, 2708), 0);
    // The writer the call was made on is left as it was.
    EXPECT_EQ(writer.GetBlockCount(), 0u);
    EXPECT_EQ(writer.GetSampleRate(), 48000u);
}

// Damage costs only the blocks that can no longer be read; the call still succeeds with the rest.
TEST_F(WaveWriterTest, PresentationVoiceSurvivesDamagedRecordings)
{
    const AudioScene::AudioBuffer a = WaveTestRamp(100);
    struct Case
    {
        const char* name;
        std::function<void(RecordingStream&)> damage;
        size_t blocks;
    };
    const std::vector<Case> cases = {
        // A voice record that claims more bytes than one block: one block is kept and the walk goes on.
        {"oversized count",
         [&](RecordingStream& s)
         {
             std::vector<char> big = RecordingStream::Voice(0, 0.1, a, 2708);
             std::vector<char> tail(1000, 1);
             big.insert(big.end(), tail.begin(), tail.end());
             uint32_t count = 3708;
             // Offset 16 is the count, after tag (4), slot (4) and time (8). The 1000 extra bytes
             // really are in the record, so the next one is found only by stepping over all 3708
             // bytes, not just one block.
             std::memcpy(big.data() + 16, &count, 4);
             s.Packet(0.0, WaveTestJoin({big, RecordingStream::Voice(0, 0.2, a)}));
         },
         2},
        // A packet cut short: what came before it stays.
        {"truncated packet",
         [&](RecordingStream& s)
         {
             s.Packet(0.0, RecordingStream::Voice(0, 0.1, a));
             s.Packet(0.1, RecordingStream::Voice(0, 0.2, a));
             // Each packet is 12 + 2728 = 2740 bytes, so the cut falls in the second one: its
             // header still promises 2728 bytes of records but 1728 remain.
             s.Bytes().resize(s.Bytes().size() - 1000);
         },
         1},
        // A packet length beyond the end of the stream.
        {"length past the end",
         [&](RecordingStream& s)
         {
             s.Packet(0.0, RecordingStream::Voice(0, 0.1, a));
             RecordingStream::Append(s.Bytes(), 0.2);
             // Large enough to wrap a 32-bit sum: the header ends at 2752, and 2752 + 0xfffffff0
             // would come out as 2736, seemingly inside the stream.
             RecordingStream::Append(s.Bytes(), uint32_t(0xfffffff0u));
         },
         1},
        // An unknown record: the rest of its packet is dropped, the next packet is read.
        {"unknown record",
         [&](RecordingStream& s)
         {
             std::vector<char> unknown;
             // The size of a record with this tag is not known, so the voice behind it cannot be
             // located. The packet length still leads to the next packet, which supplies the one
             // block expected.
             RecordingStream::Append(unknown, uint32_t(999999));
             s.Packet(0.0, WaveTestJoin({unknown, RecordingStream::Voice(0, 0.1, a)}));
             s.Packet(0.1, RecordingStream::Voice(0, 0.2, a));
         },
         1},
    };
    for (const Case& c : cases)
    {
        RecordingStream stream;
        c.damage(stream);
        WaveWriter writer;
        TestSupport::LogCapture log;
        ASSERT_TRUE(writer.WritePresentationVoice(WaveTestPresentation("damaged", {stream.Handle()}))) << c.name;
        // The cases share one output name, so this also shows that a file is replaced: the first
        // case leaves 2708 samples and the second must leave 1354.
        EXPECT_EQ(AudioTest::ReadWav(WaveTestVoicePath("damaged.wav")).samples.size(), c.blocks * 1354u) << c.name;
    }
}

// The title becomes a file name, so path parts in it must not lead out of the WhisperInput folder.
TEST_F(WaveWriterTest, PresentationVoiceStaysInItsFolder)
{
    RecordingStream stream;
    stream.Packet(0.0, RecordingStream::Voice(0, 0.1, WaveTestRamp(1)));
    WaveWriter writer;
    ASSERT_TRUE(writer.WritePresentationVoice(WaveTestPresentation("../../escape", {stream.Handle()})));
    // From WhisperInput, "../../escape.wav" would land one level above ProgramData. The first
    // parent_path gives ProgramData itself, the second the folder above it.
    EXPECT_FALSE(boost::filesystem::exists(QV::FileSystem::GetAbsolutePath("escape.wav", QV::Location::ProgramData)
                                               .parent_path()
                                               .parent_path() /
                                           "escape.wav"));
    std::vector<std::string> names;
    QV::FileSystem::GetFileList(WaveTestVoicePath("*"), names);
    // The sound must still be written, under one plain name inside the folder. The count relies on
    // the folder holding nothing from before.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].find('/'), std::string::npos);

    // Without narrator voice there is nothing to write.
    RecordingStream silent;
    silent.Packet(0.0, RecordingStream::Voice(3, 0.1, WaveTestRamp(1)));
    TestSupport::LogCapture log;
    // The same writer is used again, so this also checks that no block of the previous call is
    // carried over.
    EXPECT_FALSE(writer.WritePresentationVoice(WaveTestPresentation("silent", {silent.Handle()})));
    EXPECT_NE(log.Text().find("WaveWriter has no data to write"), std::string::npos);
}

} // namespace
