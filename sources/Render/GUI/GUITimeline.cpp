#include "Render/GUI/GUITimeline.h"

#include <algorithm>
#include <cstdio>

#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"

namespace QV
{
namespace
{
// Tick steps in ms, the finest first; a duration takes the finest that gives at most this many marks.
constexpr int32_t k_timelineTickSteps[] = {100, 250, 500, 1000, 2000, 5000, 10000, 30000, 60000, 300000, 600000};
constexpr int32_t k_timelineMostTicks = 50;
const glm::vec4 k_timelineTickColour(1.0f, 1.0f, 1.0f, 0.55f);
} // namespace

GUITimeline::GUITimeline()
{
    SetActor(new GUITimelineActor());
    RebuildTicks();
    m_rebuilt = false;
}

void GUITimeline::RebuildTicks()
{
    m_tickStep = k_timelineTickSteps[std::size(k_timelineTickSteps) - 1];
    for (const int32_t step : k_timelineTickSteps)
        if (m_duration / step <= k_timelineMostTicks)
        {
            m_tickStep = step;
            break;
        }
    m_ticks.clear();
    for (int64_t t = 0; t <= m_duration; t += m_tickStep)
        m_ticks.push_back(int32_t(t));
    m_rebuilt = true;
}

void GUITimeline::SetDuration(int32_t duration)
{
    duration = std::max(duration, 1);
    if (duration == m_duration)
        return;
    m_duration = duration;
    RebuildTicks();
}

void GUITimeline::CaptureBaseWidth() const
{
    if (m_hasBaseWidth)
        return;
    m_hasBaseWidth = true;
    for (const GUIConstraint& constraint : GetConstraints())
        if (constraint.kind == ConstraintKind::width)
        {
            m_baseWidth = constraint.value;
            m_baseUnit = constraint.unit;
            return;
        }
}

float GUITimeline::GetBaseWidth() const
{
    CaptureBaseWidth();
    return m_baseWidth;
}

void GUITimeline::SetZoom(float zoom)
{
    CaptureBaseWidth();
    m_zoom = zoom;
    const float width = zoom * m_baseWidth;
    bool found = false;
    for (const GUIConstraint& constraint : GetConstraints())
        found = found || constraint.kind == ConstraintKind::width;
    if (found)
        SetConstraint(ConstraintKind::width, m_baseUnit, width);
    else
        AddConstraint(ConstraintKind::width, m_baseUnit, width);
}

int32_t GUITimeline::TimeAt(float x) const
{
    const float width = GetLayoutHalfSize().x * 2.0f;
    if (width <= 0.0f)
        return 0;
    const float left = GetLayoutCentre().x - GetLayoutHalfSize().x;
    return int32_t(double(m_duration) * double(x - left) / double(width));
}

void GUITimeline::SeekAt(float x) const
{
    if (m_seek)
        m_seek(TimeAt(x));
}

bool GUITimeline::SetAttribute(GUILoader& loader, const std::string& name, const std::string& value)
{
    if (name != "duration")
        return GUIElement::SetAttribute(loader, name, value);
    float number = 0.0f;
    if (!GUILoader::ParseNumber(value, number) || !(number >= 1.0f && number < 2.0e9f))
        Print(1, "GUI description: %s=\"%s\" is not a duration", name.c_str(), value.c_str());
    else
    {
        SetDuration(int32_t(number));
        m_rebuilt = false;
    }
    return true;
}

GUIElement* GUITimeline::CloneSelf() const
{
    auto* copy = new GUITimeline();
    copy->CopyBaseFrom(*this);
    copy->m_duration = m_duration;
    copy->m_tickStep = m_tickStep;
    copy->m_ticks = m_ticks;
    copy->m_zoom = m_zoom;
    copy->m_hasBaseWidth = m_hasBaseWidth;
    copy->m_baseWidth = m_baseWidth;
    copy->m_baseUnit = m_baseUnit;
    copy->m_seek = m_seek;
    return copy;
}

void GUITimeline::DrawSelf(const glm::mat4& transform)
{
    GUIElement::DrawSelf(transform);
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    if (renderer == nullptr || m_duration <= 0)
        return;
    const glm::vec2 centre = GetLayoutCentre(), half = GetLayoutHalfSize();
    const float left = centre.x - half.x, top = centre.y + half.y;
    const float pixel = GetPixelsPerUnit() > 0.0f ? 1.0f / GetPixelsPerUnit() : 0.0f;
    // Seconds under the marks at whole multiples of this step.
    int32_t labelStep = 1000;
    for (const int32_t step : {1000, 2000, 5000, 10000, 30000, 60000, 300000, 600000})
        if ((labelStep = step) >= 4 * m_tickStep)
            break;
    TextEngine* engine = GUIServices::GetTextEngine();
    const int style = engine != nullptr ? engine->GetStyleIndex("Minimum") : 0;
    // The marks hang from the top edge, out of the way of what the owner lays over the middle of the line.
    for (const int32_t t : m_ticks)
    {
        const bool major = t % labelStep == 0;
        const float x = left + 2.0f * half.x * float(t) / float(m_duration);
        const float length = half.y * (major ? 0.16f : 0.08f);
        renderer->DrawQuad(transform, glm::vec2(x, top - length), glm::vec2(pixel, length), k_timelineTickColour,
                           std::string(), nullptr);
        if (!major || engine == nullptr)
            continue;
        // The seconds just under the mark, through the transform to the target's points.
        const glm::vec4 clip = transform * glm::vec4(x + 2.0f * pixel, top - 2.0f * length, 0.0f, 1.0f);
        const glm::vec2 ndc = clip.w != 0.0f ? glm::vec2(clip) / clip.w : glm::vec2(clip);
        const glm::vec2 screen(engine->GetScreenSize());
        const glm::vec2 pixels((ndc.x + 1.0f) * 0.5f * screen.x, (1.0f - ndc.y) * 0.5f * screen.y);
        char text[16];
        std::snprintf(text, sizeof text, "%d", t / 1000);
        renderer->DrawText(text, glm::ivec4(255, 255, 255, 150), style, pixels * 72.0f / glm::vec2(engine->GetDPI()),
                           TextEngine::TOP, false);
    }
}

void GUITimelineActor::Pressed(int, const glm::vec2& at)
{
    if (const auto* timeline = dynamic_cast<const GUITimeline*>(GetElement()))
        timeline->SeekAt(at.x);
}

void GUITimelineActor::Dragged(int, const glm::vec2& at)
{
    if (const auto* timeline = dynamic_cast<const GUITimeline*>(GetElement()))
        timeline->SeekAt(at.x);
}
}  // namespace QV
