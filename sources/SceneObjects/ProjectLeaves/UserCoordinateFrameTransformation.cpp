/*
 * Keeps one object's placement as separate parts and multiplies them into a matrix on each
 * request, so no cached matrix can go stale. The setters write the parts directly, while whole
 * matrices pass through Decompose, which splits them or leaves the old parts untouched. The object
 * and world conversions use the corrected matrix, whereas the intermediate ones use only Ti and
 * Ri. Switching the intermediate mode resets the placement, because the two modes divide the
 * position differently between T and Ti.
 */
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"

#include <atomic>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Framework/QVAssert.h"

namespace
{
const glm::vec3 k_intermediatePosition(0.0f, 0.3f, 1.4f);

glm::mat4 Translation(const glm::vec3& v)
{
    return glm::translate(glm::mat4(1.0f), v);
}

glm::mat4 Scaling(const glm::vec3& v)
{
    return glm::scale(glm::mat4(1.0f), v);
}

// The second corner must be the upper one: swapped corners give negative extents and, through
// FitScale, a negative scale.
float LargestExtent(const std::pair<glm::vec3, glm::vec3>& box)
{
    const glm::vec3 extent = box.second - box.first;
    return std::max(extent.x, std::max(extent.y, extent.z));
}

// target / extent, with 0.01 for a degenerate (zero-sized) box.
float FitScale(float target, float extent)
{
    // An extent of 0 divides to infinity instead of trapping, and the next line relies on that.
    const float scale = target / extent;
    return std::isinf(scale) ? 0.01f : scale;
}

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}
}  // namespace

void UserCoordinateFrameTransformation::SetTranslation(const glm::vec3& translation)
{
    // Stored relative to Ti so that GetTranslation returns what was set: with Ti = (0, 0.3, 1.4),
    // setting (0, 1, 1.4) stores (0, 0.7, 0). Ti is subtracted in both modes although GetTransform
    // applies it only in one; ResetPositionInRoom zeroes Ti when the mode is off, so the two
    // agree.
    m_translation = translation - m_intermediateTranslation;
}

glm::vec3 UserCoordinateFrameTransformation::GetTranslation() const
{
    return m_translation + m_intermediateTranslation;
}

// Stored relative to the intermediate rotation so that GetRotation (Ri x R) returns what was set.
void UserCoordinateFrameTransformation::SetRotation(const glm::mat4& rotation)
{
    m_rotation = glm::inverse(m_intermediateRotation) * rotation;
}

glm::mat4 UserCoordinateFrameTransformation::GetRotation() const
{
    return m_intermediateRotation * m_rotation;
}

glm::mat4 UserCoordinateFrameTransformation::GetTransform() const
{
    const glm::mat4 intermediate = m_useIntermediateTransform ? Translation(m_intermediateTranslation) : glm::mat4(1.0f);
    // Read from right to left: a point is scaled, rotated, then moved. With S = 0.5, no rotation
    // and T = (0, 0.25, 1.4), the point (1, 0, 0) lands on (0.5, 0.25, 1.4).
    return intermediate * Translation(m_translation) * m_rotation * Scaling(m_scale);
}

glm::mat4 UserCoordinateFrameTransformation::GetCorrectedTransform() const
{
    // The correction must stay rightmost. There it stretches along the object's own axes; applied
    // after the rotation, an uneven correction would skew a turned object.
    return GetTransform() * Scaling(m_correctionScale);
}

glm::mat4 UserCoordinateFrameTransformation::GetITransform() const
{
    // Needs a scale other than 0, since a singular matrix has no finite inverse.
    return glm::inverse(GetTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetCorrectedITransform() const
{
    return glm::inverse(GetCorrectedTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetUserControlledTransform() const
{
    return Translation(m_translation) * m_rotation * Scaling(m_scale);
}

glm::mat4 UserCoordinateFrameTransformation::GetIntermediateInverse() const
{
    // Undoes Ti first and Ri second, the reverse of the order in which they are applied.
    return glm::inverse(Translation(m_intermediateTranslation) * m_intermediateRotation);
}

void UserCoordinateFrameTransformation::Decompose(const glm::mat4& transform, const char* operation)
{
    // glm is column-major: transform[column][row].
    float scale = 0.0f;
    // The rows of R x S all have the length of the uniform scale. If they differ, their mean is
    // taken: 0.4, 0.5 and 0.6 give 0.5. The rest of the stretch, and any mirroring, stays in the
    // stored rotation, so T x R x S still reproduces the upper three rows of the matrix.
    for (int row = 0; row < 3; ++row)
        scale += glm::length(glm::vec3(transform[0][row], transform[1][row], transform[2][row]));
    // Finite elements can still give an infinite length, as squaring 1e30 overflows a float. That
    // is why the scale is tested apart from the matrix.
    scale /= 3.0f;
    // R divides by the scale; a non-finite matrix would spread NaNs into every later transform.
    if (!IsFinite(transform) || !std::isfinite(scale) || !(scale > 0.0f))
    {
        Print(1, "%s: refused a transform with a non-finite element or a scale of 0 or less", operation);
        return;
    }
    m_translation = glm::vec3(transform[3]);
    m_scale = glm::vec3(scale);
    glm::mat4 rotation(1.0f);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            rotation[c][r] = transform[c][r] / scale;
    m_rotation = rotation;
}

void UserCoordinateFrameTransformation::SetTransform(const glm::mat4& transform)
{
    // The intermediate part is taken off first, so only the user's share is split into T, R and S.
    Decompose(GetIntermediateInverse() * transform, "SetTransform");
}

void UserCoordinateFrameTransformation::SetUserControlledTransform(const glm::mat4& transform)
{
    Decompose(transform, "SetUserControlledTransform");
}

// Fits the largest side of the box to `size` and drops any user rotation. In intermediate mode T
// is zero and Ti carries the position; otherwise T brings the middle of the box to `centre`. A box
// from (0, 0, 0) to (2, 4, 2) with size 1 gets scale 0.25, its scaled middle is (0.25, 0.5, 0.25),
// and T becomes (-0.25, -0.25, 1.15). Ri and the correction scale stay as they are.
void UserCoordinateFrameTransformation::ResetPositionInRoom(bool spatialDisplay)
{
    glm::vec3 centre(0.0f, 0.25f, 1.4f);
    float size = 1.0f;
    if (spatialDisplay)
    {
        centre = glm::vec3(0.0f, -1.4f, 1.65f);
        size = 0.2f;
        if (ConfigManager::GetBoolVariable("srdWallMountMode"))
            centre.y -= 0.1f;
    }
    const float scale = FitScale(size, LargestExtent(m_boundingBox));
    if (m_useIntermediateTransform)
        m_translation = glm::vec3(0.0f);
    else
        m_translation = centre - scale * (0.5f * (m_boundingBox.first + m_boundingBox.second));
    m_rotation = glm::mat4(1.0f);
    m_scale = glm::vec3(scale);
    SetIntermediateTranslation(m_useIntermediateTransform ? k_intermediatePosition : glm::vec3(0.0f));
}

ITransformation::Ray UserCoordinateFrameTransformation::TransformRayToIntermediateSpace(const Ray& ray) const
{
    const glm::mat4 inverse = GetIntermediateInverse();
    Ray result;
    result.startPoint = glm::vec3(inverse * glm::vec4(ray.startPoint, 1.0f));
    // The 3 x 3 part leaves out the translation, which must not affect a direction. The result is
    // not normalised again.
    result.direction = glm::mat3(inverse) * ray.direction;
    return result;
}

glm::vec3 UserCoordinateFrameTransformation::TransformPositionToObjectSpace(const glm::vec3& position) const
{
    return glm::vec3(GetCorrectedITransform() * glm::vec4(position, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::TransformPositionToWorldSpace(const glm::vec3& position) const
{
    return glm::vec3(GetCorrectedTransform() * glm::vec4(position, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::TransformPositionToIntermediateSpace(const glm::vec3& position) const
{
    return glm::vec3(GetIntermediateInverse() * glm::vec4(position, 1.0f));
}

float UserCoordinateFrameTransformation::TransformLengthToObjectSpace(float length) const
{
    // Measures how long the world's unit x axis is in object space. At scale 0.5 without
    // correction that is 2, so a length of 0.1 becomes 0.2. With an uneven correction the factor
    // holds for the world x direction only.
    return glm::length(GetCorrectedITransform()[0]) * length;
}

float UserCoordinateFrameTransformation::GetDefaultScaleFactor() const
{
    return FitScale(1.0f, LargestExtent(m_boundingBox));
}

bool UserCoordinateFrameTransformation::SetUseIntermediateTransform(bool use)
{
    const bool changed = use != m_useIntermediateTransform;
    // Must be set before the reset, which reads it to choose between T and Ti. Setting the mode
    // already in use keeps the user's placement.
    m_useIntermediateTransform = use;
    if (changed)
        ResetPositionInRoom(false);
    return changed;
}

void UserCoordinateFrameTransformation::DrawDashedBox(IGeometryRenderer* renderer, glm::ivec4 colour)
{
    const auto& [lower, upper] = m_boundingBox;
    // Skips an empty box and one whose scaled diagonal reaches 100. The default box has a diagonal
    // of about 3.46, so it is drawn at scale 28 but not at 29.
    if (glm::distance(lower, upper) * m_scale.x >= 100.0f || lower == upper)
        return;
    const glm::mat4 transform = GetCorrectedTransform();
    if (std::isnan(transform[0][0]) || std::isnan(transform[1][1]) || std::isnan(transform[2][2]))
    {
        // The report would come every frame while the placement stays broken; once is enough.
        static std::atomic<bool> s_reported{false};
        // The flag is shared by all instances, so one report silences the others too. The exchange
        // returns the old value, which lets a single caller through.
        if (!s_reported.exchange(true))
            TSASSERT_TEXT("GetCorrectedTransform returned NaNs", false, "GetCorrectedTransform returned NaNs");
        return;
    }
    if (renderer == nullptr)
        return;
    // The corners are passed in object space, so the dash of 0.1 world units is converted as well:
    // at scale 0.5 it becomes 0.2. The w of 0 keeps the translation out of it.
    const float dash = glm::length(glm::inverse(transform) * glm::vec4(0.1f, 0.0f, 0.0f, 0.0f));
    renderer->DrawWireBox(lower, upper, glm::mat4(1.0f), dash, 0.005f, colour);
}
