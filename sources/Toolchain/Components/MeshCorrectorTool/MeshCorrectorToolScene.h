#pragma once

// The scene of the tool MeshCorrectorTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class MeshCorrectorToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
