#pragma once

// The shared tool component VoiceControlComponent. Inert until it is built: it answers no event and draws nothing.

#include "Toolchain/ToolComponent.h"

class VoiceControlComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
};
