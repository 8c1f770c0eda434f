#pragma once

// A button: posts GUIPress when a pointer presses it, GUIAction (action, argument, adjusting clear) when the
// pointer is released over it, and GUIHover when a pointer enters or leaves it.
//
// Looks: the element's colour, replaced by the hover, pressed, highlight, checked or inactive colour of the
// state (attributes "hoverColor", "pressedColor", "highlightColor", "checkedColor", "inactiveColor"; by default
// the colour variables "Accent", "AccentDark", "AccentDarker", "Accent" and "InactiveButton").

#include <optional>
#include <string>

#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUIButton : public GUIElement
{
public:
    GUIButton();
    const char* GetClassName() const override { return "Button"; }

    const std::string& GetAction() const { return m_action; }
    virtual void SetAction(const std::string& action) { m_action = action; }
    const std::string& GetArgument() const { return m_argument; }
    void SetArgument(const std::string& argument) { m_argument = argument; }

    enum class Look : int { Normal, Hover, Pressed, Highlight, Checked, Inactive };
    // The state's look (inactive before pressed before hover before highlight before checked).
    virtual Look GetLook() const;
    // The colour drawn for a look: the attribute's colour, else the colour variable's; the element colour for
    // Normal.
    glm::vec4 GetLookColor(Look look) const;
    void SetLookColor(Look look, const glm::vec4& color);

    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;
    GUIElement* CloneSelf() const override;

protected:
    void CopyButtonFrom(const GUIButton& other);
    void DrawSelf(const glm::mat4& transform) override;

private:
    std::string m_action;
    std::string m_argument;
    std::optional<glm::vec4> m_lookColors[6];
};

// The behaviour of buttons (and of any element it is given to: the action is then the element's name).
class TS_API GUIButtonActor : public GUIActor
{
public:
    GUIActor* Clone() const override { return new GUIButtonActor(*this); }
    bool IsInteractive() const override { return true; }

protected:
    void HoverChanged(int pointer, bool entered) override;
    void Pressed(int pointer, const glm::vec2& at) override;
    void Released(int pointer, bool over) override;

    std::string Action() const;
    std::string Argument() const;
};
}  // namespace QV
