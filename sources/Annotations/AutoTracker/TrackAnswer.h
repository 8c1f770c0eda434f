#pragma once

// What a tracking helper answers for one box: the object's position at each time point it followed it to, one
// line per time point,
//
//   <time point> <x> <y> <z>
//
// in full-resolution voxels of the volume, the centre of voxel (0, 0, 0) at (0, 0, 0). Blank lines and lines
// starting with '#' are ignored; fields are separated by blanks or tabs; a line may end in "\r". The answer is
// outside input and taken whole or not at all: time points must rise strictly, lie between the box's time point
// and the last one, and positions must be finite and inside the volume (half a voxel beyond the outer centres
// at most).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "TsApi.h"

struct TS_API TrackAnswerLimits
{
    int32_t firstFrame = 0;
    int32_t frameCount = 0;
    glm::ivec3 volumeSize{0};
};

// Fills `positions` (voxel positions by time point) and answers true, or leaves it empty and says why in
// `error`. An answer without a position is an error.
TS_API bool ParseTrackAnswer(std::string_view text, const TrackAnswerLimits& limits,
                             std::map<int32_t, glm::vec3>& positions, std::string& error);
