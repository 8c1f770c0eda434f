#pragma once

// The span rules both tracks share, over an ordered map of time to a value that carries its duration.

#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

namespace KeyFrames
{
inline bool SpanHolds(int32_t time, int32_t duration, int32_t t) { return t == time || (time < t && t < time + duration); }

template<class Value> using SpanMap = std::map<int32_t, Value>;

// The first key frame whose span holds t, or end(); an iterator of the map's own constness.
template<class Map> auto FindSpan(Map& frames, int32_t t)
{
    for (auto it = frames.begin(); it != frames.end(); ++it)
        if (SpanHolds(it->first, it->second.duration, t))
            return it;
    return frames.end();
}

template<class Value> std::pair<int32_t, int32_t> SpanAt(const SpanMap<Value>& frames, int32_t t)
{
    const auto it = FindSpan(frames, t);
    return it == frames.end() ? std::pair<int32_t, int32_t>(-1, -1) : std::pair(it->first, it->second.duration);
}

template<class Value> int32_t SpanEnd(const SpanMap<Value>& frames)
{
    return frames.empty() ? 0 : frames.rbegin()->first + frames.rbegin()->second.duration;
}

template<class Value> std::map<int32_t, int32_t> SpanTimes(const SpanMap<Value>& frames)
{
    std::map<int32_t, int32_t> times;
    for (const auto& [time, value] : frames)
        times.emplace(time, value.duration);
    return times;
}

// A new value over (t, d): it replaces the value of a key frame at t, or of one whose span the new span lies
// inside (that key frame keeps its time and duration); otherwise it is a new key frame.
template<class Value> void PlaceValue(SpanMap<Value>& frames, int32_t t, int32_t d, Value value)
{
    for (auto& [time, held] : frames)
        if (t == time || (time < t && t + d < time + held.duration))
        {
            value.duration = held.duration;
            held = std::move(value);
            return;
        }
    value.duration = d;
    frames.insert_or_assign(t, std::move(value));
}

template<class Value> bool MoveSpan(SpanMap<Value>& frames, int32_t from, int32_t to, int32_t d)
{
    if (to < 0)
        return false;
    const auto it = FindSpan(frames, from);
    if (it == frames.end())
        return false;
    if (it != frames.begin())
    {
        const auto before = std::prev(it);
        if (to < before->first + before->second.duration || to == before->first)
            return false;
    }
    if (const auto after = std::next(it); after != frames.end() && (after->first < to + d || after->first == to))
        return false;
    if (to == it->first)
    {
        it->second.duration = d;
        return true;
    }
    Value value = std::move(it->second);
    value.duration = d;
    frames.erase(it);
    frames.insert_or_assign(to, std::move(value));
    return true;
}

// The neighbours a sample at t needs: P the key frame at or before t (the last whose time is not above t), R
// the first after it. Either may be end().
template<class Value> struct SpanNeighbours
{
    typename SpanMap<Value>::const_iterator before, start, end, after;
    bool hasStart = false, hasEnd = false;
};

template<class Value> SpanNeighbours<Value> NeighboursAt(const SpanMap<Value>& frames, int32_t t)
{
    SpanNeighbours<Value> n;
    n.end = frames.upper_bound(t);
    n.hasEnd = n.end != frames.end();
    n.hasStart = n.end != frames.begin();
    if (n.hasStart)
    {
        n.start = std::prev(n.end);
        n.before = n.start == frames.begin() ? n.start : std::prev(n.start);
    }
    if (n.hasEnd)
    {
        const auto next = std::next(n.end);
        n.after = next == frames.end() ? n.end : next;
    }
    return n;
}

// Whether a sample at t is splined between P and R: beyond P's span, with a gap of more than 100 ms.
inline bool SplinesBetween(int32_t startTime, int32_t startDuration, int32_t endTime, int32_t t)
{
    const int32_t f = startTime + startDuration;
    return f != endTime && t >= f && int64_t(f) + 100 < int64_t(endTime);
}
} // namespace KeyFrames
