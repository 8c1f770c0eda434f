/*
 * Steps through a JSON object of numbered segments in time with a clock, and joins several such
 * objects into one. Take is the single step forward: it moves the index past a segment and stores
 * that segment's end, which Update and Resync compare with the clock to decide whether to step
 * again. As the index already stands one past the segment being shown, Current reads the one
 * before it. Merge uses none of this state and works only on its arguments.
 */
#include "Media/Narration/NarrationSubtitles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <json/writer.h>

#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace
{
// Null for a value that is no object, on which JsonCpp's own find would fail. The result points
// into `object`, so it must not outlive it.
const Json::Value* Member(const Json::Value& object, const std::string& name)
{
    return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

const Json::Value* Segment(const Json::Value& subtitles, int32_t index)
{
    return index < 0 ? nullptr : Member(subtitles, std::to_string(index));
}
void SubtitlesLog(const char* message, int line)
{
    Print(2, "%s", message);
    PrintFunc("File:%s\nline:%d\n", "sources/Media/Presentations/PresentationManager", line);
}
} // namespace

bool NarrationSubtitles::Load(std::string_view text)
{
    // Clearing first means that each refusal below leaves no subtitles loaded.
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
    // A missing or non-finite end becomes 0, which a clock above 0 has already passed. A NaN kept
    // here would make `t > m_subtitleEnd` false for good and stop the stepping.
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
    // With an end of 12.0 and t at 10.5 this is (12.0 - 10.5 + 1.0) * 1000 = 2500 ms. The cap
    // below keeps the conversion to int32_t in range.
    const double ms = (m_subtitleEnd - t + 1.0) * 1000.0;
    shown.durationMs = ms > 0.0 ? int32_t(std::min(ms, 2147483647.0)) : 0;
    return shown;
}

std::optional<NarrationSubtitles::Shown> NarrationSubtitles::Update(double t, bool messageRanOut)
{
    if (!m_hasSubtitles)
        return std::nullopt;
    if (t > m_subtitleEnd)
    {
        // One frame may pass several segments, and only the last one taken is shown. With ends 2,
        // 5 and 9 and t jumping from 1 to 6, the second and third are taken and the third shows
        // for 4000 ms.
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
    // The segment that covers t is taken here already, so the next Updates return it only when
    // messageRanOut is true.
    while (t > m_subtitleEnd && Take())
    {
    }
}

bool NarrationSubtitles::Merge(const std::vector<std::string>& transcriptions, const std::vector<float>& durations,
                               std::string& merged)
{
    Json::Value out(Json::objectValue);
    bool whole = true;
    int k = 0;
    float offset = 0.0f;
    for (size_t n = 0; n < transcriptions.size(); ++n)
    {
        Json::Value parsed;
        QV::JsonReadOptions options;
        options.collectComments = true;
        if (!QV::ParseJson(transcriptions[n], parsed, nullptr, {}, options) || !parsed.isObject())
        {
            SubtitlesLog("We failed to properly process subtitles for the narration", __LINE__);
            whole = false;
        }
        else
        {
            // The first number missing ends the narration, so segments after a gap are not read.
            for (int j = 0; parsed.isMember(std::to_string(j)); ++j)
            {
                const Json::Value& segment = parsed[std::to_string(j)];
                if (!segment.isObject() || !segment["end"].isNumeric() || !segment["text"].isString())
                {
                    SubtitlesLog("We failed to properly process subtitles for the narration", __LINE__);
                    whole = false;
                    break;
                }
                Json::Value entry(Json::objectValue);
                entry["text"] = segment["text"];
                // Read as a float, as the segments are written; a value beyond a float's range stops at its end.
                const double end = std::clamp(segment["end"].asDouble(), -double(std::numeric_limits<float>::max()),
                                              double(std::numeric_limits<float>::max()));
                // If the first narration lasts 10 seconds and holds "0" and "1", an end of 2.5 in
                // the second narration's "0" becomes 12.5 under the key "2".
                entry["end"] = float(end) + offset;
                out[std::to_string(k++)] = entry;
            }
        }
        // Added for a text that failed too, so that the narrations after it keep their place on
        // the clock.
        if (n < durations.size())
            offset += durations[n];
    }
    merged = Json::StyledWriter().write(out);
    return whole;
}

