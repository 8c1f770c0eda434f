// The settings menu's choice lists: the resolution list of each capture mode (an unknown mode gets the standard
// one), the places of the skyboxes that "skyboxID" indexes, and the level meter's bar heights.

#include <gtest/gtest.h>

#include "Interface/MenuStates/MenuOptionTables.h"

namespace
{
TEST(MenuOptionTablesTest, ResolutionListOfEachCaptureMode)
{
    // The std::string labels let the final EXPECT_EQ compare whole lists, so a missing, extra or
    // reordered resolution fails as surely as a wrong one.
    struct Case
    {
        const char* mode;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"Normal", {"1280 x 720", "1920 x 1080", "2560 x 1440", "3840 x 2160"}},
        {"Anaglyph", {"1280 x 720", "1920 x 1080", "2560 x 1440", "3840 x 2160"}},
        {"stereo 360", {"1280 x 720", "1920 x 1080", "2560 x 1440", "3840 x 2160"}},  // exact text only
        {"Stereo 360", {"4096 x 4096", "5120 x 5120", "5760 x 5760"}},
        {"Stereo 180", {"3600 x 7200"}},
        {"Mono 360", {"4096 x 2048", "5120 x 2560", "5760 x 2880"}},
    };
    for (const Case& c : cases)
    {
        // Names the mode in the failure output, since the same expectations run for every row.
        SCOPED_TRACE(c.mode);
        std::vector<std::string> labels;
        for (const MenuOptions::CaptureResolution& entry : MenuOptions::GetCaptureResolutions(c.mode))
        {
            labels.push_back(entry.label);
            // Rebuilds the label from the numbers, so an entry labelled "1920 x 1080" must also
            // carry width 1920 and height 1080.
            EXPECT_EQ(std::to_string(entry.width) + " x " + std::to_string(entry.height), entry.label);
        }
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(MenuOptionTablesTest, FixedListsKeepTheirOrder)
{
    EXPECT_STREQ(MenuOptions::k_skyboxes[8], "None");
    EXPECT_STREQ(MenuOptions::k_skyboxes[9], "Green Screen");
    EXPECT_STREQ(MenuOptions::k_skyboxes[0], "Nebulae");
    EXPECT_STREQ(MenuOptions::k_videoCaptureModes[4], "Anaglyph");
    // The extra parentheses keep the commas of the template arguments and the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(MenuOptions::k_captureFrameRates, (std::array<int32_t, 4>{24, 30, 45, 60}));
    EXPECT_STREQ(MenuOptions::k_settingsTabButtons[2], "button_audioTab");
}

TEST(MenuOptionTablesTest, MeterBarsRiseFromTheMiddle)
{
    // Heights at level 0, symmetric around bar 2. A negative level such as -7 must give the same
    // ones.
    const float silent[5] = {0.0503f, 0.0506f, 0.0509f, 0.0506f, 0.0503f};
    for (int bar = 0; bar < 5; ++bar)
    {
        EXPECT_NEAR(MenuOptions::GetInputMeterHeight(0, bar), silent[bar], 1e-6f);
        EXPECT_NEAR(MenuOptions::GetInputMeterHeight(-7, bar), silent[bar], 1e-6f);
    }
    // The middle bar reaches 0.95 at level 1000 and stops at exactly 1.0 by 2000, where the outer
    // bar stands at 0.65.
    EXPECT_NEAR(MenuOptions::GetInputMeterHeight(1000, 2), 0.95f, 1e-5f);
    EXPECT_EQ(MenuOptions::GetInputMeterHeight(2000, 2), 1.0f);
    EXPECT_NEAR(MenuOptions::GetInputMeterHeight(2000, 0), 0.65f, 1e-5f);
    // Bar 5 is one past the last, and gives 0 whatever the level.
    EXPECT_EQ(MenuOptions::GetInputMeterHeight(100, 5), 0.0f);
}
}  // namespace
