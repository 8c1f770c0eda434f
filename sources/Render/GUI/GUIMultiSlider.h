#pragma once

// A horizontal slider with any number of knobs ("MultiSlider"). Each knob is a child element placed along the
// bar at its position (0 to 1; its "cleft" constraint, in percent of the bar); AddKnob appends one, RemoveKnob
// forgets the knob state at an index (later knobs move down by one) and leaves the element a child, for its
// owner to detach. A press on the bar takes the knob nearest to the pointer (the earlier one on a tie) and
// moves it to the pointer; while dragged the slider posts GUIAction with its action, the knob index in
// decimal as argument, the position as value and the adjusting flag set, and once more with the flag clear on
// release. A press with no knob posts nothing.
// Attributes: "action", "argument". With a material whose program is valid in its render proxy the bar is drawn
// with that program (the owner fills its values), else as a button.

#include <vector>

#include "Render/GUI/GUIButton.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUIMultiSlider : public GUIButton
{
public:
    GUIMultiSlider();
    const char* GetClassName() const override { return "MultiSlider"; }

    // Adds `knob` as the last child (owned) and a knob at `position` (clamped to [0, 1]).
    void AddKnob(GUIElement* knob, float position);
    // Forgets knob `index`; an index out of range changes nothing.
    void RemoveKnob(int index);
    size_t GetKnobCount() const { return m_knobs.size(); }
    // -1 for an index out of range.
    float GetKnobPosition(int index) const;
    GUIElement* GetKnobElement(int index) const;
    // Moves knob `index` (clamped) without posting anything.
    void SetKnobPosition(int index, float position);
    // The position under a pointer x (view units), clamped to [0, 1].
    float PositionAt(float x) const;
    // The knob nearest to `position`; -1 without knobs.
    int NearestKnob(float position) const;

    GUIElement* CloneSelf() const override;

protected:
    void AfterCloneChildren(const GUIElement& original) override;
    void DrawSelf(const glm::mat4& transform) override;

private:
    struct Knob
    {
        GUIElement* element;
        float position;
    };
    void Place(const Knob& knob);

    std::vector<Knob> m_knobs;
};

class TS_API GUIMultiSliderActor : public GUIButtonActor
{
public:
    GUIActor* Clone() const override { return new GUIMultiSliderActor(*this); }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;
    void Released(int pointer, bool over) override;

private:
    void PostKnob(int pointer, bool adjusting);

    int m_knob = -1;
};
}  // namespace QV
