/*
 * Runs the MP3Utils functions on real media files written to scratch paths and judges the results
 * by reading samples back, probing the output or comparing bytes. Inputs are synthesised by the
 * AudioTest helpers or by the ffmpeg program, so the shell must be able to find both ffmpeg and
 * ffprobe. Refusals are checked through the return value and, where the reason matters, through
 * captured log text. Expected levels follow from sine arithmetic and expected lengths from sample
 * counts, with tolerances where a codec or filter may shift a boundary.
 */
#include "Audio/MP3Utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// The FFmpeg headers declare plain C functions without a linkage guard of their own, so without
// this block the linker would look for C++ mangled names.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Audio/AudioPlayer.h"
#include "Support/LogCapture.h"
#include "AudioTestSupport.h"

namespace
{

class MP3UtilsTest : public AudioTest::AudioHome
{
protected:
    // Root mean square of samples [from, to) of a mono WAV file's samples.
    static double Rms(const std::vector<int16_t>& samples, size_t from, size_t to)
    {
        // The sum is a double because one full-scale square is 2^30, so a 32-bit integer would
        // overflow on the second such sample.
        double sum = 0.0;
        // A range reaching past the end is cut to the samples there are.
        to = std::min(to, samples.size());
        for (size_t i = from; i < to; ++i)
            sum += double(samples[i]) * double(samples[i]);
        // An empty range gives 0.0, the same as silence, so a test that expects silence has to
        // check the sample count first.
        return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
    }
};

// The texts are compared character for character because they are handed to a filter parser, where
// number format, order and separators all count.
TEST_F(MP3UtilsTest, FilterTextsAreExact)
{
    struct Case
    {
        std::string actual;
        std::string expected;
    };
    // The fade starts half a second before the end time: 3.00 - 0.50 = 2.50. With a start of 1.5
    // it is still 10.00 - 0.50 = 9.50 and not 8.00, because atrim keeps the input's timestamps.
    // The delay form goes to mono first since adelay takes one delay per channel, and a single
    // value would leave a second channel undelayed.
    const std::vector<Case> cases = {
        {MP3Utils::TrimDescription(0.0f, 3.0f), "atrim=start=0.00:end=3.00,afade=t=out:st=2.50:d=0.50"},
        {MP3Utils::TrimAndDelayDescription(1.5f, 10.0f, 250.0f),
         "aformat=channel_layouts=mono,atrim=start=1.50:end=10.00,afade=t=out:st=9.50:d=0.50,adelay=250.00"},
        {MP3Utils::CombineDescription(1.0f, 0.25f), "amix=inputs=2:duration=first:weights=1.00 0.25"},
        {AudioPlayer::FilterDescription(1.0),
         "atempo=1.000000,aformat=sample_fmts=s16:channel_layouts=mono|stereo,asetnsamples=n=4800:p=0"},
        {AudioPlayer::FilterDescription(2.0).substr(0, 16), "atempo=2.000000,"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST_F(MP3UtilsTest, InputsFindTheirAudioStreamAndLayout)
{
    const std::string video = Scratch("video.mkv");
    // The map options put the picture in stream 0 and the sound in stream 1, so an answer of 0 by
    // default would be caught.
    AudioTest::MakeMedia(video, "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -f lavfi -i sine=duration=1",
                         "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le");
    const std::string silentVideo = Scratch("silent.mkv");
    AudioTest::MakeMedia(silentVideo, "-f lavfi -i testsrc=size=64x48:rate=5:duration=1", "-c:v mpeg4");
    std::vector<int16_t> samples(4800, 100);
    const std::string mono = Scratch("mono.wav"), stereo = Scratch("stereo.wav");
    AudioTest::WriteWav(mono, samples, 48000, 1);
    AudioTest::WriteWav(stereo, samples, 48000, 2);

    EXPECT_EQ(MP3Utils::GetAudioStreamIndex(nullptr), -1);
    struct Case
    {
        std::string path;
        int index;
        // Channel mask in FFmpeg's bits: 0x4 is front centre, which is mono, and 0x3 is front left
        // plus front right.
        uint64_t layout;
    };
    for (const Case& c : {Case{video, 1, 0x4}, Case{mono, 0, 0x4}, Case{stereo, 0, 0x3}})
    {
        AVFormatContext* input = nullptr;
        AVCodecContext* decoder = nullptr;
        // An assertion rather than an expectation, because the lines below dereference the
        // decoder.
        ASSERT_TRUE(MP3Utils::OpenInputFile(c.path.c_str(), &input, &decoder)) << c.path;
        EXPECT_EQ(MP3Utils::GetAudioStreamIndex(input), c.index) << c.path;
        // The mask in the union has a meaning only under the native order, so the order is checked
        // along with it.
        EXPECT_EQ(decoder->ch_layout.order, AV_CHANNEL_ORDER_NATIVE) << c.path;
        EXPECT_EQ(decoder->ch_layout.u.mask, c.layout) << c.path;
        MP3Utils::CloseInputFile(&input, &decoder);
        EXPECT_EQ(input, nullptr);
        EXPECT_EQ(decoder, nullptr);
    }

    // Refused inputs leave both outputs null with the reason logged.
    const std::string garbage = Scratch("garbage.mp3");
    {
        // The inner scope closes the stream, so all 3,000 bytes are on disk before the file is
        // opened for reading.
        std::ofstream file(garbage);
        file << std::string(3000, 'q');
    }
    struct Refused
    {
        std::string path;
        const char* message;
    };
    // The garbage case pins just the common start of the message, leaving open which step turns
    // the file down.
    for (const Refused& r : {Refused{silentVideo, "Could not find audio stream"},
                             Refused{Scratch("missing.wav"), "Could not open file"}, Refused{garbage, "Could not"}})
    {
        // A new capture for each case keeps an earlier refusal's message from satisfying this one.
        TestSupport::LogCapture log;
        // The outputs start as non-null values that point at nothing. The checks below therefore
        // prove that a refusal writes null, and a call that tried to use or free the incoming
        // values would crash.
        AVFormatContext* input = reinterpret_cast<AVFormatContext*>(1);
        AVCodecContext* decoder = reinterpret_cast<AVCodecContext*>(1);
        EXPECT_FALSE(MP3Utils::OpenInputFile(r.path.c_str(), &input, &decoder)) << r.path;
        EXPECT_EQ(input, nullptr);
        EXPECT_EQ(decoder, nullptr);
        EXPECT_NE(log.Text().find(r.message), std::string::npos) << r.path << ": " << log.Text();
    }
}

TEST_F(MP3UtilsTest, FilteringToAFileKeepsTheInputAndWritesTheStandardFormat)
{
    const std::string input = Scratch("in.wav"), output = Scratch("out.wav");
    // Both rate and channel count differ from the expected 48,000 Hz mono, so the probe cannot
    // succeed on a format merely passed through.
    AudioTest::MakeTone(input, 440, 1.0, 44100, 2);
    const std::vector<char> before = AudioTest::ReadBytes(input);
    ASSERT_TRUE(MP3Utils::FilterAudio(input, "volume=0.5", output));
    EXPECT_EQ(AudioTest::ReadBytes(input), before);
    const auto probe = AudioTest::Probe(output);
    EXPECT_EQ(probe.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(probe.at("sample_rate"), "48000");
    EXPECT_EQ(probe.at("channels"), "1");
    EXPECT_NEAR(AudioTest::ProbeDuration(output), 1.0, 0.01);
}

TEST_F(MP3UtilsTest, FilteringInPlaceReplacesTheInputWhole)
{
    const std::string input = Scratch("speech.wav");
    AudioTest::MakeTone(input, 440, 2.0, 48000, 1);
    // With no output path the filtered sound replaces the input file itself.
    ASSERT_TRUE(MP3Utils::FilterAudio(input, "volume=0"));
    const AudioTest::WavData wav = AudioTest::ReadWav(input);
    // Two seconds at 48,000 Hz are 96,000 samples. This must stop the test on failure, because an
    // empty file would also measure as 0.0 below.
    ASSERT_NEAR(double(wav.samples.size()), 96000.0, 2000.0);
    EXPECT_EQ(Rms(wav.samples, 0, wav.samples.size()), 0.0);
    // The working file is gone and nothing is left beside the input.
    EXPECT_FALSE(boost::filesystem::exists(Music("tempspeech.wav")));
    EXPECT_FALSE(boost::filesystem::exists(input + ".part"));

    // A filter that does not parse leaves the input as it was.
    const std::vector<char> before = AudioTest::ReadBytes(input);
    EXPECT_FALSE(MP3Utils::FilterAudio(input, "nosuchfilter=3"));
    EXPECT_EQ(AudioTest::ReadBytes(input), before);
}

TEST_F(MP3UtilsTest, TrimCutsAndFadesOut)
{
    const std::string input = Scratch("long.wav"), output = Scratch("trimmed.wav");
    AudioTest::MakeTone(input, 440, 5.0);
    ASSERT_TRUE(MP3Utils::TrimAudioFile(input, 1.0f, 4.0f, output));
    EXPECT_NEAR(AudioTest::ProbeDuration(output), 3.0, 0.01);
    const AudioTest::WavData wav = AudioTest::ReadWav(output);
    const size_t n = wav.samples.size();
    // Guards the unsigned subtractions below: with n under 26,400, n - 26400 would wrap round to a
    // huge index.
    ASSERT_GT(n, 48000u);
    // Full level (a sine of peak 4,096) until the fade starts half a second before the end, then falling to
    // silence.
    const double steady = Rms(wav.samples, 0, 24000);
    // The RMS of a sine is its peak divided by the square root of two: 4096 / 1.414 = 2896.
    EXPECT_NEAR(steady, 4096.0 / std::sqrt(2.0), 50.0);
    // The last 50 ms before the fade, which covers the final 24,000 samples.
    EXPECT_NEAR(Rms(wav.samples, n - 26400, n - 24000), steady, steady * 0.05);
    // The last 2,400 samples are the final tenth of a linear fade, with gain falling from 0.1 to
    // 0. Their RMS is about 0.06 of the steady level, well under the limit.
    EXPECT_LT(Rms(wav.samples, n - 2400, n), steady * 0.15);

    const std::string delayed = Scratch("delayed.wav");
    ASSERT_TRUE(MP3Utils::TrimAndDelayAudioFile(input, 0.0f, 2.0f, 500.0f, delayed));
    const AudioTest::WavData late = AudioTest::ReadWav(delayed);
    // 500 ms of delay plus 2 s of sound make 120,000 samples, give or take 10 ms.
    EXPECT_NEAR(double(late.samples.size()), 2.5 * 48000, 480.0);
    // The delay ends at sample 24,000. Stopping 1,000 short of it, and starting 2,000 after it
    // below, keeps the boundary itself out of both measurements.
    EXPECT_EQ(Rms(late.samples, 0, 23000), 0.0);
    EXPECT_GT(Rms(late.samples, 26000, 48000), 2500.0);
}

TEST_F(MP3UtilsTest, MP3CutsHonourTheStatedEncoderDelay)
{
    // The ffmpeg program writes silence and then a tone from exactly 1 s, as an MP3 whose header states the
    // encoder's delay (about 25 ms at 44.1 kHz). A cut from 0.5 s must start the tone at 0.5 s, as a WAV
    // file's cut does.
    const std::string mp3 = Scratch("burst.mp3"), wav = Scratch("burst.wav");
    // The single quotes keep the commas of the expression from being read as filter separators,
    // and the double quotes keep the whole graph one shell argument.
    const std::string tone = "-f lavfi -i \"aevalsrc='if(gte(t,1),0.5*sin(2*PI*1000*t),0)':s=44100:d=2\" -ac 1 ";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y " + tone + "-c:a libmp3lame -b:a 192k '" + mp3 +
                           "'").c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y " + tone + "'" + wav + "'").c_str()), 0);
    // The WAV file is the control: it has no encoder delay, so both inputs must give the same
    // onset.
    for (const std::string& input : {mp3, wav})
    {
        SCOPED_TRACE(input);
        const std::string output = Scratch("cut.wav");
        ASSERT_TRUE(MP3Utils::TrimAudioFile(input, 0.5f, 1.8f, output));
        const AudioTest::WavData cut = AudioTest::ReadWav(output);
        // If the tone is missing, the scan ends at the file's length, about 62,400 samples for 1.3
        // s, which fails the check. A 1 kHz sine of peak 16,384 passes 8,000 about 4 samples after
        // it starts, well inside the tolerance.
        size_t onset = 0;
        // Half the tone's peak: the coder's pre-echo before the onset stays well below it.
        while (onset < cut.samples.size() && std::abs(int(cut.samples[onset])) < 8000)
            ++onset;
        // 48,000 samples a second: the tone starts 24,000 samples in, within a millisecond (the delay that
        // was ignored is 25 ms).
        EXPECT_NEAR(double(onset), 24000.0, 48.0);
    }
}

TEST_F(MP3UtilsTest, AnOggOutputIsWrittenInTheFormatItsEncoderTakes)
{
    // The output's extension is what asks for another format here: Vorbis encoders in FFmpeg take
    // planar float samples, not the 16-bit ones of a WAV file.
    const std::string input = Scratch("tone.wav"), output = Scratch("tone.ogg");
    AudioTest::MakeTone(input, 440, 2.0);
    TestSupport::LogLines log;
    ASSERT_TRUE(MP3Utils::TrimAudioFile(input, 0.0f, 1.5f, output)) << log.Text();
    EXPECT_FALSE(log.Contains("Assert")) << log.Text();
    EXPECT_NEAR(AudioTest::ProbeDuration(output), 1.5, 0.05);
    // The ffmpeg program reads it back as a Vorbis stream.
    const std::string probe = Scratch("probe.txt");
    // The shell redirects the answer into a file because std::system returns just the exit status.
    ASSERT_EQ(std::system(("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 '" +
                           output + "' > '" + probe + "'").c_str()),
              0);
    const std::vector<char> codec = AudioTest::ReadBytes(probe);
    // Six characters are compared so that the line ending ffprobe prints after the name does not
    // matter.
    EXPECT_EQ(std::string(codec.begin(), codec.end()).substr(0, 6), "vorbis");
}

TEST_F(MP3UtilsTest, CombineLastsAsTheFirstFileAndKeepsBothSounds)
{
    const std::string first = Scratch("first.wav"), second = Scratch("second.mp3"), output = Scratch("mix.wav");
    AudioTest::MakeTone(first, 440, 10.0, 44100, 2);
    // The second file is silent, so all the level measured in the mix comes from the first. It
    // also differs in codec, rate and channel count.
    AudioTest::MakeMedia(second, "-f lavfi -i anullsrc=r=48000:cl=mono -t 4", "-c:a libmp3lame");
    ASSERT_TRUE(MP3Utils::CombineAudioFiles(first, second, output));
    EXPECT_NEAR(AudioTest::ProbeDuration(output), 10.0, 0.05);
    // The first file's tone (RMS 2,896) is in the mix from the start: halved while both inputs run, whole once
    // the silent second one has ended.
    const AudioTest::WavData wav = AudioTest::ReadWav(output);
    EXPECT_NEAR(Rms(wav.samples, 0, 48000), 1448.0, 100.0);
    // The window starts at 6 s because amix raises the remaining input gradually, over 2 s by
    // default, after the other ends at 4 s.
    EXPECT_NEAR(Rms(wav.samples, 6 * 48000, 7 * 48000), 2896.0, 100.0);

    // The longer second file does not lengthen the result.
    const std::string shortFirst = Scratch("short.wav"), longSecond = Scratch("long.wav"), other = Scratch("mix2.wav");
    AudioTest::MakeTone(shortFirst, 300, 4.0);
    AudioTest::MakeTone(longSecond, 500, 10.0);
    ASSERT_TRUE(MP3Utils::CombineAudioFiles(shortFirst, longSecond, other, 1.0f, 0.5f));
    EXPECT_NEAR(AudioTest::ProbeDuration(other), 4.0, 0.05);

    // Capturing starts here so that the message can come from the failing call alone.
    TestSupport::LogCapture log;
    EXPECT_FALSE(MP3Utils::CombineAudioFiles(Scratch("none.wav"), second, Scratch("x.wav")));
    EXPECT_NE(log.Text().find("Failed to open audio file"), std::string::npos);
}

TEST_F(MP3UtilsTest, MagnitudesAverageWindowsAtTwelveKilohertz)
{
    const std::string path = Scratch("level.wav");
    std::vector<int16_t> samples(12000);
    // Alternating signs average to zero, so a result of 1000 shows that magnitudes are averaged
    // and not the signed samples.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i % 2 ? 1000 : -1000);
    // Written at 12 kHz mono already, so no resampling disturbs the values and they can be
    // compared exactly.
    AudioTest::WriteWav(path, samples, 12000, 1);
    struct Case
    {
        int window;
        size_t count;
    };
    // The 12,000 samples give 12000 / 300 = 40 and 12000 / 600 = 20 values. A window of 7,000 fits
    // once, and the 5,000 samples left over yield no value.
    for (const Case& c : {Case{300, 40}, Case{600, 20}, Case{7000, 1}})
    {
        const auto [seconds, values] = MP3Utils::GetAudioMagnitudes(path, c.window);
        ASSERT_EQ(values.size(), c.count) << c.window;
        for (uint16_t value : values)
            EXPECT_EQ(value, 1000) << c.window;
        EXPECT_GE(seconds, 0.0f);
        EXPECT_LT(seconds, 1.0f);
    }
    // -32768 counts as 32768.
    AudioTest::WriteWav(path, std::vector<int16_t>(300, -32768), 12000, 1);
    // The magnitude 32768 does not fit in int16_t, so the sample has to be widened before its sign
    // is dropped. It does fit in the uint16_t result.
    EXPECT_EQ(MP3Utils::GetAudioMagnitudes(path).second, std::vector<uint16_t>{32768});
    // A 48 kHz stereo file is brought to 12 kHz mono first: 2 s give 80 values.
    const std::string stereo = Scratch("stereo.wav");
    AudioTest::MakeTone(stereo, 440, 2.0, 48000, 2);
    // With the default window, 24,000 samples at 12 kHz give 80 values of 300 samples. One more or
    // less is allowed for the resampler's edges.
    EXPECT_NEAR(double(MP3Utils::GetAudioMagnitudes(stereo).second.size()), 80.0, 1.0);

    const auto missing = MP3Utils::GetAudioMagnitudes(Scratch("none.wav"));
    EXPECT_EQ(missing.first, 0.0f);
    EXPECT_TRUE(missing.second.empty());
}

// Loads a file into a new memory file, the form the conversions take. Comparing data pointers then
// tells a handle returned as it was from a converted one.
QV::FileHandle MP3UtilsTestMemory(const std::string& path)
{
    const std::vector<char> bytes = AudioTest::ReadBytes(path);
    return QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), "");
}

TEST_F(MP3UtilsTest, MemoryConversionsKeepTheirCodecAndConvertTheRest)
{
    const std::string mp3 = Scratch("voice.mp3"), wav = Scratch("voice.wav"), ogg = Scratch("voice.ogg");
    AudioTest::MakeTone(mp3, 440, 1.0, 48000, 1, "-c:a libmp3lame");
    AudioTest::MakeTone(wav, 440, 1.0);
    // An Ogg container holding FLAC, so it is neither of the two target codecs and has to be
    // converted.
    AudioTest::MakeTone(ogg, 440, 1.0, 48000, 1, "-c:a flac -f ogg");

    const QV::FileHandle mp3File = MP3UtilsTestMemory(mp3);
    // Equal pointers mean the sound was handed back without being encoded again.
    EXPECT_EQ(MP3Utils::ConvertMemoryFileToMP3(mp3File).GetPointerConst(), mp3File.GetPointerConst());
    const QV::FileHandle wavFile = MP3UtilsTestMemory(wav);
    EXPECT_EQ(MP3Utils::ConvertMemoryFileToWAV(wavFile).GetPointerConst(), wavFile.GetPointerConst());

    struct Case
    {
        QV::FileHandle (*convert)(const QV::FileHandle&);
        std::string source;
        const char* codec;
        // Whether temp.audio still exists after the call: it does after the WAV conversion and
        // does not after the MP3 ones.
        bool workingFilesLeft;
    };
    // The case that leaves temp.audio behind comes last, so its leftover cannot disturb the two
    // checks for absence.
    const std::vector<Case> cases = {{&MP3Utils::ConvertMemoryFileToMP3, wav, "mp3", false},
                                     {&MP3Utils::ConvertMemoryFileToMP3, ogg, "mp3", false},
                                     {&MP3Utils::ConvertMemoryFileToWAV, mp3, "pcm_s16le", true}};
    for (const Case& c : cases)
    {
        const QV::FileHandle source = MP3UtilsTestMemory(c.source);
        const QV::FileHandle converted = c.convert(source);
        ASSERT_NE(converted.GetPointerConst(), source.GetPointerConst()) << c.source;
        const std::string out = Scratch("converted.bin");
        {
            // Binary mode keeps the bytes unaltered, and the scope closes the file before it is
            // probed.
            std::ofstream file(out, std::ios::binary);
            file.write(converted.GetPointerConst(), std::streamsize(converted.GetSize()));
        }
        EXPECT_EQ(AudioTest::Probe(out).at("codec_name"), c.codec) << c.source;
        // The tolerance leaves room for the delay and padding that MP3's whole frames of 1,152
        // samples add.
        EXPECT_NEAR(AudioTest::ProbeDuration(out), 1.0, 0.1) << c.source;
        EXPECT_EQ(boost::filesystem::exists(Music("temp.audio")), c.workingFilesLeft) << c.source;
    }

    // Content that is not sound comes back unchanged.
    const std::string text = "not a sound file at all";
    const QV::FileHandle junk(new QV::MemoryFile(text.data(), text.size()), "");
    TestSupport::LogCapture log;
    EXPECT_EQ(MP3Utils::ConvertMemoryFileToMP3(junk).GetPointerConst(), junk.GetPointerConst());
}

} // namespace
