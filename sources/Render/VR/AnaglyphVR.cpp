/*
 * Computes a converging view for each eye and merges both into one target by colour masks. Eye 0
 * has to be described before eye 1, with Submit last: eye 0 records the camera, and Submit copies
 * the picture, then undoes the mask and the camera changes.
 */
#include "Render/VR/AnaglyphVR.h"

#include <cmath>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"

namespace QV
{

AnaglyphVR::AnaglyphVR(Camera* camera, VRWorldTransform* world)
    : DesktopWindowDevice("AnaglyphVR"), m_camera(camera), m_world(world)
{
}

void AnaglyphVR::GetEyeDescription(int32_t eye, VREyeDescription& out)
{
    SetCurrentEye(eye);
    out.width = m_sizes.m_framebufferWidth;
    out.height = m_sizes.m_framebufferHeight;

    glm::vec3 project(0.0f);
    // When the source returns false the last separation stays, 0.032 at first. A project 2 m away
    // gives about 0.07.
    if (m_projectPosition && m_projectPosition(project))
    {
        const glm::vec3 viewer = m_world ? m_world->TransformStoredPoint() : glm::vec3(0.0f);
        m_eyeSeparation = glm::length(project - viewer) * k_separationPerMetre;
    }

    // The camera's pitch as a frame (heading +y), then the eye's turn of one degree inwards about y.
    const glm::vec3 d = m_camera ? m_camera->GetDirection() : glm::vec3(0.0f, 0.0f, -1.0f);
    // Using the horizontal length drops the heading, so the pitch alone is left. Looking straight
    // down gives l = 0, and rz * pitch is then the identity.
    const float l = std::sqrt(d.x * d.x + d.y * d.y);
    const glm::mat4 pitch(glm::vec4(0, -1, 0, 0), glm::vec4(-d.z, 0, l, 0), glm::vec4(-l, 0, -d.z, 0),
                          glm::vec4(0, 0, 0, 1));
    const glm::mat4 rz = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1));
    const float turn = eye == 0 ? -k_eyeTurnRadians : k_eyeTurnRadians;
    out.orientation = rz * pitch * glm::rotate(glm::mat4(1.0f), turn, glm::vec3(0, 1, 0));
    // Half the separation goes to either side: 0.032 puts the eyes at x = -0.016 and x = 0.016.
    const double side = eye == 0 ? -0.5 : 0.5;
    out.position = glm::vec3(float(double(m_eyeSeparation) * side), 0.0f, 0.0f);

    const float aspect = out.height > 0 ? float(out.width) / float(out.height) : 1.0f;
    out.tanLeft = out.tanRight = aspect * k_tanHalfFov;
    out.tanUp = out.tanDown = k_tanHalfFov;

    if (eye == 0)
    {
        glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
        BindEyeFramebuffer();
        if (m_camera)
        {
            m_savedPosition = m_camera->GetPosition();
            m_savedDirection = m_camera->GetDirection();
            m_savedUp = m_camera->GetUp();
            m_saved = true;
        }
    }
    else
    {
        glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
        BindEyeFramebuffer();
    }
}

void AnaglyphVR::Submit(const ScreenBufferSizes&)
{
    // A blit ignores the colour mask, so the right eye's mask, still set here, does not hold back
    // red.
    BlitTargetToWindow();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (m_camera && m_saved)
    {
        m_camera->SetPosition(m_savedPosition);
        m_camera->SetDirection(m_savedDirection);
        m_camera->SetUp(m_savedUp);
    }
}

} // namespace QV
