#pragma once

// The scene of the tool MeasuringTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class MeasuringToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
