#pragma once

// The scene of the tool DecoratorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class DecoratorToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
