#pragma once

// The shared tool component ControllerExerciseComponent. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class ControllerExerciseComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
