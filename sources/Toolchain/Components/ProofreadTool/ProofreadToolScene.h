#pragma once

// The scene of the skeleton proofreading tool: the controller with the skeleton tools' dual dial
// (RadiusDialScene). Its touch handlers are the base scene's: no touch is followed, so the dial keeps its
// pose while the touchpad steps through the skeleton's nodes. Frame thread only.

#include "Toolchain/Components/RadiusDialScene.h"
#include "Toolchain/Tool.h"
#include "TsApi.h"

class TS_API ProofreadToolScene : public RadiusDialScene
{
public:
    using RadiusDialScene::RadiusDialScene;

    void Update(float dt) override
    {
        RadiusDialScene::Update(dt);
        TouchpadDualDial::Update(m_dial, GetOwner() ? GetOwner()->GetController() : nullptr, dt);
    }
};
