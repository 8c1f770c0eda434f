#pragma once

// The scene of the tool CountingTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class CountingToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
