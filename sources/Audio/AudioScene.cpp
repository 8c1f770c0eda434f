/*
 * Moves voice sound through the program once per frame. Update first replaces sources whose OpenAL
 * context is gone, then takes the waiting microphone blocks and hands them to the voice detector,
 * the multiplayer client or the narration, the recorder and the WAV writer. After that it plays
 * the users' blocks found in the world state, placed at their heads, with a tone when a user joins
 * or leaves. Captured blocks are not played directly: playback reads the world state. A slot's
 * last timestamp keeps a block from being queued twice.
 */
#include "Audio/AudioScene.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Audio/AudioServices.h"
#include "Capture/AudioCaptureSink.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioRecorder.h"
#include "Audio/AudioSource.h"
#include "Audio/OpenALLibrary.h"
#include "Audio/SileroVAD.h"
#include "Audio/WaveWriter.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/StreamCipher.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/TableSeating.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
// Loudness of one block as the mean of absolute values, rounded down: samples alternating between
// 100 and -100 give 100, where a plain mean would give 0. `samples` must hold a whole block.
int32_t AudioSceneMeanAbs(const int16_t* samples)
{
    int64_t sum = 0;
    for (int i = 0; i < AudioScene::k_blockSamples; ++i)
        sum += std::abs(int32_t(samples[i]));
    return int32_t(sum / AudioScene::k_blockSamples);
}

// The capture device of the selector as a feed.
class AudioSceneDeviceFeed final : public IAudioCaptureFeed
{
public:
    explicit AudioSceneDeviceFeed(ALCdevice* device) : m_device(device) {}
    int GetAvailableSamples() override
    {
        ALCint samples = 0;
        AL().alcGetIntegerv(m_device, ALC_CAPTURE_SAMPLES, 1, &samples);
        return samples;
    }
    void CaptureSamples(int16_t* samples, int count) override { AL().alcCaptureSamples(m_device, samples, count); }

private:
    // Borrowed from the selector, which may replace its device; CaptureAndRoute therefore wraps
    // the current one anew on each call.
    ALCdevice* m_device;
};
} // namespace

// The selector is created before the sources, which live in its context. `voiceModel` may be null:
// there is no detector then, and GetIsVoiceDetected returns false.
AudioScene::AudioScene(AudioServices* core, std::shared_ptr<IVoiceActivityModel> voiceModel)
    : m_core(core), m_deviceSelector(std::make_shared<AudioDeviceSelector>()),
      m_captureBlock(std::make_unique<AudioBuffer>())
{
    CreateSources();
    if (ALCdevice* capture = m_deviceSelector->GetCurrentInputDevice())
        AL().alcCaptureStart(capture);
    if (voiceModel)
        m_voiceDetector = std::make_unique<SileroVAD>(std::move(voiceModel));
}

AudioScene::~AudioScene()
{
    // Sources belong to the selector's context: they go before it.
    m_voiceDetector.reset();
    m_toneSource.reset();
    for (auto& source : m_userSources)
        source.reset();
    m_captureBlock.reset();
    m_deviceSelector.reset();
}

void AudioScene::CreateSources()
{
    for (auto& source : m_userSources)
        source = std::make_unique<AudioSource>();
    m_toneSource = std::make_unique<AudioSource>();
}

bool AudioScene::HasCapture() const
{
    // A feed that has been set takes the place of the device, so capture also works without a
    // microphone.
    return m_captureFeed || m_deviceSelector->GetCurrentInputDevice() != nullptr;
}

void AudioScene::Update(float dt)
{
    m_clock += dt;
    NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    // Handled before anything else touches a source. The flag is cleared after the narration's
    // source has been replaced too.
    if (m_deviceSelector->GetIsContextDirty())
    {
        CreateSources();
        if (narration)
            narration->ResetAudioSource();
        m_deviceSelector->SetIsContextDirty(false);
    }
    // Without a narration the state is Idle, so a true `narrationActive` also means that the
    // narration pointer is not null.
    const int32_t state = narration ? narration->GetState() : int32_t(NarrationPlayer::Idle);
    const bool narrationActive = state == NarrationPlayer::Playing || state == NarrationPlayer::Paused;
    if (HasCapture())
        CaptureAndRoute(narrationActive);
    else
        m_captureAmplitude = 0;
    // The voice sources reclaim their buffers in PlaySlot; the tone source has no such call and
    // does it here.
    m_toneSource->ReclaimProcessedBuffers();
    PlayVoices(narrationActive);
}

void AudioScene::CaptureAndRoute(bool narrationActive)
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    if (connected != m_connected)
    {
        m_connected = connected;
        // Stored before the input device is set again. A block of 1,354 samples lasts about 113 ms
        // at 12,000 Hz and about 28 ms at 48,000 Hz.
        s_audioSampleRate = connected ? 12000 : 48000;
        if (!m_captureFeed)
            m_deviceSelector->SetInputDevice(m_deviceSelector->GetCurrentInputDeviceName());
    }
    std::shared_ptr<IAudioCaptureFeed> feed = m_captureFeed;
    if (!feed)
    {
        ALCdevice* device = m_deviceSelector->GetCurrentInputDevice();
        if (!device)
        {
            m_captureAmplitude = 0;
            return;
        }
        feed = std::make_shared<AudioSceneDeviceFeed>(device);
    }

    const bool recordingNarration = narration && narration->GetState() == NarrationPlayer::Recording;
    AudioBuffer& block = *m_captureBlock;
    // Takes whole blocks until no more than one block's worth is left. With 3,000 samples waiting,
    // two blocks are taken and 292 stay for a later frame; exactly 1,354 also wait.
    while (feed->GetAvailableSamples() > k_blockSamples)
    {
        feed->CaptureSamples(block.buffer, k_blockSamples);
        m_captureAmplitude = AudioSceneMeanAbs(block.buffer);
        block.timestamp = m_clock;
        if (m_voiceDetector)
            m_voiceDetector->Feed(&block, float(m_clock));
        // The client comes first: a narration being redubbed gets the block only when there is no
        // connection, no narration recording and no drone. The recorder and the WAV writer below
        // get it whichever way this goes.
        if (connected || recordingNarration || IsDroneEnabled())
        {
            if (client)
                client->UpdateAudioBuffer(block.buffer, k_blockBytes, m_clock);
        }
        else if (narrationActive && narration->GetIsRedubbingAudio())
            narration->UpdateAudioBuffer(block.buffer, k_blockBytes, m_clock);
        AudioRecorder* recorder = m_core ? m_core->GetAudioRecorder() : nullptr;
        if (recorder && recorder->GetIsRecording() == 1)
            recorder->EncodeAudioFrame(block.buffer, k_blockBytes);
        WaveWriter* writer = m_core ? m_core->GetWaveWriter() : nullptr;
        if (writer && writer->GetIsCapturing() == 1)
            writer->PushSamples(block.buffer, k_blockBytes);
    }
}

void AudioScene::PlayVoices(bool narrationActive)
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    const bool drone = IsDroneEnabled();
    if (!(client && client->IsActiveState()) && !narrationActive)
    {
        // Forgetting the slots makes the next session start without a burst of tones for the users
        // already in it.
        m_previousClientSlots = 0;
        if (!drone)
            return;
    }
    const uint32_t slots = client ? client->GetClientSlots() : 0;
    // A previous value of 0 means there is nothing to compare with, so the current slots stand in
    // and nothing counts as changed. Otherwise, going from slots 0 and 1 to slots 0 and 2 marks 1
    // and 2 as changed: slot 1 gets the leaving tone, slot 2 the joining tone.
    const uint32_t previous = m_previousClientSlots != 0 ? m_previousClientSlots : slots;
    const uint32_t changed = slots ^ previous;
    m_previousClientSlots = slots;

    const bool redubbing = narration && narration->GetIsRedubbingAudio();
    // In these cases no slot's block is played from the world state; just the level of slot 0 is
    // taken over.
    if (redubbing || (narrationActive && narration->GetNarrationFormatVersion() > 1))
    {
        m_userAmplitudes[0] = world ? world->Get(StateSync::Global::UserAudioBufferMeans, 0) : 0;
        return;
    }
    if (!world)
        return;

    // Without a client, -1 matches no slot, so no voice is left out as the user's own.
    const int me = client ? client->GetUserId() : -1;
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    for (int j = 0; j < k_userSlots; ++j)
    {
        const uint32_t bit = 1u << j;
        // While a narration is active, no slot counts as absent. If there is also no connection,
        // slot 0 is the only one played.
        const bool absent = !narrationActive && !(slots & bit);
        const bool otherNarration = !connected && narrationActive && j != 0;
        if (absent && (changed & bit))
        {
            PlaceToneAtHead(j, me);
            QueueTone(1);
        }
        // The user's own voice is not played back. With the drone on, a slot that is not played is
        // still read silently, which updates its amplitude.
        if (j != me && !absent && !otherNarration)
            PlaySlot(j, me, false);
        else if (drone)
            PlaySlot(j, me, true);
        if ((changed & bit) && !(previous & bit))
        {
            PlaceToneAtHead(j, me);
            QueueTone(0);
        }
    }
}

// Needs the world state; PlayVoices returns before any call that leads here when there is none. In
// mirror mode the stored transform is adjusted to the seat at the table.
glm::mat4 AudioScene::HeadOf(int slot, int me) const
{
    const StateSync::WorldState* world = m_core->GetWorldState();
    glm::mat4 head = world->Get(StateSync::Global::HeadTransform, size_t(slot));
    if (world->Get(StateSync::Global::IsMirrorModeEnabled))
        GetTableSeatedHeadTransform(head, slot, me, m_core->GetRoom());
    return head;
}

void AudioScene::PlaceToneAtHead(int slot, int me)
{
    const glm::mat4 head = HeadOf(slot, me);
    // Column 3 of the matrix is the head's position. Column 2 is its z axis, which points
    // backwards, hence the minus sign.
    m_toneSource->SetPosition(glm::vec3(head[3]));
    m_toneSource->SetDirection(-glm::vec3(head[2]));
}

void AudioScene::PlaySlot(int slot, int me, bool silent)
{
    AudioSource& source = *m_userSources[size_t(slot)];
    source.ReclaimProcessedBuffers();
    const glm::mat4 head = HeadOf(slot, me);
    glm::vec3 position(head[3]);
    if (const QV::VRWorldTransform* transform = m_core->GetVRWorldTransform())
    {
        const glm::vec3 listener = transform->TransformStoredPoint();
        // A voice closer than 0.1 to the listener moves exactly onto it, so that a tiny offset
        // does not push the sound to one side. At a distance of 0.05 it moves, at 0.2 it stays.
        if (glm::distance(listener, position) < 0.1f)
            position = listener;
    }
    source.SetPosition(position);
    source.SetDirection(-glm::vec3(head[2]));

    StateSync::WorldState* world = m_core->GetWorldState();
    const char* entry = world->GetUserAudioBytes() + StateSync::k_audioEntrySize * size_t(slot);
    AudioBuffer block;
    // Works on a copy: the cipher below changes the samples in place, and the world state must
    // keep its bytes for the next reading. Copying also avoids reading a double from an unaligned
    // address.
    std::memcpy(block.buffer, entry, k_blockBytes);
    std::memcpy(&block.timestamp, entry + StateSync::k_audioTimeOffset, sizeof(double));
    // Compared for equality and not for order, so a block with an earlier stamp, as after a jump
    // back, still counts as new.
    if (block.timestamp == m_lastTimestamps[size_t(slot)])
        return;
    // Has to come before the amplitude and the queue, which both work on the samples it leaves in
    // the block.
    if (slot != 0)
    {
        const std::string key = ConfigManager::GetStringVariable(MultiplayerClient::k_voiceKeySetting);
        StreamCipher::CryptWithKey(block.buffer, k_blockBytes, key.c_str());
    }
    const int32_t mean = world->Get(StateSync::Global::UserAudioBufferMeans, size_t(slot));
    // A stored mean of 0 is replaced by one computed from the block.
    m_userAmplitudes[size_t(slot)] = mean != 0 ? mean : AudioSceneMeanAbs(block.buffer);
    // Returns before the timestamp is stored, so a block read silently still counts as new and can
    // be played once the slot is no longer silent.
    if (silent)
        return;
    m_lastTimestamps[size_t(slot)] = block.timestamp;
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    // While a movie is being captured nothing goes to the speakers, but the capture sink below
    // still receives the block.
    if (!(keyFrames && keyFrames->GetIsCapturing()))
        source.QueueData(block.buffer, k_blockBytes, k_voiceRate, AL_FORMAT_MONO16);
    if (m_captureSink)
        m_captureSink->PushAudioBuffer(reinterpret_cast<uint8_t*>(block.buffer), size_t(k_blockBytes));
}

float AudioScene::GetUserGain(int slot) const
{
    // `slot` must be from 0 to k_userSlots - 1, here and in SetUserGain. The gain is kept in the
    // source itself.
    return m_userSources[size_t(slot)]->GetGain();
}

void AudioScene::SetUserGain(int slot, float gain)
{
    m_userSources[size_t(slot)]->SetGain(gain);
}

float AudioScene::GetGlobalGain() const
{
    float gain = 0.0f;
    AL().alGetListenerf(AL_GAIN, &gain);
    return gain;
}

void AudioScene::SetGlobalGain(float gain)
{
    AL().alListenerf(AL_GAIN, gain);
    ConfigManager::SetFloatVariable("globalAudioGain", gain);
}

void AudioScene::SetListenerPosition(const glm::vec3& position)
{
    // The setting is read on each call, so a change takes effect the next time the position is
    // set. When it is off, the listener stays at the origin.
    const glm::vec3 placed = ConfigManager::GetBoolVariable("useSpatialAudio") ? position : glm::vec3(0.0f);
    AL().alListener3f(AL_POSITION, placed.x, placed.y, placed.z);
}

void AudioScene::SetListenerOrientation(const glm::vec3& forward, const glm::vec3& up)
{
    // OpenAL expects the forward vector first and the up vector after it.
    float orientation[6] = {forward.x, forward.y, forward.z, up.x, up.y, up.z};
    if (!ConfigManager::GetBoolVariable("useSpatialAudio"))
        std::fill(orientation, orientation + 6, 0.0f);
    AL().alListenerfv(AL_ORIENTATION, orientation);
}

bool AudioScene::GetIsVoiceDetected() const
{
    return m_voiceDetector && m_voiceDetector->GetIsVoiceDetected();
}

// Kind 0 rises and grows louder, any other kind falls and fades. The amplitude goes from 8,192
// towards 14,192 or 2,192, within the 16-bit range. Since `x` changes while it is multiplied by
// `i`, the pitch moves twice as fast as `x`: after 6,000 samples `x` has gone from 600 to 900, but
// the pitch has doubled; in the falling tone `x` reaches 300 and the pitch nears zero.
std::vector<int16_t> AudioScene::MakeTone(int kind)
{
    std::vector<int16_t> samples(6000);
    const float k = kind == 0 ? 1.0f : 2.0f;
    int16_t a = 8192;
    float x = 600.0f;
    for (int i = 0; i < 6000; ++i)
    {
        samples[size_t(i)] = int16_t(sinf(k * 0.00026179940f * x * float(i)) * float(a));
        if (kind == 0)
        {
            a = int16_t(a + 1);
            x += 0.05f;
        }
        else
        {
            a = int16_t(a - 1);
            x -= 0.05f;
        }
    }
    return samples;
}

std::vector<int16_t> AudioScene::MakeCommandTone()
{
    auto chime = [](int i)
    {
        // The envelope halves about every 422 samples. The three sines lie an octave apart, and
        // their peaks add up to at most 1,312, far below the 16-bit limit.
        const double e = std::exp(double(i) * -0.0016438698483418558);
        const float t = float(i);
        // Each product is taken in float and scaled by the envelope in double, then truncated and wrapped.
        const int16_t a = int16_t(int32_t(double(sinf(t * 0.27397832f) * 750.0f) * e));
        const int16_t b = int16_t(int32_t(double(a) + double(sinf(t * 0.54795665f) * 375.0f) * e));
        return int16_t(int32_t(double(b) + double(sinf(t * 1.0959133f) * 187.0f) * e));
    };
    std::vector<int16_t> samples;
    samples.reserve(4500);
    // The first chime is cut off after 1,500 samples, at about 8 percent of its level. The second
    // starts again from full level and runs for 3,000, down to under 1 percent.
    for (int i = 0; i < 1500; ++i)
        samples.push_back(chime(i));
    for (int i = 0; i < 3000; ++i)
        samples.push_back(chime(i));
    return samples;
}

void AudioScene::QueueTone(int kind)
{
    const std::vector<int16_t> samples = MakeTone(kind);
    // The size is in bytes, two per sample: 12,000 for a tone of 6,000 samples.
    m_toneSource->QueueData(samples.data(), ALsizei(samples.size() * 2), k_voiceRate, AL_FORMAT_MONO16);
}

// Sets no position, so the chime comes from wherever the shared tone source was last placed.
void AudioScene::QueueCommandTone()
{
    const std::vector<int16_t> samples = MakeCommandTone();
    m_toneSource->QueueData(samples.data(), ALsizei(samples.size() * 2), k_voiceRate, AL_FORMAT_MONO16);
}
