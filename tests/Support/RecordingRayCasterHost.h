#pragma once

// A ray caster's host that keeps the messages it was to show (texts and durations) and the sizes of the pictures
// it was asked for. While `capturing` holds it takes a request and keeps its delivery, which the test calls with a
// picture of its choosing (DeliverPicture); otherwise it refuses, as a host without a capture manager does.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Scene/RayCaster/RayCasterHost.h"

namespace TestSupport
{
class RecordingRayCasterHost final : public RayCasterHost
{
public:
    void ShowMessage(const std::string& text, int durationMs) override
    {
        messages.push_back(text);
        durations.push_back(durationMs);
    }
    bool CaptureView(glm::ivec2 size, std::function<void(Raster)> deliver) override
    {
        requestedSizes.push_back(size);
        if (capturing)
            m_deliveries.push_back(std::move(deliver));
        return capturing;
    }

    // Hands `picture` to the oldest capture not yet delivered; false when none waits.
    bool DeliverPicture(Raster picture)
    {
        if (m_deliveries.empty())
            return false;
        std::function<void(Raster)> deliver = std::move(m_deliveries.front());
        m_deliveries.erase(m_deliveries.begin());
        deliver(std::move(picture));
        return true;
    }

    std::vector<std::string> messages;
    std::vector<int> durations;
    std::vector<glm::ivec2> requestedSizes;
    bool capturing = false;

private:
    std::vector<std::function<void(Raster)>> m_deliveries;
};
} // namespace TestSupport
