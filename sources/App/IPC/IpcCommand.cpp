/*
 * Keeps a command's reply lines in a queue under a mutex, because they may be pushed on one thread
 * and popped on another, and contains a blocking driver that creates a command, runs it and polls
 * it to its end.
 */
#include "App/IPC/IpcCommand.h"

#include <chrono>
#include <exception>
#include <thread>

#include "Framework/QVAssert.h"

void IpcCommand::PushReply(const std::string& line)
{
    std::lock_guard lock(m_replyMutex);
    m_replies.push_back(line);
}

bool IpcCommand::HasReply() const
{
    std::lock_guard lock(m_replyMutex);
    return !m_replies.empty();
}

std::string IpcCommand::PopReply()
{
    std::lock_guard lock(m_replyMutex);
    if (m_replies.empty())
        return std::string();
    std::string line = std::move(m_replies.front());
    m_replies.pop_front();
    return line;
}

// The flag is read before the queue. Lines are pushed before the flag is set, so an empty queue
// seen after it is final; the other order could miss the last line.
bool IpcCommand::IsDone() const
{
    if (!m_finished.load())
        return false;
    std::lock_guard lock(m_replyMutex);
    return m_replies.empty();
}

bool RunIpcCommandToEnd(uint32_t type, Core* core, const std::string& argument,
                        const std::function<void(const std::string&)>& onReply, const std::atomic<bool>& stop)
{
    const std::shared_ptr<IpcCommand> command = CreateIpcCommand(type, core);
    if (!command)
        return false;
    try
    {
        command->Run(argument.c_str(), argument.size() + 1);
    }
    catch (const std::exception& failure)
    {
        Print(2, "A command failed: %s", failure.what());
        return false;
    }
    // Commands finish on the frame thread or the pool; their replies are polled as the listener polls them.
    while (!command->IsDone() && !stop.load())
    {
        while (command->HasReply())
            onReply(command->PopReply());
        // Asked again so that a command which has just ended costs no further sleep.
        if (!command->IsDone())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
