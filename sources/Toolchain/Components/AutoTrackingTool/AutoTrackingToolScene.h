#pragma once

// The scene of the tool AutoTrackingTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class AutoTrackingToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
