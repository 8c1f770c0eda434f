#pragma once

// The camera path of the key-frame timeline: poses at times in milliseconds, kept in time order. A pose is a
// camera matrix as the room's camera nodes give it (column 3 the position, column 1 up, minus column 2 the
// direction). Frame thread only.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API CameraKeyFrameTrack
{
public:
    struct KeyFrame
    {
        int32_t time = 0;
        glm::mat4 pose{1.0f};
    };

    // Inserts the pose at its time; a key frame already at that time takes the new pose.
    void AddKeyFrame(int32_t time, const glm::mat4& pose);
    const std::vector<KeyFrame>& GetKeyFrames() const { return m_keyFrames; }
    // The time of the last key frame, 0 without any.
    int32_t GetEndTime() const { return m_keyFrames.empty() ? 0 : m_keyFrames.back().time; }

private:
    std::vector<KeyFrame> m_keyFrames;
};
