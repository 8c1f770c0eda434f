/*
 * Lets a pointer set two values in one range by moving two knobs along a bar. ValueAt and
 * KnobCentreX turn positions into values and back for the actor and the drawing. The actor picks a
 * knob on the press, keeps it for the drags that follow, and posts both values each time, with
 * adjusting set until the release.
 */
#include "Render/GUI/GUIDoubleSlider.h"

#include <algorithm>
#include <cmath>

#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Framework/QVAssert.h"

namespace QV
{
GUIDoubleSlider::GUIDoubleSlider(bool scrubbing) : m_scrubbing(scrubbing) { SetActor(new GUIDoubleSliderActor()); }

void GUIDoubleSlider::SetRange(float min, float max)
{
    // The ends may come in either order, and both values are pulled into the new range:
    // SetRange(8, 4) turns 2 and 9 into 4 and 8.
    m_min = std::min(min, max);
    m_max = std::max(min, max);
    m_low = std::clamp(m_low, m_min, m_max);
    m_high = std::clamp(m_high, m_min, m_max);
}

void GUIDoubleSlider::SetLowValue(float value)
{
    // NaN would pass through the clamp, so a value that is not finite is dropped and the old one
    // stays.
    if (std::isfinite(value))
        m_low = std::clamp(value, m_min, m_max);
}

void GUIDoubleSlider::SetHighValue(float value)
{
    if (std::isfinite(value))
        m_high = std::clamp(value, m_min, m_max);
}

float GUIDoubleSlider::Step(int which) const
{
    const float step = m_steps[which];
    // A step of -1 means one hundredth of the range: 0.5 for a range of 0 to 50.
    return step == -1.0f ? (m_max - m_min) * 0.01f : step;
}

float GUIDoubleSlider::KnobHalfWidth() const
{
    const glm::vec2 half = GetLayoutHalfSize();
    return std::min(half.y, half.x) * 0.5f;
}

float GUIDoubleSlider::ValueAt(float x) const
{
    const float travel = 2.0f * (GetLayoutHalfSize().x - KnobHalfWidth());
    if (!(travel > 0.0f))
        return m_low;
    // The knob's centre stays one knob half width inside each edge. With centre 100, half size
    // (50, 10) and range 0 to 10, that half width is 5, the travel 90 and the left end 55, so x =
    // 100 gives t = 0.5 and the value 5.
    const float t = (x - (GetLayoutCentre().x - GetLayoutHalfSize().x + KnobHalfWidth())) / travel;
    return std::clamp(m_min + t * (m_max - m_min), m_min, m_max);
}

float GUIDoubleSlider::KnobCentreX(float value) const
{
    const float t = m_max > m_min ? (value - m_min) / (m_max - m_min) : 0.0f;
    const float half = GetLayoutHalfSize().x, knob = KnobHalfWidth();
    return GetLayoutCentre().x - half + knob + t * 2.0f * (half - knob);
}

bool GUIDoubleSlider::SetAttribute(GUILoader& loader, const std::string& name, const std::string& value)
{
    float number = 0.0f;
    const bool numeric = name == "min" || name == "max" || name == "low" || name == "high";
    if (numeric && !GUILoader::ParseNumber(value, number))
    {
        Print(1, "GUI description: %s=\"%s\" is not a number", name.c_str(), value.c_str());
        return true;
    }
    // The other end moves along if needed, so min and max may come in either order: from 0 to 1,
    // min 5 gives 5 to 5, then max 10 gives 5 to 10.
    if (name == "min")
        SetRange(number, std::max(number, m_max));
    else if (name == "max")
        SetRange(std::min(m_min, number), number);
    else if (name == "low")
        SetLowValue(number);
    else if (name == "high")
        SetHighValue(number);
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

GUIElement* GUIDoubleSlider::CloneSelf() const
{
    auto* copy = new GUIDoubleSlider(m_scrubbing);
    copy->CopyButtonFrom(*this);
    copy->m_min = m_min;
    copy->m_max = m_max;
    copy->m_low = m_low;
    copy->m_high = m_high;
    std::copy(std::begin(m_steps), std::end(m_steps), copy->m_steps);
    copy->m_knobColor = m_knobColor;
    return copy;
}

void GUIDoubleSlider::DrawSelf(const glm::mat4& transform)
{
    GUIButton::DrawSelf(transform);
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    if (renderer == nullptr)
        return;
    const glm::vec2 half = GetLayoutHalfSize();
    const float knobHalf = KnobHalfWidth();
    glm::vec4 colour = m_knobColor ? *m_knobColor : GetLookColor(Look::Hover);
    if (GetLook() == Look::Inactive)
        colour = GetLookColor(Look::Inactive);
    // The setters don't keep low below high, so the order is taken here; the band could otherwise
    // get a negative half width.
    const float lowX = KnobCentreX(std::min(m_low, m_high));
    const float highX = KnobCentreX(std::max(m_low, m_high));
    // The band between the knobs, then the two knobs.
    glm::vec4 band = colour;
    band.a *= 0.5f;
    renderer->DrawQuad(transform, glm::vec2(0.5f * (lowX + highX), GetLayoutCentre().y),
                       glm::vec2(0.5f * (highX - lowX), knobHalf * 0.5f), band, std::string(), nullptr);
    renderer->DrawQuad(transform, glm::vec2(lowX, GetLayoutCentre().y), glm::vec2(knobHalf, half.y), colour,
                       std::string(), nullptr);
    renderer->DrawQuad(transform, glm::vec2(highX, GetLayoutCentre().y), glm::vec2(knobHalf, half.y), colour,
                       std::string(), nullptr);
}

void GUIDoubleSliderActor::PostValues(int pointer, bool adjusting)
{
    const auto* slider = static_cast<const GUIDoubleSlider*>(GetElement());
    BasicEvents::GUIAction action;
    action.action = slider->GetAction();
    action.argument = slider->GetArgument();
    action.value = slider->GetLowValue();
    action.value2 = slider->GetHighValue();
    action.adjusting = adjusting;
    action.pointerIndex = pointer;
    Post(action);
}

void GUIDoubleSliderActor::Pressed(int pointer, const glm::vec2& at)
{
    auto* slider = dynamic_cast<GUIDoubleSlider*>(GetElement());
    if (slider == nullptr)
        return GUIButtonActor::Pressed(pointer, at);
    const float value = slider->ValueAt(at.x);
    // The nearer knob is taken, the upper one on a tie, as when both stand at the same value.
    m_upper = std::abs(value - slider->GetHighValue()) <= std::abs(value - slider->GetLowValue());
    const float knob = slider->KnobCentreX(m_upper ? slider->GetHighValue() : slider->GetLowValue());
    const bool onKnob = std::abs(at.x - knob) <= slider->KnobHalfWidth();
    // When scrubbing, a press at 63 on a knob centred at 60 keeps an offset of 3 and leaves the
    // value alone; a drag to 73 then reads the value at 70, so the knob doesn't jump. Other
    // presses move the knob to the pointer at once.
    m_grabOffset = slider->IsScrubbing() && onKnob ? at.x - knob : 0.0f;
    if (m_grabOffset == 0.0f)
        m_upper ? slider->SetHighValue(value) : slider->SetLowValue(value);
    PostValues(pointer, true);
}

void GUIDoubleSliderActor::Dragged(int pointer, const glm::vec2& at)
{
    auto* slider = dynamic_cast<GUIDoubleSlider*>(GetElement());
    if (slider == nullptr)
        return;
    const float value = slider->ValueAt(at.x - m_grabOffset);
    m_upper ? slider->SetHighValue(value) : slider->SetLowValue(value);
    PostValues(pointer, true);
}

void GUIDoubleSliderActor::Released(int pointer, bool over)
{
    if (dynamic_cast<GUIDoubleSlider*>(GetElement()) == nullptr)
        return GUIButtonActor::Released(pointer, over);
    // Posted wherever the pointer is let go, so a drag that ends off the slider is closed too.
    PostValues(pointer, false);
}
}  // namespace QV
