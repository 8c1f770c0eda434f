/*
 * Turns the eye position and viewing direction into two clipping planes in the project's object
 * space and hands them to the project. Update gathers the inputs and SlabPlanes does the geometry
 * without touching the manager's state. An all-zero near plane is the sign between them that no
 * slab could be formed.
 */
#include "Tables/MultivariateData/HeadSlabManager.h"

#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/VRWorldTransform.h"

HeadSlabManager::Planes HeadSlabManager::SlabPlanes(const glm::vec3& eye, const glm::vec3& forward, float width,
                                                    const ITransformation& placement)
{
    const glm::vec3 nearPoint = eye + k_eyeOffset * forward;
    // With the eye at the origin, forward (0,0,-1), width 0.5 and scale 2, the near point is at z
    // = -0.4 and the far one at z = -1.4.
    const glm::vec3 farPoint = nearPoint + (width * placement.GetScale()) * forward;
    // The normal turns with the project's inverse placement and its correction scale; the points go through the
    // corrected inverse with their translation.
    const glm::mat3 inverse(placement.GetITransform());
    const glm::vec3 turned = placement.GetCorrectionScale() * (inverse * forward);
    const float length = glm::length(turned);
    // Written as a negated comparison so that a NaN length is turned away together with zero.
    if (!(length > 0.0f))
        return {};
    const glm::vec3 normal = turned / length;
    const glm::mat4 corrected = placement.GetCorrectedITransform();
    const glm::vec3 nearObject(corrected * glm::vec4(nearPoint, 1.0f));
    const glm::vec3 farObject(corrected * glm::vec4(farPoint, 1.0f));
    Planes planes;
    // Each w puts its plane through its point. In the example above with an identity placement, w
    // is -0.4 and 1.4, so a point at z = -1 gives 0.6 and 0.4 and is kept.
    planes.nearPlane = glm::vec4(normal, -glm::dot(normal, nearObject));
    planes.farPlane = glm::vec4(-normal, glm::dot(normal, farObject));
    return planes;
}

void HeadSlabManager::Update(QV::VRWorldTransform* world, IAnnotatedProject* project)
{
    if (!m_enabled || !world || !project)
        return;
    const ITransformation* placement = project->GetTransformation();
    if (!placement)
        return;
    // The view looks along the negated third column of the room's matrix (not normalised).
    const glm::vec3 forward = -glm::vec3(world->GetMatrix()[2]);
    const glm::vec3 eye = world->TransformStoredPoint();
    const float width = ConfigManager::GetFloatVariable(m_rightHand ? "slabWidthR" : "slabWidthL");
    const Planes planes = SlabPlanes(eye, forward, width, *placement);
    // A real near plane has a unit normal, so zero can only be the refused case; the project then
    // keeps the slab it has.
    if (planes.nearPlane == glm::vec4(0.0f))
        return;
    project->SetSlab(planes.nearPlane, planes.farPlane, true);
}
