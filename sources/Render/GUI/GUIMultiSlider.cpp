/*
 * Keeps a list of knobs, each a child element with a position from 0 to 1, and turns pointer input
 * on the bar into knob moves and GUIAction posts. The actor converts the pointer x with
 * PositionAt, picks a knob with NearestKnob on the press and keeps its index until the release, so
 * drags move that same knob. Cloning takes two steps: CloneSelf makes a slider without knobs, and
 * AfterCloneChildren links them once the copied children exist.
 */
#include "Render/GUI/GUIMultiSlider.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Render/GUI/GUIPositionPad.h"

namespace QV
{
GUIMultiSlider::GUIMultiSlider() { SetActor(new GUIMultiSliderActor()); }

void GUIMultiSlider::Place(const Knob& knob)
{
    if (knob.element == nullptr)
        return;
    // An existing "cleft" constraint is updated and only a missing one is added, so repeated moves
    // do not pile up constraints. Position 0.25 becomes 25 percent.
    bool placed = false;
    for (const GUIConstraint& constraint : knob.element->GetConstraints())
        placed = placed || constraint.kind == ConstraintKind::cleft;
    if (placed)
        knob.element->SetConstraint(ConstraintKind::cleft, ConstraintUnit::rel, 100.0f * knob.position);
    else
        knob.element->AddConstraint(ConstraintKind::cleft, ConstraintUnit::rel, 100.0f * knob.position);
}

void GUIMultiSlider::AddKnob(GUIElement* knob, float position)
{
    if (knob == nullptr)
        return;
    AddChild(knob);
    // std::clamp would let NaN through, so anything not finite becomes 0; infinity also gives 0,
    // while 1.7 gives 1.
    const float clamped = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
    m_knobs.push_back({knob, clamped});
    Place(m_knobs.back());
}

void GUIMultiSlider::RemoveKnob(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_knobs.size())
        return;
    m_knobs.erase(m_knobs.begin() + index);
}

float GUIMultiSlider::GetKnobPosition(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_knobs.size())
        return -1.0f;
    return m_knobs[static_cast<size_t>(index)].position;
}

GUIElement* GUIMultiSlider::GetKnobElement(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_knobs.size())
        return nullptr;
    return m_knobs[static_cast<size_t>(index)].element;
}

void GUIMultiSlider::SetKnobPosition(int index, float position)
{
    // Unlike in AddKnob, a position that is not finite is ignored here and the knob stays where it
    // was.
    if (index < 0 || static_cast<size_t>(index) >= m_knobs.size() || !std::isfinite(position))
        return;
    Knob& knob = m_knobs[static_cast<size_t>(index)];
    knob.position = std::clamp(position, 0.0f, 1.0f);
    Place(knob);
}

float GUIMultiSlider::PositionAt(float x) const
{
    const float width = GetLayoutHalfSize().x * 2.0f;
    // Written as a negation so that a NaN width also ends here, before the division.
    if (!(width > 0.0f))
        return 0.0f;
    // With centre 200 and half size 50 the left edge is 150, so x = 175 gives 25 / 100 = 0.25.
    return std::clamp((x - (GetLayoutCentre().x - GetLayoutHalfSize().x)) / width, 0.0f, 1.0f);
}

int GUIMultiSlider::NearestKnob(float position) const
{
    int best = -1;
    float distance = 0.0f;
    for (size_t i = 0; i < m_knobs.size(); ++i)
    {
        const float d = std::abs(m_knobs[i].position - position);
        // The strict comparison keeps the earlier knob on a tie: knobs at 0.25 and 0.75 are
        // equally far from 0.5, and index 0 is returned.
        if (best < 0 || d < distance)
        {
            best = static_cast<int>(i);
            distance = d;
        }
    }
    return best;
}

GUIElement* GUIMultiSlider::CloneSelf() const
{
    auto* copy = new GUIMultiSlider();
    copy->CopyButtonFrom(*this);
    return copy;
}

void GUIMultiSlider::AfterCloneChildren(const GUIElement& original)
{
    // The copies of the knob elements stand at the same child indices as the originals.
    const auto* source = dynamic_cast<const GUIMultiSlider*>(&original);
    if (source == nullptr)
        return;
    const std::vector<GUIElement*>& from = source->GetChildren();
    const std::vector<GUIElement*>& to = GetChildren();
    for (const Knob& knob : source->m_knobs)
    {
        const auto at = std::find(from.begin(), from.end(), knob.element);
        // A knob whose element is no longer a child of the original has no counterpart here and is
        // skipped.
        if (at != from.end() && static_cast<size_t>(at - from.begin()) < to.size())
            m_knobs.push_back({to[static_cast<size_t>(at - from.begin())], knob.position});
    }
}

void GUIMultiSlider::DrawSelf(const glm::mat4& transform)
{
    if (!DrawWithOwnMaterial(*this, transform, GetColor()))
        GUIButton::DrawSelf(transform);
}

// Callers must have checked that the element is a slider and that m_knob is in range: the cast is
// unchecked, and a bad index would post -1 as the value.
void GUIMultiSliderActor::PostKnob(int pointer, bool adjusting)
{
    const auto* slider = static_cast<const GUIMultiSlider*>(GetElement());
    BasicEvents::GUIAction action;
    action.action = slider->GetAction();
    action.argument = std::to_string(m_knob);
    action.value = slider->GetKnobPosition(m_knob);
    action.adjusting = adjusting;
    action.pointerIndex = pointer;
    Post(action);
}

void GUIMultiSliderActor::Pressed(int pointer, const glm::vec2& at)
{
    auto* slider = dynamic_cast<GUIMultiSlider*>(GetElement());
    if (slider == nullptr)
        return GUIButtonActor::Pressed(pointer, at);
    const float position = slider->PositionAt(at.x);
    m_knob = slider->NearestKnob(position);
    if (m_knob < 0)
        return;
    slider->SetKnobPosition(m_knob, position);
    PostKnob(pointer, true);
}

void GUIMultiSliderActor::Dragged(int pointer, const glm::vec2& at)
{
    auto* slider = dynamic_cast<GUIMultiSlider*>(GetElement());
    if (slider == nullptr || m_knob < 0 || static_cast<size_t>(m_knob) >= slider->GetKnobCount())
        return;
    slider->SetKnobPosition(m_knob, slider->PositionAt(at.x));
    PostKnob(pointer, true);
}

void GUIMultiSliderActor::Released(int pointer, bool over)
{
    auto* slider = dynamic_cast<GUIMultiSlider*>(GetElement());
    if (slider == nullptr)
        return GUIButtonActor::Released(pointer, over);
    if (m_knob >= 0 && static_cast<size_t>(m_knob) < slider->GetKnobCount())
        PostKnob(pointer, false);
    // Cleared even when nothing was posted, so a drag without a new press moves no knob.
    m_knob = -1;
}
}  // namespace QV
