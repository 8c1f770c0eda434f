#pragma once

// What the card manager asks of the running application beyond its installed hooks. The application's hub
// implements it and hands itself to the manager it makes; a manager without one (a detached one, the tests')
// makes no cards, restores nothing and shows no store message.

#include "TsApi.h"

class TS_API ICardHost
{
public:
    // Whether the headset binds itself to a class's administrator (the device choice's auto-bind).
    virtual bool GetAutoBindsHeadset() const = 0;

protected:
    ~ICardHost() = default;
};
