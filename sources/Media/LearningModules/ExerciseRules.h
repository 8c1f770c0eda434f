#pragma once

// When a running exercise counts as done, as far as that follows from its record and what the user's devices
// and tools report: the menu steps, the tools in the hands, the controller buttons and their names.

#include <cstdint>
#include <functional>
#include <string>

#include "Media/LearningModules/LearningModule.h"
#include "TsApi.h"

namespace ExerciseRecords
{

// Whether a menu action matches a step: each empty text of the step accepts anything; a checked or pressed text
// matches only as "true" with the flag set or "false" with it clear (any other text never matches).
TS_API bool MenuStepMatches(const MenuEvent& step, const std::string& action, const std::string& argument,
                            bool checked, bool pressed);

// Whether one hand holds tool1 and the other tool2 (or anything, when tool2 is empty), either way round.
TS_API bool ToolsHeld(const ToolSelection& exercise, const std::string& primaryTool, const std::string& secondaryTool);

// "Menu", "A/X", "Grip", "Touchpad", "Trigger" for buttons 0 to 4; "" for others.
TS_API std::string ControllerButtonName(int32_t button);
// The two model numbers of the mixed-reality controllers whose button 1 is named and checked differently.
TS_API bool IsWindowsMRController(const std::string& modelNumber);
// "Press " and the combination's button names joined by " + " (button 1 is "A/X" on the headset of state 2,
// "B/Y" on those mixed-reality controllers, "Grip" on others).
TS_API std::string ControllerPrompt(const Controller& exercise, bool oculus, bool windowsMR);
// Whether one controller holds every button of the combination: `buttonState` gives a button's state bits, of
// which 2 is "held". On a controller that is neither of the two kinds above, button 1 is checked as the grip.
TS_API bool ControllerCombinationHeld(const Controller& exercise, bool oculus, bool windowsMR,
                                      const std::function<int32_t(int32_t button)>& buttonState);

} // namespace ExerciseRecords
