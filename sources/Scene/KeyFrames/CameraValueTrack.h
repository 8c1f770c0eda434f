#pragma once

// Track 0 of the key-frame manager: the camera path of the introduction, filled at start-up from the room's
// camera nodes. Sampling splines the poses between key frames more than 100 ms apart; applying a sample points
// the desktop camera (and the volume's head position) along the path. The manager never gives it a store, so it
// lives in memory; with one it is kept under "<experiment>::cameraValueTrack".

#include <string>

#include "Scene/KeyFrames/ITrack.h"
#include "Scene/KeyFrames/KeyFrameSpans.h"
#include "Scene/KeyFrames/KeyFrameValues.h"

class SceneServices;

class TS_API CameraValueTrack final : public ITrack
{
public:
    explicit CameraValueTrack(SceneServices* core) : m_core(core) {}

    void InjectDB(const ProjectIO::DBAccessor& db) override;
    using ITrack::AddKeyFrame;
    void AddKeyFrame(int32_t time, int32_t duration, const glm::mat4& camera) override;
    bool MoveKeyFrame(int32_t from, int32_t to, int32_t duration) override;
    void DeleteAllKeyFrames() override;
    void DeleteKeyFrame(int32_t time) override;
    void Draw(int32_t time) override;
    void Apply(int32_t time) override;
    int32_t GetEndTime() const override { return KeyFrames::SpanEnd(m_frames); }
    std::pair<int32_t, int32_t> GetKeyFrameAt(int32_t time) const override { return KeyFrames::SpanAt(m_frames, time); }
    std::map<int32_t, int32_t> GetKeyFrames() const override { return KeyFrames::SpanTimes(m_frames); }

    KeyFrames::CameraValue GetValueAt(int32_t time) const;

    // The stored form: int32 count, then per key frame int32 time, 16 float32 and int32 duration. Parsing
    // throws the serialisation's errors on a value that ends early.
    static std::string Serialise(const KeyFrames::SpanMap<KeyFrames::CameraValue>& frames);
    static KeyFrames::SpanMap<KeyFrames::CameraValue> Parse(const std::string& bytes);

private:
    void Save() override;

    SceneServices* m_core;
    ProjectIO::DBAccessor m_db;
    bool m_hasStore = false;
    KeyFrames::SpanMap<KeyFrames::CameraValue> m_frames;
};
