#pragma once

// The shared tool component ControllerExerciseRecorderComponent. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class ControllerExerciseRecorderComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
