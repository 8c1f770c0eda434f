#pragma once

// A callback object of the front end, handed in through the bindings. The engine keeps plain pointers to such
// objects, never deletes them and calls them only when a pointer is set; the calls run synchronously on the
// calling thread. Each object answers the operations its delegate takes; the others do nothing.

#include <string>

#include "TsApi.h"

class TS_API CSharpCallback
{
public:
    virtual ~CSharpCallback() = default;
    virtual void PerformVoidCallback() {}
    virtual void PerformVoidCallbackStringArg(const std::string& text) { (void)text; }
    virtual void PerformVoidCallbackIntArg(int value) { (void)value; }
    virtual void PerformVoidCallbackFloatArg(float value) { (void)value; }
    // The operation the callback waited for was cancelled or ended without its result.
    virtual void CancelCallback() {}
};
