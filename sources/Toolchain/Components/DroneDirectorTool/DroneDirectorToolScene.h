#pragma once

// The drone director's scene: exactly the default tool scene.

#include "Toolchain/Components/DefaultToolScene.h"

class DroneDirectorToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
};
