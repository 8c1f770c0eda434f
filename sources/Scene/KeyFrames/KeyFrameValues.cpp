/*
 * Splits a transform matrix into position, rotation and scale, interpolates such values between
 * key frames, and builds the matrix back. Two routes lead between key frames: a spline that also
 * looks at the neighbours and takes time linearly, and an eased blend of the two ends alone. The
 * scalar and vector splines share one evaluator, and the quaternion spline runs the scalar one on
 * each component. Time is not clamped, so a t outside the two key frame times extrapolates.
 */
#include "Scene/KeyFrames/KeyFrameValues.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace KeyFrames
{
namespace
{
// The straight line between the ends, for knots that cannot be divided by.
template<class T> T Straight(const T& p1, const T& p2, float u) { return p1 + u * (p2 - p1); }

// The Barry-Goldman pyramid over the knots; false when a knot interval is empty or not a number.
template<class T>
bool Pyramid(const T& p0, const T& p1, const T& p2, const T& p3, float t1, float t2, float t3, float u, T& result)
{
    const float t0 = 0.0f;
    const float spans[] = {t1 - t0, t2 - t1, t3 - t2, t2 - t0, t3 - t1};
    // These five spans are the divisors below. The negated test makes a NaN fail too, and a
    // refusal leaves `result` untouched.
    for (const float span : spans)
        if (!(span > 0.0f) || !std::isfinite(span))
            return false;
    // For 0, 1, 5, 6 with knots 0, 1, 3, 4 and u = 0.5, t is 2: a1 to a3 are 2, 3 and 4, b1 and b2
    // are 8/3 and 10/3, and the result is 3. At u = 0 it comes out as p1, at u = 1 as p2.
    const float t = t1 + u * (t2 - t1);
    const T a1 = ((t1 - t) * p0 + (t - t0) * p1) / (t1 - t0);
    const T a2 = ((t2 - t) * p1 + (t - t1) * p2) / (t2 - t1);
    const T a3 = ((t3 - t) * p2 + (t - t2) * p3) / (t3 - t2);
    const T b1 = ((t2 - t) * a1 + (t - t0) * a2) / (t2 - t0);
    const T b2 = ((t3 - t) * a2 + (t - t1) * a3) / (t3 - t1);
    result = ((t2 - t) * b1 + (t - t1) * b2) / (t2 - t1);
    return true;
}

// Puts `q` into the hemisphere of `reference`.
glm::quat Towards(const glm::quat& q, const glm::quat& reference) { return glm::dot(q, reference) < 0.0f ? -q : q; }
} // namespace

CameraValue DecomposeTransform(const glm::mat4& transform)
{
    CameraValue value;
    value.position = glm::vec3(transform[3]);
    const float scale = glm::length(glm::vec3(transform[0]));
    value.scale = scale;
    // A zero or non-finite scale cannot be divided by, so the rotation stays the identity while
    // the scale is kept as measured.
    if (scale > 0.0f && std::isfinite(scale))
    {
        const glm::mat3 turn(glm::vec3(transform[0]) / scale, glm::vec3(transform[1]) / scale,
                             glm::vec3(transform[2]) / scale);
        value.rotation = glm::quat_cast(turn);
    }
    return value;
}

glm::mat4 ComposeTransform(const CameraValue& value)
{
    return glm::translate(glm::mat4(1.0f), value.position) * glm::mat4_cast(value.rotation) *
           glm::scale(glm::mat4(1.0f), glm::vec3(value.scale));
}

float Smoothstep(int32_t a, int32_t b, int32_t t)
{
    // Two key frames at one time would divide by zero; this makes it a step from 0 to 1 at b.
    if (b == a)
        return t >= b ? 1.0f : 0.0f;
    // From 1000 to 3000 at 1500, u is 0.25 and the result 0.1875 - 0.03125 = 0.15625.
    const double u = (double(t) - double(a)) / (double(b) - double(a));
    return float(3.0 * u * u - 2.0 * u * u * u);
}

float CatmullRomScalar(float p0, float p1, float p2, float p3, float u, float alpha)
{
    // A neighbour equal to p1 would give an empty knot span. With p0 = p1 = 0 and p2 = 10, p0
    // becomes -0.1. A step that is zero or lost to rounding moves nothing, and p1 is held.
    if (p0 == p1)
    {
        const float moved = p1 - 0.01f * (p2 - p1);
        if (moved == p0)
            return p1;
        p0 = moved;
    }
    if (p3 == p2)
    {
        const float moved = p2 + 0.01f * (p2 - p1);
        if (moved == p3)
            return p2;
        p3 = moved;
    }
    if (p1 == p2)
        return p1;
    // Distance to the power alpha; squaring first drops the sign. With alpha 0.5 a gap of 4 gives
    // a knot step of 2.
    const auto knot = [alpha](float d) { return float(std::pow(double(d) * double(d), double(alpha) / 2.0)); };
    const float t1 = knot(p1 - p0);
    const float t2 = t1 + knot(p2 - p1);
    const float t3 = t2 + knot(p3 - p2);
    float result = 0.0f;
    return Pyramid(p0, p1, p2, p3, t1, t2, t3, u, result) ? result : Straight(p1, p2, u);
}

glm::vec3 CatmullRomVec3(const glm::vec3& q0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& q3, float u,
                         float alpha)
{
    glm::vec3 p0 = q0, p3 = q3;
    if (p0 == p1)
    {
        const glm::vec3 moved = p1 - 0.01f * (p2 - p1);
        if (moved == p0)
            return p1;
        p0 = moved;
    }
    if (p3 == p2)
    {
        const glm::vec3 moved = p2 + 0.01f * (p2 - p1);
        if (moved == p3)
            return p2;
        p3 = moved;
    }
    if (p1 == p2)
        return p1;
    const auto knot = [alpha](const glm::vec3& d) { return float(std::pow(double(glm::dot(d, d)), double(alpha) / 2.0)); };
    const float t1 = knot(p1 - p0);
    const float t2 = t1 + knot(p2 - p1);
    const float t3 = t2 + knot(p3 - p2);
    glm::vec3 result(0.0f);
    return Pyramid(p0, p1, p2, p3, t1, t2, t3, u, result) ? result : Straight(p1, p2, u);
}

glm::quat CatmullRomQuat(const glm::quat& p0, const glm::quat& p1, const glm::quat& p2, const glm::quat& p3, float u,
                         float alpha)
{
    glm::quat q(CatmullRomScalar(p0.w, p1.w, p2.w, p3.w, u, alpha), CatmullRomScalar(p0.x, p1.x, p2.x, p3.x, u, alpha),
                CatmullRomScalar(p0.y, p1.y, p2.y, p3.y, u, alpha), CatmullRomScalar(p0.z, p1.z, p2.z, p3.z, u, alpha));
    // Each component was splined over knots of its own, so the four together need not have unit
    // length.
    const float length = glm::length(q);
    if (!(length > 0.0f) || !std::isfinite(length))
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return q / length;
}

CameraValue SplineCameraValue(const CameraValue& start, int32_t a, const CameraValue& end, int32_t b, int32_t t,
                              const CameraValue& before, const CameraValue& after)
{
    // In doubles: the times of stored key frames may lie anywhere in the int range, and their differences not.
    const float u = b == a ? 1.0f : float((double(t) - double(a)) / (double(b) - double(a)));
    CameraValue result;
    const auto rotation = [u](glm::quat p, glm::quat r, glm::quat pp, glm::quat rn) {
        // q and -q are the same rotation, but a spline by components between them would pass near
        // zero. The order matters: rn is compared with r only after r may have been flipped.
        r = Towards(r, p);
        pp = Towards(pp, p);
        rn = Towards(rn, r);
        return CatmullRomQuat(pp, p, r, rn, u);
    };
    result.position = CatmullRomVec3(before.position, start.position, end.position, after.position, u);
    result.rotation = rotation(start.rotation, end.rotation, before.rotation, after.rotation);
    result.scale = CatmullRomScalar(before.scale, start.scale, end.scale, after.scale, u);
    result.secondPosition =
        CatmullRomVec3(before.secondPosition, start.secondPosition, end.secondPosition, after.secondPosition, u);
    result.secondRotation =
        rotation(start.secondRotation, end.secondRotation, before.secondRotation, after.secondRotation);
    result.secondScale = CatmullRomScalar(before.secondScale, start.secondScale, end.secondScale, after.secondScale, u);
    return result;
}

namespace
{
glm::quat ShorterSlerp(const glm::quat& p, glm::quat r, float s)
{
    float cosine = glm::dot(p, r);
    if (cosine < 0.0f)
    {
        r = -r;
        cosine = -cosine;
    }
    // Nearly equal quaternions have a sine close to zero, which the weights below divide by, so
    // they are mixed linearly.
    if (cosine > 0.9999999f)
        return glm::quat(glm::mix(p.w, r.w, s), glm::mix(p.x, r.x, s), glm::mix(p.y, r.y, s), glm::mix(p.z, r.z, s));
    const float angle = std::acos(std::min(cosine, 1.0f));
    const float sine = std::sin(angle);
    const float wp = std::sin((1.0f - s) * angle) / sine, wr = std::sin(s * angle) / sine;
    return glm::quat(wp * p.w + wr * r.w, wp * p.x + wr * r.x, wp * p.y + wr * r.y, wp * p.z + wr * r.z);
}
} // namespace

CameraValue BlendCameraValue(const CameraValue& start, int32_t a, const CameraValue& end, int32_t b, int32_t t)
{
    // The slope of s is zero at both ends, so the value leaves one key frame and reaches the next
    // at rest.
    const float s = Smoothstep(a, b, t);
    CameraValue result;
    result.position = glm::mix(start.position, end.position, s);
    result.secondPosition = glm::mix(start.secondPosition, end.secondPosition, s);
    result.rotation = ShorterSlerp(start.rotation, end.rotation, s);
    result.secondRotation = ShorterSlerp(start.secondRotation, end.secondRotation, s);
    result.scale = glm::mix(start.scale, end.scale, s);
    result.secondScale = glm::mix(start.secondScale, end.secondScale, s);
    return result;
}

glm::vec3 BlendVec3(const glm::vec3& start, int32_t a, const glm::vec3& end, int32_t b, int32_t t)
{
    return start + Smoothstep(a, b, t) * (end - start);
}

glm::mat4 RotationBetween(const glm::vec3& to, const glm::vec3& from)
{
    // Equal vectors have a zero cross product, which cannot serve as a rotation axis.
    if (from == to)
        return glm::mat4(1.0f);
    // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN.
    const float angle = std::acos(std::clamp(glm::dot(from, to), -1.0f, 1.0f));
    return glm::rotate(glm::mat4(1.0f), angle, glm::cross(from, to));
}
} // namespace KeyFrames
