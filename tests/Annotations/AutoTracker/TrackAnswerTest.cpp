// The tracking helper's answer, read whole or not at all.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Annotations/AutoTracker/TrackAnswer.h"

// Feeds literal texts to ParseTrackAnswer and checks both outcomes. A good text gives a map from
// time point to position, with gaps between time points allowed, while one bad line leaves no
// positions and an error that names the cause. Both tests share the same limits: time points 2 to
// 9 pass, and each coordinate runs from -0.5 to the box size less 0.5, so x may reach 15.5 in a
// box 16 wide.
TEST(TrackAnswerTest, WellFormedAnswersGiveTheirPositions)
{
    const TrackAnswerLimits limits{2, 10, glm::ivec3(16, 8, 4)};
    struct Case
    {
        const char* text;
        std::map<int32_t, glm::vec3> expected;
    } const cases[] = {
        {"2 1 2 3\n", {{2, {1, 2, 3}}}},
        {"# from the model\n\n2 1.5 2.25 0\r\n5\t15.5 7.5 3.5\n9 -0.5 -0.5 -0.5", {{2, {1.5f, 2.25f, 0}}, {5, {15.5f, 7.5f, 3.5f}}, {9, {-0.5f, -0.5f, -0.5f}}}},
        {"  3   4 4 1  \n   \n", {{3, {4, 4, 1}}}},
        {"2 1e0 2E0 3.0e-0\n", {{2, {1, 2, 3}}}},
    };
    for (const Case& c : cases)
    {
        std::map<int32_t, glm::vec3> positions;
        std::string error;
        EXPECT_TRUE(ParseTrackAnswer(c.text, limits, positions, error)) << c.text << ": " << error;
        // Exact comparison holds because the expected values, such as 2.25 and 15.5, have exact
        // binary forms.
        EXPECT_EQ(positions, c.expected) << c.text;
    }
}

TEST(TrackAnswerTest, AnyBadLineRejectsTheWholeAnswer)
{
    const TrackAnswerLimits limits{2, 10, glm::ivec3(16, 8, 4)};
    struct Case
    {
        // A std::string built with a length keeps the zero byte inside the last case; a C string
        // would end at "2 1 2".
        std::string text;
        const char* errorPart;
    } const cases[] = {
        {"", "no position"},
        {"# nothing\n\n", "no position"},
        {"2 1 2 3\n3 1 2\n", "line 2"},
        {"2 1 2 3 4\n", "three coordinates"},
        {"two 1 2 3\n", "whole time point"},
        {"2.5 1 2 3\n", "whole time point"},
        {"1 1 2 3\n", "back in time"},  // before the box's own time point
        {"3 1 2 3\n3 1 2 3\n", "back in time"},
        {"4 1 2 3\n3 1 2 3\n", "back in time"},
        {"10 1 2 3\n", "after the last"},
        {"99999999999 1 2 3\n", "whole time point"},
        {"2 nan 2 3\n", "finite"},
        {"2 inf 2 3\n", "finite"},
        {"2 1 2 3x\n", "finite"},
        {"2 +1 2 3\n", "finite"},
        {"2 15.6 2 3\n", "outside"},
        {"2 1 7.6 3\n", "outside"},
        {"2 1 2 -0.6\n", "outside"},
        {"2 1 2 3\n3 1 2 1e30\n", "outside"},
        {std::string("2 1 2\0 3\n", 9), "finite"},
    };
    for (const Case& c : cases)
    {
        // Starts with an entry, so the empty check below shows that a failed parse clears the map.
        std::map<int32_t, glm::vec3> positions{{0, glm::vec3(1.0f)}};
        std::string error;
        EXPECT_FALSE(ParseTrackAnswer(c.text, limits, positions, error)) << c.text;
        EXPECT_TRUE(positions.empty()) << c.text;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.text << ": " << error;
    }
}
