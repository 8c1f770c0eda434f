#pragma once

// The scene of the tool MeshReviewTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class MeshReviewToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
