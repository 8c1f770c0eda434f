#pragma once

// The script's end of the local control channel: sends one request and hands each reply line on (printed on
// standard output unless a line handler is set) until the end marker arrives. All messages of its own go to
// standard output; it never throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "TsApi.h"

class TS_API NNGDialer
{
public:
    NNGDialer();
    ~NNGDialer();

    NNGDialer(const NNGDialer&) = delete;
    NNGDialer& operator=(const NNGDialer&) = delete;

    // Dials the application's address (NNGListener::DefaultAddress), or `address`; false at once when no
    // application listens there.
    bool Connect();
    bool Connect(const std::string& address);

    // A request of the type and `text` unchanged (end it with the terminator byte the commands drop);
    // 0 after the end marker, -1 when the dialer is not connected or the send fails.
    int SendMessageNNG(int type, const std::string& text);
    // A request of exactly these bytes.
    int SendMessageNNG(const void* data, size_t size);

    // Where reply lines go instead of standard output.
    void SetLineHandler(std::function<void(const std::string&)> handler) { m_lineHandler = std::move(handler); }
    // Stops waiting for the end marker after `milliseconds` of silence (the default, 0, waits without limit);
    // the send then returns -1.
    void SetReplyTimeLimit(int milliseconds) { m_replyTimeLimitMs = milliseconds; }

private:
    bool m_valid = false;
    uint32_t m_socket = 0;
    std::function<void(const std::string&)> m_lineHandler;
    int m_replyTimeLimitMs = 0;
};
