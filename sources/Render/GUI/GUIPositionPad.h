#pragma once

// A field that reports where the pointer is on it ("PositionPad"): a press posts GUIAction with its action and
// argument, the pointer position in view units as value and value2 and the adjusting flag set; every move of
// the pressed pointer posts the same, and the release posts the last position with the flag clear (also when
// the pointer has left the field by then). With a material whose program is valid in its render proxy it is
// drawn with that program (the owner fills its values), else as a button.

#include "Render/GUI/GUIButton.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUIPositionPad : public GUIButton
{
public:
    GUIPositionPad();
    const char* GetClassName() const override { return "PositionPad"; }
    GUIElement* CloneSelf() const override;

protected:
    void DrawSelf(const glm::mat4& transform) override;
};

// Draws `element`'s rectangle with the program of its render proxy's material; false (nothing drawn) when it
// has none that is valid.
TS_API bool DrawWithOwnMaterial(GUIElement& element, const glm::mat4& transform, const glm::vec4& colour);

class TS_API GUIPositionPadActor : public GUIButtonActor
{
public:
    GUIActor* Clone() const override { return new GUIPositionPadActor(*this); }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;
    void Released(int pointer, bool over) override;

private:
    void PostAt(int pointer, bool adjusting);

    glm::vec2 m_at{0.0f};
};
}  // namespace QV
