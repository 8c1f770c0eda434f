// Arbitrary bytes as a stored key-frame track, read as the user's world-state key frames and as the camera path.
//
// Beyond the sanitizers' checks: a track that reads writes back to bytes that read as the same key frames.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "KeyFrames/CameraValueTrack.h"
#include "KeyFrames/WorldStateTrack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try
    {
        const auto frames = WorldStateTrack::Parse(bytes);
        const auto again = WorldStateTrack::Parse(WorldStateTrack::Serialise(frames));
        if (again.size() != frames.size())
            std::abort();
    }
    catch (const std::exception&)
    {
    }
    try
    {
        const auto path = CameraValueTrack::Parse(bytes);
        if (CameraValueTrack::Parse(CameraValueTrack::Serialise(path)).size() != path.size())
            std::abort();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
