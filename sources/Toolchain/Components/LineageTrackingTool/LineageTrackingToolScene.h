#pragma once

// The scene of the tool LineageTrackingTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class LineageTrackingToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
