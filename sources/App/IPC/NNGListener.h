#pragma once

// The application's end of the local control channel: a pair socket (one peer at a time) listening on a Unix
// domain socket in the user's runtime folder, "ipc://$XDG_RUNTIME_DIR/Tessaly", made readable and writable by
// its owner only (0600). A request from a peer whose user is not this process's user (root passes the file
// modes) is not run: it is answered k_permissionDeniedReply and the end marker, and logged once per user.
// Requests larger than k_ipcMaxRequestBytes are refused by the transport unread. A connection that sends
// nothing for the idle limit (a few seconds) is dropped, so that it cannot keep the one peer's place.
//
// The transport's listener stops accepting for good when a peer hangs up in the middle of the protocol's
// greeting. While no peer is connected, the thread checks every few seconds that the greeting is answered
// (completing it, which does no harm) and opens the listener again when it is not.
//
// One thread receives a request, makes its command (CreateIpcCommand), runs it and sends its reply lines, one
// per 10 ms cycle, then the end marker; a request of fewer than 4 bytes or of an unknown type gets one error
// line and the end marker. Core makes one when graphics are on and deletes it in its destructor; a listener
// that could not start (another instance holds the address, no runtime folder) stays inert.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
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

    // How long a connection may stay without a request before it is dropped (tests shorten it).
    void SetIdleLimit(int milliseconds) { m_idleLimitMs.store(milliseconds); }
    static constexpr int k_defaultIdleLimitMs = 5000;
    // Times the listener was found not accepting and opened again.
    int GetReopenCount() const { return m_reopened.load(); }

    // The replies to requests the channel cannot run.
    static constexpr const char* k_permissionDeniedReply =
        "Permission denied: the control channel answers only the user running Tessaly.";
    static constexpr const char* k_shortRequestReply = "Invalid request: it must begin with a 4-byte command type.";
    static std::string UnknownTypeReply(int32_t type);

    // The library's pipe events (internal).
    void OnPipeEvent(uint32_t pipe, int event);

private:
    void Start();
    bool OpenSocket();
    bool OpenListener();
    void ListenerThread();
    void Send(const void* data, size_t size);
    void DropIdlePeers();
    void NoteActivity(uint32_t pipe);
    void CheckListenerAnswers();

    Core* m_core;
    uint32_t m_socket = 0;
    uint32_t m_listener = 0;
    // The connections the library holds (the served one and newcomers it has not refused yet), each with the
    // time of its last request or reply.
    std::mutex m_pipesMutex;
    std::map<uint32_t, int64_t> m_pipes;
    std::atomic<int> m_idleLimitMs{k_defaultIdleLimitMs};
    std::atomic<int> m_reopened{0};
    std::atomic<uint32_t> m_joined{0};
    int64_t m_lastCheckMs = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::string m_address;
};
