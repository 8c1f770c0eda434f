/*
 * Holds the pure matrix arithmetic behind grabbing and landmark registration, with no state
 * between calls. The two-hand transform builds its turn from the vector quaternion and takes a
 * scale factor the caller has computed. Degenerate input is answered with a neutral value, the
 * unchanged base or no result, so that a caller does not store a non-finite matrix.
 */
#include "Toolchain/Components/TransformationTool/TransformationMath.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>
#include <glm/gtc/matrix_transform.hpp>

namespace TransformationMath
{
glm::quat QuatBetweenVectors(const glm::vec3& a, const glm::vec3& b)
{
    const glm::vec3 axis = glm::cross(a, b);
    // Equal unit vectors give (2, 0, 0, 0) and so the identity. Opposite unit vectors give length
    // 0, which the test below also turns into the identity, as no axis follows from them.
    const glm::quat q(1.0f + glm::dot(a, b), axis.x, axis.y, axis.z);  // glm takes w first
    const float length = glm::length(q);
    // Written as a negated comparison so that a NaN length is caught as well.
    if (!(length > 0.0f) || !std::isfinite(length))
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return q / length;
}

float GrabScaleFactor(float now, float start)
{
    if (!(start > k_minimumGrabDistance))
        return 1.0f;
    const float k = now / start;
    // A ratio of 0 is refused too, since it would flatten the object for good; 0.3 over 0.2 gives
    // 1.5.
    return std::isfinite(k) && k > 0.0f ? k : 1.0f;
}

glm::mat4 ScaleAbout(const glm::vec3& centre, float k)
{
    // Read from right to left: the centre goes to the origin, the scale acts there, and the centre
    // moves back, so it stays fixed.
    return glm::translate(glm::mat4(1.0f), centre) * glm::scale(glm::mat4(1.0f), glm::vec3(k)) *
           glm::translate(glm::mat4(1.0f), -centre);
}

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

glm::mat4 TwoHandTransform(const glm::mat4& base, const glm::vec3& h0, const glm::vec3& m0, const glm::vec3& h1,
                           const glm::vec3& m1, float k)
{
    const glm::quat q = QuatBetweenVectors(h0, h1);
    // The halfway mix is a plain component blend (glm's quaternion mix without the shortest-path flip);
    // normalised before it becomes a rotation.
    const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    // For unit vectors 90 degrees apart this gives (0.854, 0.354), which after normalising is a
    // turn of 45 degrees.
    glm::quat half(0.5f * (q.w + identity.w), 0.5f * q.x, 0.5f * q.y, 0.5f * q.z);
    const float length = glm::length(half);
    half = length > 0.0f ? half / length : identity;
    const glm::mat4 turn = glm::mat4_cast(half);
    // Maps the start midpoint m0 exactly onto m1, with turn and scale acting around it.
    const glm::mat4 result = base * glm::translate(glm::mat4(1.0f), m1) * turn *
                             glm::scale(glm::mat4(1.0f), glm::vec3(k)) * glm::translate(glm::mat4(1.0f), -m0);
    return IsFinite(result) ? result : base;
}

std::optional<glm::mat4> FitSimilarityTransform(const std::vector<PointPair>& pairs)
{
    if (pairs.empty())
        return std::nullopt;
    const double n = double(pairs.size());
    Eigen::Vector3d ca = Eigen::Vector3d::Zero();
    Eigen::Vector3d cb = Eigen::Vector3d::Zero();
    for (const PointPair& pair : pairs)
    {
        for (int i = 0; i < 3; ++i)
        {
            // One bad coordinate would spoil both centroids, so the whole fit is refused.
            if (!std::isfinite(pair.first[i]) || !std::isfinite(pair.second[i]))
                return std::nullopt;
            ca[i] += pair.first[i];
            cb[i] += pair.second[i];
        }
    }
    ca /= n;
    cb /= n;

    double spreadA = 0.0;
    double spreadB = 0.0;
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (const PointPair& pair : pairs)
    {
        const Eigen::Vector3d a = Eigen::Vector3d(pair.first.x, pair.first.y, pair.first.z) - ca;
        const Eigen::Vector3d b = Eigen::Vector3d(pair.second.x, pair.second.y, pair.second.z) - cb;
        spreadA += a.squaredNorm();
        spreadB += b.squaredNorm();
        // Sums the outer products of second and first points; its decomposition below yields the
        // rotation.
        h += b * a.transpose();
    }
    // A spread this small relative to the coordinates is rounding, not a shape.
    const double magnitude = std::max({ca.squaredNorm(), cb.squaredNorm(), 1e-30});
    // In lengths, the root-mean-square spread has to exceed about a billionth of the larger
    // centroid's distance from the origin. A single pair has spread 0 and is refused.
    if (!(spreadA > 1e-18 * magnitude * n) || !(spreadB > 1e-18 * magnitude * n))
        return std::nullopt;
    const double s = std::sqrt(spreadB / n) / std::sqrt(spreadA / n);

    // The rotation that best turns the centred first points onto the centred second points; without the sign
    // correction, so mirrored sets give the mirror.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d r = svd.matrixU() * svd.matrixV().transpose();

    Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
    result.topLeftCorner<3, 3>() = s * r;
    // Chosen so that the first centroid lands exactly on the second.
    result.topRightCorner<3, 1>() = cb - s * r * ca;
    glm::mat4 out(1.0f);
    // Eigen is indexed by row then column, glm by column then row.
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            out[c][row] = float(result(row, c));
    if (!IsFinite(out))
        return std::nullopt;
    return out;
}
} // namespace TransformationMath
