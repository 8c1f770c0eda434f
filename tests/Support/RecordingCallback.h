#pragma once

// A front-end callback object that records what the engine hands it, one text per call ("void", "string X",
// "int N", "float F" with F as %g), in order.

#include <cstdio>
#include <string>
#include <vector>

#include "Framework/CSharpCallback.h"

namespace TestSupport
{

class RecordingCallback : public CSharpCallback
{
public:
    void PerformVoidCallback() override { calls.push_back("void"); }
    void PerformVoidCallbackStringArg(const std::string& text) override { calls.push_back("string " + text); }
    void PerformVoidCallbackIntArg(int value) override { calls.push_back("int " + std::to_string(value)); }
    void PerformVoidCallbackFloatArg(float value) override
    {
        char text[32];
        std::snprintf(text, sizeof(text), "float %g", double(value));
        calls.push_back(text);
    }
    void CancelCallback() override { calls.push_back("cancel"); }

    std::vector<std::string> calls;
};

} // namespace TestSupport
