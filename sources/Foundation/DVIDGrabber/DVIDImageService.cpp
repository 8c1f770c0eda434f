/*
 * Turns a slice plane into one HTTP GET and the PNG that comes back into grey bytes. The factory
 * normalises the server address once and hands it to the service, which appends a freshly built
 * path for each slice. A retrieval blocks its calling thread until the web service's callback or a
 * cancel from another thread wakes it, then checks and decodes the reply. Text-building helpers
 * report failure by returning an empty string with the error set, so callers test for emptiness
 * before going on.
 */
#include "Foundation/DVIDGrabber/DVIDImageService.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "Foundation/Voxels/RenderSchemes/ColorMapPng.h"
#include "Online/WebUtils/WebUtils.h"
#include "QV/QVAssert.h"

namespace
{
std::string LowerText(std::string text)
{
    // The cast matters: tolower is undefined for negative values, which a plain char above 0x7f
    // can be.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Shortest decimal text that reads back as the same double; "-0" is written "0".
std::string DecimalText(double value)
{
    // Negative zero compares equal to 0.0, so this assignment drops its sign.
    if (value == 0.0)
        value = 0.0;
    // 32 characters hold the longest shortest-form double (24, such as -2.2250738585072014e-308),
    // so the conversion's error code needs no check.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

std::string PointText(const double point[3])
{
    return DecimalText(point[0]) + "_" + DecimalText(point[1]) + "_" + DecimalText(point[2]);
}

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A path segment from a project's settings: escaped, and "." and ".." too, which would otherwise move up the
// server's path.
std::string PathComponent(const std::string& text)
{
    if (text == "." || text == "..")
        return text == "." ? "%2E" : "%2E%2E";
    return WebUtils::EscapeUriComponent(text);
}

// The reply of a slice of width x height: a PNG of a few bytes per pixel at most, and some room for its chunks.
uint64_t SliceReplyCap(int width, int height)
{
    // The sides must already be checked as positive, because a negative one would wrap to a huge
    // cap. A 256 x 256 slice may take 131072 + 1048576 = 1179648 bytes.
    return uint64_t(width) * uint64_t(height) * 2 + (uint64_t(1) << 20);
}
} // namespace

namespace DVID
{
std::string NormaliseServer(const std::string& server, std::string& error)
{
    size_t first = 0;
    size_t last = server.size();
    while (first < last && std::isspace(static_cast<unsigned char>(server[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(server[last - 1])))
        --last;
    std::string address = server.substr(first, last - first);
    // Compared as unsigned, so bytes above 0x7f are not mistaken for control characters.
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
        {
            error = "the DVID server address holds spaces or control characters";
            return std::string();
        }
    const size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos)
        address = "http://" + address;
    else
    {
        const std::string scheme = LowerText(address.substr(0, schemeEnd));
        if (scheme != "http" && scheme != "https")
        {
            error = "the DVID server address must start with http:// or https://";
            return std::string();
        }
        address = scheme + address.substr(schemeEnd);
    }
    const size_t hostStart = address.find("://") + 3;
    while (address.size() > hostStart && address.back() == '/')
        address.pop_back();
    const size_t pathStart = address.find_first_of("/?#", hostStart);
    const std::string authority = address.substr(hostStart, pathStart == std::string::npos ? std::string::npos
                                                                                           : pathStart - hostStart);
    // The last '@' ends the credentials, so an earlier one stays part of them. An '@' in the path
    // is not seen here, as the authority stops at the first '/', '?' or '#'.
    const size_t at = authority.rfind('@');
    const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (host.empty() || host[0] == ':')
    {
        error = "the DVID server address names no host";
        return std::string();
    }
    // The request path is appended to this address, and after a '?' or '#' it would no longer be
    // read as a path.
    if (address.find_first_of("?#", hostStart) != std::string::npos)
    {
        error = "the DVID server address must not hold a query";
        return std::string();
    }
    // A colon before the '@' marks a password: "me:pw@host" is refused over http, while
    // "me@host:80" passes because its colon comes later.
    if (at != std::string::npos && authority.find(':') < at && address.rfind("http://", 0) == 0)
    {
        error = "a DVID server address with a password needs https";
        return std::string();
    }
    return address;
}

std::string SliceRequestPath(const DVIDServiceConfig& config, int width, int height, const int centre[3],
                             const double axisU[3], const double axisV[3], std::string& error)
{
    if (width <= 0 || height <= 0 || width > k_dvidMaxSliceSide || height > k_dvidMaxSliceSide)
    {
        error = "a slice of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be asked for";
        return std::string();
    }
    // Checked first because comparisons with NaN are false, so NaN steps would slip through the
    // length and angle tests below.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(axisU[i]) || !std::isfinite(axisV[i]))
        {
            error = "the slice's pixel steps are not finite";
            return std::string();
        }
    const double lengthU = std::sqrt(Dot(axisU, axisU));
    const double lengthV = std::sqrt(Dot(axisV, axisV));
    // The dot product limit is absolute, while the length limit grows with steps longer than 1: at
    // length 50 the two may differ by 0.005.
    if (lengthU <= 0.0 || lengthV <= 0.0 || std::abs(Dot(axisU, axisV)) > 0.0001 ||
        std::abs(lengthU - lengthV) > 0.0001 * std::max(1.0, lengthU))
    {
        error = "the slice's pixel steps must be perpendicular and of one length";
        return std::string();
    }
    if (config.uuid.empty() || config.dataName.empty())
    {
        error = "the project names no DVID " + std::string(config.uuid.empty() ? "node" : "data instance");
        return std::string();
    }
    double topLeft[3], topRight[3], bottomLeft[3];
    for (int i = 0; i < 3; ++i)
    {
        // Dividing by 2.0 keeps the half pixel of odd sizes. With centre (100, 100, 50), unit
        // steps along x and y and a 256 x 128 slice, the corners are (-28, 36, 50), (228, 36, 50)
        // and (-28, 164, 50).
        topLeft[i] = double(centre[i]) - axisU[i] * (width / 2.0) - axisV[i] * (height / 2.0);
        topRight[i] = topLeft[i] + axisU[i] * width;
        bottomLeft[i] = topLeft[i] + axisV[i] * height;
    }
    return "/api/node/" + PathComponent(config.uuid) + "/" + PathComponent(config.dataName) + "/arb/" +
           PointText(topLeft) + "/" + PointText(topRight) +
           "/" + PointText(bottomLeft) + "/" + DecimalText(lengthU) + "/png?u=" +
           WebUtils::EscapeUriComponent(config.user);
}

bool DecodeSliceReply(const uint8_t* bytes, size_t size, int width, int height, std::vector<uint8_t>& grey,
                      std::string& error)
{
    ColorMapPng::Image image;
    if (!ColorMapPng::Decode(bytes, size, k_dvidMaxSliceSide, image, error))
    {
        error = "the server's reply is no slice picture (" + error + ")";
        return false;
    }
    // The caller's buffer is sized for the requested slice, so a picture of another size must not
    // get past this point.
    if (image.width != width || image.height != height)
    {
        error = "the server sent a slice of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels for one of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    const size_t pixels = size_t(width) * size_t(height);
    grey.resize(pixels);
    const uint8_t* source = image.pixels.data();
    const int channels = image.channels;
    // Reads three bytes per pixel, so the decoded image needs at least three channels; a fourth is
    // stepped over. The sum is made in unsigned and the division rounds down: 10, 20, 40 gives 23.
    for (size_t p = 0; p < pixels; ++p, source += channels)
        grey[p] = uint8_t((unsigned(source[0]) + source[1] + source[2]) / 3);
    return true;
}
} // namespace DVID

namespace
{
// Holds a single waiter slot, so it serves one retrieval at a time, with Cancel called from
// another thread. Cancelling is permanent, since the flag is never cleared.
class DVIDHttpImageService final : public IDVIDImageService
{
    struct Waiter
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };

public:
    DVIDHttpImageService(DVIDServiceConfig config, std::string server)
        : m_config(std::move(config)), m_server(std::move(server))
    {
        // A configured deadline of 0 becomes 1 second. The first setting is capped at 5: a
        // deadline of 20 passes 5 and 20, a deadline of 3 passes 3 and 3.
        const uint32_t seconds = std::max<uint32_t>(1, m_config.deadlineSeconds);
        m_service.Init(1, WebUtils::ConnectionSettings(std::min<uint32_t>(5, seconds), seconds, false, true, 1, true,
                                                       "Tessaly", false));
    }

    bool RetrieveSlice(int width, int height, const int centre[3], const double axisU[3], const double axisV[3],
                       uint8_t* buffer, std::string& error) override
    {
        const std::string path = DVID::SliceRequestPath(m_config, width, height, centre, axisU, axisV, error);
        if (path.empty())
            return false;
        // Error texts use this redacted form, never m_server, which may carry credentials.
        const std::string shown = WebUtils::RedactUrl(m_server);
        WebUtils::UrlRequest request;
        request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
        request.SetUrl(m_server + path);
        request.SetMaxBodySize(SliceReplyCap(width, height));
        request.SetDeadline(std::max<uint32_t>(1, m_config.deadlineSeconds));
        request.SetFailuresReportedByCaller();

        // The callback may outlive this call (a cancelled wait): it holds only the shared waiter.
        auto waiter = std::make_shared<Waiter>();
        request.SetFinishedCallback([waiter](WebUtils::UrlResponsePtr) {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->done = true;
            waiter->ended.notify_all();
        });
        {
            // Testing the flag and publishing the waiter under one lock leaves no gap: a Cancel
            // either came earlier and is seen here, or comes later and finds the waiter to wake.
            std::lock_guard<std::mutex> lock(m_waitMutex);
            if (m_cancelled)
            {
                error = "cancelled";
                return false;
            }
            m_waiter = waiter;
        }
        WebUtils::UrlResponsePtr response = m_service.AddRequest(request);
        {
            std::unique_lock<std::mutex> lock(waiter->mutex);
            // The predicate covers a callback or cancel that happened before the wait began, and
            // spurious wake-ups as well.
            waiter->ended.wait(lock, [&] { return waiter->done || m_cancelled.load(); });
        }
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_waiter.reset();
        }
        // Tested before the response is looked at, because a cancelled wait can return while the
        // exchange is still unfinished.
        if (m_cancelled.load())
        {
            error = "cancelled";
            return false;
        }
        if (response->HasFailed() || response->GetStatus() < 200 || response->GetStatus() > 299)
        {
            std::string cause = WebUtils::FailureCause(*response);
            if (cause.empty())
                cause = "server answered " + std::to_string(response->GetStatus());
            error = shown + ": " + cause;
            return false;
        }
        const char* data = nullptr;
        size_t size = 0;
        response->GetData(data, size);
        std::vector<uint8_t> grey;
        if (!DVID::DecodeSliceReply(reinterpret_cast<const uint8_t*>(data), size, width, height, grey, error))
        {
            error = shown + ": " + error;
            return false;
        }
        // The only write to the caller's buffer, made after every check has passed, so a failure
        // leaves it untouched.
        std::copy(grey.begin(), grey.end(), buffer);
        return true;
    }

    void Cancel() override
    {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            m_cancelled.store(true);
            waiter = m_waiter;
        }
        if (waiter)
        {
            // The flag is set without this mutex, so taking it here prevents a lost wake-up: the
            // waiting thread has either not tested its predicate yet or is already asleep and gets
            // the notification.
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->ended.notify_all();
        }
        // Comes after the wake-up and outside both locks, so callbacks that take the waiter's
        // mutex are not blocked by this thread.
        m_service.CancelAll();
    }

private:
    DVIDServiceConfig m_config;
    std::string m_server;
    WebUtils::Service m_service;
    std::mutex m_waitMutex;
    // Written under m_waitMutex but also read without it in the wait predicate, hence atomic.
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<Waiter> m_waiter;
};
} // namespace

// A bad address is refused here, before any service exists; the uuid and data name are checked
// only when a slice is requested.
std::shared_ptr<IDVIDImageService> MakeDVIDHttpImageService(const DVIDServiceConfig& config, std::string& error)
{
    const std::string server = DVID::NormaliseServer(config.server, error);
    if (server.empty())
        return nullptr;
    return std::make_shared<DVIDHttpImageService>(config, server);
}
