// Arbitrary bytes as a tracking helper's answer. The first four bytes choose the box's time point, the number of
// time points and the volume's size; the rest is the answer. An answer taken holds at least one position, every
// time point within the limits and rising, every coordinate finite and inside the volume.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "Annotations/AutoTracker/TrackAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    TrackAnswerLimits limits;
    limits.firstFrame = data[0] % 8;
    limits.frameCount = limits.firstFrame + data[1] % 64;
    limits.volumeSize = glm::ivec3(1 + data[2] % 64, 1 + data[3] % 64, 1 + (data[2] ^ data[3]) % 16);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    std::map<int32_t, glm::vec3> positions;
    std::string error;
    const bool taken = ParseTrackAnswer(text, limits, positions, error);
    if (taken != !positions.empty() || taken != error.empty())
        std::abort();
    if (positions.size() > size_t(limits.frameCount))
        std::abort();
    for (const auto& [frame, position] : positions)
    {
        if (frame < limits.firstFrame || frame >= limits.frameCount)
            std::abort();
        for (int axis = 0; axis < 3; ++axis)
            if (!std::isfinite(position[axis]) || position[axis] < -0.5f ||
                position[axis] > float(limits.volumeSize[axis]) - 0.5f)
                std::abort();
    }
    return 0;
}
