#pragma once

// The exercise creator's logic: a plain component; what the tool does lives in its menu handler.

#include "Toolchain/ToolComponent.h"

class ExerciseCreatorToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
