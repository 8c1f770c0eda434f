#pragma once

// One request of the local control channel, run by a driver (the channel's listener, or any other caller that
// creates commands through CreateIpcCommand): the driver calls Run once, then, every 10 ms, pops the reply
// lines while IsDone is false. Whatever completes the command pushes its lines and then sets the finished flag
// as its last access to it; the driver may release the command as soon as it sees the flag with no line left.
// Work handed to the frame thread or the pool holds the command by a shared pointer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "TsApi.h"

class Core;

class TS_API IpcCommand : public std::enable_shared_from_this<IpcCommand>
{
public:
    explicit IpcCommand(Core* core) : m_core(core) {}
    virtual ~IpcCommand() = default;

    IpcCommand(const IpcCommand&) = delete;
    IpcCommand& operator=(const IpcCommand&) = delete;

    // The payload after the command type (null and 0 when there is none). Reads at most size - 1 bytes.
    virtual void Run(const void* payload, size_t size) = 0;

    void PushReply(const std::string& line);
    bool HasReply() const;
    std::string PopReply();
    // Finished and every line popped.
    bool IsDone() const;
    bool IsFinished() const { return m_finished.load(); }

protected:
    // Sets the finished flag: the caller's last access to the command.
    void Finish() { m_finished.store(true); }
    // One line, then finished.
    void ReplyAndFinish(const std::string& line)
    {
        PushReply(line);
        Finish();
    }

    Core* m_core;

private:
    std::atomic<bool> m_finished{false};
    std::deque<std::string> m_replies;
    mutable std::mutex m_replyMutex;
};

// The command of `type` (0 to 14) for `core`; null for any other type.
TS_API std::shared_ptr<IpcCommand> CreateIpcCommand(uint32_t type, Core* core);

// Runs the command of `type` with `argument` as its text (as the channel's listener would, the text with its
// terminating zero counted) and waits for its end, handing each reply line to `onReply` on the calling thread.
// `stop` ends the wait early (the frame thread that would finish the command may be the one shutting down).
// False, with nothing run, for a type that names no command or a command that failed.
TS_API bool RunIpcCommandToEnd(uint32_t type, Core* core, const std::string& argument,
                               const std::function<void(const std::string&)>& onReply,
                               const std::atomic<bool>& stop);
