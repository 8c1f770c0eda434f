/*
 * Feeds blocks of made-up samples to a recorder and inspects the finished files with ffprobe or by
 * reading the WAV chunks back. A recording runs through StartRecording or StartRecordingInFolder,
 * the EncodeAudioFrame calls and StopRecording, and the files are examined after the stop.
 * StartRecording takes a base path without an extension; the format number decides which one is
 * added. The capture rate is a global that the fixture sets to 48,000 before and after each test.
 */
#include "Audio/AudioRecorder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Audio/AudioScene.h"
#include "Support/LogCapture.h"
#include "AudioTestSupport.h"

namespace
{

class AudioRecorderTest : public AudioTest::AudioHome
{
protected:
    static AudioScene::AudioBuffer Block(int seed)
    {
        AudioScene::AudioBuffer block;
        // A sawtooth within -10,000 to 9,999 whose start depends on the seed: seed 1 begins at
        // -8,999, seed 2 at -7,998. Swapped or repeated blocks therefore fail the byte comparison.
        for (int i = 0; i < AudioScene::k_blockSamples; ++i)
            block.buffer[i] = int16_t((i * 37 + seed * 1001) % 20000 - 10000);
        return block;
    }
};

TEST_F(AudioRecorderTest, WavRecordingHoldsTheBlocksStampedBySamplesWritten)
{
    AudioRecorder recorder;
    // Neither folder exists yet, so the start has to create both.
    const std::string base = Scratch("missing/folder/take");
    recorder.StartRecording(base, 1);
    EXPECT_EQ(recorder.GetIsRecording(), 1);
    std::vector<AudioScene::AudioBuffer> blocks = {Block(1), Block(2), Block(3)};
    // The next frame's stamp is the number of samples handed over before it.
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        // Counts samples, not bytes: 0, 1,354, then 2,708.
        EXPECT_EQ(recorder.GetSamplesWritten(), int64_t(b) * 1354);
        recorder.EncodeAudioFrame(blocks[b].buffer, AudioScene::k_blockBytes);
    }
    EXPECT_EQ(recorder.GetSamplesWritten(), 3 * 1354);
    recorder.StopRecording();
    EXPECT_EQ(recorder.GetIsRecording(), 0);

    const std::string path = base + ".wav";
    const auto probe = AudioTest::Probe(path);
    EXPECT_EQ(probe.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(probe.at("sample_rate"), "48000");
    EXPECT_EQ(probe.at("channels"), "1");
    const AudioTest::WavData wav = AudioTest::ReadWav(path);
    // Has to end the test on a mismatch, since the comparison below reads 3 x 2,708 bytes from the
    // vector.
    ASSERT_EQ(wav.samples.size(), 3u * 1354u);
    for (size_t b = 0; b < blocks.size(); ++b)
        EXPECT_EQ(std::memcmp(wav.samples.data() + b * 1354, blocks[b].buffer, 2708), 0) << b;
}

TEST_F(AudioRecorderTest, FormatPicksTheContainer)
{
    struct Case
    {
        int format;
        const char* extension;
        const char* codec;
    };
    for (const Case& c : {Case{1, ".wav", "pcm_s16le"}, Case{0, ".mp3", "mp3"}, Case{2, ".mp3", "mp3"}})
    {
        AudioRecorder recorder;
        const std::string base = Scratch("take" + std::to_string(c.format));
        recorder.StartRecording(base, c.format);
        // Ten seconds in capture blocks: an encoder with frames of its own size gets every sample.
        const AudioScene::AudioBuffer block = Block(c.format);
        // 480,000 / 1,354 rounds down to 354 blocks, which is 479,316 samples or about 9.986 s.
        const int blocks = 10 * 48000 / 1354;
        for (int i = 0; i < blocks; ++i)
            recorder.EncodeAudioFrame(block.buffer, AudioScene::k_blockBytes);
        recorder.StopRecording();
        const std::string path = base + c.extension;
        EXPECT_EQ(AudioTest::Probe(path).at("codec_name"), c.codec) << path;
        // 0.06 s is 2,880 samples, two and a half MP3 frames of 1,152, which leaves room for the
        // encoder's padding.
        EXPECT_NEAR(AudioTest::ProbeDuration(path), blocks * 1354 / 48000.0, 0.06) << path;
    }
}

TEST_F(AudioRecorderTest, ConnectedRateGivesATwelveKilohertzFile)
{
    // Set before the recorder starts; TearDown puts 48,000 back for the next test.
    s_audioSampleRate = 12000;
    AudioRecorder recorder;
    recorder.StartRecording(Scratch("room"), 1);
    recorder.EncodeAudioFrame(Block(0).buffer, AudioScene::k_blockBytes);
    recorder.StopRecording();
    EXPECT_EQ(AudioTest::ReadWav(Scratch("room.wav")).rate, 12000u);
}

TEST_F(AudioRecorderTest, SecondStartOnlyLogsAndFailedStartsStillStop)
{
    AudioRecorder recorder;
    recorder.StartRecording(Scratch("first"), 1);
    {
        TestSupport::LogCapture log;
        recorder.StartRecording(Scratch("second"), 1);
        EXPECT_NE(log.Text().find("Cannot record; AudioRecorder is already recording."), std::string::npos);
    }
    recorder.EncodeAudioFrame(Block(0).buffer, AudioScene::k_blockBytes);
    recorder.StopRecording();
    EXPECT_TRUE(boost::filesystem::exists(Scratch("first.wav")));
    EXPECT_FALSE(boost::filesystem::exists(Scratch("second.wav")));

    // A folder that cannot be made: the start fails but reads as recording until stopped.
    {
        // A plain file takes the name that the path below needs as a folder; leaving the braces
        // closes it first.
        std::ofstream blocker(Scratch("file"));
        blocker << "x";
    }
    TestSupport::LogCapture log;
    recorder.StartRecording(Scratch("file/sub/take"), 1);
    EXPECT_EQ(recorder.GetIsRecording(), 1);
    // A frame is still handed over after the failed start, so encoding has to cope with that
    // state.
    recorder.EncodeAudioFrame(Block(0).buffer, AudioScene::k_blockBytes);
    recorder.StopRecording();
    EXPECT_EQ(recorder.GetIsRecording(), 0);
}

TEST_F(AudioRecorderTest, FolderRecordingsAreListedFromTheirFolder)
{
    AudioRecorder recorder;
    EXPECT_TRUE(recorder.GetRecordings().empty());
    recorder.StartRecordingInFolder();
    recorder.EncodeAudioFrame(Block(0).buffer, AudioScene::k_blockBytes);
    recorder.StopRecording();
    const std::string folder = recorder.GetFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(boost::filesystem::path(folder).parent_path(), boost::filesystem::path(Music("")));
    const std::vector<std::string> names = recorder.GetRecordings();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(boost::filesystem::path(names[0]).extension(), ".mp3");
    // The folder stays for the recorder's life.
    recorder.StartRecordingInFolder();
    recorder.StopRecording();
    // Compares the folder only; the second take received no blocks and its file is not checked.
    EXPECT_EQ(recorder.GetFolder(), folder);
}

} // namespace
