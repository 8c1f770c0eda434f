#pragma once

// The twelve edges of a box as the automatic tracker walks them: edge number -> its two corner numbers.
// Corner i of a box takes its x from the upper side when bit 0 of i is set, y when bit 1, z when bit 2, so the
// two ends of an edge differ in exactly one bit. Built once when the library is loaded; never changed.
// (The ROI manager's drawn edges use an order of their own.)

#include <map>
#include <utility>

#include "TsApi.h"

TS_API extern const std::map<int, std::pair<int, int>> k_cuboidEdges;
