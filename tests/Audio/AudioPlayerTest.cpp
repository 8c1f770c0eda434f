/*
 * Steps an audio file player by hand and checks what reaches a capture sink: how many blocks, how
 * large, and at which position. A decoding thread inside the player fills a queue, while
 * Update(dt) moves the clock and releases the blocks that are due. The two run independently, so
 * the tests wait for the queue to fill before they call Play and Update; otherwise the counts
 * would depend on thread timing. Sink sizes are in bytes of 16-bit mono, so a total divided by 2
 * is a number of samples.
 */
#include "Audio/AudioPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Capture/AudioCaptureSink.h"
#include "Support/LogCapture.h"
#include "AudioTestSupport.h"

namespace
{

// Keeps the size of every block handed over for a video.
class CountingSink final : public IAudioCaptureSink
{
public:
    void PushAudioBuffer(uint8_t*, size_t byteCount) override { sizes.push_back(byteCount); }
    size_t Total() const
    {
        size_t total = 0;
        for (size_t size : sizes)
            total += size;
        return total;
    }
    std::vector<size_t> sizes;
};

class AudioPlayerTest : public AudioTest::AudioHome
{
protected:
    // Waits until the decoding thread has queued `count` blocks (or a few seconds passed).
    static bool WaitForBlocks(const AudioPlayer& player, size_t count)
    {
        // Polls up to 500 times at 10 ms, so a stalled decoder costs about five seconds and not a
        // hang.
        for (int i = 0; i < 500 && player.GetQueuedBlockCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The thread may still be appending the rest: one more turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Reads the count again, so a timeout yields false; a longer queue than asked for also
        // passes, and exact counts need their own check.
        return player.GetQueuedBlockCount() >= count;
    }
};

TEST_F(AudioPlayerTest, ClosedPlayerRefusesToSeekAndReportsTheCaptureRate)
{
    AudioPlayer player(nullptr);
    EXPECT_FALSE(player.GetIsOpen());
    EXPECT_EQ(player.GetSampleRate(), 48000);
    TestSupport::LogCapture log;
    EXPECT_FALSE(player.Seek(3.0));
    EXPECT_NE(log.Text().find("Audio file must be open to seek"), std::string::npos);
    EXPECT_FALSE(player.Open(Scratch("missing.mp3").c_str()));
    EXPECT_FALSE(player.GetIsOpen());
}

TEST_F(AudioPlayerTest, OneSecondGivesTenBlocksReleasedOnTheClock)
{
    const std::string path = Scratch("tone.wav");
    AudioTest::MakeTone(path, 440, 1.0);
    AudioPlayer player(nullptr);
    CountingSink sink;
    player.SetCaptureSink(&sink);
    ASSERT_TRUE(player.Open(path.c_str()));
    EXPECT_EQ(player.GetSampleRate(), 48000);
    ASSERT_TRUE(WaitForBlocks(player, 10));
    EXPECT_EQ(player.GetQueuedBlockCount(), 10u);

    // Paused: nothing moves.
    player.Update(0.5);
    EXPECT_TRUE(sink.sizes.empty());
    player.Play();
    struct Step
    {
        double dt;
        // Running total since the file was opened, because the sink is not cleared between steps.
        size_t released;
    };
    // Blocks start every 0.1 s; a block goes when the position reaches its start.
    for (const Step& step : {Step{0.05, 1}, Step{0.05, 2}, Step{0.0999, 2}, Step{0.0011, 3}, Step{1.0, 10}})
    {
        // The position runs 0.05, 0.10, 0.1999, 0.201, 1.201: the block starting at 0.2 is still
        // held at 0.1999 and goes at 0.201.
        player.Update(step.dt);
        EXPECT_EQ(sink.sizes.size(), step.released) << "at " << player.GetPosition();
    }
    for (size_t size : sink.sizes)
        EXPECT_EQ(size, 4800u * 2u);
    EXPECT_EQ(sink.Total(), 48000u * 2u);
}

TEST_F(AudioPlayerTest, DoubleSpeedHalvesTheSoundAndSeekDropsWhatLiesBefore)
{
    const std::string path = Scratch("speech.mp3");
    AudioTest::MakeTone(path, 440, 2.0, 44100, 1, "-c:a libmp3lame");
    AudioPlayer player(nullptr);
    CountingSink sink;
    player.SetCaptureSink(&sink);
    ASSERT_TRUE(player.Open(path.c_str()));
    EXPECT_EQ(player.GetSampleRate(), 44100);
    player.SetPlaybackSpeed(2.0f);
    EXPECT_EQ(player.GetSpeed(), 2.0);
    // 44,100 samples make nine full blocks and a tenth of 900, so waiting for ten includes the
    // short tail.
    ASSERT_TRUE(WaitForBlocks(player, 10));
    player.Play();
    player.Update(5.0);
    // Two seconds at double speed: about 44,100 samples, in blocks of 4,800.
    EXPECT_NEAR(double(sink.Total()) / 2.0, 44100.0, 2400.0);
    EXPECT_EQ(sink.sizes.front(), 4800u * 2u);

    // After a seek only blocks ending at or after the target remain.
    sink.sizes.clear();
    player.SetPlaybackSpeed(1.0f);
    ASSERT_TRUE(player.Seek(1.5));
    EXPECT_EQ(player.GetPosition(), 1.5);
    // From 1.5 s to the end are 22,050 samples, at least five blocks; a first block that begins
    // before the target may add up to almost 4,800 more, hence the tolerance below.
    ASSERT_TRUE(WaitForBlocks(player, 5));
    player.Update(0.0);
    player.Update(5.0);
    EXPECT_NEAR(double(sink.Total()) / 2.0, 0.5 * 44100.0, 4800.0);
}

TEST_F(AudioPlayerTest, ManyChannelsComeOutAsStereoAndGoToVideoAsMono)
{
    struct Case
    {
        int channels;
        // The same for one, two and six channels: 4,800 samples x 2 bytes, mixed down to one
        // channel.
        size_t blockBytes;
    };
    for (const Case& c : {Case{1, 9600}, Case{2, 9600}, Case{6, 9600}})
    {
        const std::string path = Scratch("ch" + std::to_string(c.channels) + ".wav");
        AudioTest::MakeTone(path, 440, 0.5, 48000, c.channels);
        AudioPlayer player(nullptr);
        CountingSink sink;
        player.SetCaptureSink(&sink);
        ASSERT_TRUE(player.Open(path.c_str()));
        ASSERT_TRUE(WaitForBlocks(player, 5));
        player.Play();
        player.Update(1.0);
        ASSERT_EQ(sink.sizes.size(), 5u) << c.channels;
        EXPECT_EQ(sink.sizes[0], c.blockBytes) << c.channels;
    }
}

TEST_F(AudioPlayerTest, AudioOfAVideoFileIsFound)
{
    // Video packets come first in the file; they are not handed to the sound decoder.
    const std::string path = Scratch("clip.mkv");
    AudioTest::MakeMedia(path, "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1",
                         "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le");
    AudioPlayer player(nullptr);
    CountingSink sink;
    player.SetCaptureSink(&sink);
    ASSERT_TRUE(player.Open(path.c_str()));
    ASSERT_TRUE(WaitForBlocks(player, 9));
    player.Play();
    player.Update(2.0);
    // Nine full blocks give 43,200 samples, so the last 900 must have arrived too for the total to
    // fall within 100.
    EXPECT_NEAR(double(sink.Total()) / 2.0, 44100.0, 100.0);
}

} // namespace
