// Speech to text and voice activity on the speech recogniser: sentences spoken by espeak-ng are transcribed as
// the command grammar reads them, the runner's request protocol (disabled, busy, failed writes, stop), the
// voice-activity front end against silence, noise and speech, the WAVE reading, the rate conversion and the
// number words.

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/WaveWriter.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"
#include "SpeechTestSupport.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "VoiceControl/Speech/CommandGrammar.h"
#include "VoiceControl/Speech/SpeechAudio.h"
#include "VoiceControl/Speech/SpeechVoiceActivityModel.h"
#include "VoiceControl/Speech/WhisperRunner.h"

namespace SpeechToTextTestLocal
{
namespace
{
using VoiceCmd::WhisperRunner;
using Scratch = TestSupport::BasicScratchFolder<std::filesystem::path>;

TEST(SpeechCommandWords, NumberWordsBecomeDigits)
{
    const struct
    {
        const char* words;
        const char* text;
    } cases[] = {
        {"show channel two", "show channel 2"},
        {"turn on channel one", "turn on channel 1"},
        {"set the upper threshold to two hundred fifty five", "set the upper threshold to 255"},
        {"set the upper threshold to two hundred and five", "set the upper threshold to 205"},
        {"increase the brightness by twelve point five percent", "increase the brightness by 12.5 percent"},
        {"set the contrast to one point two five", "set the contrast to 1.25"},
        {"set the quality to zero", "set the quality to 0"},
        {"increase the window by ninety nine percent", "increase the window by 99 percent"},
        {"set the window to seventy", "set the window to 70"},
        // Words that are no number stay, "point" without a digit too.
        {"render mode surface", "render mode surface"},
        {"hundred point", "hundred point"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceCmd::NumbersAsDigits(c.words), c.text) << c.words;
}

TEST(SpeechWave, ReadsPcmFilesAndRefusesTheRest)
{
    using SpeechTest::WaveBytes;
    VoiceCmd::SpeechSamples out;
    std::string error;
    // Stereo is mixed down.
    const std::vector<uint8_t> stereo = WaveBytes({100, 300, -200, -400}, 44100, 2);
    ASSERT_TRUE(VoiceCmd::ParseSpeechWave(stereo.data(), stereo.size(), out, error)) << error;
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.samples, (std::vector<int16_t>{200, -300}));

    // A chunk before "fmt " (odd length, padded) is stepped over; a data chunk cut short gives what is there.
    std::vector<uint8_t> listed = WaveBytes({1, 2, 3}, 16000);
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    listed.insert(listed.begin() + 12, list.begin(), list.end());
    listed.pop_back();  // half of the last sample
    ASSERT_TRUE(VoiceCmd::ParseSpeechWave(listed.data(), listed.size(), out, error)) << error;
    EXPECT_EQ(out.samples, (std::vector<int16_t>{1, 2}));

    std::vector<uint8_t> eightBit = WaveBytes({1, 2}, 16000);
    eightBit[34] = 8;
    std::vector<uint8_t> noRate = WaveBytes({1, 2}, 16000);
    noRate[24] = noRate[25] = noRate[26] = noRate[27] = 0;
    std::vector<uint8_t> manyChannels = WaveBytes({1, 2}, 16000);
    manyChannels[22] = 200;
    std::vector<uint8_t> noData = WaveBytes({}, 16000);
    noData.resize(36);
    std::vector<uint8_t> hugeChunk = WaveBytes({1}, 16000);
    hugeChunk[16] = hugeChunk[17] = hugeChunk[18] = hugeChunk[19] = 0xff;
    const std::string text = "RIFF....WAVE but no chunks";
    for (const auto& bad : {eightBit, noRate, manyChannels, noData, hugeChunk,
                            std::vector<uint8_t>(text.begin(), text.end()), std::vector<uint8_t>()})
    {
        error.clear();
        EXPECT_FALSE(VoiceCmd::ParseSpeechWave(bad.data(), bad.size(), out, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(VoiceCmd::ReadSpeechWave("/nonexistent/voiceCommand.wav", out, error));
}

TEST(SpeechWave, RateConversionKeepsLengthLevelAndTone)
{
    // A 440 Hz tone at 48 kHz to 16 kHz and at 12 kHz up to 16 kHz: the length scales, the tone stays.
    for (const int from : {48000, 12000, 22050})
    {
        std::vector<int16_t> tone(static_cast<size_t>(from));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = int16_t(10000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / from));
        const std::vector<int16_t> out = VoiceCmd::ResampleSpeech(tone, from, 16000);
        EXPECT_NEAR(double(out.size()), 16000.0, 1.0) << from;
        double energy = 0.0, correlation = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            energy += double(out[i]) * out[i];
            correlation += out[i] * 10000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0);
        }
        const double rms = std::sqrt(energy / double(out.size()));
        EXPECT_NEAR(rms, 10000.0 / std::sqrt(2.0), 300.0) << from;
        EXPECT_GT(correlation / (double(out.size()) * 10000.0 * 10000.0 / 2.0), 0.95) << from;
    }
    EXPECT_TRUE(VoiceCmd::ResampleSpeech({}, 48000, 16000).empty());
    EXPECT_TRUE(VoiceCmd::ResampleSpeech({1, 2}, 0, 16000).empty());
}

class SpeechToTextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!SpeechTest::HaveSpeaker())
            FAIL() << "espeak-ng is missing (scripts/packages.txt)";
    }

    // A runner on the recordings of the scratch folder, each written there by `write`.
    std::unique_ptr<WhisperRunner> MakeRunner(std::function<bool()> write, bool enabled = true)
    {
        WhisperRunner::Setup setup;
        setup.enabled = enabled;
        setup.writeRecording = std::move(write);
        setup.recordingPath = [this](const std::string& name) { return m_folder / (name + ".wav"); };
        return std::make_unique<WhisperRunner>(std::move(setup));
    }

    Scratch m_folder{"SpeechToTextTest"};
};

TEST_F(SpeechToTextTest, SpokenCommandsAreTranscribedAsTheGrammarReadsThem)
{
    // The microphone's path: espeak's sentence recorded at 48 kHz into a WAV writer, written on request.
    WaveWriter writer;
    writer.SetFileName((m_folder / "voiceCommand"), QV::Location::WorkingDir);
    auto runner = MakeRunner([&writer] { return writer.Write(); });
    ASSERT_TRUE(runner->WaitUntilLoaded()) << runner->GetLoadError();
    const struct
    {
        const char* spoken;
        const char* text;
    } cases[] = {
        {"brightness up", "brightness up"},
        {"show channel two", "show channel 2"},
        {"render mode surface", "render mode surface"},
        {"turn on surface", "turn on surface"},
        {"set the upper threshold to two hundred", "set the upper threshold to 200"},
        {"hide masks", "hide masks"},
    };
    for (const auto& c : cases)
    {
        SpeechTest::Record(writer, SpeechTest::Speak(c.spoken, m_folder / "spoken.wav"));
        EXPECT_EQ(runner->Transcribe("voiceCommand", true), c.text) << c.spoken;
        EXPECT_FALSE(runner->IsBusy());
    }
    EXPECT_FALSE(runner->TranscribeFile(m_folder / "voiceCommand.wav", m_folder / "subtitles.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "subtitles.txt"));
}

TEST_F(SpeechToTextTest, TheRunnerAnswersNothingWhenItCannotTranscribe)
{
    // Disabled: nothing is loaded, no recording written.
    int writes = 0;
    auto disabled = MakeRunner([&writes] { return ++writes > 0; }, false);
    EXPECT_FALSE(disabled->WaitUntilLoaded());
    EXPECT_EQ(disabled->Transcribe("voiceCommand", true), "");
    EXPECT_EQ(writes, 0);

    // A model that is not there: the reason is kept, requests answer "" at once.
    WhisperRunner::Setup missing;
    missing.acousticModel = m_folder / "no-model";
    missing.writeRecording = [&writes] { return ++writes > 0; };
    WhisperRunner broken(missing);
    EXPECT_FALSE(broken.WaitUntilLoaded());
    EXPECT_FALSE(broken.GetLoadError().empty());
    EXPECT_EQ(broken.Transcribe("voiceCommand", true), "");
    EXPECT_EQ(writes, 0);

    // The recording not written: the error line, "", and the runner free for the next request.
    auto runner = MakeRunner([] { return false; });
    ASSERT_TRUE(runner->WaitUntilLoaded()) << runner->GetLoadError();
    {
        TestSupport::LogCapture log;
        EXPECT_EQ(runner->Transcribe("voiceCommand", true), "");
        EXPECT_NE(log.Text().find("Failed to write wave file for whisper inference"), std::string::npos);
    }
    EXPECT_FALSE(runner->IsBusy());
}

TEST_F(SpeechToTextTest, OneRequestAtATimeAndAFailedOneNeverRepeatsTheLastSentence)
{
    const VoiceCmd::SpeechSamples spoken = SpeechTest::Speak("brightness up", m_folder / "spoken.wav");
    // The first request's recording is held back until the second caller has been answered.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    auto runner = MakeRunner([&] {
        if (first)
        {
            first = false;
            entered.set_value();
            released.wait();
        }
        SpeechTest::WriteFile(m_folder / "voiceCommand.wav", SpeechTest::WaveBytes(spoken.samples, spoken.rate));
        return true;
    });
    ASSERT_TRUE(runner->WaitUntilLoaded()) << runner->GetLoadError();
    std::future<std::string> running = std::async(std::launch::async, [&] { return runner->Transcribe("voiceCommand", true); });
    entered.get_future().wait();
    EXPECT_TRUE(runner->IsBusy());
    EXPECT_EQ(runner->Transcribe("voiceCommand", false), "") << "busy, and the caller does not wait";
    // A waiting caller gets its own transcription once the first has ended.
    std::future<std::string> waiting = std::async(std::launch::async, [&] { return runner->Transcribe("voiceCommand", true); });
    release.set_value();
    EXPECT_EQ(running.get(), "brightness up");
    EXPECT_EQ(waiting.get(), "brightness up");

    // A recording that cannot be read: "", not the previous sentence.
    SpeechTest::WriteFile(m_folder / "voiceCommand.wav", {'n', 'o', 'p', 'e'});
    auto unreadable = MakeRunner([] { return true; });
    ASSERT_TRUE(unreadable->WaitUntilLoaded());
    SpeechTest::WriteFile(m_folder / "voiceCommand.wav", SpeechTest::WaveBytes(spoken.samples, spoken.rate));
    EXPECT_EQ(unreadable->Transcribe("voiceCommand", true), "brightness up");
    SpeechTest::WriteFile(m_folder / "voiceCommand.wav", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(unreadable->Transcribe("voiceCommand", true), "");
}

TEST_F(SpeechToTextTest, StopLetsTheRunningRequestFinish)
{
    const VoiceCmd::SpeechSamples spoken = SpeechTest::Speak("hide masks", m_folder / "spoken.wav");
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    auto runner = MakeRunner([&] {
        entered.set_value();
        released.wait();
        SpeechTest::WriteFile(m_folder / "voiceCommand.wav", SpeechTest::WaveBytes(spoken.samples, spoken.rate));
        return true;
    });
    ASSERT_TRUE(runner->WaitUntilLoaded());
    std::future<std::string> running = std::async(std::launch::async, [&] { return runner->Transcribe("voiceCommand", true); });
    entered.get_future().wait();
    runner->Stop();
    release.set_value();
    // Stopped between its claim and its request, the caller is answered at once; the worker ends.
    EXPECT_EQ(running.get(), "");
    EXPECT_EQ(runner->Transcribe("voiceCommand", true), "");
    runner.reset();
}

TEST_F(SpeechToTextTest, VoiceActivityTellsSpeechFromSilenceAndNoise)
{
    const VoiceCmd::SpeechSamples spoken = SpeechTest::Speak("show channel two", m_folder / "spoken.wav");
    const int rate = spoken.rate;
    auto model = std::make_shared<VoiceCmd::SpeechVoiceActivityModel>();
    ASSERT_TRUE(model->Import()) << model->GetError();
    ASSERT_TRUE(model->LoadModel()) << model->GetError();

    // The detector's files, 0.3 s each, through the file reader.
    const size_t window = size_t(rate * 3 / 10);
    auto detect = [&](const std::vector<int16_t>& samples) {
        int segments = 0;
        for (size_t at = 0; at + window <= samples.size(); at += window)
        {
            std::vector<int16_t> part(samples.begin() + long(at), samples.begin() + long(at + window));
            SpeechTest::WriteFile(m_folder / "VAD.wav", SpeechTest::WaveBytes(part, rate));
            const int found = model->CountSpeechSegments(m_folder / "VAD.wav");
            EXPECT_GE(found, 0);
            segments += found;
        }
        return segments;
    };
    EXPECT_EQ(detect(std::vector<int16_t>(size_t(rate) * 2, 0)), 0) << "silence";
    // Room noise: heard as speech only while the front end learns it (about 1.5 s), then not.
    const std::vector<int16_t> noise = SpeechTest::Noise(size_t(rate) * 8, 800.0);
    detect(std::vector<int16_t>(noise.begin(), noise.begin() + 3 * rate));
    EXPECT_EQ(detect(std::vector<int16_t>(noise.begin() + 3 * rate, noise.end())), 0) << "steady noise";
    EXPECT_GE(detect(spoken.samples), 1) << "speech";
    // The front end holds speech for half a second after it ends; then silence is silence again.
    detect(std::vector<int16_t>(size_t(rate), 0));
    EXPECT_EQ(detect(std::vector<int16_t>(size_t(rate) * 2, 0)), 0) << "silence after speech";
    // Speech in the same kind of noise, once the front end has learnt the noise anew.
    const size_t lead = size_t(rate) * 5;
    std::vector<int16_t> noisy = SpeechTest::Noise(lead + spoken.samples.size(), 800.0, 11);
    for (size_t i = 0; i < spoken.samples.size(); ++i)
        noisy[lead + i] = int16_t(std::clamp(noisy[lead + i] + spoken.samples[i], -32768, 32767));
    detect(std::vector<int16_t>(noisy.begin(), noisy.begin() + 3 * rate));
    EXPECT_EQ(detect(std::vector<int16_t>(noisy.begin() + 3 * rate, noisy.begin() + long(lead))), 0)
        << "noise before speech";
    EXPECT_GE(detect(std::vector<int16_t>(noisy.begin() + long(lead), noisy.end())), 1) << "speech in noise";
    EXPECT_EQ(model->CountSpeechSegments(m_folder / "missing.wav"), -1);
}
}  // namespace
}  // namespace SpeechToTextTestLocal
