#pragma once

// A DVID image service for tests of the slice view and the slice tool: it records every retrieval (size,
// centre, steps), cuts an 8-bit slice of a known pattern (pixel (i, j) = (i + 2 j + centre z) mod 256) or fails
// with a scripted reason, and can hold retrievals until the test lets them go.
//
//   auto service = std::make_shared<TestSupport::ScriptedDVIDImageService>();
//   TestSupport::ScriptedDVIDImageService::Install install(service);   // grabbers made from now on use it
//   service->Hold();  ... service->WaitForCalls(1); ... service->Let();

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Annotations/DVIDGrabber/DVIDGrabber.h"

namespace TestSupport
{

class ScriptedDVIDImageService : public IDVIDImageService
{
public:
    struct Call
    {
        int width = 0;
        int height = 0;
        int centre[3] = {0, 0, 0};
        double axisU[3] = {0, 0, 0};
        double axisV[3] = {0, 0, 0};
    };

    // Makes every grabber created while it lives take `service` (and records the settings it was made for).
    class Install
    {
    public:
        explicit Install(std::shared_ptr<ScriptedDVIDImageService> service)
        {
            DVIDGrabber::SetServiceFactory([service](const DVIDServiceConfig& config, std::string&) {
                service->RecordConfig(config);
                return std::static_pointer_cast<IDVIDImageService>(service);
            });
        }
        ~Install() { DVIDGrabber::SetServiceFactory({}); }
        Install(const Install&) = delete;
        Install& operator=(const Install&) = delete;
    };

    static uint8_t Pattern(int i, int j, int z) { return uint8_t((i + 2 * j + z) & 0xFF); }

    bool RetrieveSlice(int width, int height, const int centre[3], const double axisU[3], const double axisV[3],
                       DVIDSlice& slice, std::string& error) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Call call;
        call.width = width;
        call.height = height;
        for (int k = 0; k < 3; ++k)
        {
            call.centre[k] = centre[k];
            call.axisU[k] = axisU[k];
            call.axisV[k] = axisV[k];
        }
        m_calls.push_back(call);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_held || m_cancelled; });
        if (m_cancelled)
        {
            error = "cancelled";
            return false;
        }
        if (!m_failures.empty())
        {
            error = m_failures.front();
            m_failures.pop_front();
            return false;
        }
        slice.width = width;
        slice.height = height;
        slice.format = DVIDPixelFormat::Grey8;
        slice.pixels.assign(size_t(width) * size_t(height), 0);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                slice.pixels[size_t(j) * width + i] = Pattern(i, j, centre[2]);
        return true;
    }
    void Cancel() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }

    // Retrievals from now on wait for Let.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void Let()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    // The next retrievals fail, one reason each.
    void FailNext(const std::string& reason)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back(reason);
    }
    // Blocks until `count` retrievals have begun.
    void WaitForCalls(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_calls.size() >= count; });
    }
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<DVIDServiceConfig> Configs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_configs;
    }
    bool WasCancelled() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cancelled;
    }
    void RecordConfig(const DVIDServiceConfig& config)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_configs.push_back(config);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::vector<DVIDServiceConfig> m_configs;
    std::deque<std::string> m_failures;
    bool m_held = false;
    bool m_cancelled = false;
};

} // namespace TestSupport
