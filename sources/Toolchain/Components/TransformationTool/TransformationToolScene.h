#pragma once

// The scene of the tool TransformationTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class TransformationToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
