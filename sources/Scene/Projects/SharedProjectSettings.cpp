/*
 * Copies one project's shared render settings out of the room's state and reduces them to values
 * this project can apply. FromWorld gathers the raw entries and Check turns them into an Accepted,
 * field by field, so one bad entry does not cost the others. Nothing is stored between calls.
 */
#include "Scene/Projects/SharedProjectSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include <json/value.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/QVJson.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace SharedProjectSettings
{
namespace
{
bool IsFinite(const glm::vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

bool IsHexId(const std::string& id)
{
    // The cast to unsigned char matters: isxdigit is undefined for a negative char, which any byte
    // above 127 may be.
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Valid JSON that is not an object, such as [1, 2], also yields nothing, since looking up a key in
// it would be an error in JsonCpp.
std::optional<Json::Value> ParseObject(const std::string& text)
{
    Json::Value value;
    if (!QV::ParseJson(text, value) || !value.isObject())
        return std::nullopt;
    return value;
}
} // namespace

Entries FromWorld(const StateSync::GlobalState& global, bool attached)
{
    const StateSync::ProjectEntries& project = attached ? global.attachedProject : global.mainProject;
    Entries entries;
    entries.renderID = project.shaderRenderID;
    entries.variant = project.shaderVariant;
    entries.uniformsText = project.shaderUniforms;
    entries.colorIds = project.colorMatrix;
    entries.paletteNumber = project.colorPalette;
    entries.paletteID = project.colorPaletteID;
    entries.paletteRaster = project.rasterPalette;
    entries.cutplanes = global.cutplanes;
    entries.colorAnchors = global.transferFunctionColors;
    entries.opacityAnchors = global.transferFunctionOpacity;
    return entries;
}

bool IsPaletteRaster(const std::string& id, const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    const Raster::DataType type = raster.GetDataType();
    return IsHexId(id) && (type == Raster::RGB8 || type == Raster::RGBA8) && size.x >= 1 && size.y >= 1 &&
           size.z == 1 && size.x <= RenderSchemes::k_maxPaletteSide && size.y <= RenderSchemes::k_maxPaletteSide &&
           raster.Valid();
}

Accepted Check(const Entries& entries, int renderCount)
{
    Accepted accepted;

    accepted.useV2Preset = entries.renderID == k_v2RenderID;
    // The sign is tested first because -1 % 100 is -1 and would pass the upper bound. With three
    // renders, id 102 gives render 2 and id 205 gives 5, which is refused.
    if (entries.renderID >= 0 && entries.renderID % k_v2RenderID < renderCount)
        accepted.render = entries.renderID % k_v2RenderID;
    if (entries.variant >= 0)
        accepted.variant = entries.variant;

    if (!entries.uniformsText.empty())
        if (std::optional<Json::Value> parsed = ParseObject(entries.uniformsText))
        {
            // Text and parsed value are set together, so a non-empty text here implies a parsed
            // object.
            accepted.uniformsText = entries.uniformsText;
            accepted.uniforms = std::move(parsed);
        }

    for (int i = 0; i < 4; ++i)
        accepted.colorIds[i] = entries.colorIds[i] >= 0 && entries.colorIds[i] < k_colorCount ? entries.colorIds[i]
                                                                                              : k_notSet;
    if (entries.paletteNumber >= 0)
        accepted.paletteNumber = entries.paletteNumber;
    // The id is passed on even when its raster is refused; test paletteRaster before using a
    // picture.
    accepted.paletteID = entries.paletteID;
    if (IsPaletteRaster(entries.paletteID, entries.paletteRaster))
        accepted.paletteRaster = entries.paletteRaster;

    // A refused plane is not replaced by a later one: of twelve shared planes with one NaN among
    // the first ten, nine remain.
    const size_t planes = std::min(entries.cutplanes.size(), size_t(k_planeSlots));
    for (size_t i = 0; i < planes; ++i)
        if (IsFinite(entries.cutplanes[i]))
            accepted.cutplanes.push_back(entries.cutplanes[i]);

    accepted.colorAnchors = entries.colorAnchors;
    accepted.opacityAnchors = entries.opacityAnchors;
    // Sanitises both copied lists in place; the shared entries stay untouched.
    TransferFunction::SanitiseAnchors(accepted.colorAnchors, accepted.opacityAnchors);
    return accepted;
}
} // namespace SharedProjectSettings
