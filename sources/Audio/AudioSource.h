#pragma once

// A streaming OpenAL source fed from a pool of eight buffers: data is queued into a free buffer and played;
// callers hand processed buffers back once a frame (ReclaimProcessedBuffers) so that queueing finds free ones.
// With all eight queued, further data is dropped. No distance attenuation: the position only steers direction.
// Frame thread only (it needs the current context of the audio device selector).

#include <AL/al.h>

#include <cstddef>
#include <list>

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API AudioSource final
{
public:
    static constexpr int k_bufferCount = 8;

    AudioSource();
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    void QueueData(const void* data, ALsizei byteCount, ALsizei frequency, ALenum format);
    void ReclaimProcessedBuffers();
    // The origin when "useSpatialAudio" is off.
    void SetPosition(const glm::vec3& position);
    void SetDirection(const glm::vec3& direction);
    void SetGain(float gain);
    float GetGain() const;
    void Play();
    void Pause();

    ALuint GetSourceId() const { return m_source; }
    size_t GetFreeBufferCount() const { return m_freeBuffers.size(); }

private:
    std::list<ALuint> m_freeBuffers;
    ALuint m_source = 0;
};
