#pragma once

// Collects the demo-mode notices told while it lives, each kind anew from its start; removes the notice after.

#include <mutex>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/DemoMode.h"

namespace TestSupport
{

class DemoNotices
{
public:
    DemoNotices()
    {
        DemoMode::ResetNotices();
        DemoMode::SetNotice(
            [this](const std::string& text)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_told.push_back(text);
            });
    }
    ~DemoNotices() { DemoMode::SetNotice(nullptr); }
    DemoNotices(const DemoNotices&) = delete;
    DemoNotices& operator=(const DemoNotices&) = delete;

    std::vector<std::string> Told() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_told;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_told;
};

} // namespace TestSupport
