#pragma once

// Collects how long each combination of tools is held. Inert until the usage reports are built: the tool chain
// hands it the time of every frame under the key of the tools in use, and it keeps nothing.

#include <string>

class UsageReporter
{
public:
    virtual ~UsageReporter() = default;
    // `key`: the primary tool's name + "R_" + the secondary tool's name + "L"; `dt` in seconds.
    virtual void UpdateLogTime(const std::string& key, float dt)
    {
        (void)key;
        (void)dt;
    }
};
