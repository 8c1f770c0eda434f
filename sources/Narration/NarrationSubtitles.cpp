/*
 * Steps through subtitle segments held in a JSON object under the keys "0", "1", "2" and so on,
 * and tells which text to show at a playback time. Load fills the object, Update moves forward as
 * time passes, and Resync counts again from the first segment after a jump. m_subtitleIndex is the
 * next segment to take, so the one on show is at index - 1.
 */
#include "Narration/NarrationSubtitles.h"

#include <cmath>

#include "QV/QVJson.h"

namespace
{
const Json::Value* Member(const Json::Value& object, const std::string& name)
{
    return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

const Json::Value* Segment(const Json::Value& subtitles, int32_t index)
{
    return index < 0 ? nullptr : Member(subtitles, std::to_string(index));
}
} // namespace

bool NarrationSubtitles::Load(std::string_view text)
{
    Clear();
    if (text.size() > k_largestFile)
        return false;
    QV::JsonReadOptions options;
    options.collectComments = true;
    Json::Value parsed;
    if (!QV::ParseJson(text, parsed, nullptr, {}, options) || !parsed.isObject())
        return false;
    m_subtitles = std::move(parsed);
    m_hasSubtitles = true;
    return true;
}

void NarrationSubtitles::Clear()
{
    m_subtitleEnd = 0.0;
    m_subtitleIndex = 0;
    m_hasSubtitles = false;
    m_subtitles = Json::Value();
}

bool NarrationSubtitles::Take()
{
    const Json::Value* segment = Segment(m_subtitles, m_subtitleIndex);
    if (!segment)
    {
        m_subtitleEnd = k_noneLeft;
        return false;
    }
    const Json::Value* end = Member(*segment, "end");
    const double value = end && end->isNumeric() ? end->asDouble() : 0.0;
    // A missing or non-finite end counts as 0.0, so the loop in Update runs past such a segment at
    // once.
    m_subtitleEnd = std::isfinite(value) ? value : 0.0;
    ++m_subtitleIndex;
    return true;
}

NarrationSubtitles::Shown NarrationSubtitles::Current(double t) const
{
    Shown shown;
    const Json::Value* segment = Segment(m_subtitles, m_subtitleIndex - 1);
    const Json::Value* text = segment ? Member(*segment, "text") : nullptr;
    if (text && text->isString())
        shown.text = text->asString();
    const double ms = (m_subtitleEnd - t + 1.0) * 1000.0;
    // With an end of 12.0 and t at 10.5 this is (12.0 - 10.5 + 1.0) * 1000 = 2500 ms; the cap
    // keeps the cast within int32_t.
    shown.durationMs = ms > 0.0 ? int32_t(std::min(ms, 2147483647.0)) : 0;
    return shown;
}

std::optional<NarrationSubtitles::Shown> NarrationSubtitles::Update(double t, bool messageRanOut)
{
    if (!m_hasSubtitles)
        return std::nullopt;
    if (t > m_subtitleEnd)
    {
        while (t > m_subtitleEnd)
            if (!Take())
                return std::nullopt;
        return Current(t);
    }
    // Once none is left the last one is not shown again.
    if (messageRanOut && m_subtitleIndex > 0 && m_subtitleEnd != k_noneLeft)
        return Current(t);
    return std::nullopt;
}

void NarrationSubtitles::Resync(double t)
{
    if (!m_hasSubtitles)
        return;
    m_subtitleEnd = 0.0;
    m_subtitleIndex = 0;
    while (t > m_subtitleEnd && Take())
    {
    }
}
