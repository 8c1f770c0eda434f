/*
 * Runs an audio scene inside a small core, with a scripted microphone feed, a client that notes
 * what it is sent and a capture sink. Each Update advances the clock, takes captured blocks from
 * the feed and routes them to the client, narration player, recorder or wave writer, and also
 * plays new voice blocks found in the shared world state. Most tests set that state, call Update
 * with a chosen step and read the outcome from the scene, the doubles or the call journal. One
 * test reads positions back from OpenAL and needs a sound server. The tone generators are static
 * and are checked by amplitude and frequency.
 */
#include "Audio/AudioScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "Capture/AudioCaptureSink.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioRecorder.h"
#include "Audio/SileroVAD.h"
#include "Audio/AudioSource.h"
#include "Audio/WaveWriter.h"
#include "Framework/StreamCipher.h"
#include "Framework/TaskManager/TaskManager.h"
#include "SceneTestSupport.h"
#include "Support/CallJournal.h"
#include "Support/ScriptedCaptureFeed.h"
#include "AudioTestSupport.h"

namespace
{

using ScriptedFeed = TestSupport::ScriptedCaptureFeed;

// Notes each block on its way to the client and then calls the base class, so the client's own
// handling still runs.
class SceneTestClient final : public MultiplayerClient
{
public:
    using MultiplayerClient::MultiplayerClient;
    void UpdateAudioBuffer(const int16_t samples[], uint64_t byteCount, double time) override
    {
        sent.push_back({byteCount, time});
        MultiplayerClient::UpdateAudioBuffer(samples, byteCount, time);
    }
    std::vector<std::pair<uint64_t, double>> sent;
};

class SceneTestSink final : public IAudioCaptureSink
{
public:
    void PushAudioBuffer(uint8_t* data, size_t byteCount) override
    {
        // The end is computed on the byte pointer before the cast: 2,708 bytes become 1,354
        // samples. The samples are copied, so later checks do not depend on the caller's buffer.
        pushed.emplace_back(reinterpret_cast<int16_t*>(data), reinterpret_cast<int16_t*>(data + byteCount));
    }
    std::vector<std::vector<int16_t>> pushed;
};

class AudioSceneTest : public AudioTest::AudioHome
{
protected:
    // Also called from inside a test that rebuilds everything per case; m_sink is a plain member
    // and keeps its blocks across such calls.
    void SetUp() override
    {
        AudioTest::AudioHome::SetUp();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
        CoreTestAccess::InstallSceneServices(*m_core);
        // The client, scene, recorder and writer are raw pointers handed to the core; nothing here
        // deletes them, and m_client and m_scene must not be used after TearDown resets the core.
        m_client = new SceneTestClient(m_core->GetWorldState());
        CoreTestAccess::ReplaceMultiplayerClient(*m_core, m_client);
        CoreTestAccess::InstallNarrationPlayer(*m_core);
        CoreTestAccess::InstallVRWorldTransform(*m_core);
        m_scene = new AudioScene(m_core.get());
        CoreTestAccess::InstallAudio(*m_core, m_scene, new AudioRecorder(), new WaveWriter());
        m_feed = std::make_shared<ScriptedFeed>();
        m_scene->SetCaptureFeed(m_feed);
        m_scene->SetCaptureSink(&m_sink);
        // Comes last, so that calls made while building the core are not counted by a test.
        TestSupport::CallJournal::Clear();
    }
    void TearDown() override
    {
        m_core.reset();
        AudioTest::AudioHome::TearDown();
    }

    NarrationPlayer* Narration() { return m_core->GetNarrationPlayer(); }
    StateSync::WorldState* World() { return m_core->GetWorldState(); }
    size_t NarrationBlocks()
    {
        size_t count = 0;
        for (const std::string& entry : TestSupport::CallJournal::Get())
            count += entry.rfind("NarrationPlayer::UpdateAudioBuffer 2708", 0) == 0;
        return count;
    }
    // A voice block of `slot` in the shared state, enciphered as the client stores other users' voice.
    void PutVoice(int slot, double time, int16_t level, int32_t mean)
    {
        std::vector<int16_t> samples(1354);
        // A square wave: even samples are -level, odd ones +level, so its mean absolute value is
        // exactly `level` and a test can predict the measured amplitude.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(i % 2 ? level : -level);
        const std::string key = ConfigManager::GetStringVariable(MultiplayerClient::k_voiceKeySetting);
        if (slot != 0)
            StreamCipher::CryptWithKey(samples.data(), 2708, key.c_str());
        // Each slot's entry starts with the samples; the time stamp sits at k_audioTimeOffset in
        // the same entry, and tests raise it with each new block for a slot.
        char* entry = World()->GetUserAudioBytes() + StateSync::k_audioEntrySize * size_t(slot);
        std::memcpy(entry, samples.data(), 2708);
        std::memcpy(entry + StateSync::k_audioTimeOffset, &time, sizeof(time));
        // A mean of 0 leaves the scene to measure the level from the samples; another value is
        // reported as it is.
        World()->Set(StateSync::Global::UserAudioBufferMeans, size_t(slot), mean);
    }

    std::unique_ptr<Core> m_core;
    SceneTestClient* m_client = nullptr;
    AudioScene* m_scene = nullptr;
    std::shared_ptr<ScriptedFeed> m_feed;
    SceneTestSink m_sink;
};

TEST_F(AudioSceneTest, OnlyWholeBlocksAreTakenWhenMoreThanOneWaits)
{
    struct Case
    {
        int waiting;
        size_t blocks;
        int left;
    };
    WaveWriter* writer = m_core->GetWaveWriter();
    writer->StartCapture();
    // Exactly one block waiting is left alone. 4,063 samples shrink to 2,709, 1,355 and then 1,
    // giving three blocks.
    for (const Case& c : {Case{1354, 0, 1354}, Case{1355, 1, 1}, Case{3 * 1354 + 1, 3, 1}})
    {
        writer->ClearSamples();
        m_feed->waiting = c.waiting;
        m_scene->Update(0.02f);
        EXPECT_EQ(writer->GetBlockCount(), c.blocks) << c.waiting;
        EXPECT_EQ(m_feed->waiting, c.left) << c.waiting;
    }
    EXPECT_EQ(m_scene->GetCaptureAmplitude(), 1000);
    EXPECT_EQ(*m_scene->GetCaptureAmplitudePtr(), 1000);
    EXPECT_NEAR(m_scene->GetClock(), 0.06, 1e-6);
}

TEST_F(AudioSceneTest, BlocksGoWhereTheStateSays)
{
    enum Client
    {
        Offline,
        Connected,
        Recording
    };
    struct Case
    {
        const char* name;
        Client client;
        int32_t narration;
        bool redubbing;
        bool drone;
        bool toClient;
        bool toNarration;
    };
    // The client gets the blocks when it is connected, a narration is being recorded or the studio
    // camera is on, but not while it is recording itself. The narration player gets them only for
    // a re-dub that is not idle and has no connected client, as the last three rows show.
    const std::vector<Case> cases = {
        {"idle", Offline, NarrationPlayer::Idle, false, false, false, false},
        {"connected", Connected, NarrationPlayer::Idle, false, false, true, false},
        {"recording a narration", Offline, NarrationPlayer::Recording, false, false, true, false},
        {"client recording", Recording, NarrationPlayer::Idle, false, false, false, false},
        {"studio camera", Offline, NarrationPlayer::Idle, false, true, true, false},
        {"re-dubbing", Offline, NarrationPlayer::Paused, true, false, false, true},
        {"re-dub flag while idle", Offline, NarrationPlayer::Idle, true, false, false, false},
        {"connected re-dub", Connected, NarrationPlayer::Playing, true, false, true, false},
    };
    for (const Case& c : cases)
    {
        // GoogleTest has already run SetUp, but each case needs untouched client and narration
        // states, so the fixture is rebuilt per row and torn down at the end of the loop body.
        SetUp();
        if (c.client == Connected)
            m_client->Unpause();
        else if (c.client == Recording)
            m_client->Record(QV::FileHandle(new MemoryFileAppenable(), ""));
        Narration()->SetStateForTest(c.narration);
        Narration()->SetIsRedubbingAudioForTest(c.redubbing);
        // The hook keeps a reference to the loop's case; that holds because TearDown destroys the
        // scene within the same pass.
        m_scene->SetHooks({[&] { return c.drone; }});
        m_core->GetAudioRecorder()->StartRecording(Scratch("take"), 1);
        m_feed->waiting = 2 * 1354 + 10;
        m_scene->Update(0.25f);
        EXPECT_EQ(m_client->sent.size(), c.toClient ? 2u : 0u) << c.name;
        EXPECT_EQ(NarrationBlocks(), c.toNarration ? 2u : 0u) << c.name;
        if (c.toClient)
        {
            EXPECT_EQ(m_client->sent[0].first, 2708u) << c.name;
            // The clock moves before the blocks are sent, so the first update already stamps them
            // 0.25 and not 0.
            EXPECT_DOUBLE_EQ(m_client->sent[0].second, 0.25) << c.name;
        }
        // The recorder takes every block whatever else happens.
        EXPECT_EQ(m_core->GetAudioRecorder()->GetSamplesWritten(), 2 * 1354) << c.name;
        m_core->GetAudioRecorder()->StopRecording();
        TearDown();
    }
    // Gives the TearDown that GoogleTest calls after the body a built fixture again.
    SetUp();
}

TEST_F(AudioSceneTest, ConnectingSwitchesTheCaptureRate)
{
    m_scene->Update(0.01f);
    EXPECT_EQ(s_audioSampleRate.load(), 48000);
    m_client->Unpause();
    m_scene->Update(0.01f);
    EXPECT_EQ(s_audioSampleRate.load(), 12000);
    m_client->Pause();
    m_scene->Update(0.01f);
    EXPECT_EQ(s_audioSampleRate.load(), 48000);
}

TEST_F(AudioSceneTest, OtherUsersVoiceIsDecipheredMeasuredAndPassedOnOnce)
{
    m_client->Unpause();
    m_client->SetUserId(0);
    m_client->SetClientSlots((1u << 0) | (1u << 3));
    PutVoice(3, 1.5, 2500, 0);
    PutVoice(0, 1.5, 700, 0); // the local user's own block is not played back
    m_scene->Update(0.01f);
    // PutVoice enciphered this block and gave it a mean of 0, so the level has to be measured from
    // the deciphered samples.
    EXPECT_EQ(m_scene->GetUserAmplitude(3), 2500);
    ASSERT_EQ(m_sink.pushed.size(), 1u);
    ASSERT_EQ(m_sink.pushed[0].size(), 1354u);
    EXPECT_EQ(m_sink.pushed[0][0], -2500);
    EXPECT_EQ(m_sink.pushed[0][1], 2500);

    // The same block again is not played again.
    m_scene->Update(0.01f);
    EXPECT_EQ(m_sink.pushed.size(), 1u);
    // A new block with a mean from its sender reports that mean.
    PutVoice(3, 1.6, 2500, 777);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetUserAmplitude(3), 777);
    EXPECT_EQ(m_sink.pushed.size(), 2u);
    // While a movie is captured the block still reaches the capture.
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    PutVoice(3, 1.7, 10, 0);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_sink.pushed.size(), 3u);
    EXPECT_EQ(m_scene->GetUserAmplitude(3), 10);
}

TEST_F(AudioSceneTest, InactiveClientPlaysNothingUnlessTheStudioCameraIsOn)
{
    m_client->SetClientSlots(1u << 2);
    PutVoice(2, 2.0, 300, 0);
    m_feed->waiting = 1355;
    WaveWriter* writer = m_core->GetWaveWriter();
    writer->StartCapture();
    m_scene->Update(0.01f);
    // Captured and routed, but no voice played.
    EXPECT_EQ(writer->GetBlockCount(), 1u);
    EXPECT_TRUE(m_sink.pushed.empty());
    EXPECT_EQ(m_scene->GetUserAmplitude(2), 0);

    // With the studio camera on, the present user is played.
    m_scene->SetHooks({[] { return true; }});
    // The block stamped 2.0 is still unplayed, since the first update passed it over, and so needs
    // no new PutVoice.
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetUserAmplitude(2), 300);
    EXPECT_EQ(m_sink.pushed.size(), 1u);
    // An absent user's block is measured but played silently (so it is measured again while it stays).
    m_client->SetClientSlots(0);
    PutVoice(5, 2.0, 444, 0);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetUserAmplitude(5), 444);
    EXPECT_EQ(m_sink.pushed.size(), 1u);
}

TEST_F(AudioSceneTest, NarrationVoiceLevelComesFromTheSharedMean)
{
    Narration()->SetStateForTest(NarrationPlayer::Playing);
    Narration()->SetNarrationFormatVersionForTest(5);
    // The samples would measure 4,000; format version 5 must report 1,234 instead and send nothing
    // to the sink.
    PutVoice(0, 3.0, 4000, 1234);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetUserAmplitude(0), 1234);
    EXPECT_TRUE(m_sink.pushed.empty());
    // An old narration plays the narrator's voice from the shared state.
    Narration()->SetNarrationFormatVersionForTest(1);
    PutVoice(0, 3.1, 4000, 0);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetUserAmplitude(0), 4000);
    EXPECT_EQ(m_sink.pushed.size(), 1u);
}

TEST_F(AudioSceneTest, NewPlaybackDeviceRebuildsTheSources)
{
    AudioSource* before = m_scene->GetToneSource();
    // Stands in for a change of device: the next update rebuilds the sources and clears the flag,
    // so the one after leaves them in place.
    m_scene->GetDeviceSelector()->SetIsContextDirty(true);
    m_scene->Update(0.01f);
    EXPECT_FALSE(m_scene->GetDeviceSelector()->GetIsContextDirty());
    const std::vector<std::string> calls = TestSupport::CallJournal::Get();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "NarrationPlayer::ResetAudioSource"), calls.end());
    EXPECT_NE(m_scene->GetToneSource(), before);
    EXPECT_NE(m_scene->GetToneSource(), nullptr);
    // Without a change of device the sources stay.
    AudioSource* now = m_scene->GetToneSource();
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetToneSource(), now);
}

TEST_F(AudioSceneTest, GlobalGainIsStored)
{
    m_scene->SetGlobalGain(0.25f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 0.25f);
}

// Answers one speech segment for every file it is given.
class SceneTestVoiceModel final : public IVoiceActivityModel
{
public:
    bool Import() override { return true; }
    bool LoadModel() override { return true; }
    int CountSpeechSegments(const std::string&) override { return 1; }
};

TEST_F(AudioSceneTest, VoiceDetectionFollowsTheDetectorOfTorchMode)
{
    EXPECT_FALSE(m_scene->GetIsVoiceDetected());
    EXPECT_EQ(m_scene->GetVoiceDetector(), nullptr);
    // Called on the class and not on a scene, so an earlier detection could carry over into this
    // test without the reset.
    SileroVAD::ResetLastDetectionTime();
    AudioScene torch(m_core.get(), std::make_shared<SceneTestVoiceModel>());
    torch.SetCaptureFeed(m_feed);
    ASSERT_NE(torch.GetVoiceDetector(), nullptr);
    // Lets queued tasks finish and then gives the task manager a turn on this thread, before the
    // first block is offered for detection.
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    // 1,355 samples yield one block per update. One block at clock 0.2 is not enough for a
    // detection; the second, at 0.4, is.
    m_feed->waiting = 1355;
    torch.Update(0.2f);
    EXPECT_FALSE(torch.GetIsVoiceDetected());
    m_feed->waiting = 1355;
    torch.Update(0.2f);
    EXPECT_TRUE(torch.GetIsVoiceDetected());
}

// Where an OpenAL source is.
glm::vec3 SceneTestPosition(const AudioSource* source)
{
    // OpenAL leaves the values alone on error, so a failed query returns -99 and not a plausible
    // origin.
    glm::vec3 position(-99.0f);
    alGetSource3f(source->GetSourceId(), AL_POSITION, &position.x, &position.y, &position.z);
    return position;
}

TEST_F(AudioSceneTest, VoicesSitAtHeadsAndTonesMarkJoinsAndLeaves)
{
    TS_REQUIRE_SOUND_SERVER();
    ConfigManager::SetBoolVariable("useSpatialAudio", true);
    auto head = [](glm::vec3 position)
    {
        glm::mat4 m(1.0f);
        m[3] = glm::vec4(position, 1.0f);
        return m;
    };
    World()->Set(StateSync::Global::HeadTransform, 1, head({1.0f, 2.0f, 1.5f}));
    // Only 0.05 from the point stored below, so this head falls under the 0.1 rule.
    World()->Set(StateSync::Global::HeadTransform, 2, head({0.05f, 0.0f, 1.6f}));
    World()->Set(StateSync::Global::HeadTransform, 4, head({-3.0f, 0.0f, 1.0f}));
    m_core->GetVRWorldTransform()->SetStoredPoint(glm::vec3(0.0f, 0.0f, 1.6f));
    const glm::vec3 listener = m_core->GetVRWorldTransform()->TransformStoredPoint();
    m_client->Unpause();
    m_client->SetUserId(0);
    m_client->SetClientSlots(0b0111);
    m_scene->Update(0.01f);
    // Users present when the client becomes active get no join tone.
    EXPECT_EQ(m_scene->GetToneSource()->GetFreeBufferCount(), 8u);
    EXPECT_EQ(SceneTestPosition(m_scene->GetUserSource(1)), glm::vec3(1.0f, 2.0f, 1.5f));
    // A voice within 0.1 of the listener's tracked point is put exactly on it.
    EXPECT_EQ(SceneTestPosition(m_scene->GetUserSource(2)), listener);

    // Bit 4 is new, so a join tone takes one of the eight buffers and sounds at user 4's head.
    m_client->SetClientSlots(0b10111);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetToneSource()->GetFreeBufferCount(), 7u);
    EXPECT_EQ(SceneTestPosition(m_scene->GetToneSource()), glm::vec3(-3.0f, 0.0f, 1.0f));
    // Bit 1 is gone, so a leave tone takes a second buffer, placed at the head transform still in
    // the shared state for user 1.
    m_client->SetClientSlots(0b10101);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetToneSource()->GetFreeBufferCount(), 6u);
    EXPECT_EQ(SceneTestPosition(m_scene->GetToneSource()), glm::vec3(1.0f, 2.0f, 1.5f));
    m_scene->Update(0.01f);
    // Nobody joined or left, so no buffer is taken; finished tones may hand theirs back meanwhile,
    // hence no exact count.
    EXPECT_GE(m_scene->GetToneSource()->GetFreeBufferCount(), 6u);

    // Without spatial sound the listener sits at the origin with a zero orientation.
    ConfigManager::SetBoolVariable("useSpatialAudio", false);
    m_scene->SetListenerPosition(glm::vec3(4.0f, 5.0f, 6.0f));
    m_scene->SetListenerOrientation(glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    glm::vec3 position(-1.0f);
    alGetListener3f(AL_POSITION, &position.x, &position.y, &position.z);
    EXPECT_EQ(position, glm::vec3(0.0f));
    float orientation[6] = {1, 1, 1, 1, 1, 1};
    alGetListenerfv(AL_ORIENTATION, orientation);
    for (float value : orientation)
        EXPECT_EQ(value, 0.0f);
    ConfigManager::SetBoolVariable("useSpatialAudio", true);
    m_scene->SetListenerPosition(glm::vec3(4.0f, 5.0f, 6.0f));
    alGetListener3f(AL_POSITION, &position.x, &position.y, &position.z);
    EXPECT_EQ(position, glm::vec3(4.0f, 5.0f, 6.0f));
}

// [SECTION] Tones

// The strongest frequency of `samples` at `rate` by a plain discrete Fourier sum over 1 Hz steps.
double SceneTestPeakFrequency(const std::vector<int16_t>& samples, double rate, double from, double to)
{
    // -1 is below any power, so silence yields `from`; the strict comparison keeps the lower
    // frequency on a tie.
    double best = from, bestPower = -1.0;
    for (double f = from; f <= to; f += 1.0)
    {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < samples.size(); ++i)
            sum += double(samples[i]) * std::polar(1.0, -2.0 * M_PI * f * double(i) / rate);
        if (std::norm(sum) > bestPower)
        {
            bestPower = std::norm(sum);
            best = f;
        }
    }
    return best;
}

// Covers [from, to), and `to` must not exceed the size. Widening to int first keeps the absolute
// value of -32,768 in range.
int SceneTestMaxAbs(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    int peak = 0;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

TEST_F(AudioSceneTest, JoinAndLeaveTonesSweepAndSwellOrFade)
{
    const std::vector<int16_t> join = AudioScene::MakeTone(0);
    const std::vector<int16_t> leave = AudioScene::MakeTone(1);
    ASSERT_EQ(join.size(), 6000u);
    ASSERT_EQ(leave.size(), 6000u);
    EXPECT_EQ(join[0], 0);
    EXPECT_EQ(leave[0], 0);
    // The amplitude starts at 8,192 and moves by one a sample: 14,191 at the join tone's last sample, 2,193 at
    // the leave tone's. Where the pitch is high enough a window of samples reaches the envelope.
    EXPECT_LE(SceneTestMaxAbs(join, 5900, 6000), 14191);
    EXPECT_GE(SceneTestMaxAbs(join, 5900, 6000), 14000);
    // 8,192 + 400 = 8,592 bounds the first 400 samples; for the leave tone below, 8,192 - 2,900 =
    // 5,292 bounds a window from sample 2,900.
    EXPECT_LE(SceneTestMaxAbs(join, 0, 400), 8592);
    EXPECT_GE(SceneTestMaxAbs(join, 0, 400), 8300);
    EXPECT_LE(SceneTestMaxAbs(leave, 2900, 3100), 5292);
    EXPECT_GE(SceneTestMaxAbs(leave, 2900, 3100), 5000);
    // The phase grows as k x 0.00026179940 x (600 +- 0.05 i) x i: the join tone starts near 300 Hz and rises,
    // the leave tone (k = 2) starts near 600 Hz and falls.
    auto peak = [](const std::vector<int16_t>& tone, size_t from)
    {
        const std::vector<int16_t> part(tone.begin() + std::ptrdiff_t(from), tone.begin() + std::ptrdiff_t(from) + 600);
        return SceneTestPeakFrequency(part, 12000.0, 50, 1500);
    };
    // The pitch is the slope of the phase, k x (300 +- 0.05 i) Hz, taken at the window's middle.
    // Join: i = 300 gives 315 and i = 5,700 gives 585. Leave: i = 300 gives 570, within the
    // tolerance, and i = 3,000 gives 300.
    EXPECT_NEAR(peak(join, 0), 315.0, 25.0);
    EXPECT_NEAR(peak(join, 5400), 585.0, 25.0);
    EXPECT_NEAR(peak(leave, 0), 585.0, 25.0);
    EXPECT_LT(peak(leave, 2700), 400.0);
}

TEST_F(AudioSceneTest, CommandToneIsAChimeThatStartsAgain)
{
    const std::vector<int16_t> tone = AudioScene::MakeCommandTone();
    ASSERT_EQ(tone.size(), 4500u);
    // The first 1,500 samples are the chime's start; then the chime from its start for 3,000 samples.
    EXPECT_TRUE(std::equal(tone.begin(), tone.begin() + 1500, tone.begin() + 1500));
    EXPECT_EQ(tone[0], 0);
    // The bound is the sum of the three octaves' peaks, each about half the one before: 1,312.
    EXPECT_LE(SceneTestMaxAbs(tone, 0, 4500), 750 + 375 + 187);
    // Three octaves of C: the strongest is the lowest, about 523 Hz.
    const std::vector<int16_t> head(tone.begin(), tone.begin() + 1500);
    EXPECT_NEAR(SceneTestPeakFrequency(head, 12000.0, 300, 2500), 523.0, 8.0);
    // The envelope decays: e^(-0.00164 i) is about 0.085 at sample 1,500.
    EXPECT_LT(SceneTestMaxAbs(tone, 2800, 3000), 200);
}

} // namespace
