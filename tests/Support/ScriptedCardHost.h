#pragma once

// A card manager's host whose answers a test sets, counting the questions it was asked.

#include "DataLibraries/Cards/CardHost.h"

namespace TestSupport
{
class ScriptedCardHost final : public ICardHost
{
public:
    bool GetAutoBindsHeadset() const override
    {
        ++autoBindQuestions;
        return autoBinds;
    }

    bool autoBinds = false;
    mutable int autoBindQuestions = 0;
};
} // namespace TestSupport
