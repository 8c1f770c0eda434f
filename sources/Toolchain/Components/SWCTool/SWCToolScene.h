#pragma once

// The scene of the tool SWCTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class SWCToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
