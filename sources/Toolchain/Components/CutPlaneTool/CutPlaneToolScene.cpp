/*
 * Turns thumb movement on the touchpad into dial items and renders the raw-data patch at the
 * blade. OnTouch and OnUntouch start and stop the dial, Update advances it and keeps the last two
 * items, and DialStep tells the direction between them. The patch path is separate:
 * RenderRawDataPatch has the octree draw a slice, copies it into this tool's own frame buffer and
 * queues a textured square on the project's slice renderer.
 */
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolScene.h"

#include <cmath>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Tool.h"

void CutPlaneToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_slabDial = TouchpadDial();
    m_slabDial.itemCount = k_dialItems;
    m_slabDial.wrap = true;
    m_slabDial.inertia = false;
    m_slabDial.velocity = 0.0f;
    // Both items start equal, so the first comparison yields no step.
    m_dialItem = m_previousDialItem = m_slabDial.currentItem;
}

bool CutPlaneToolScene::SlabClippingOn() const
{
    const bool right = !GetOwner() || GetOwner()->IsPrimary();
    return ConfigManager::GetBoolVariable(right ? "useSlabClippingR" : "useSlabClippingL");
}

bool CutPlaneToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                QV::VR::IController::Button button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    // The base class has already seen the touch; false leaves it to the tool's other components.
    if (!SlabClippingOn())
        return false;
    if (button == QV::VR::IController::Touchpad && controller)
    {
        m_slabDial.thumbActive = true;
        // The direction is recorded at the touch, so the dial measures from where the thumb landed
        // and not from the end of an earlier touch.
        const std::vector<glm::vec2>& axes = controller->GetAxes();
        glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
        // A thumb at the centre has no direction: it is taken as it is.
        if (glm::length(thumb) > 0.001f)
            thumb = glm::normalize(thumb);
        m_slabDial.lastDirection = thumb;
    }
    return true;
}

bool CutPlaneToolScene::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                  QV::VR::IController::Button button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    // Always stops the dial, also when slab clipping went off while the thumb was down.
    if (button == QV::VR::IController::Touchpad)
        m_slabDial.thumbActive = false;
    return SlabClippingOn();
}

void CutPlaneToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (controller)
        TouchpadDial::Update(m_slabDial, controller, dt);
    // Shifted before the new item is read, so a change is visible for one update only. A reader
    // has to look once per update, or it misses a step or counts it twice.
    m_previousDialItem = m_dialItem;
    m_dialItem = m_slabDial.currentItem;
}

int32_t CutPlaneToolScene::DialStep(int32_t previous, int32_t current)
{
    // With 25 items, 24 to 0 gives +1 and 0 to 24 gives -1. Only the direction counts: 3 to 7 is
    // also a single +1.
    const int32_t last = k_dialItems - 1;
    if ((previous == last && current == 0) || (!(previous == 0 && current == last) && current > previous))
        return 1;
    if ((previous == 0 && current == last) || (!(previous == last && current == 0) && current < previous))
        return -1;
    return 0;
}

void CutPlaneToolScene::RenderRawDataPatch(const glm::vec3& centre, const glm::mat4& frame, float size)
{
    VoxelProject* project = GetCurrentProject();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    const std::shared_ptr<DataSliceRenderer> slices = project ? project->GetDataSliceRenderer() : nullptr;
    if (!transformation || !octree || !slices)
        return;
    const glm::mat4 toWorld = transformation->GetCorrectedTransform();
    auto world = [&toWorld](const glm::vec3& p) { return glm::vec3(toWorld * glm::vec4(p, 1.0f)); };
    // The zero w drops the frame's translation, so only its axes matter and the position comes
    // from centre alone.
    auto along = [&](float x, float y, float z) { return centre + size * glm::vec3(frame * glm::vec4(x, y, z, 0.0f)); };

    // Slice space spans the square (x along the frame's x, y against its z) and a hundredth of its edge across.
    const glm::vec3 origin = world(centre);
    glm::mat4 box(1.0f);
    // The in-plane columns are half an edge long: with size 4 they reach 2 object units from the
    // centre, so -1 to 1 along them spans the square.
    box[0] = glm::vec4(world(along(0.5f, 0.0f, 0.0f)) - origin, 0.0f);
    box[1] = glm::vec4(world(along(0.0f, 0.0f, -0.5f)) - origin, 0.0f);
    box[2] = glm::vec4(world(along(0.0f, 0.01f, 0.0f)) - origin, 0.0f);
    box[3] = glm::vec4(origin, 1.0f);
    // The box is inverted below, which needs a finite determinant clearly away from zero.
    const float determinant = glm::determinant(box);
    // A patch of no size (or a frame that is no frame) has nothing to show.
    if (!std::isfinite(determinant) || std::abs(determinant) < 1e-30f)
        return;
    if (!m_patchReady)
    {
        // On failure m_patchReady stays false, so the next call tries again.
        if (m_patchFramebuffer.Init(k_patchSide, k_patchSide, false, true, true, false) != 0)
            return;
        m_patchReady = true;
    }

    // Both bindings are saved because the copy below changes them; they are restored before the
    // test for a missing image, so either way out leaves them as found.
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    QV::FBO* image = octree->RenderSlice(glm::inverse(box), glm::mat4(1.0f), false);
    if (image)
    {
        image->BindForRead();
        m_patchFramebuffer.BindForDraw();
        // Source and target rectangles have the same size, so pixels are copied one to one.
        glBlitFramebuffer(0, 0, k_patchSide, k_patchSide, 0, 0, k_patchSide, k_patchSide, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
    if (!image)
        return;
    // Three corners fix the square: the renderer adds the fourth.
    slices->AddVertex(world(along(-0.5f, 0.0f, 0.5f)), 0.0f, glm::ivec4(0));
    slices->AddVertex(world(along(0.5f, 0.0f, 0.5f)), 0.0f, glm::ivec4(0));
    slices->AddVertex(world(along(-0.5f, 0.0f, -0.5f)), 0.0f, glm::ivec4(0));
    // Uses the tool's own copy, so the queued square does not depend on the octree's image staying
    // unchanged until it is drawn.
    slices->SetTexture(m_patchFramebuffer.GetTexture());
    slices->CommitVertices();
}
