#pragma once

// What the files of the ROI tool's page share: the tab buttons, the integer format of the page's value labels,
// the text shown while mask blocks are being saved, the parse of an action's number and the project's dense
// voxel renderer.

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Scene/Projects/VoxelProject.h"

namespace RoiToolMenu
{
inline constexpr const char* k_roiTabButtons[4] = {"generalTab", "masksTab", "meshesTab", "2DSegTab"};
inline constexpr int k_textFormatInteger = 4;
inline constexpr const char* k_savingLaterText = "Saving mask blocks, please wait and try again later.";

inline std::optional<int32_t> ParseRoiArgument(const std::string& text)
{
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

inline std::shared_ptr<DenseVoxelRenderer> RendererOf(VoxelProject* project)
{
    return project ? project->GetDVR().lock() : nullptr;
}
} // namespace RoiToolMenu
