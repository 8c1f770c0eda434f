#pragma once

// The render settings that the other users of a room share for one voxel project, and the check that decides
// which of them this project may apply. Everything a peer wrote is untrusted: the check is a pure function
// of the shared entries and of how many render modes the project has, so it can be tested and fuzzed alone.
//
// Guarantees of Check, whatever the entries hold:
// - render is a render-mode index in 0 .. renderCount - 1, or absent;
// - variant is at least 0, or absent (its upper bound is the render mode's, which refuses it itself);
// - uniforms is a JSON object parsed from uniformsText, or absent (text that does not parse is skipped);
// - each colour id is a colour (0 .. 9) or -1 for "leave this channel alone";
// - paletteNumber is at least 0, or absent;
// - paletteRaster is present only for a 64-hex-digit palette id with an RGB8 or RGBA8 raster of one slice,
//   at most RenderSchemes::k_maxPaletteSide on a side, whose buffer holds all its rows;
// - there are at most ten cut planes (the first ten shared), all finite: a plane with a component that is not
//   finite is left out, as an all-zero (unused) slot is;
// - the anchors are finite, within [0, 1] and at most TransferFunction::k_maxSharedAnchors of each kind.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <json/value.h>

#include "Volumes/Raster.h"
#include "VolumeRender/RenderSchemes/TransferFunction.h"
#include "TsApi.h"

namespace StateSync
{
struct GlobalState;
}

namespace SharedProjectSettings
{
// A shared number of -1, and a colour vector of four -1, mean "not set".
inline constexpr int32_t k_notSet = -1;
// The render id that stands for render mode 0 kept as a version-2 preset.
inline constexpr int32_t k_v2RenderID = 100;
inline constexpr int k_planeSlots = 10;
inline constexpr int k_colorCount = 10;

// One project's shared entries as a peer left them (the main or the attached project's, with the room's cut
// planes and transfer-function anchors).
struct Entries
{
    int32_t renderID = k_notSet;
    int32_t variant = k_notSet;
    std::string uniformsText;
    glm::ivec4 colorIds{k_notSet};
    int32_t paletteNumber = k_notSet;
    std::string paletteID;
    Raster paletteRaster;
    std::vector<glm::vec4> cutplanes;
    std::vector<ColorAnchor> colorAnchors;
    std::vector<OpacityAnchor> opacityAnchors;
};

// The entries of the main project (attached false) or of the attached project; the cut planes and the anchors
// are the room's, shared by both.
TS_API Entries FromWorld(const StateSync::GlobalState& global, bool attached);

struct Accepted
{
    // Whether the renderer keeps render 0 as a version-2 preset: the shared id is exactly 100. Always applied,
    // also when no render id is set.
    bool useV2Preset = false;
    std::optional<int32_t> render;
    std::optional<int32_t> variant;
    // The text exactly as shared, compared with the local form before the parsed value is applied.
    std::string uniformsText;
    std::optional<Json::Value> uniforms;
    // -1 where a channel is not set or the id is not a colour.
    glm::ivec4 colorIds{k_notSet};
    std::optional<int32_t> paletteNumber;
    std::string paletteID;
    std::optional<Raster> paletteRaster;
    std::vector<glm::vec4> cutplanes;
    std::vector<ColorAnchor> colorAnchors;
    std::vector<OpacityAnchor> opacityAnchors;

    bool HasColors() const { return colorIds != glm::ivec4(k_notSet); }
};

TS_API Accepted Check(const Entries& entries, int renderCount);

// Whether a raster may be installed as a palette under `id` (the limits RenderSchemes::AddPalette keeps).
TS_API bool IsPaletteRaster(const std::string& id, const Raster& raster);
} // namespace SharedProjectSettings
