/*
 * Hands the menus' calls on to the VirtualDisplay behind m_display, mostly with the arguments
 * unchanged and no state of its own. No function tests m_display, so the display must exist before
 * the first call and outlive this object. Bind and UnBind are passed on as they come, which leaves
 * their pairing to the caller. Only ReadPixel does work of its own, reading back from a view's
 * frame buffer through OpenGL.
 */
#include "Interface/MenuStates/IMenuDisplay.h"

#include <epoxy/gl.h>

#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Render/GL/QVFBO.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

void VirtualDisplayMenuView::SetViewVisible(int32_t view, bool visible) { m_display->SetViewVisible(view, visible); }
bool VirtualDisplayMenuView::IsViewVisible(int32_t view) const { return m_display->IsViewVisible(view); }
bool VirtualDisplayMenuView::IsViewLocked(int32_t view) const { return m_display->IsViewLocked(view); }
void VirtualDisplayMenuView::ResetPosition(bool flatten, bool force) { m_display->ResetPosition(flatten, force); }
bool VirtualDisplayMenuView::GetIsLocationLocked() const { return m_display->GetIsLocationLocked(); }
void VirtualDisplayMenuView::SetToolListPrimary(bool primary) { m_display->SetToolListPrimary(primary); }
bool VirtualDisplayMenuView::GetIsToolListPrimary() const { return m_display->GetIsToolListPrimary(); }
void VirtualDisplayMenuView::SetEnabled(bool enabled) { m_display->SetEnabled(enabled); }
void VirtualDisplayMenuView::SetScreenSize(const QV::ScreenBufferSizes& sizes) { m_display->SetScreenSize(sizes); }
QV::GUISurface VirtualDisplayMenuView::GetSurface(int32_t view) const { return m_display->GetSurface(view); }
void VirtualDisplayMenuView::Bind(int32_t view) { m_display->Bind(view); }
void VirtualDisplayMenuView::UnBind() { m_display->UnBind(); }
glm::mat4 VirtualDisplayMenuView::GetProjectionMatrix(int32_t view) const { return m_display->GetProjectionMatrix(view); }
void VirtualDisplayMenuView::DrawCursor(int32_t view) { m_display->DrawCursor(view); }
void VirtualDisplayMenuView::TrigerFadeOut() { m_display->TrigerFadeOut(); }
void VirtualDisplayMenuView::Draw(const QV::Camera* camera, bool withMenus, bool keepStencil)
{
    m_display->Draw(camera, withMenus, keepStencil);
}
bool VirtualDisplayMenuView::HasHandleMenu() const { return m_display->HasHandleMenu(); }
// Returned as a shared pointer, so a caller that keeps it also keeps the handle point alive.
std::shared_ptr<InteractivePoint> VirtualDisplayMenuView::GetHandleObject() const { return m_display->GetHandleObject(); }
void VirtualDisplayMenuView::SetIsHandleObjectDragged(bool dragged) { m_display->SetIsHandleObjectDragged(dragged); }
void VirtualDisplayMenuView::SetViewLocked(int32_t view, bool locked) { m_display->SetViewLocked(view, locked); }
void VirtualDisplayMenuView::SetIsLocationLocked(bool locked) { m_display->SetIsLocationLocked(locked); }
void VirtualDisplayMenuView::TransitionRightToolMenu(int state, int anchor)
{
    m_display->TransitionRightToolMenu(state, anchor);
}
void VirtualDisplayMenuView::TransitionLeftToolMenu(int state, int anchor)
{
    m_display->TransitionLeftToolMenu(state, anchor);
}
void VirtualDisplayMenuView::SetPromptHeight(float height, bool reposition)
{
    m_display->SetPromptHeight(height, reposition);
}
void VirtualDisplayMenuView::ChangeWristMenuWidthHeight(float fraction)
{
    m_display->ChangeWristMenuWidthHeight(fraction);
}

glm::vec2 VirtualDisplayMenuView::GetDisplaySize() const { return m_display->GetSize(); }

glm::mat4 VirtualDisplayMenuView::GetViewerPodiumTransform() const { return m_display->GetViewerPodiumTransform(); }

// Needs the OpenGL context current on the calling thread. The read makes the processor wait until
// the drawing into that buffer is finished, so it is costly to call for many pixels. On a false
// return `rgb` is left as it was.
bool VirtualDisplayMenuView::ReadPixel(int32_t view, int x, int y, glm::vec3& rgb)
{
    QV::FBO* buffer = m_display->GetFrameBuffer(view);
    if (!buffer)
        return false;
    int32_t width = 0, height = 0;
    buffer->GetSize(width, height);
    // Valid coordinates run from 0 to size minus 1: in a buffer 640 wide, x = 639 is read and x =
    // 640 is refused. OpenGL leaves the values of pixels outside the buffer undefined.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return false;
    // Bound for reading only: binding a view for drawing clears it.
    buffer->BindForRead();
    // Pack alignment is state of the context, not of this call, and stays at 1 afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // One RGB pixel as floats is 12 bytes, which fills exactly the three floats starting at rgb.x.
    glReadPixels(x, y, 1, 1, GL_RGB, GL_FLOAT, &rgb.x);
    // Goes to the default buffer, not back to the one bound before, so a caller in the middle of
    // drawing a view has to bind its target again.
    QV::FBO::BindDefault();
    return true;
}

void VirtualDisplayMenuView::SetHandleObjectTransform(const glm::mat4& transform)
{
    m_display->SetHandleObjectTransform(transform);
}
// GetIntersection returns a whole hit record, of which only the distance is passed on. Callers
// tell a miss by its sign, so test for a value below 0 and not for 0.
float VirtualDisplayMenuView::CastPointer(const glm::vec3& origin, const glm::vec3& direction, int pointer,
                                          bool includeMenu)
{
    return m_display->GetIntersection(origin, direction, pointer, includeMenu).distance;
}
void VirtualDisplayMenuView::SetControllers(const QV::VR::IControllerPtr& first, const QV::VR::IControllerPtr& second)
{
    m_display->SetControllers(first, second);
}
void VirtualDisplayMenuView::SetActiveRadialSections(bool first, int mask) { m_display->SetActiveRadialSections(first, mask); }
// The flag comes last here but first in SetActiveRadialSections. Since bool and int convert into
// each other silently, swapped arguments would still compile.
void VirtualDisplayMenuView::SetSelectedRadial(int section, bool first) { m_display->SetSelectedRadial(section, first); }
void VirtualDisplayMenuView::SetRadialTransform(const glm::mat4& transform, bool first)
{
    m_display->SetRadialTransform(transform, first);
}
