// When menu steps, tools in the hands and controller buttons complete an exercise.

#include <set>

#include <gtest/gtest.h>

#include "Media/LearningModules/ExerciseRules.h"

using namespace ExerciseRecords;

TEST(ExerciseRulesTest, MenuSteps)
{
    // `step` is what the exercise asks for, and the fields after it are what the learner did. The
    // step keeps its checked and pressed conditions as text, while the event brings them as bools.
    struct Case
    {
        MenuEvent step;
        const char* action;
        const char* argument;
        bool checked, pressed, matches;
    };
    // An empty field in the step accepts anything; a filled one must match exactly, so "Open" does
    // not satisfy "open". For the two flags "true" and "false" are the texts that count: "yes" and
    // "1" fail even though the flag is set.
    const std::vector<Case> cases = {
        {{"open", "", "", "", "p"}, "open", "anything", true, false, true},
        {{"open", "", "", "", "p"}, "Open", "", false, false, false},
        {{"", "file", "", "", "p"}, "any", "file", false, false, true},
        {{"", "file", "", "", "p"}, "any", "file2", false, false, false},
        {{"", "", "true", "", "p"}, "a", "", true, false, true},
        {{"", "", "true", "", "p"}, "a", "", false, false, false},
        {{"", "", "false", "", "p"}, "a", "", false, true, true},
        {{"", "", "", "false", "p"}, "a", "", true, true, false},
        {{"", "", "yes", "", "p"}, "a", "", true, false, false},
        {{"", "", "", "1", "p"}, "a", "", false, true, false},
        {{"go", "x", "true", "true", "p"}, "go", "x", true, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuStepMatches(c.step, c.action, c.argument, c.checked, c.pressed), c.matches)
            << c.step.action << "|" << c.step.argument << "|" << c.step.checked << "|" << c.step.pressed << " vs "
            << c.action << "|" << c.argument << "|" << c.checked << "|" << c.pressed;
}

TEST(ExerciseRulesTest, ToolsInTheHands)
{
    // With one tool asked for, either hand may hold it. With two, both must be held, in either
    // order, and the names are case-sensitive.
    ToolSelection one;
    one.tool1 = "CutplaneTool";
    EXPECT_TRUE(ToolsHeld(one, "CutplaneTool", "None"));
    EXPECT_TRUE(ToolsHeld(one, "None", "CutplaneTool"));
    EXPECT_FALSE(ToolsHeld(one, "None", "None"));
    ToolSelection two = one;
    two.tool2 = "transformTool";
    EXPECT_TRUE(ToolsHeld(two, "CutplaneTool", "transformTool"));
    EXPECT_TRUE(ToolsHeld(two, "transformTool", "CutplaneTool"));
    EXPECT_FALSE(ToolsHeld(two, "CutplaneTool", "None"));
    EXPECT_FALSE(ToolsHeld(two, "cutplaneTool", "transformTool"));
}

TEST(ExerciseRulesTest, ControllerNamesAndPrompts)
{
    EXPECT_EQ(ControllerButtonName(0), "Menu");
    EXPECT_EQ(ControllerButtonName(4), "Trigger");
    // Names exist for 0 to 4; a number on either side of that range gives an empty string.
    EXPECT_EQ(ControllerButtonName(5), "");
    EXPECT_EQ(ControllerButtonName(-1), "");
    // The whole identifier has to match, so another last digit or a trailing blank is enough to
    // refuse it.
    EXPECT_TRUE(IsWindowsMRController("WindowsMR: 0x045E/0x066A/0/1"));
    EXPECT_TRUE(IsWindowsMRController("WindowsMR: 0x045E/0x066A/0/2"));
    EXPECT_FALSE(IsWindowsMRController("WindowsMR: 0x045E/0x066A/0/3"));
    EXPECT_FALSE(IsWindowsMRController("WindowsMR: 0x045E/0x066A/0/2 "));

    Controller c;
    c.buttons = {{1, 0, false}, {1, 4, false}};
    EXPECT_EQ(ControllerPrompt(c, false, false), "Press Menu + Trigger");
    // Button 1 is the one whose name depends on the controller: the first flag makes it "A/X", the
    // second "B/Y", and without either it is "Grip".
    c.buttons = {{1, 1, false}};
    EXPECT_EQ(ControllerPrompt(c, true, false), "Press A/X");
    EXPECT_EQ(ControllerPrompt(c, false, true), "Press B/Y");
    EXPECT_EQ(ControllerPrompt(c, false, false), "Press Grip");
    c.buttons = {{1, 9, false}, {1, 3, false}};
    // A button without a name adds nothing, not even its separator when it comes first.
    EXPECT_EQ(ControllerPrompt(c, false, false), "Press Touchpad");
}

// A combination is held when every one of its buttons shows the held bit on one controller.
TEST(ExerciseRulesTest, ControllerCombinations)
{
    // A held button reports 3 and any other 1, so bit 0 is set in both and only bit 1 tells them
    // apart. A check for a nonzero state would take every button as held.
    const auto holding = [](std::set<int32_t> held) {
        return [held](int32_t button) { return held.count(button) ? 3 : 1; };
    };
    Controller menuTrigger;
    menuTrigger.buttons = {{1, 0, false}, {1, 4, false}};
    EXPECT_TRUE(ControllerCombinationHeld(menuTrigger, false, false, holding({0, 4})));
    // Further buttons held beside the combination do no harm.
    EXPECT_TRUE(ControllerCombinationHeld(menuTrigger, false, false, holding({0, 2, 4})));
    EXPECT_FALSE(ControllerCombinationHeld(menuTrigger, false, false, holding({0})));
    EXPECT_FALSE(ControllerCombinationHeld(menuTrigger, false, false, holding({4})));

    // Button 1 is looked up as 2 when neither flag is set, and as 1 with either of them. This
    // follows the change of its name in ControllerPrompt.
    Controller one;
    one.buttons = {{1, 1, false}};
    EXPECT_TRUE(ControllerCombinationHeld(one, false, false, holding({2})));
    EXPECT_FALSE(ControllerCombinationHeld(one, false, false, holding({1})));
    EXPECT_TRUE(ControllerCombinationHeld(one, true, false, holding({1})));
    EXPECT_TRUE(ControllerCombinationHeld(one, false, true, holding({1})));

    // With no buttons asked for, there is none that could be missing, so the combination counts as
    // held.
    Controller none;
    EXPECT_TRUE(ControllerCombinationHeld(none, false, false, holding({})));
    // A button number outside 0 to 4 can't be held, even when the lookup answers with every bit
    // set.
    Controller outside;
    outside.buttons = {{1, 7, false}};
    EXPECT_FALSE(ControllerCombinationHeld(outside, false, false, [](int32_t) { return 0xff; }));
}
