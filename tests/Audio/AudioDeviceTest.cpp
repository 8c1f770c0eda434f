/*
 * Checks the OpenAL sound layer from the parsing of device names up to a tone that is played,
 * captured and written as a WAV file. Apart from the parsing, the tests need a running sound
 * server and work on real devices. They share two pieces of global state: the settings in
 * ConfigManager, which a selector reads when it is built, and OpenAL's current context, which the
 * sources use. Stored device names are therefore set before the selector is built, and the
 * selector is built before any source.
 */
#include "Audio/AudioDeviceSelector.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Audio/AudioSource.h"
#include "Audio/WaveWriter.h"
#include "SceneTestSupport.h"
#include "AudioTestSupport.h"

namespace
{

TEST(AudioDeviceListTest, DeviceListsSplitAtEachNul)
{
    struct Case
    {
        const ALCchar* list;
        std::vector<std::string> names;
    };
    // The compiler adds its own nul after the written one, which makes the double nul that ends an
    // OpenAL device list.
    const ALCchar two[] = "Null Output\0Monitor of Null Output\0";
    const ALCchar one[] = "Built-in Audio Analog Stereo\0";
    const ALCchar empty[] = "\0";
    // A list that starts with its end mark and a null pointer both give no names.
    for (const Case& c : {Case{two, {"Null Output", "Monitor of Null Output"}},
                          Case{one, {"Built-in Audio Analog Stereo"}}, Case{empty, {}}, Case{nullptr, {}}})
        EXPECT_EQ(AudioDeviceSelector::ParseDeviceList(c.list), c.names);
}

class AudioDeviceTest : public AudioTest::AudioHome
{
protected:
    // The monitor of the server's own null sink (not of one a test added for itself).
    static std::string Monitor(const AudioDeviceSelector& selector)
    {
        std::string found;
        for (const std::string& name : selector.GetAvailableInputDeviceNames())
            if (name.find("Monitor") != std::string::npos && name.find("TessalyCapture") == std::string::npos)
            {
                // The exact name wins wherever it stands in the list; otherwise the first other
                // monitor found is used, and the result is empty if there is none.
                if (name == "Monitor of Null Output")
                    return name;
                if (found.empty())
                    found = name;
            }
        return found;
    }
};

TEST_F(AudioDeviceTest, DevicesAreChosenByNameOnlyWhenPresent)
{
    TS_REQUIRE_SOUND_SERVER();
    // An absent stored output must not leave the program without sound: the selector still opens a
    // context, and does not mark it dirty.
    ConfigManager::SetStringVariable("defaultAudioOutput", "Headphones That Are Not There");
    {
        AudioDeviceSelector selector;
        ASSERT_NE(selector.GetCurrentOutputContext(), nullptr);
        EXPECT_FALSE(selector.GetIsContextDirty());
        EXPECT_FALSE(selector.GetAvailableOutputDeviceNames().empty());
        EXPECT_NE(selector.GetCurrentInputDevice(), nullptr);
        EXPECT_FALSE(selector.GetDefaultInputDeviceName().empty());

        // Kept to show that a refused switch leaves the very same context in place.
        ALCcontext* context = selector.GetCurrentOutputContext();
        EXPECT_FALSE(selector.SetOutputDevice("Headphones That Are Not There"));
        EXPECT_EQ(selector.GetCurrentOutputContext(), context);
        EXPECT_FALSE(selector.GetIsContextDirty());

        const std::string output = selector.GetAvailableOutputDeviceNames().front();
        // Listener gain belongs to a context and starts at 1.0 in a new one, so reading 0.5 after
        // the switch shows that the selector applied the stored gain again.
        ConfigManager::SetFloatVariable("globalAudioGain", 0.5f);
        ASSERT_TRUE(selector.SetOutputDevice(output));
        EXPECT_TRUE(selector.GetIsContextDirty());
        EXPECT_EQ(selector.GetCurrentOutputDeviceName(), output);
        EXPECT_EQ(alcGetCurrentContext(), selector.GetCurrentOutputContext());
        float gain = 0.0f;
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, 0.5f);

        // Input differs from output here: a refused name leaves no microphone open, where a
        // refused output keeps the old one. Choosing the monitor next shows that input recovers
        // from that state.
        EXPECT_FALSE(selector.SetInputDevice("Microphone That Is Not There"));
        EXPECT_EQ(selector.GetCurrentInputDevice(), nullptr);
        EXPECT_EQ(selector.GetCurrentInputDeviceName(), "");
        const std::string monitor = Monitor(selector);
        ASSERT_FALSE(monitor.empty());
        ASSERT_TRUE(selector.SetInputDevice(monitor));
        EXPECT_EQ(selector.GetCurrentInputDeviceName(), monitor);
    }
    // A stored microphone that is present is opened at start-up.
    std::string monitor;
    {
        // The probe has a scope of its own, so it is gone before the selector under test opens the
        // same microphone.
        AudioDeviceSelector probe;
        monitor = Monitor(probe);
    }
    ConfigManager::SetStringVariable("defaultAudioInput", monitor);
    AudioDeviceSelector selector;
    EXPECT_EQ(selector.GetCurrentInputDeviceName(), monitor);
}

TEST_F(AudioDeviceTest, SourcesQueueAtMostEightBuffers)
{
    TS_REQUIRE_SOUND_SERVER();
    AudioDeviceSelector selector;
    AudioSource source;
    std::vector<int16_t> silence(480, 0);
    // Each buffer holds 480 samples of 2 bytes, 10 ms at 48 kHz. The ninth call finds no free
    // buffer, and its data is dropped.
    for (int i = 0; i < 9; ++i)
        source.QueueData(silence.data(), ALsizei(silence.size() * 2), 48000, AL_FORMAT_MONO16);
    ALint queued = 0;
    alGetSourcei(source.GetSourceId(), AL_BUFFERS_QUEUED, &queued);
    // OpenAL counts played buffers as queued until they are taken off the source, so this holds
    // even if the first ones have already finished.
    EXPECT_EQ(queued, 8);
    EXPECT_EQ(source.GetFreeBufferCount(), 0u);
    // Once played, the buffers come back and queueing works again.
    for (int i = 0; i < 300 && source.GetFreeBufferCount() == 0; ++i)
    {
        // Waits at most 300 * 10 ms = 3 s for 80 ms of sound.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        source.ReclaimProcessedBuffers();
    }
    ASSERT_GT(source.GetFreeBufferCount(), 0u);
    const size_t free = source.GetFreeBufferCount();
    source.QueueData(silence.data(), ALsizei(silence.size() * 2), 48000, AL_FORMAT_MONO16);
    EXPECT_EQ(source.GetFreeBufferCount(), free - 1);
}

TEST_F(AudioDeviceTest, PositionsFollowTheSpatialSetting)
{
    TS_REQUIRE_SOUND_SERVER();
    AudioDeviceSelector selector;
    AudioSource source;
    // Spatial comes first, so the second pass has to overwrite a position that is not zero; a call
    // that merely did nothing would leave (1, 2, 3) behind.
    for (bool spatial : {true, false})
    {
        ConfigManager::SetBoolVariable("useSpatialAudio", spatial);
        source.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
        // Starts at -1, so a failed read can't pass for the origin.
        glm::vec3 position(-1.0f);
        alGetSource3f(source.GetSourceId(), AL_POSITION, &position.x, &position.y, &position.z);
        EXPECT_EQ(position, spatial ? glm::vec3(1.0f, 2.0f, 3.0f) : glm::vec3(0.0f)) << spatial;
    }
    source.SetGain(0.75f);
    EXPECT_FLOAT_EQ(source.GetGain(), 0.75f);
}

// [SECTION] End to end: a tone played into the null sink, captured from its monitor and recorded.

double AudioDeviceTestPeak(const std::vector<int16_t>& samples, size_t from, size_t count, double rate)
{
    // A negative start lets the first candidate win even on pure silence, which gives 400. On a
    // tie the lower frequency stays.
    double best = 0.0, bestPower = -1.0;
    for (double f = 400.0; f <= 480.0; f += 0.25)
    {
        std::complex<double> sum = 0.0;
        // The turn per sample; for 440 Hz at 48 kHz it is 440 * 360 / 48000 = 3.3 degrees
        // backwards. Multiplying by it in the loop saves a sine and cosine for each sample.
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / rate);
        std::complex<double> turn = 1.0;
        for (size_t i = 0; i < count; ++i)
        {
            sum += double(samples[from + i]) * turn;
            turn *= step;
        }
        if (std::norm(sum) > bestPower)
        {
            bestPower = std::norm(sum);
            best = f;
        }
    }
    return best;
}

TEST_F(AudioDeviceTest, PlayedToneIsCapturedAndRecordedAsWav)
{
    TS_REQUIRE_SOUND_SERVER();
    // A null sink of this test's own, so that sound other tests play at the same time is not captured.
    const std::string sink = "TessalyCapture" + std::to_string(::getpid());
    std::string module = AudioTest::Output("pactl load-module module-null-sink sink_name=" + sink +
                                           " rate=48000 sink_properties=device.description=" + sink);
    // pactl prints the module's number with a line break, which must go before the number is put
    // into the unload command.
    while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
        module.pop_back();
    ASSERT_FALSE(module.empty()) << "pactl could not add a null sink";
    // Removes the sink on every way out, a failed assertion included. As it is declared before the
    // Core, it is destroyed after it, when the capture is no longer in use.
    struct Unload
    {
        std::string module;
        ~Unload() { AudioTest::Run("pactl unload-module " + module); }
    } unload{module};
    const std::string monitor = "Monitor of " + sink;
    {
        AudioDeviceSelector probe;
        const std::vector<std::string> inputs = probe.GetAvailableInputDeviceNames();
        ASSERT_NE(std::find(inputs.begin(), inputs.end(), monitor), inputs.end());
    }
    // Must be set before the AudioScene below is built, since its selector picks the microphone at
    // that point.
    ConfigManager::SetStringVariable("defaultAudioInput", monitor);

    Core core(glm::tvec2<int>(96, 96), false);
    CoreTestAccess::InstallSceneServices(core);
    CoreTestAccess::InstallNarrationPlayer(core);
    auto* scene = new AudioScene(&core);
    auto* recorder = new AudioRecorder();
    CoreTestAccess::InstallAudio(core, scene, recorder, new WaveWriter());
    ASSERT_EQ(scene->GetDeviceSelector()->GetCurrentInputDeviceName(), monitor);

    const std::string tone = Scratch("tone.wav"), recording = Scratch("captured");
    // Half a second of silence leads the tone: a sound server rewinds its sink when a stream starts, and what is
    // rewound never reaches the sink's monitor.
    AudioTest::MakeTone(tone, 440, 1.0, 48000, 1, "-af volume=4,adelay=500,apad=pad_dur=0.3");
    recorder->StartRecording(recording, 1);
    // One step of 10 ms in both scene time and real time, so the capture is emptied about as fast
    // as it fills.
    auto frame = [&] {
        scene->Update(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // The tone starts once the microphone delivers (a sound stream takes a moment to start).
    for (int i = 0; i < 500 && recorder->GetSamplesWritten() < 9600; ++i)
        frame();
    ASSERT_GE(recorder->GetSamplesWritten(), 9600) << "the monitor of the null sink delivers nothing";
    std::atomic<bool> played{false}, finished{false};
    // paplay blocks until the tone is over, so it runs on its own thread while this one keeps
    // updating the scene. The result is stored before the finished flag.
    std::thread player([&] {
        played = AudioTest::Run("paplay --device=" + sink + " '" + tone + "'");
        finished = true;
    });
    while (!finished)
        frame();
    // About half a second more, to collect sound still on its way from the sink to the recorder.
    for (int i = 0; i < 50; ++i)
        frame();
    player.join();
    recorder->StopRecording();
    ASSERT_TRUE(played);

    // The recorder was given the name without an extension and adds .wav itself.
    const AudioTest::WavData wav = AudioTest::ReadWav(recording + ".wav");
    ASSERT_EQ(wav.rate, 48000u);
    ASSERT_GT(wav.samples.size(), 48000u);
    // Start values the wrong way round: if no sample is louder than 2000, first stays above last
    // and the assertion below fails.
    size_t first = wav.samples.size(), last = 0;
    for (size_t i = 0; i < wav.samples.size(); ++i)
        if (std::abs(int(wav.samples[i])) > 2000)
        {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last);
    // The loud part must last as long as the tone, within 0.02 s or 960 samples; lost or repeated
    // blocks of sound would change its length.
    EXPECT_NEAR(double(last - first) / 48000.0, 1.0, 0.02);
    // One bin of a 32,768-point transform at 48 kHz is 1.46 Hz.
    ASSERT_GE(last - first, 32768u);
    // Starts 4000 samples, about 83 ms, after the first loud one to leave out the onset. The
    // window ends 36,768 samples in, still inside a tone of about 48,000.
    EXPECT_NEAR(AudioDeviceTestPeak(wav.samples, first + 4000, 32768, 48000.0), 440.0, 48000.0 / 32768.0);
}

} // namespace
