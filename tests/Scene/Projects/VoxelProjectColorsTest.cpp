// The channel palette by name and number, and the colour matrix as the renderer receives it.

#include <gtest/gtest.h>

#include "Scene/Projects/VoxelProject.h"

TEST(VoxelProjectColors, NamesAndNumbers)
{
    struct Case
    {
        const char* name;
        VoxelProject::Colors color;
    };
    // The lookup is exact and case-sensitive. "Light Blue" and "grey " with its trailing space
    // fall back to Black, so a Black result does not tell a known name from an unknown one.
    const Case cases[] = {
        {"red", VoxelProject::Red},     {"light blue", VoxelProject::LightBlue}, {"Light Blue", VoxelProject::Black},
        {"violet", VoxelProject::Violet}, {"white", VoxelProject::White},        {"", VoxelProject::Black},
        {"grey ", VoxelProject::Black}, {"black", VoxelProject::Black},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoxelProject::GetColorTypeFromStr(c.name), c.color) << '"' << c.name << '"';
    EXPECT_EQ(VoxelProject::GetColorTypeFromStr("light blue"), 4);
    // Number to name and back must be lossless for the whole palette, so both directions have to
    // change together.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(VoxelProject::GetColorTypeFromStr(VoxelProject::GetColorNameStr(VoxelProject::Colors(i))), i);
    // Numbers past either end give an empty name, which the table above maps to Black.
    EXPECT_EQ(VoxelProject::GetColorNameStr(VoxelProject::Colors(12)), "");
    EXPECT_EQ(VoxelProject::GetColorNameStr(VoxelProject::Colors(-1)), "");
    EXPECT_EQ(VoxelProject::k_channelColors[VoxelProject::Yellow], glm::vec3(1.0f, 0.933f, 0.0f));
}

TEST(VoxelProjectColors, SwitchedOffColumnIsAllZeroWTooOthersUntouched)
{
    glm::mat4 colours(1.0f);
    colours[0] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    colours[2] = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    // Only column 2 is off. It starts with w = 1, so an all-zero result shows that alpha is
    // cleared as well.
    const bool switches[4] = {true, true, false, true};
    const glm::mat4 effective = VoxelProject::GetEffectiveColorMatrix(colours, switches);
    EXPECT_EQ(effective[2], glm::vec4(0.0f));
    EXPECT_EQ(effective[0], colours[0]);
    EXPECT_EQ(effective[1], colours[1]);
    EXPECT_EQ(effective[3], colours[3]);
}
