#include "IPC/IpcCommand.h"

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

bool IpcCommand::IsDone() const
{
    if (!m_finished.load())
        return false;
    std::lock_guard lock(m_replyMutex);
    return m_replies.empty();
}
