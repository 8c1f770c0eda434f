#pragma once

// The arithmetic of the transformation tool, free of any project or controller: the quaternion between two
// hand vectors, the scale factor of a grab, the two-hand scale-and-turn about the hands' midpoint, and the
// similarity fit of landmark pairs. Matrices are column-major and multiply column vectors (M x v).

#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "TsApi.h"

namespace TransformationMath
{
// Below this a start distance counts as zero: the scale factor stays 1 rather than blowing up.
constexpr float k_minimumGrabDistance = 1e-6f;

// The quaternion (a x b, 1 + a . b), normalised; the identity when its length is not above 0. It is formed from
// the vectors as given (not normalised), so its angle equals the angle between them only when the product of
// their lengths is 1 and approaches twice that angle for long vectors. The two-hand turn relies on this.
TS_API glm::quat QuatBetweenVectors(const glm::vec3& a, const glm::vec3& b);

// now / start, or 1 when the start distance is (about) zero or the ratio is not finite: a grab that starts
// with the hand on the held centre, or with both hands at one place, keeps its scale.
TS_API float GrabScaleFactor(float now, float start);

// The new base of a two-hand grab: base x T(m1) x R x S(k) x T(-m0), where R is the halfway mix of the turn
// from h0 to h1 with the identity (a plain component mix, no shortest path). h0, m0: the start hand vector and
// midpoint in base space; h1, m1: the current ones. A non-finite result gives the base unchanged.
TS_API glm::mat4 TwoHandTransform(const glm::mat4& base, const glm::vec3& h0, const glm::vec3& m0,
                                  const glm::vec3& h1, const glm::vec3& m1, float k);

// T(c) x S(k) x T(-c): a uniform scale about a centre.
TS_API glm::mat4 ScaleAbout(const glm::vec3& centre, float k);

// True when every element is finite.
TS_API bool IsFinite(const glm::mat4& m);

struct PointPair
{
    glm::vec3 first{0.0f};
    glm::vec3 second{0.0f};
};

// The similarity (rotation, one uniform scale, translation) carrying the first points onto the second ones:
// the rotation in the least-squares sense over the centred points, the scale the ratio of the root-mean-square
// spreads, so that a maps to cb + s R (a - ca). A reflection is kept when the point sets are mirror images
// (det R = -1), which is what the user placed. Refused (nullopt) without pairs, with a non-finite coordinate,
// or when either set has no spread (all its points at one place): no scale follows from such points.
TS_API std::optional<glm::mat4> FitSimilarityTransform(const std::vector<PointPair>& pairs);
} // namespace TransformationMath
