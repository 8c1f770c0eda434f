#pragma once

// The scene of the tool ProofreadTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class ProofreadToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
