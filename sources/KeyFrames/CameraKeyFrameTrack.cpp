/*
 * Keeps the camera key frames sorted by a binary search on insertion, so each time occurs once and
 * the last frame ends the track.
 */
#include "KeyFrames/CameraKeyFrameTrack.h"

#include <algorithm>

void CameraKeyFrameTrack::AddKeyFrame(int32_t time, const glm::mat4& pose)
{
    auto at = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), time,
                               [](const KeyFrame& frame, int32_t t) { return frame.time < t; });
    if (at != m_keyFrames.end() && at->time == time)
        at->pose = pose;
    else
        m_keyFrames.insert(at, KeyFrame{time, pose});
}
