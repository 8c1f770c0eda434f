#pragma once

// The arithmetic of key-frame animation, free of any track: the camera value a transform becomes for
// interpolation, the centripetal Catmull-Rom splines between key frames, the eased blends, and the rotation
// between two directions. Times are int32 milliseconds.

#include <cstdint>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "TsApi.h"

namespace KeyFrames
{
// A transform as interpolation sees it (16 floats as stored: position, rotation x y z w, scale, then a second
// transform of the same form that is carried along but never applied), and the span of its key frame.
struct CameraValue
{
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float scale = 1.0f;
    glm::vec3 secondPosition{0.0f};
    glm::quat secondRotation{1.0f, 0.0f, 0.0f, 0.0f};
    float secondScale = 1.0f;
    int32_t duration = 0;

    bool operator==(const CameraValue&) const = default;
};

// Translation from column 3, scale the length of column 0, rotation from the three columns divided by it.
TS_API CameraValue DecomposeTransform(const glm::mat4& transform);
// translation(position) x rotation x uniform scale.
TS_API glm::mat4 ComposeTransform(const CameraValue& value);

// 3u^2 - 2u^3 with u = (t - a) / (b - a), in double precision.
TS_API float Smoothstep(int32_t a, int32_t b, int32_t t);

// Centripetal Catmull-Rom between p1 (u = 0) and p2 (u = 1) with the neighbours p0 and p3. A neighbour equal to
// its end is moved a hundredth of the span outwards; equal ends give the start. Knots that would divide by
// zero fall back to the straight line between the ends.
TS_API float CatmullRomScalar(float p0, float p1, float p2, float p3, float u, float alpha = 0.5f);
TS_API glm::vec3 CatmullRomVec3(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3,
                                float u, float alpha = 0.5f);
// Component by component, normalised; a zero-length result is the identity.
TS_API glm::quat CatmullRomQuat(const glm::quat& p0, const glm::quat& p1, const glm::quat& p2, const glm::quat& p3,
                                float u, float alpha = 0.5f);

// From `start` (at time a) to `end` (at time b) at t, with the neighbours before and after; the quaternions are
// first put into one hemisphere, so the rotation takes the short way. The duration is not set.
TS_API CameraValue SplineCameraValue(const CameraValue& start, int32_t a, const CameraValue& end, int32_t b, int32_t t,
                                     const CameraValue& before, const CameraValue& after);
// Eased: positions and scales blended, rotations along the shorter great arc.
TS_API CameraValue BlendCameraValue(const CameraValue& start, int32_t a, const CameraValue& end, int32_t b, int32_t t);
TS_API glm::vec3 BlendVec3(const glm::vec3& start, int32_t a, const glm::vec3& end, int32_t b, int32_t t);

// The rotation that turns `from` onto `to` (unit vectors); the identity when they are equal.
TS_API glm::mat4 RotationBetween(const glm::vec3& to, const glm::vec3& from);
} // namespace KeyFrames
