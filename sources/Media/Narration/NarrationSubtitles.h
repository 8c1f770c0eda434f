#pragma once

// NarrationSubtitles: the subtitles of a presentation as the narration player shows them. A subtitle file is a
// JSON object whose members "0", "1", ... are the segments in order, each with "text" and "end" (seconds on
// the presentation clock at which it ends). The player steps through them with the presentation clock: a
// segment is taken once the clock passed the end of the one before, and it shows until its own end.
//
// The file comes from outside (a speech-to-text run, a copied folder): text that is no JSON object is refused
// as a whole; a segment that is not an object, whose "end" is not a number or whose "text" is not a string
// counts as one that ended at 0 with no text, so it is passed over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "TsApi.h"

class TS_API NarrationSubtitles
{
public:
    // The end time once no segment is left.
    static constexpr double k_noneLeft = 2147483648.0;
    // Subtitle files larger than this are refused.
    static constexpr size_t k_largestFile = 64u << 20;

    // Replaces the subtitles with the file's text; false, with none loaded, when it is no JSON object.
    bool Load(std::string_view text);
    void Clear();
    bool HasSubtitles() const { return m_hasSubtitles; }

    struct Shown
    {
        std::string text;
        // How long it shows: until its end, and one second more.
        int32_t durationMs = 0;
    };
    // One frame at the presentation clock `t`; `messageRanOut` tells whether the last one shown is off the
    // display. What to show now, if anything.
    std::optional<Shown> Update(double t, bool messageRanOut);
    // After a seek: the segments are taken again from the first, without showing, up to the clock.
    void Resync(double t);

    // Joins the per-narration transcriptions (texts of the same form) into one subtitle file's text on the
    // presentation clock: narration k's ends are shifted by the durations before it and its segments continue
    // the numbering. False when a text is no segment object or holds a segment of the wrong kind (the segments
    // read before it are kept).
    static bool Merge(const std::vector<std::string>& transcriptions, const std::vector<float>& durations,
                      std::string& merged);

    double GetSubtitleEnd() const { return m_subtitleEnd; }
    int32_t GetSubtitleIndex() const { return m_subtitleIndex; }

private:
    // Takes the segment at m_subtitleIndex; false (and the end k_noneLeft) when there is none.
    bool Take();
    Shown Current(double t) const;

    Json::Value m_subtitles;
    int32_t m_subtitleIndex = 0;
    double m_subtitleEnd = 0.0;
    bool m_hasSubtitles = false;
};
