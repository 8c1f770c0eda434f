#pragma once

// Launch links handed to the running application by another process: the launcher connects to
// 127.0.0.1:<port> (loopback only), sends the link text (at most 255 bytes, ended by a NUL, a line feed or
// the end of the connection) and reads "OK\n" back. Only a launcher of this process's user is served (the
// owner of its socket, from the kernel's socket table); a text that is a web request (a page can make a
// browser send one) is no link. Both are answered "REFUSED\n". A connection whose text has not ended within
// about a second is dropped unanswered; connections are served side by side, so none holds the others. The text is split at ":" (a run of several counts as one):
//   - exactly three parts: a private room; the third part is its access code (the latest code wins);
//   - four or more parts whose third is "orrery": a catalogue link, handed whole to the front end's callback
//     (a second link that arrives while one waits is dropped);
//   - anything else is acknowledged and ignored.
// The listener only records what arrived; the frame calls CheckForPrivateServerLaunch and CheckForOrreryLaunch.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TsApi.h"

class Core;
class CSharpCallback;

class TS_API DDEHandler
{
public:
    static constexpr uint16_t k_defaultPort = 38517;

    explicit DDEHandler(Core* core);

    // Starts the process-wide listener on 127.0.0.1:port (0: any free port, for tests). Its result carries
    // no meaning; failures are shown in boxes and the application goes on without launch links.
    static int Init(uint16_t port = k_defaultPort);
    static void Free();
    // The port listened on; 0 when not listening.
    static uint16_t GetPort();

    void SetOrreryLinkCallback(CSharpCallback* callback) { m_orreryLinkCallback = callback; }
    void SetOrreryCheckEnabled(bool enabled) { m_orreryCheckEnabled = enabled; }

    // Once per frame, in this order.
    void CheckForPrivateServerLaunch();
    void CheckForOrreryLaunch();

    static constexpr const char* k_refusedReply = "REFUSED\n";
    // The user owning the local socket at the other end of a loopback connection (`peer` its address, `local`
    // ours); none when the kernel's table does not list it.
    static std::optional<uid_t> LoopbackPeerOwner(const sockaddr_in& peer, const sockaddr_in& local);
    // Whether a received text is (the start of) an HTTP request.
    static bool IsHttpRequest(const std::string& text);

    // What the listener does with a received command text (cut to 255 bytes, up to its first NUL).
    static void HandleCommand(const std::string& text);
    // A received command's parts: at ":" runs, a leading separator giving an empty first part.
    static std::vector<std::string> SplitCommand(const std::string& text);

    // The message boxes (caption, text, error icon rather than warning); the log unless the front end sets it.
    using BoxHook = std::function<void(const std::string& caption, const std::string& text, bool error)>;
    static void SetBoxHook(BoxHook hook);
    // Stops a playing or recording narration and the audio recorder before a room is joined.
    static void SetStopRecordingHook(std::function<void(Core*)> hook);

    // The pending slots (for tests and the frame's checks).
    static bool IsPrivateServerLaunchPending();
    static std::string GetPendingAccessCode();
    static bool IsOrreryLaunchPending();
    // Drops whatever waits in both slots.
    static void ClearPending();

private:
    Core* m_core;
    CSharpCallback* m_orreryLinkCallback = nullptr;
    bool m_orreryCheckEnabled = false;
};
