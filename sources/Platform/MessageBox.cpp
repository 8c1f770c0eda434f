/*
 * Routes each box to one process-wide presenter, held in a mutex-guarded pointer that stays null
 * until a presenter is first asked for or installed. PresentMessageBox takes a shared reference
 * under the lock and calls Show after releasing it, so replacing the presenter cannot destroy one
 * in use. The headless presenter words its log through DescribeAnswer, which maps an answer to a
 * caption by button position.
 */
#include "Platform/MessageBox.h"

#include <cstdio>

namespace Platform
{
namespace
{
std::mutex s_presenterMutex;
std::shared_ptr<IMessageBoxPresenter> s_presenter;

std::shared_ptr<IMessageBoxPresenter> MakeDefaultPresenter()
{
    return std::make_shared<HeadlessMessageBoxPresenter>();
}

// Index of the answer's button in the request's button order, or -1 when the box has no such button.
int ButtonIndex(MessageBoxButtons buttons, MessageBoxAnswer answer)
{
    switch (buttons)
    {
    case MessageBoxButtons::Ok:
        return answer == MessageBoxAnswer::Ok ? 0 : -1;
    case MessageBoxButtons::YesNo:
        return answer == MessageBoxAnswer::Yes ? 0 : answer == MessageBoxAnswer::No ? 1 : -1;
    case MessageBoxButtons::YesNoCancel:
        return answer == MessageBoxAnswer::Yes      ? 0
               : answer == MessageBoxAnswer::No     ? 1
               : answer == MessageBoxAnswer::Cancel ? 2
                                                    : -1;
    }
    // Reached only by a value outside the enumeration; -1 makes DescribeAnswer fall back to fixed
    // names.
    return -1;
}
}

std::string DescribeAnswer(const MessageBoxRequest& request, MessageBoxAnswer answer)
{
    const int index = ButtonIndex(request.buttons, answer);
    // Captions may be fewer than the buttons, so the index is checked against their count. With
    // YesNo and captions {"Save", "Discard"}, No has index 1 and gives "Discard"; with "Save"
    // alone, 1 is out of range and the result is "No".
    if (index >= 0 && static_cast<size_t>(index) < request.buttonCaptions.size())
        return request.buttonCaptions[static_cast<size_t>(index)];
    switch (answer)
    {
    case MessageBoxAnswer::Failed: return "(failed)";
    case MessageBoxAnswer::Ok: return "OK";
    case MessageBoxAnswer::Yes: return "Yes";
    case MessageBoxAnswer::No: return "No";
    case MessageBoxAnswer::Cancel: return "Cancel";
    case MessageBoxAnswer::Closed: return "(closed)";
    }
    return "";
}

HeadlessMessageBoxPresenter::HeadlessMessageBoxPresenter(LogCallback log) : m_log(std::move(log)) {}

MessageBoxAnswer HeadlessMessageBoxPresenter::Show(const MessageBoxRequest& request)
{
    const MessageBoxAnswer answer = request.defaultAnswer;
    std::string line = "[message box] " + request.caption + "\n" + request.text;
    // Text that already ends in a newline gets no second one, so the answer line follows without a
    // blank line.
    if (!line.empty() && line.back() != '\n')
        line += '\n';
    line += "[message box] answered without a user: " + DescribeAnswer(request, answer) + "\n";
    if (m_log)
        m_log(line);
    else
        std::fputs(line.c_str(), stderr);
    return answer;
}

void ScriptedMessageBoxPresenter::QueueAnswer(MessageBoxAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

MessageBoxAnswer ScriptedMessageBoxPresenter::Show(const MessageBoxRequest& request)
{
    // One lock spans recording and answering, so with concurrent callers the nth recorded request
    // still gets the nth answer if all were queued beforehand.
    std::lock_guard lock(m_mutex);
    m_shown.push_back(request);
    if (m_answers.empty())
        return request.defaultAnswer;
    const MessageBoxAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::vector<MessageBoxRequest> ScriptedMessageBoxPresenter::GetShown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::shared_ptr<IMessageBoxPresenter> SetMessageBoxPresenter(std::shared_ptr<IMessageBoxPresenter> presenter)
{
    if (!presenter)
        presenter = MakeDefaultPresenter();
    std::lock_guard lock(s_presenterMutex);
    // After the swap the parameter holds the previous presenter. That is null if none was
    // installed or requested yet, and passing it back later still restores the default.
    std::swap(s_presenter, presenter);
    return presenter;
}

std::shared_ptr<IMessageBoxPresenter> GetMessageBoxPresenter()
{
    std::lock_guard lock(s_presenterMutex);
    if (!s_presenter)
        s_presenter = MakeDefaultPresenter();
    return s_presenter;
}

MessageBoxAnswer PresentMessageBox(const MessageBoxRequest& request)
{
    // The lock is not held while the box shows: a box blocks, and other threads may show their own.
    return GetMessageBoxPresenter()->Show(request);
}
}
