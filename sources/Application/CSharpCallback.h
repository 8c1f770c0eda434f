#pragma once

// A callback into the front end, installed through the bindings.

#include "TsApi.h"

class TS_API CSharpCallback
{
public:
    virtual ~CSharpCallback() = default;
    virtual void PerformVoidCallback() = 0;
};
