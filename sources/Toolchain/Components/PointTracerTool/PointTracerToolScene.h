#pragma once

// The scene of the tool PointTracerTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class PointTracerToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
