/*
 * Draws a button in the colour of its current look and posts events for what pointers do to it.
 * The element holds the action, the argument and the look colours, while its actor's pointer state
 * helps decide the look and triggers the posts. Derived controls build on this: they extend
 * GetLook, pass attributes they don't know to SetAttribute, and call CopyButtonFrom when cloned.
 */
#include "Render/GUI/GUIButton.h"

#include "Render/GUI/GUILoader.h"
#include "Framework/QVAssert.h"
#include "Render/GUI/GUIRenderer.h"

namespace QV
{
namespace
{
// Both tables are indexed by Look and must keep the order of that enum. Slot 0, Normal, is not
// read, as that look uses the element's own colour.
const char* const k_lookAttributes[] = {"", "hoverColor", "pressedColor", "highlightColor", "checkedColor",
                                        "inactiveColor"};
const char* const k_lookVariables[] = {"", "Accent", "AccentDark", "AccentDarker", "Accent", "InactiveButton"};
}  // namespace

GUIButton::GUIButton() { SetActor(new GUIButtonActor()); }

GUIButton::Look GUIButton::GetLook() const
{
    const GUIActor* actor = GetActor();
    if (!IsActive() || !actor->IsEnabled())
        return Look::Inactive;
    if (actor->IsPressed())
        return Look::Pressed;
    if (actor->IsHovered())
        return Look::Hover;
    if (IsHighlighted())
        return Look::Highlight;
    // Checked is left to derived classes, as a plain button has no such state.
    return Look::Normal;
}

glm::vec4 GUIButton::GetLookColor(Look look) const
{
    const int index = static_cast<int>(look);
    if (look == Look::Normal)
        return GetColor();
    // A colour set on this button wins over the variable; a look with neither is drawn in the
    // element's colour, like Normal.
    if (m_lookColors[index])
        return *m_lookColors[index];
    GUILoader* loader = GUILoader::GetInstance();
    return loader->HasColorVariable(k_lookVariables[index]) ? loader->GetColorVariable(k_lookVariables[index])
                                                            : GetColor();
}

void GUIButton::SetLookColor(Look look, const glm::vec4& color) { m_lookColors[static_cast<int>(look)] = color; }

bool GUIButton::SetAttribute(GUILoader& loader, const std::string& name, const std::string& value)
{
    if (name == "action")
    {
        SetAction(value);
        return true;
    }
    if (name == "argument")
    {
        SetArgument(value);
        return true;
    }
    for (int look = 1; look < 6; ++look)
    {
        if (name != k_lookAttributes[look])
            continue;
        glm::vec4 color(0.0f);
        if (loader.ParseColor(value, color))
            m_lookColors[look] = color;
        else
            Print(1, "GUI description: %s=\"%s\" is neither RRGGBBAA nor $Name", name.c_str(), value.c_str());
        // True also for a bad value: the earlier colour stays, but the name counts as handled.
        return true;
    }
    return false;
}

void GUIButton::CopyButtonFrom(const GUIButton& other)
{
    CopyBaseFrom(other);
    m_action = other.m_action;
    m_argument = other.m_argument;
    for (int i = 0; i < 6; ++i)
        m_lookColors[i] = other.m_lookColors[i];
}

GUIElement* GUIButton::CloneSelf() const
{
    auto* copy = new GUIButton();
    copy->CopyButtonFrom(*this);
    return copy;
}

void GUIButton::DrawSelf(const glm::mat4& transform)
{
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    if (renderer == nullptr)
        return;
    const glm::vec4 colour = GetLookColor(GetLook());
    const TexturePtr& texture = GetRenderProxy().GetTexture();
    const bool picture = !GetPicture().empty() || texture != nullptr;
    // A colour with alpha 0 draws nothing unless there is a picture, which then gets opaque white:
    // alpha 0 becomes (1, 1, 1, 1), while alpha 0.5 is passed on as it is.
    if (colour.a <= 0.0f && !picture)
        return;
    renderer->DrawQuad(transform, GetLayoutCentre(), GetLayoutHalfSize(), colour.a <= 0.0f ? glm::vec4(1.0f) : colour,
                       GetPicture(), texture);
}

std::string GUIButtonActor::Action() const
{
    const auto* button = dynamic_cast<const GUIButton*>(GetElement());
    return button != nullptr ? button->GetAction() : GetElement()->GetName();
}

std::string GUIButtonActor::Argument() const
{
    const auto* button = dynamic_cast<const GUIButton*>(GetElement());
    return button != nullptr ? button->GetArgument() : std::string();
}

void GUIButtonActor::HoverChanged(int pointer, bool entered)
{
    BasicEvents::GUIHover hover;
    hover.action = Action();
    hover.pointerIndex = pointer;
    hover.entered = entered;
    Post(hover);
}

void GUIButtonActor::Pressed(int pointer, const glm::vec2&)
{
    BasicEvents::GUIPress press;
    press.action = Action();
    press.pointerIndex = pointer;
    Post(press);
}

void GUIButtonActor::Released(int pointer, bool over)
{
    // Letting go outside the button cancels the click, so a listener that got GUIPress can't count
    // on a GUIAction to follow.
    if (!over)
        return;
    BasicEvents::GUIAction action;
    action.action = Action();
    action.argument = Argument();
    action.adjusting = false;
    action.pointerIndex = pointer;
    Post(action);
}
}  // namespace QV
