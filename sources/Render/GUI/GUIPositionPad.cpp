/*
 * Reports the pointer position on a field through GUIAction posts, and supplies the material
 * drawing that the multi slider uses too. The actor stores the position of each press and drag in
 * m_at, and PostAt sends whatever is stored there. Both kinds of element fall back to the button
 * look when DrawWithOwnMaterial returns false.
 */
#include "Render/GUI/GUIPositionPad.h"

#include "Render/GUI/GUIRenderer.h"
#include "Render/Materials/QVMaterial.h"

namespace QV
{
bool DrawWithOwnMaterial(GUIElement& element, const glm::mat4& transform, const glm::vec4& colour)
{
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    const MaterialPtr& material = element.GetRenderProxy().GetMaterial();
    if (renderer == nullptr || !material || material->GetShader() == nullptr || !material->GetShader()->IsValid())
        return false;
    // A colour with alpha 0 or less is replaced by opaque white, so (1, 0, 0, 0) is drawn as (1,
    // 1, 1, 1) instead of being passed on fully transparent.
    renderer->DrawMaterialQuad(transform, element.GetLayoutCentre(), element.GetLayoutHalfSize(),
                               colour.a <= 0.0f ? glm::vec4(1.0f) : colour, material);
    return true;
}

GUIPositionPad::GUIPositionPad() { SetActor(new GUIPositionPadActor()); }

GUIElement* GUIPositionPad::CloneSelf() const
{
    auto* copy = new GUIPositionPad();
    copy->CopyButtonFrom(*this);
    return copy;
}

void GUIPositionPad::DrawSelf(const glm::mat4& transform)
{
    if (!DrawWithOwnMaterial(*this, transform, GetColor()))
        GUIButton::DrawSelf(transform);
}

void GUIPositionPadActor::PostAt(int pointer, bool adjusting)
{
    const auto* pad = static_cast<const GUIButton*>(GetElement());
    BasicEvents::GUIAction action;
    action.action = pad->GetAction();
    action.argument = pad->GetArgument();
    action.value = m_at.x;
    action.value2 = m_at.y;
    action.adjusting = adjusting;
    action.pointerIndex = pointer;
    Post(action);
}

void GUIPositionPadActor::Pressed(int pointer, const glm::vec2& at)
{
    if (dynamic_cast<GUIPositionPad*>(GetElement()) == nullptr)
        return GUIButtonActor::Pressed(pointer, at);
    m_at = at;
    PostAt(pointer, true);
}

void GUIPositionPadActor::Dragged(int pointer, const glm::vec2& at)
{
    if (dynamic_cast<GUIPositionPad*>(GetElement()) == nullptr)
        return;
    m_at = at;
    PostAt(pointer, true);
}

void GUIPositionPadActor::Released(int pointer, bool over)
{
    if (dynamic_cast<GUIPositionPad*>(GetElement()) == nullptr)
        return GUIButtonActor::Released(pointer, over);
    // A release brings no position, so the stored one is sent: after a press at (10, 20) and a
    // drag to (30, 25) it posts 30 and 25.
    PostAt(pointer, false);
}
}  // namespace QV
