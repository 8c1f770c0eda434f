#pragma once

// An HTTP or HTTPS server on 127.0.0.1 inside the test process (cpp-httplib), standing in for the backend, the
// account service and the service endpoint of the online services. Each test scripts the answers route by route
// and reads back every request the server saw. A route may hold its answer until the test releases it, and may
// answer as a hostile server would: a body without end, a trickle without end, or a length it never sends.
// Certificates for it: LoopbackServer.h.

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace OnlineTest
{
inline bool SameHeaderName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct SeenRequest
{
    std::string method;
    std::string path; // as sent, without the query
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string query; // as sent, after the "?"

    std::string Header(const std::string& name) const
    {
        for (const auto& [key, value] : headers)
            if (SameHeaderName(key, name))
                return value;
        return std::string();
    }
    size_t HeaderCount(const std::string& name) const
    {
        size_t count = 0;
        for (const auto& [key, value] : headers)
            count += SameHeaderName(key, name) ? 1 : 0;
        return count;
    }
};

struct Answer
{
    enum Stream
    {
        FIXED = 0,
        ENDLESS = 1,   // 1 MiB chunks without end, no length announced
        TRICKLE = 2,   // one byte every 50 ms without end
        ANNOUNCED = 3, // announces 1 GiB, sends 1 MiB chunks
    };
    Answer(int status_ = 200, std::string body_ = "", std::string contentType_ = "application/json",
           Stream stream_ = FIXED, std::string location_ = "")
        : status(status_), body(std::move(body_)), contentType(std::move(contentType_)), location(std::move(location_)),
          stream(stream_)
    {
    }
    int status;
    std::string body;
    std::string contentType;
    std::string location; // a "Location" header when not empty
    Stream stream;
    std::vector<std::pair<std::string, std::string>> headers; // further headers, as given
};

class TestServer
{
public:
    // HTTPS with the certificate and key files when both are given.
    explicit TestServer(const std::string& certFile = "", const std::string& keyFile = "")
        : m_tls(!certFile.empty())
    {
        if (m_tls)
            m_server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        else
            m_server = std::make_unique<httplib::Server>();
        auto handler = [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); };
        m_server->Get(".*", handler);
        m_server->Post(".*", handler);
        // A PUT's body is read here: the library refuses one of more than 8 KiB sent, as libcurl sends a body
        // without a content type of its own, as a form (413).
        m_server->Put(".*", [this](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& read) {
            httplib::Request whole = request;
            read([&whole](const char* data, size_t length) {
                whole.body.append(data, length);
                return true;
            });
            Handle(whole, response);
        });
        m_server->Delete(".*", handler);
        // One request per connection: a kept-alive connection would hold the server's stop for its read time-out.
        m_server->set_keep_alive_max_count(1);
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // A stop before the accept loop runs would not end it.
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer()
    {
        Release();
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::string Url(const std::string& path = "") const
    {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Port() const { return m_port; }
    // Bytes of streamed bodies (Answer::stream) written to clients so far.
    uint64_t StreamedBytes() const { return m_streamed.load(); }

    // Answers every request whose path starts with `prefix` (the longest matching prefix wins); unscripted paths
    // get 404 without a body.
    void On(const std::string& prefix, Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[prefix] = std::move(answer);
    }
    void OnJson(const std::string& prefix, const std::string& json, int status = 200)
    {
        On(prefix, Answer{status, json, "application/json"});
    }
    // The next requests on exactly `prefix` get these answers in order; after them the route's answer of On.
    void OnNext(const std::string& prefix, std::vector<Answer> answers)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next[prefix] = std::move(answers);
    }
    // Answers requests on paths with this prefix from what they carry (called under the server's lock; it
    // must not call back into the server). Takes the place of a scripted answer on the same prefix.
    void OnRequest(const std::string& prefix, std::function<Answer(const SeenRequest&)> answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_computed[prefix] = std::move(answer);
    }
    // Requests on paths with this prefix wait for Release before they are answered.
    void Hold(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = prefix;
        m_released = false;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_releasedCondition.notify_all();
    }

    std::vector<SeenRequest> Seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    size_t Answered() const { return m_answered.load(); }
    // Waits until `count` requests were answered, at most `seconds` (a bound for a hung server only).
    bool WaitForAnswers(size_t count, double seconds = 60.0) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (m_answered.load() < count)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void Handle(const httplib::Request& request, httplib::Response& response)
    {
        Answer answer{404, "", "text/plain"};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The target as it was sent: the path of cpp-httplib's request is percent-decoded.
            const std::string target = request.target.substr(0, request.target.find('?'));
            SeenRequest seen{request.method, target, request.body, {}, {}};
            if (const size_t mark = request.target.find('?'); mark != std::string::npos)
                seen.query = request.target.substr(mark + 1);
            for (const auto& [name, value] : request.headers)
                seen.headers.emplace(name, value);
            m_seen.push_back(seen);
            size_t best = 0;
            for (const auto& [prefix, scripted] : m_answers)
                if (target.rfind(prefix, 0) == 0 && prefix.size() >= best)
                {
                    best = prefix.size();
                    answer = scripted;
                }
            for (const auto& [prefix, computed] : m_computed)
                if (target.rfind(prefix, 0) == 0 && prefix.size() >= best)
                {
                    best = prefix.size();
                    answer = computed(seen);
                }
            if (const auto next = m_next.find(target); next != m_next.end() && !next->second.empty())
            {
                answer = next->second.front();
                next->second.erase(next->second.begin());
            }
            if (!m_held.empty() && target.rfind(m_held, 0) == 0)
                m_releasedCondition.wait(lock, [this] { return m_released; });
        }
        response.status = answer.status;
        if (!answer.location.empty())
            response.set_header("Location", answer.location);
        for (const auto& [name, value] : answer.headers)
            response.set_header(name, value);
        if (answer.stream != Answer::FIXED)
            Stream(answer, response);
        else if (!answer.body.empty() || answer.status != 204)
            response.set_content(answer.body, answer.contentType.c_str());
        ++m_answered;
    }

    // Ends when the client lets go (a write fails).
    void Stream(const Answer& answer, httplib::Response& response)
    {
        const auto chunk = std::make_shared<std::string>(size_t(1) << 20, '7');
        std::atomic<uint64_t>* streamed = &m_streamed;
        if (answer.stream == Answer::TRICKLE)
            response.set_chunked_content_provider(answer.contentType, [streamed](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                streamed->fetch_add(1);
                return sink.write("7", 1);
            });
        else if (answer.stream == Answer::ENDLESS)
            response.set_chunked_content_provider(answer.contentType, [chunk, streamed](size_t, httplib::DataSink& sink) {
                streamed->fetch_add(chunk->size());
                return sink.write(chunk->data(), chunk->size());
            });
        else
            response.set_content_provider(size_t(1) << 30, answer.contentType,
                                          [chunk, streamed](size_t, size_t, httplib::DataSink& sink) {
                                              streamed->fetch_add(chunk->size());
                                              return sink.write(chunk->data(), chunk->size());
                                          });
    }

    bool m_tls = false;
    std::unique_ptr<httplib::Server> m_server;
    std::atomic<uint64_t> m_streamed{0};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_releasedCondition;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, std::vector<Answer>> m_next;
    std::map<std::string, std::function<Answer(const SeenRequest&)>> m_computed;
    std::vector<SeenRequest> m_seen;
    std::string m_held;
    bool m_released = true;
    std::atomic<size_t> m_answered{0};
};
}
