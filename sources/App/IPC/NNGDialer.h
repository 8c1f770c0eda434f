#pragma once

// The script's end of the local control channel: sends one request and hands each reply line on (printed on
// standard output unless a line handler is set) until the end marker arrives. Its own messages (the wait for the
// application, its errors) go to standard error, so that standard output carries only the application's answers;
// it never throws.
//
// The application's socket keeps one peer at a time and refuses a newcomer while it still holds the previous
// script's connection (a script run right after another can connect before that one's end has been noticed).
// A request sent over a connection that the application then refused never reached it: when the connection is
// lost before any reply has arrived, the dialer sends the request again over the next one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // Whether the last Connect failed because the socket belongs to another user.
    bool PermissionDenied() const { return m_permissionDenied; }
    // Whether the dialer can dial at all: false when the channel's library could not be loaded or gave no socket
    // (said on standard output at construction), which no wait for an application mends.
    bool CanDial() const { return m_socket != 0; }

    // A request of the type and `text` unchanged (end it with the terminator byte the commands drop);
    // 0 after the end marker, -1 when the dialer is not connected, the send fails or no answer comes in time,
    // k_permissionDenied when the application refused the request.
    int SendMessageNNG(int type, const std::string& text);
    // A request of exactly these bytes.
    int SendMessageNNG(const void* data, size_t size);

    // Where reply lines go instead of standard output.
    void SetLineHandler(std::function<void(const std::string&)> handler) { m_lineHandler = std::move(handler); }
    // Stops waiting for the end marker after `milliseconds` of silence (0: without limit); the send then
    // returns -1. Commands that run long send progress lines, so silence means the application hangs.
    static constexpr int k_defaultReplyTimeLimitMs = 60000;
    void SetReplyTimeLimit(int milliseconds) { m_replyTimeLimitMs = milliseconds; }

    // The answer of an application of another user (the request was not run); the line has been handed on.
    static constexpr int k_permissionDenied = -2;

private:
    bool m_valid = false;
    bool m_permissionDenied = false;
    // Connections this dialer lost, counted by the library's pipe events.
    std::shared_ptr<std::atomic<uint32_t>> m_connectionsLost = std::make_shared<std::atomic<uint32_t>>(0);
    uint32_t m_socket = 0;
    std::function<void(const std::string&)> m_lineHandler;
    int m_replyTimeLimitMs = k_defaultReplyTimeLimitMs;
};
