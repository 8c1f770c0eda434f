/*
 * Plays blocks of sound through one OpenAL source by moving its buffers in a circle. QueueData
 * takes a buffer from the front of the free list, fills it and hangs it on the source;
 * ReclaimProcessedBuffers unhooks the ones that have been played and puts them back at the end of
 * the list. If OpenAL gives no source, the id stays 0, and queueing, reclaiming and destruction
 * return early on it.
 */
#include "Audio/AudioSource.h"

#include "Audio/OpenALLibrary.h"
#include "Framework/ConfigSettings/ConfigManager.h"

AudioSource::AudioSource()
{
    // Clears an error left by an earlier call, so that the check below sees only what alGenSources
    // did.
    AL().alGetError();
    AL().alGenSources(1, &m_source);
    if (AL().alGetError() != AL_NO_ERROR)
    {
        // No current context: a source that plays nothing and drops every block.
        m_source = 0;
        return;
    }
    ALuint buffers[k_bufferCount] = {};
    AL().alGenBuffers(k_bufferCount, buffers);
    if (AL().alGetError() == AL_NO_ERROR)
        m_freeBuffers.assign(buffers, buffers + k_bufferCount);
    AL().alSourcef(m_source, AL_GAIN, 1.0f);
    // OpenAL caps the source's effective gain here, so a SetGain above 1 plays no louder than 1.
    AL().alSourcef(m_source, AL_MAX_GAIN, 1.0f);
    AL().alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
}

AudioSource::~AudioSource()
{
    if (m_source == 0)
        return;
    // Stopping marks every queued buffer processed, so none is left behind in the source.
    AL().alSourceStop(m_source);
    ReclaimProcessedBuffers();
    for (ALuint buffer : m_freeBuffers)
        AL().alDeleteBuffers(1, &buffer);
    AL().alDeleteSources(1, &m_source);
}

void AudioSource::QueueData(const void* data, ALsizei byteCount, ALsizei frequency, ALenum format)
{
    if (m_freeBuffers.empty() || m_source == 0)
        return;
    const ALuint buffer = m_freeBuffers.front();
    m_freeBuffers.pop_front();
    AL().alBufferData(buffer, format, data, byteCount, frequency);
    AL().alSourceQueueBuffers(m_source, 1, &buffer);
    ALint state = 0;
    AL().alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // Covers the first block and a source that ran dry; a paused source resumes here too. A
    // stopped source starts again at the head of its queue, so played buffers must be reclaimed
    // first or they are heard twice.
    if (state != AL_PLAYING)
        AL().alSourcePlay(m_source);
}

void AudioSource::ReclaimProcessedBuffers()
{
    if (m_source == 0)
        return;
    AL().alGetError();
    ALint processed = 0;
    AL().alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (AL().alGetError() != AL_NO_ERROR || processed <= 0)
        return;
    for (ALint i = 0; i < processed; ++i)
    {
        ALuint buffer = 0;
        AL().alSourceUnqueueBuffers(m_source, 1, &buffer);
        if (AL().alGetError() != AL_NO_ERROR)
            break;
        m_freeBuffers.push_back(buffer);
    }
}

void AudioSource::SetPosition(const glm::vec3& position)
{
    const glm::vec3 placed = ConfigManager::GetBoolVariable("useSpatialAudio") ? position : glm::vec3(0.0f);
    AL().alSource3f(m_source, AL_POSITION, placed.x, placed.y, placed.z);
}

void AudioSource::SetDirection(const glm::vec3& direction)
{
    AL().alSource3f(m_source, AL_DIRECTION, direction.x, direction.y, direction.z);
}

void AudioSource::SetGain(float gain)
{
    AL().alSourcef(m_source, AL_GAIN, gain);
}

float AudioSource::GetGain() const
{
    float gain = 0.0f;
    AL().alGetSourcef(m_source, AL_GAIN, &gain);
    return gain;
}

void AudioSource::Play()
{
    AL().alSourcePlay(m_source);
}

void AudioSource::Pause()
{
    AL().alSourcePause(m_source);
}
