#pragma once

// Stand-in for the narration player, until the narrations are built (issue "Narration and audio"): idle, not
// restoring, with setters a test uses to steer it; it keeps the store handle it is given. A playing or paused
// narration owns the shared state of the room, so projects read it back instead of their own settings.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <cstddef>
#include <cstdint>

#include "ProjectFileIO/DBAccessor.h"
#include "QV/QVFileHandle.h"
#include "TsApi.h"

namespace StateSync
{
class WorldState;
}

class TS_API NarrationPlayer
{
public:
    virtual ~NarrationPlayer() = default;
    enum State : int32_t
    {
        Idle = 0,
        Recording = 1,
        Playing = 2,
        Paused = 3,
        AwaitingSave = 4,
    };

    int32_t GetState() const { return m_state; }
    // A playing narration stops where it is (a user took the scene in hand); any other state stays.
    virtual void PausePlaying()
    {
        if (m_state == Playing)
            m_state = Paused;
    }
    bool GetIsRestoringState() const { return m_isRestoringState; }
    // Replaces the player's store handle.
    virtual void InjectDB(const ProjectIO::DBAccessor& db)
    {
        m_db = db;
    }
    const ProjectIO::DBAccessor& GetDB() const { return m_db; }

    // Seconds into the narration being recorded or played.
    float GetElapsedSeconds() const { return m_elapsedSeconds; }

    // Moves the narration on by dt seconds (the capture manager steps it to a video's clock this way).
    virtual void Update(float dt)
    {
        m_elapsedSeconds += dt;
    }
    // The recorded viewer position has been applied since playback began.
    bool GetHasAppliedViewerPosition() const { return m_hasAppliedViewerPosition; }
    void SetHasAppliedViewerPositionForTest(bool applied) { m_hasAppliedViewerPosition = applied; }
    // Copies the one update record at `position` of `source` to `destination`: the record is applied to `world`
    // by its state processor, which finds its end, and its bytes are then written as they are. False, with
    // nothing written, for an id without a processor or a failed write; a record that ends early throws the
    // serialisation's IO error.
    static bool CopyStatePacket(const QV::FileHandle& source, QV::FileHandle& destination, size_t position,
                                StateSync::WorldState& world);
    // Re-dubbing: the microphone blocks replace the narrator's voice of the playing narration.
    bool GetIsRedubbingAudio() const { return m_isRedubbingAudio; }
    // The playing or paused narration's format version, else -1.
    int GetNarrationFormatVersion() const
    {
        return m_state == Playing || m_state == Paused ? m_narrationFormatVersion : -1;
    }
    // One microphone block (at most 2,708 bytes) while re-dubbing; the stand-in drops it.
    virtual void UpdateAudioBuffer(const int16_t*, size_t, double) {}
    // The playback device changed: the audio player's source is made again. The stand-in has none.
    virtual void ResetAudioSource() {}

    void SetStateForTest(int32_t state) { m_state = state; }
    void SetIsRedubbingAudioForTest(bool redubbing) { m_isRedubbingAudio = redubbing; }
    void SetNarrationFormatVersionForTest(int version) { m_narrationFormatVersion = version; }
    void SetElapsedSecondsForTest(float seconds) { m_elapsedSeconds = seconds; }
    void SetIsRestoringStateForTest(bool restoring) { m_isRestoringState = restoring; }
    // Cleared by a card restore that ran while the state from before a playback was being restored.
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }

private:
    int32_t m_state = Idle;
    float m_elapsedSeconds = 0.0f;
    bool m_isRestoringState = false;
    bool m_hasAppliedViewerPosition = true;
    bool m_isRedubbingAudio = false;
    int m_narrationFormatVersion = 5;
    ProjectIO::DBAccessor m_db;
};
