#pragma once

// A time line of key frames: each holds a value over the span from its time T to T + D (T included, the end
// excluded; a key frame of duration 0 holds only its own time). Times are int32 milliseconds, -1 for none; at
// most one key frame per time. The key-frame manager keeps two: the camera path of the introduction (track 0)
// and the user's world-state key frames (track 1). Frame thread only.

#include <cstdint>
#include <map>
#include <utility>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class TS_API ITrack
{
public:
    virtual ~ITrack() = default;

    // Keeps the store and loads the track from it; an absent or unreadable stored track leaves the track as it is.
    virtual void InjectDB(const ProjectIO::DBAccessor& db) = 0;
    // The camera path's key frame from a camera matrix; the world-state track logs an error and adds nothing.
    virtual void AddKeyFrame(int32_t time, int32_t duration, const glm::mat4& camera);
    // The world-state track's key frame from the live world state; the camera path logs and adds nothing.
    virtual void AddKeyFrame(int32_t time, int32_t duration, bool useCurrentHead);
    // Moves the key frame whose span holds `from` to `to` with a new duration, unless it would jump over or into
    // a neighbour (or to a negative time): false then, and nothing changes.
    virtual bool MoveKeyFrame(int32_t from, int32_t to, int32_t duration) = 0;
    virtual void DeleteAllKeyFrames() = 0;
    // The key frame whose span holds `time`, if any.
    virtual void DeleteKeyFrame(int32_t time) = 0;
    virtual void Draw(int32_t time) = 0;
    virtual void Apply(int32_t time) = 0;
    // T + D of the last key frame; 0 for an empty track.
    virtual int32_t GetEndTime() const = 0;
    // (T, D) of the first key frame whose span holds `time`; (-1, -1) when none does.
    virtual std::pair<int32_t, int32_t> GetKeyFrameAt(int32_t time) const = 0;
    // Time to duration of every key frame.
    virtual std::map<int32_t, int32_t> GetKeyFrames() const = 0;

    // The track is one record of the store, written whole after each change. Between HoldSaves and the
    // matching ReleaseSaves it is written once, at the release, however many changes come between: a change made
    // of several steps (a move that shifts every later key frame) is never stored half made. Holds nest.
    void HoldSaves();
    void ReleaseSaves();
    // A hold for as long as it lives.
    class SaveHold
    {
    public:
        explicit SaveHold(ITrack& track) : m_track(track) { m_track.HoldSaves(); }
        ~SaveHold() { m_track.ReleaseSaves(); }
        SaveHold(const SaveHold&) = delete;
        SaveHold& operator=(const SaveHold&) = delete;

    private:
        ITrack& m_track;
    };

protected:
    // The tracks' writer of their record: true when the write is to wait for the release (noted as due).
    bool SaveHeld();
    virtual void Save() = 0;

private:
    int m_saveHolds = 0;
    bool m_saveDue = false;
};
