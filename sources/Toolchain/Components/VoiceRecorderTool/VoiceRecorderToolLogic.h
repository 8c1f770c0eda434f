#pragma once

// The logic of the tool VoiceRecorderTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class VoiceRecorderToolLogic : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
