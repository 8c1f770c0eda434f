#pragma once

// The scene of the tool KeyFrameTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class KeyFrameToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
