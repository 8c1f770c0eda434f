// Arbitrary bytes as a stored key-frame track, read as the user's world-state key frames and as the camera path.
//
// Beyond the sanitizers' checks: a track that reads writes back to bytes that read as the same key frames (the
// same times and durations, and states and camera values that write the same bytes again).
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "Scene/KeyFrames/CameraValueTrack.h"
#include "Scene/KeyFrames/WorldStateTrack.h"

namespace KeyFrameTrackFuzzLocal
{
template<class Value> void SameTimesAndDurations(const KeyFrames::SpanMap<Value>& a, const KeyFrames::SpanMap<Value>& b)
{
    if (a.size() != b.size())
        std::abort();
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x->first != y->first || x->second.duration != y->second.duration)
            std::abort();
}

// Parses `bytes` as a track of `Track`; a throw is a refusal. The round trip of what it read may not throw.
template<class Track> void RoundTrip(const std::string& bytes)
{
    decltype(Track::Parse(bytes)) frames;
    try
    {
        frames = Track::Parse(bytes);
    }
    catch (const std::exception&)
    {
        return;
    }
    // Compared through their written form: a state has no equality of its own, and NaN fields equal nothing.
    const std::string written = Track::Serialise(frames);
    const auto again = Track::Parse(written);
    SameTimesAndDurations(frames, again);
    if (Track::Serialise(again) != written)
        std::abort();
}
} // namespace KeyFrameTrackFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KeyFrameTrackFuzzLocal;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    RoundTrip<WorldStateTrack>(bytes);
    RoundTrip<CameraValueTrack>(bytes);
    return 0;
}
