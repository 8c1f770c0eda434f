#pragma once

// A horizontal slider ("Slider") and its scrubbing form ("ScrubbingSlider"). A press on a slider jumps the
// knob to the pointer; a press on a scrubbing slider keeps the value and moves it by the pointer's travel
// (the full width = the full range). While dragged it posts GUIAction with the value and the adjusting flag
// set, and once more with the flag clear on release; a scroll step posts with the flag clear.
// Attributes: "min", "max", "step", "value", "action", "argument", "knobColor".

#include "QV/GUI/GUIButton.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUISlider : public GUIButton
{
public:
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
    // The value at a pointer x (view units), clamped.
    float ValueAt(float x) const;

    bool SetAttribute(GUILoader& loader, const std::string& name, const std::string& value) override;
    GUIElement* CloneSelf() const override;

protected:
    void DrawSelf(const glm::mat4& transform) override;

private:
    float Step() const { return m_step == -1.0f ? (m_max - m_min) * 0.01f : m_step; }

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

    float m_grabX = 0.0f;
    float m_grabValue = 0.0f;
};
}  // namespace QV
