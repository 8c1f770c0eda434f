#pragma once

// The transformation tool's scene: the default controller scene, plus in point-set mode a small sphere at the
// pointer tip where the next landmark goes, red for the first point of a pair and blue for its second.

#include "Toolchain/Components/DefaultToolScene.h"

class TS_API TransformationToolScene : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;

    void Draw(QV::Model& model, QV::Camera* camera) override;
    // The placement sphere of this frame (also run by Draw).
    void DrawPlacementSphere() const;
};
