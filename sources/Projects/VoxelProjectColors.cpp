// The voxel project's channel colours: the palette of ten named colours and the colour matrix that the
// renderer multiplies the channel intensities with.

#include "Projects/VoxelProject.h"

namespace
{
// Indexed by the numeric value of Colors, so the order must follow the enum and k_channelColors.
const char* const k_colorNames[10] = {"red",    "orange", "yellow", "green", "light blue",
                                      "blue",   "violet", "white",  "grey",  "black"};
}

const glm::vec3 VoxelProject::k_channelColors[10] = {
    {1.0f, 0.0f, 0.0f},   {1.0f, 0.4f, 0.0f},     {1.0f, 0.933f, 0.0f}, {0.0f, 1.0f, 0.0f},   {0.0f, 0.6f, 1.0f},
    {0.0f, 0.0f, 1.0f},   {0.67f, 0.286f, 0.67f}, {1.0f, 1.0f, 1.0f},   {0.31f, 0.31f, 0.31f}, {0.0f, 0.0f, 0.0f},
};

const std::string VoxelProject::GetColorNameStr(Colors color)
{
    const int index = static_cast<int>(color);
    // A number cast from outside, such as 12, gives an empty string instead of reading past the
    // table.
    return index >= 0 && index < 10 ? std::string(k_colorNames[index]) : std::string();
}

VoxelProject::Colors VoxelProject::GetColorTypeFromStr(const std::string& name)
{
    for (int i = 0; i < 10; ++i)
        if (name == k_colorNames[i])
            return static_cast<Colors>(i);
    // "black" and an unknown name such as "Red" both end up as Black, so callers can't tell them
    // apart.
    return Black;
}

glm::mat4 VoxelProject::GetEffectiveColorMatrix(const glm::mat4& colorMatrix, const bool (&switches)[4])
{
    glm::mat4 effective = colorMatrix;
    // glm indexes by column: switches {true, false, true, true} clear column 1 and leave the other
    // three unchanged.
    for (int i = 0; i < 4; ++i)
        effective[i] *= switches[i] ? 1.0f : 0.0f;
    return effective;
}
