#pragma once

// A horizontal slider ("Slider") and its scrubbing form ("ScrubbingSlider"). The knob, a square of the bar's
// height, runs with its centre from half a knob inside the left end (the minimum) to half a knob inside the right
// end (the maximum), and a drag keeps it under the pointer. A press on a slider jumps the knob's centre to the
// pointer; a press on a scrubbing slider's knob takes the knob where it is (the value stays until the pointer
// moves, and the knob then keeps its place under the pointer), a press on its bar beside the knob jumps the knob
// there. While dragged it posts GUIAction with the value and the adjusting flag set, and once more with the flag
// clear on release; a scroll step posts with the flag clear.
// Attributes: "min", "max", "step", "value", "action", "argument", "knobColor".

#include "Render/GUI/GUIButton.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUISlider : public GUIButton
{
public:
    // How much larger the knob is drawn while the pointer hovers or presses the slider.
    static constexpr float k_touchedKnobScale = 1.6f;

    explicit GUISlider(bool scrubbing = false);
    const char* GetClassName() const override { return m_scrubbing ? "ScrubbingSlider" : "Slider"; }
    bool IsScrubbing() const { return m_scrubbing; }

    // The bounds in either order; the value is clamped into them.
    void SetRange(float min, float max);
    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    // Moves the knob (clamped) without posting anything.
    virtual void SetValue(float value);
    float GetValue() const { return m_value; }
    // The step of StepUp and StepDown; -1 means 1 % of the range.
    void SetIncrement(float step) { m_step = step; }
    float GetIncrement() const { return m_step; }
    void StepUp() { SetValue(m_value + Step()); }
    void StepDown() { SetValue(m_value - Step()); }
    // The value that puts the knob's centre at x (view units), clamped.
    float ValueAt(float x) const;
    // Where the knob's centre is, and whether x (view units) lies on the knob.
    float KnobCentreX() const;
    bool IsOnKnob(float x) const;

    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;
    GUIElement* CloneSelf() const override;

protected:
    void DrawSelf(const glm::mat4& transform) override;

private:
    float Step() const { return m_step == -1.0f ? (m_max - m_min) * 0.01f : m_step; }
    float KnobHalf() const;

    bool m_scrubbing;
    float m_min = 0.0f;
    float m_max = 1.0f;
    float m_value = 0.0f;
    float m_step = -1.0f;
    std::optional<glm::vec4> m_knobColor;
};

class TS_API GUISliderActor : public GUIButtonActor
{
public:
    GUIActor* Clone() const override { return new GUISliderActor(*this); }
    bool TakesScroll() const override { return true; }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;
    void Released(int pointer, bool over) override;
    void Scrolled(int pointer, float delta, bool fromController) override;

private:
    void PostValue(int pointer, bool adjusting);

    // The pointer's x less the knob's centre where a scrubbing slider's knob was taken (0 for a jump).
    float m_grabOffset = 0.0f;
};
}  // namespace QV
