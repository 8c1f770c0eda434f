/*
 * Turns the helper's text answer into positions by time point, line by line. Each line is cut into
 * fields, which are converted and checked against the limits. Results gather in a local map and
 * reach the caller only once the last line has passed.
 */
#include "Annotations/AutoTracker/TrackAnswer.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        size_t end = at;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end;
        // Five fields already prove a line wrong, so a very long line is not split to its end.
        if (fields.size() > 4)
            break;
    }
    return fields;
}

template <typename T>
bool Whole(std::string_view field, T& value)
{
    // from_chars ignores the locale and stops at the first character it cannot use; demanding that
    // it stop at the end rejects "12abc" or "3.5" as a time point.
    const char* end = field.data() + field.size();
    const auto [stop, failure] = std::from_chars(field.data(), end, value);
    return failure == std::errc() && stop == end;
}
} // namespace

bool ParseTrackAnswer(std::string_view text, const TrackAnswerLimits& limits, std::map<int32_t, glm::vec3>& positions,
                      std::string& error)
{
    positions.clear();
    std::map<int32_t, glm::vec3> read;
    // Held in 64 bits so that subtracting 1 cannot overflow. With firstFrame 5 it starts at 4:
    // time point 5 passes and 4 is refused.
    int64_t previous = int64_t(limits.firstFrame) - 1;
    size_t lineNumber = 0;
    size_t start = 0;
    const auto fail = [&](const std::string& why)
    {
        error = "line " + std::to_string(lineNumber) + " of the tracking answer " + why;
        return false;
    };
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.empty() || fields[0][0] == '#')
            continue;
        if (fields.size() != 4)
            return fail("does not hold a time point and three coordinates");
        int32_t frame = 0;
        if (!Whole(fields[0], frame))
            return fail("has no whole time point");
        if (frame <= previous)
            return fail("repeats or goes back in time");
        if (frame >= limits.frameCount)
            return fail("names a time point after the last one");
        glm::vec3 position(0.0f);
        for (int axis = 0; axis < 3; ++axis)
        {
            float value = 0.0f;
            // from_chars accepts "nan" and "inf", and a NaN would slip through both range
            // comparisons below.
            if (!Whole(fields[size_t(axis) + 1], value) || !std::isfinite(value))
                return fail("has a coordinate that is not a finite number");
            // For a size of 10 the range is -0.5 to 9.5, the outer faces of the first and last
            // voxel.
            if (value < -0.5f || value > float(limits.volumeSize[axis]) - 0.5f)
                return fail("places the object outside the volume");
            position[axis] = value;
        }
        read.emplace(frame, position);
        previous = frame;
    }
    if (read.empty())
    {
        error = "the tracking answer holds no position";
        return false;
    }
    positions = std::move(read);
    error.clear();
    return true;
}
