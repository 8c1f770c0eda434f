/*
 * Maps between a pointer position, a value in a range and the place of the knob, and draws the bar
 * with the knob over it. ValueAt and KnobCentreX are inverses built on the same knob size, so a
 * change to one needs the same change in the other. The actor sets the value from presses, drags
 * and scroll steps and then posts it; SetValue itself posts nothing.
 */
#include "Render/GUI/GUISlider.h"

#include <algorithm>
#include <cmath>

#include "Render/GUI/GUILoader.h"
#include "Framework/QVAssert.h"
#include "Render/GUI/GUIRenderer.h"

namespace QV
{
GUISlider::GUISlider(bool scrubbing) : m_scrubbing(scrubbing) { SetActor(new GUISliderActor()); }

void GUISlider::SetRange(float min, float max)
{
    // The bounds are sorted because std::clamp needs its lower bound not to exceed the upper one;
    // SetValue relies on this too.
    m_min = std::min(min, max);
    m_max = std::max(min, max);
    m_value = std::clamp(m_value, m_min, m_max);
}

void GUISlider::SetValue(float value) { m_value = std::clamp(value, m_min, m_max); }

float GUISlider::KnobHalf() const
{
    const glm::vec2 half = GetLayoutHalfSize();
    // The width limits the knob as well, so a slider narrower than its height still contains it.
    return std::min(half.y, half.x);
}

float GUISlider::ValueAt(float x) const
{
    const float travel = 2.0f * (GetLayoutHalfSize().x - KnobHalf());
    const float start = GetLayoutCentre().x - GetLayoutHalfSize().x + KnobHalf();
    // A slider no wider than its knob, or one without a layout, has no travel; keeping the value
    // avoids a division by zero.
    if (!(travel > 0.0f))
        return m_value;
    // With centre 0, half width 0.5 and half height 0.1, travel is 0.8 and start is -0.4. For a
    // range of 0 to 10, x = 0 gives t = 0.5 and the value 5.
    const float t = (x - start) / travel;
    return std::clamp(m_min + t * (m_max - m_min), m_min, m_max);
}

float GUISlider::KnobCentreX() const
{
    // An empty range, min equal to max, puts the knob at the left end instead of dividing by zero.
    const float t = m_max > m_min ? (m_value - m_min) / (m_max - m_min) : 0.0f;
    return GetLayoutCentre().x - GetLayoutHalfSize().x + KnobHalf() + t * 2.0f * (GetLayoutHalfSize().x - KnobHalf());
}

bool GUISlider::IsOnKnob(float x) const { return std::abs(x - KnobCentreX()) <= KnobHalf(); }

bool GUISlider::SetAttribute(GUILoader& loader, const std::string& name, const std::string& value)
{
    float number = 0.0f;
    const bool numeric = name == "min" || name == "max" || name == "step" || name == "value";
    if (numeric && !GUILoader::ParseNumber(value, number))
    {
        Print(1, "GUI description: %s=\"%s\" is not a number", name.c_str(), value.c_str());
        return true;
    }
    // A minimum above the current maximum takes the maximum with it, as SetRange would otherwise
    // swap the two. From 0 to 1, min 5 gives 5 to 5, and max 10 then gives 5 to 10. A value is
    // clamped to the range in force when it is read, so it belongs after both bounds.
    if (name == "min")
        SetRange(number, std::max(number, m_max));
    else if (name == "max")
        SetRange(std::min(m_min, number), number);
    else if (name == "step")
        m_step = number;
    else if (name == "value")
        SetValue(number);
    else if (name == "knobColor")
    {
        glm::vec4 color(0.0f);
        if (loader.ParseColor(value, color))
            m_knobColor = color;
    }
    else
        return GUIButton::SetAttribute(loader, name, value);
    return true;
}

GUIElement* GUISlider::CloneSelf() const
{
    auto* copy = new GUISlider(m_scrubbing);
    copy->CopyButtonFrom(*this);
    // The fields are copied directly, as the source already keeps its value within its bounds.
    copy->m_min = m_min;
    copy->m_max = m_max;
    copy->m_value = m_value;
    copy->m_step = m_step;
    copy->m_knobColor = m_knobColor;
    return copy;
}

void GUISlider::DrawSelf(const glm::mat4& transform)
{
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    if (renderer == nullptr)
        return;
    const Look look = GetLook();
    const bool touched = look == Look::Hover || look == Look::Pressed;
    // The bar keeps its own colour under the pointer, a shade lighter: in the accent colours of a hovered or
    // pressed button it took the knob's colour round the knob, which the pointer's cursor then hid.
    glm::vec4 bar = touched ? GetColor() : GetLookColor(look);
    // Each channel goes 12 % of the way to white, 0.5 to 0.56; alpha stays as it was.
    if (touched)
        bar = glm::vec4(glm::mix(glm::vec3(bar), glm::vec3(1.0f), 0.12f), bar.a);
    if (bar.a > 0.0f)
        renderer->DrawQuad(transform, GetLayoutCentre(), GetLayoutHalfSize(), bar, GetPicture(),
                           GetRenderProxy().GetTexture());
    // The knob: a square of the slider's height at the value, larger while the pointer is on the slider, so that
    // it shows round the cursor that stands over it during a drag.
    const float knobHalf = KnobHalf() * (touched ? k_touchedKnobScale : 1.0f);
    const glm::vec2 centre(KnobCentreX(), GetLayoutCentre().y);
    glm::vec4 colour = m_knobColor ? *m_knobColor : GetLookColor(Look::Hover);
    if (look == Look::Inactive)
        colour = GetLookColor(Look::Inactive);
    renderer->DrawQuad(transform, centre, glm::vec2(knobHalf), colour, std::string(), nullptr);
}

void GUISliderActor::PostValue(int pointer, bool adjusting)
{
    // The cast is unchecked: callers must first have made sure that the element is a GUISlider.
    const auto* slider = static_cast<const GUISlider*>(GetElement());
    BasicEvents::GUIAction action;
    action.action = slider->GetAction();
    action.argument = slider->GetArgument();
    action.value = slider->GetValue();
    action.adjusting = adjusting;
    action.pointerIndex = pointer;
    Post(action);
}

void GUISliderActor::Pressed(int pointer, const glm::vec2& at)
{
    auto* slider = dynamic_cast<GUISlider*>(GetElement());
    if (slider == nullptr)
        return GUIButtonActor::Pressed(pointer, at);
    // A knob centred at 0.20 and taken at 0.23 gives 0.03; a drag to 0.33 then asks for the value
    // at 0.30. An offset of 0 means the knob jumps to the pointer, which for a press exactly on
    // its centre changes nothing.
    m_grabOffset = slider->IsScrubbing() && slider->IsOnKnob(at.x) ? at.x - slider->KnobCentreX() : 0.0f;
    if (m_grabOffset == 0.0f)
        slider->SetValue(slider->ValueAt(at.x));
    PostValue(pointer, true);
}

void GUISliderActor::Dragged(int pointer, const glm::vec2& at)
{
    auto* slider = dynamic_cast<GUISlider*>(GetElement());
    if (slider == nullptr)
        return;
    slider->SetValue(slider->ValueAt(at.x - m_grabOffset));
    PostValue(pointer, true);
}

void GUISliderActor::Released(int pointer, bool over)
{
    if (dynamic_cast<GUISlider*>(GetElement()) == nullptr)
        return GUIButtonActor::Released(pointer, over);
    // The final value, wherever the pointer is let go.
    PostValue(pointer, false);
}

void GUISliderActor::Scrolled(int pointer, float delta, bool)
{
    auto* slider = dynamic_cast<GUISlider*>(GetElement());
    if (slider == nullptr || delta == 0.0f)
        return;
    // Just the sign of delta counts, so one event moves one step however large it is.
    if (delta > 0.0f)
        slider->StepUp();
    else
        slider->StepDown();
    PostValue(pointer, false);
}
}  // namespace QV
