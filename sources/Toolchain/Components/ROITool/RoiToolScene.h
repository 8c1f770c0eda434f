#pragma once

// The scene of the tool ROITool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class RoiToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
