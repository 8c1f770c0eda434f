/*
 * Builds the state common to projects in the room: frustum corners, an inverse projection, two
 * geometry renderers and a lifetime flag meant for background tasks. A project built without a
 * Core gets no renderers, so code that uses them has to check for null. The placement, bounding
 * box and frustum setters only store values and flags; they draw nothing themselves.
 */
#include "Projects/BaseProject.h"

#include <glm/gtc/matrix_transform.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/VoxelProject.h"
#include "QV/QVAssert.h"

namespace Constants
{
const glm::vec3 attached_project_offset(1.42f, 0.0f, 0.0f);
}

BaseProject::BaseProject(Core* core, bool attached) : m_core(core), m_isAttached(attached)
{
    // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z, so i = 6 gives (-1, 1, 1).
    for (int i = 0; i < 8; ++i)
        m_frustumCorners[i] = glm::vec3((i % 2 == 0) ? -1.0f : 1.0f, (i % 4 >= 2) ? 1.0f : -1.0f,
                                        (i >= 4) ? 1.0f : -1.0f);
    // The aspect ratio is 1.777 as the stored views were made with, not 16/9.
    m_projection = glm::inverse(glm::perspective(glm::radians(60.0f), 1.777f, 0.15f, 100.0f));

    if (m_core)
    {
        m_geometryRendererA = std::make_shared<GeometryRenderer>(10);
        m_geometryRendererA->InitShaders();
        m_geometryRendererB = std::make_shared<GeometryRenderer>(10);
        m_geometryRendererB->InitShaders();
        m_grBack = m_geometryRendererA;
        m_grFront = m_geometryRendererB;
        // Ready from the start, so that the first update swaps at once.
        m_backReady = std::make_shared<std::atomic<bool>>(true);
    }
    // Held by shared pointer so that a task with its own copies can still lock the mutex and read
    // the flag after the project is gone.
    m_lifetimeMutex = std::make_shared<std::mutex>();
    m_isDestroyed = std::make_shared<bool>(false);
}

BaseProject::~BaseProject()
{
    // A background task holding the mutex finishes first; one not yet started finds the flag set and
    // touches nothing of the project.
    std::lock_guard<std::mutex> lock(*m_lifetimeMutex);
    *m_isDestroyed = true;
}

void BaseProject::Update(float)
{
    if (!m_core)
    {
        Print(1, "BaseProject::Update: project \"%s\" has no Core and must not be updated", m_projectName.c_str());
        return;
    }
}

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position)
{
    m_defaultPosition = position;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation)
{
    m_defaultRotation = rotation;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale)
{
    m_defaultScale = scale;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(float scale)
{
    SetProjectDefaultScale(glm::vec3(scale));
}

void BaseProject::SetBoundingBoxEnabled(bool enable, glm::ivec4 colour)
{
    // While a fade runs, a call to disable returns early and its colour is dropped too; a call to
    // enable cancels the fade and keeps the box on.
    if (m_boundingBoxFading)
    {
        if (!enable)
            return;
        m_boundingBoxFading = false;
    }
    m_boundingBoxEnabled = enable;
    m_boundingBoxColor = colour;
}

void BaseProject::FadeBoundingBox()
{
    m_boundingBoxEnabled = true;
    m_boundingBoxFading = true;
    m_fadeTimerMs = 0;
}

void BaseProject::StopFadingBoundingBox()
{
    m_boundingBoxEnabled = false;
    m_boundingBoxFading = false;
}

void BaseProject::SetFrustum(const glm::vec3& position, const glm::mat4& transform)
{
    m_frustumPosition = position;
    m_frustumTransform = transform;
    m_showFrustum = true;
}

void BaseProject::UpdateAlpha(float alpha)
{
    // Squaring makes the response non-linear: 0.5 reaches the renderers as 0.25. Both get the
    // value, so swapping front and back does not change the opacity.
    for (GeometryRenderer* renderer : {m_geometryRendererA.get(), m_geometryRendererB.get()})
        if (renderer)
            renderer->SetSWCAlpha(alpha * alpha);
}

VoxelProject::~VoxelProject() = default;

void VoxelProject::OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) {}
