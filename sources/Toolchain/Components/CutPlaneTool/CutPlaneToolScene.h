#pragma once

// The scene of the tool CutPlaneTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class CutPlaneToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
