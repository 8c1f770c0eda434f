#pragma once

// A horizontal slider with two knobs over one range ("DoubleSlider"), and its scrubbing form
// ("DoubleScrubbingSlider"). A knob's centre runs from half a knob inside the left end (the minimum) to half a
// knob inside the right end (the maximum). A press takes the knob nearer to the pointer (the upper one on a tie at
// or right of it); a plain slider jumps that knob's centre to the pointer, a scrubbing one takes the knob where it
// is when the press is on it (else jumps it too); a drag then keeps the knob under the pointer. The knobs may
// pass each other: the values are posted as they stand, the handler
// sorts them. While dragged it posts GUIAction with value = lower knob, value2 = upper knob and the adjusting
// flag set, and once more with the flag clear on release.
// Steps: each knob has its own step up and step down (-1: 1 % of the range), clamped to the range.
// Attributes: "min", "max", "low", "high", "action", "argument", "knobColor".

#include <optional>

#include "Render/GUI/GUIButton.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUIDoubleSlider : public GUIButton
{
public:
    explicit GUIDoubleSlider(bool scrubbing = false);
    const char* GetClassName() const override { return m_scrubbing ? "DoubleScrubbingSlider" : "DoubleSlider"; }
    bool IsScrubbing() const { return m_scrubbing; }

    // The bounds in either order; both knobs are clamped into them.
    void SetRange(float min, float max);
    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    // Move one knob (clamped) without posting anything.
    virtual void SetLowValue(float value);
    virtual void SetHighValue(float value);
    float GetLowValue() const { return m_low; }
    float GetHighValue() const { return m_high; }

    // The four knob steps (-1: 1 % of the range).
    void SetMinIncrement(float step) { m_steps[0] = step; }
    void SetMinDecrement(float step) { m_steps[1] = step; }
    void SetMaxIncrement(float step) { m_steps[2] = step; }
    void SetMaxDecrement(float step) { m_steps[3] = step; }
    float GetMinIncrement() const { return m_steps[0]; }
    float GetMinDecrement() const { return m_steps[1]; }
    float GetMaxIncrement() const { return m_steps[2]; }
    float GetMaxDecrement() const { return m_steps[3]; }
    void StepLowUp() { SetLowValue(m_low + Step(0)); }
    void StepLowDown() { SetLowValue(m_low - Step(1)); }
    void StepHighUp() { SetHighValue(m_high + Step(2)); }
    void StepHighDown() { SetHighValue(m_high - Step(3)); }

    // The value that puts a knob's centre at x (view units), clamped; the x of a knob's centre at a value.
    float ValueAt(float x) const;
    float KnobCentreX(float value) const;
    float KnobHalfWidth() const;

    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;
    GUIElement* CloneSelf() const override;

protected:
    void DrawSelf(const glm::mat4& transform) override;

private:
    float Step(int which) const;

    bool m_scrubbing;
    float m_min = 0.0f;
    float m_max = 1.0f;
    float m_low = 0.0f;
    float m_high = 1.0f;
    float m_steps[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    std::optional<glm::vec4> m_knobColor;
};

class TS_API GUIDoubleSliderActor : public GUIButtonActor
{
public:
    GUIActor* Clone() const override { return new GUIDoubleSliderActor(*this); }

protected:
    void Pressed(int pointer, const glm::vec2& at) override;
    void Dragged(int pointer, const glm::vec2& at) override;
    void Released(int pointer, bool over) override;

private:
    void PostValues(int pointer, bool adjusting);

    bool m_upper = false;
    // The pointer's x less the taken knob's centre where a scrubbing slider's knob was taken (0 for a jump).
    float m_grabOffset = 0.0f;
};
}  // namespace QV
