/*
 * Smooths controller poses by moving the stored value a fraction of the way to each new sample,
 * then derives the pointer's pose through a fixed tilt and offset. The fraction is read from the
 * configuration at each call, so a change takes effect with the next sample.
 */
#include "QV/VR/QVVR.h"

#include <epoxy/gl.h>
#include <glm/gtc/quaternion.hpp>

#include "ConfigSettings/ConfigManager.h"

namespace QV
{
namespace
{
// -30 degrees about the controller's x axis; the fourth column is all zero, so the result has no translation.
const glm::mat4 k_pointerTilt(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0.8660254f, -0.5f, 0),
                              glm::vec4(0, 0.5f, 0.8660254f, 0), glm::vec4(0, 0, 0, 0));
const glm::vec3 k_pointerOffset(0.0f, -0.03804136f, 0.07037652f);

float SmoothingStep()
{
    // A setting of 4 gives a step of 0.25; both 0 and 1 give 1, which turns smoothing off.
    const float smoothing = ConfigManager::GetFloatVariable("controllerSmoothing");
    return smoothing == 0.0f ? 1.0f : 1.0f / smoothing;
}
} // namespace

ControllerSmoother::~ControllerSmoother() = default;

void ControllerSmoother::SetPosition(const glm::vec3& position)
{
    const float a = SmoothingStep();
    if (a == 1.0f)
    {
        m_position = position;
        return;
    }
    // An exact zero counts as no sample yet, so the first one is taken whole instead of gliding in
    // from the origin.
    if (m_position == glm::vec3(0.0f))
        m_position = position;
    m_position = m_position + (position - m_position) * a;
}

void ControllerSmoother::SetTransform(const glm::mat4& transform)
{
    const float a = SmoothingStep();
    if (a == 1.0f)
    {
        m_transform = transform;
        return;
    }
    if (m_transform == glm::mat4(1.0f))
        m_transform = transform;
    // Only rotation is blended, so the smoothed matrix has no translation; SetPosition handles
    // position separately.
    glm::quat stored = glm::quat_cast(glm::mat3(m_transform));
    const float length = glm::length(stored);
    stored = length == 0.0f ? glm::quat(1, 0, 0, 0) : stored / length;
    const glm::quat target = glm::quat_cast(glm::mat3(transform));
    // glm::slerp takes the shorter arc and falls back to a linear blend for nearly equal rotations.
    const glm::quat result = glm::slerp(stored, target, a);
    m_transform = glm::mat4_cast(result);
}

glm::mat4 VR::IController::GetPointerTransform()
{
    return m_transform * k_pointerTilt;
}

glm::vec3 VR::IController::GetPointerOrigin()
{
    // The offset is turned by the tilt first, then by the controller's rotation.
    return m_position + (glm::mat3(m_transform) * glm::mat3(k_pointerTilt)) * k_pointerOffset;
}

VR::~VR() = default;

uint32_t VR::GetEyeFramebuffer(int32_t)
{
    // Answers whatever is bound for drawing, so the eye's target must be bound beforehand.
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    return static_cast<uint32_t>(bound);
}

void VR::BlitEyeToWindowMultisample(int32_t eye, int32_t)
{
    BlitEyeToWindow(eye);
}

} // namespace QV
