#pragma once

// The application's end of the local control channel: a pair socket (one peer at a time) listening on a Unix
// domain socket in the user's runtime folder, "ipc://$XDG_RUNTIME_DIR/Tessaly", made readable and writable by
// its owner only (0600). A peer whose user is not this process's user is disconnected before it is added.
// Requests larger than k_ipcMaxRequestBytes are refused by the transport unread.
//
// One thread receives a request, makes its command (CreateIpcCommand), runs it and sends its reply lines, one
// per 10 ms cycle, then the end marker; a request of fewer than 4 bytes or of an unknown type gets one error
// line and the end marker. Core makes one when graphics are on and deletes it in its destructor; a listener
// that could not start (another instance holds the address, no runtime folder) stays inert.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "TsApi.h"

class Core;

class TS_API NNGListener
{
public:
    explicit NNGListener(Core* core);
    // Listening on another address (ipc://<path>), for tests and tools.
    NNGListener(Core* core, const std::string& address);
    ~NNGListener();

    NNGListener(const NNGListener&) = delete;
    NNGListener& operator=(const NNGListener&) = delete;

    bool IsListening() const { return m_thread.joinable(); }
    const std::string& GetAddress() const { return m_address; }

    // "ipc://$XDG_RUNTIME_DIR/Tessaly"; empty when the variable is not set to an absolute path.
    static std::string DefaultAddress();

    // The replies to requests the channel cannot run.
    static constexpr const char* k_shortRequestReply = "Invalid request: it must begin with a 4-byte command type.";
    static std::string UnknownTypeReply(int32_t type);

private:
    void Start();
    void ListenerThread();
    void Send(const void* data, size_t size);

    Core* m_core;
    uint32_t m_socket = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::string m_address;
};
