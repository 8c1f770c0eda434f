#pragma once

// The scene of the tool CoordinateTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class CoordinateReaderScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
