/*
 * Decides whether what the user does satisfies a menu, tool or controller exercise, and builds the
 * text of the controller prompt. The functions keep no state and answer from their arguments
 * alone. ControllerPrompt names button 1 and ControllerCombinationHeld checks it by the same two
 * flags, so a change to one needs the same change in the other.
 */
#include "Media/LearningModules/ExerciseRules.h"

namespace ExerciseRecords
{
namespace
{
bool FlagMatches(const std::string& text, bool flag)
{
    // The comparison is exact, so "True" with a capital matches neither state of the flag.
    return text.empty() || (text == "true" && flag) || (text == "false" && !flag);
}
} // namespace

bool MenuStepMatches(const MenuEvent& step, const std::string& action, const std::string& argument, bool checked,
                     bool pressed)
{
    return (step.action.empty() || step.action == action) && (step.argument.empty() || step.argument == argument) &&
           FlagMatches(step.checked, checked) && FlagMatches(step.pressed, pressed);
}

bool ToolsHeld(const ToolSelection& exercise, const std::string& primaryTool, const std::string& secondaryTool)
{
    // An empty tool1 is still compared and matches only an empty tool name; just tool2 can stand
    // for anything.
    const auto heldBy = [&exercise](const std::string& one, const std::string& other) {
        return exercise.tool1 == one && (exercise.tool2.empty() || exercise.tool2 == other);
    };
    return heldBy(primaryTool, secondaryTool) || heldBy(secondaryTool, primaryTool);
}

std::string ControllerButtonName(int32_t button)
{
    static const char* const names[] = {"Menu", "A/X", "Grip", "Touchpad", "Trigger"};
    // The range is tested before the table is indexed, and its bound must follow the table's
    // length.
    return button >= 0 && button < 5 ? names[button] : "";
}

bool IsWindowsMRController(const std::string& modelNumber)
{
    return modelNumber == "WindowsMR: 0x045E/0x066A/0/1" || modelNumber == "WindowsMR: 0x045E/0x066A/0/2";
}

std::string ControllerPrompt(const Controller& exercise, bool oculus, bool windowsMR)
{
    std::string text;
    for (const ControllerButton& event : exercise.buttons)
    {
        if (!text.empty())
            text += " + ";
        if (event.button == 1)
            text += oculus ? "A/X" : windowsMR ? "B/Y" : "Grip";
        else
            text += ControllerButtonName(event.button);
    }
    return "Press " + text;
}

bool ControllerCombinationHeld(const Controller& exercise, bool oculus, bool windowsMR,
                               const std::function<int32_t(int32_t button)>& buttonState)
{
    constexpr int32_t k_held = 2;
    for (const ControllerButton& event : exercise.buttons)
    {
        // With neither flag set, button 1 reads the state of button 2: a state of 3 contains the
        // held bit and counts, a state of 1 does not.
        const int32_t button = event.button == 1 && !oculus && !windowsMR ? 2 : event.button;
        // A controller reports five buttons; another number is never held.
        if (button < 0 || button > 4 || (buttonState(button) & k_held) == 0)
            return false;
    }
    // An empty combination arrives here untested and counts as held.
    return true;
}

} // namespace ExerciseRecords
