#pragma once

// Track 1 of the key-frame manager: the user's key frames, each a whole snapshot of the shared world state.
// Sampling between key frames more than 100 ms apart interpolates the presenter's camera, the placements, the
// cut planes, the region of interest, the surface opacity, the transfer function and the shader uniforms; all
// else holds the earlier key frame's value. Applying a sample makes it the live world state, whose render
// settings the projects then take over. Kept under
// "<experiment>::worldStateTrack" in the project's store, rewritten whole on every change.

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <json/value.h>

#include "Scene/KeyFrames/ITrack.h"
#include "Scene/KeyFrames/KeyFrameSpans.h"
#include "Scene/KeyFrames/KeyFrameValues.h"
#include "Multiplayer/StateSync/WorldState.h"

class SceneServices;

namespace KeyFrames
{
struct WorldStateKeyFrame
{
    StateSync::WorldState state;
    int32_t duration = 0;
};

// The state between `start` (at time a) and `end` (at time b) at t, with the neighbours before and after.
TS_API StateSync::WorldState InterpolateWorldState(int32_t a, const StateSync::WorldState& start, int32_t b,
                                                   const StateSync::WorldState& end, int32_t t,
                                                   const StateSync::WorldState& before,
                                                   const StateSync::WorldState& after);
// Each member of `start` with the eased blend of its numbers (one to four) and those of `end`'s member of the
// same name; other counts give empty text. A missing side gives the other.
TS_API std::shared_ptr<Json::Value> InterpolateShaderUniforms(const std::shared_ptr<Json::Value>& start, int32_t a,
                                                              int32_t b, const std::shared_ptr<Json::Value>& end,
                                                              int32_t t);
} // namespace KeyFrames

class TS_API WorldStateTrack final : public ITrack
{
public:
    explicit WorldStateTrack(SceneServices* core) : m_core(core) {}

    void InjectDB(const ProjectIO::DBAccessor& db) override;
    using ITrack::AddKeyFrame;
    void AddKeyFrame(int32_t time, int32_t duration, bool useCurrentHead) override;
    bool MoveKeyFrame(int32_t from, int32_t to, int32_t duration) override;
    void DeleteAllKeyFrames() override;
    void DeleteKeyFrame(int32_t time) override;
    void Draw(int32_t time) override;
    void Apply(int32_t time) override;
    int32_t GetEndTime() const override { return KeyFrames::SpanEnd(m_frames); }
    std::pair<int32_t, int32_t> GetKeyFrameAt(int32_t time) const override { return KeyFrames::SpanAt(m_frames, time); }
    std::map<int32_t, int32_t> GetKeyFrames() const override { return KeyFrames::SpanTimes(m_frames); }

    // A copy of the sampled state; a default world state for an empty track.
    StateSync::WorldState GetValueAt(int32_t time) const;
    bool HasSpinAt(int32_t time) const;

    // The stored form: int32 count, then per key frame int32 time, the world state's serialised form (global
    // block, slot table, supplemental image) and int32 duration. Parsing throws on a value that ends early or
    // holds a state of a newer version.
    static std::string Serialise(const KeyFrames::SpanMap<KeyFrames::WorldStateKeyFrame>& frames);
    static KeyFrames::SpanMap<KeyFrames::WorldStateKeyFrame> Parse(const std::string& bytes);

private:
    void Save() override;
    // The head transform of the key frame sampled at the last key-frame time at or before (`strictly`: before)
    // `time`, or of the first key frame when none is.
    glm::mat4 InheritedHead(int32_t time, bool strictly) const;

    SceneServices* m_core;
    ProjectIO::DBAccessor m_db;
    KeyFrames::SpanMap<KeyFrames::WorldStateKeyFrame> m_frames;
    std::vector<std::pair<glm::vec3, glm::quat>> m_poses;
    glm::vec3 m_currentPosition{0.0f};
    glm::quat m_currentRotation{1.0f, 0.0f, 0.0f, 0.0f};
    int32_t m_lastDrawnTime = 0;
};
