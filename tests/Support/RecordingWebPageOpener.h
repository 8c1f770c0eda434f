#pragma once

// A web page opener that records the addresses it is asked to open and answers `opens` (with `error` as the
// reason when it does not).

#include <string>
#include <vector>

#include "Platform/WebPageOpener.h"

namespace TestSupport
{
class RecordingWebPageOpener final : public Platform::IWebPageOpener
{
public:
    bool Open(const std::string& url, std::string& reason) override
    {
        opened.push_back(url);
        if (!opens)
            reason = error;
        return opens;
    }

    std::vector<std::string> opened;
    bool opens = true;
    std::string error = "no browser";
};
}  // namespace TestSupport
