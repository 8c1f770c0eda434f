#pragma once

// The scene of the tool DVIDSliceTool. Inert until its tool is built: it answers no event and draws nothing.

#include "Toolchain/Components/DefaultToolScene.h"

class DVIDSliceToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
