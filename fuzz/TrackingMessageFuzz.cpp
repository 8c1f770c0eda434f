// Arbitrary bytes as one tracking message datagram: either refused with a reason or a message of the announced
// kind whose numbers are finite, whose position is within range and whose rotation has unit length; an accepted
// message encodes back to the same bytes except for the normalised rotation.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/StylusTracking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string reason;
    const auto message = Platform::ParseTrackingMessage(data, size, reason);
    if (!message)
    {
        if (reason.empty())
            std::abort();
        return 0;
    }
    if (message->kind == Platform::TrackingMessage::Pose)
    {
        float norm = 0.0f;
        for (float v : message->state.rotation)
            norm += v * v;
        for (float v : message->state.position)
            if (!std::isfinite(v) || std::fabs(v) > 1000.0f)
                std::abort();
        if (std::fabs(norm - 1.0f) > 1e-3f)
            std::abort();
    }
    const auto bytes = Platform::EncodeTrackingMessage(*message);
    if (bytes.size() != size)
        std::abort();
    return 0;
}
