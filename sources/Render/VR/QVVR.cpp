#include "Render/VR/QVVR.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include <epoxy/gl.h>
#include <glm/gtc/quaternion.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
// -30 degrees about the controller's x axis; the fourth column is all zero, so the result has no translation.
const glm::mat4 k_pointerTilt(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0.8660254f, -0.5f, 0),
                              glm::vec4(0, 0.5f, 0.8660254f, 0), glm::vec4(0, 0, 0, 0));
const glm::vec3 k_pointerOffset(0.0f, -0.03804136f, 0.07037652f);
// Above this cosine the arc is too short for the sine quotient: the components are blended linearly.
constexpr float k_linearCosine = 0.9999999f;

// The bits of the last refused value, so that a value stuck in the configuration is logged once, not per sample.
std::atomic<uint32_t> s_refusedBits{0};
std::atomic<bool> s_refusedLogged{false};

glm::quat Slerp(const glm::quat& from, glm::quat to, float a)
{
    float cosine = glm::dot(from, to);
    if (cosine < 0.0f)
    {
        to = -to;
        cosine = -cosine;
    }
    if (cosine > k_linearCosine)
        return glm::quat(from.w + (to.w - from.w) * a, from.x + (to.x - from.x) * a, from.y + (to.y - from.y) * a,
                         from.z + (to.z - from.z) * a);
    const float angle = std::acos(cosine);
    const float sine = std::sin(angle);
    return (from * std::sin((1.0f - a) * angle) + to * std::sin(a * angle)) / sine;
}
} // namespace

float ControllerSmoother::SmoothingStep()
{
    const float smoothing = ConfigManager::GetFloatVariable("controllerSmoothing");
    if (std::isfinite(smoothing) && smoothing >= 1.0f)
        return 1.0f / smoothing;
    // Below 1 the step would overshoot the sample (0.5 doubles every move) and 0 divides by zero.
    uint32_t bits = 0;
    std::memcpy(&bits, &smoothing, sizeof(bits));
    const bool first = !s_refusedLogged.exchange(true);
    if (s_refusedBits.exchange(bits) != bits || first)
        Print(1, "controllerSmoothing %g is below 1 or not a number: poses are not smoothed", double(smoothing));
    return 1.0f;
}

ControllerSmoother::~ControllerSmoother() = default;

void ControllerSmoother::SetPosition(const glm::vec3& position)
{
    const float a = SmoothingStep();
    if (a == 1.0f)
    {
        m_position = position;
        return;
    }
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
    glm::quat stored = glm::quat_cast(glm::mat3(m_transform));
    const float length = glm::length(stored);
    stored = length == 0.0f || !std::isfinite(length) ? glm::quat(1, 0, 0, 0) : stored / length;
    const glm::quat target = glm::quat_cast(glm::mat3(transform));
    m_transform = glm::mat4_cast(Slerp(stored, target, a));
}

glm::mat4 VR::IController::GetPointerTransform()
{
    return m_transform * k_pointerTilt;
}

glm::vec3 VR::IController::GetPointerOrigin()
{
    return m_position + (glm::mat3(m_transform) * glm::mat3(k_pointerTilt)) * k_pointerOffset;
}

VR::~VR() = default;

uint32_t VR::BoundDrawFramebuffer()
{
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    return static_cast<uint32_t>(bound);
}

void VR::BlitEyeToWindowMultisample(int32_t eye, int32_t)
{
    BlitEyeToWindow(eye);
}

} // namespace QV
