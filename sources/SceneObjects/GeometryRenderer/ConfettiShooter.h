#pragma once

// Who fires a ring of confetti around the room's origin on request: the IPC command, the voice command, the
// counting tool at the end of a proofreading pass and the multiplayer tool's party action. The application's
// confetti manager (Studio/ConfettiManager.h) is the one kind; the layers below reach it through this face.

#include "TsApi.h"

class TS_API IConfettiShooter
{
public:
    virtual ~IConfettiShooter() = default;
    virtual void ShootConfetti() = 0;
};
