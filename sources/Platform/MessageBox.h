#pragma once

// Message boxes below the framework. Every box of the engine (assertions, questions, errors, notifications)
// is described by a MessageBoxRequest and handed to the installed presenter, which shows it and answers
// which button was chosen. Without a user (the default) the headless presenter logs the box and answers
// the request's default; tests install a scripted presenter.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TsApi.h"

namespace Platform
{
enum class MessageBoxButtons { Ok, YesNo, YesNoCancel };

enum class MessageBoxIcon { None, Information, Question, Warning, Error };

// Closed is the window's close box (or Escape). Failed means the box could not be shown.
enum class MessageBoxAnswer { Failed, Ok, Yes, No, Cancel, Closed };

struct MessageBoxRequest
{
    std::string caption;
    std::string text;
    MessageBoxButtons buttons = MessageBoxButtons::Ok;
    MessageBoxIcon icon = MessageBoxIcon::None;
    // The text shown on each button, in button order (Yes, No, Cancel; or the single Ok).
    std::vector<std::string> buttonCaptions;
    // The button a presenter without a user chooses.
    MessageBoxAnswer defaultAnswer = MessageBoxAnswer::Ok;
};

// Show blocks the calling thread until the box is answered; it may be called from any thread.
class TS_API IMessageBoxPresenter
{
public:
    virtual ~IMessageBoxPresenter() = default;
    virtual MessageBoxAnswer Show(const MessageBoxRequest& request) = 0;
};

// Writes the caption, the text and the chosen button to the log callback (standard error when none is
// given) and answers the request's default.
class TS_API HeadlessMessageBoxPresenter : public IMessageBoxPresenter
{
public:
    using LogCallback = std::function<void(const std::string& line)>;

    explicit HeadlessMessageBoxPresenter(LogCallback log = {});
    MessageBoxAnswer Show(const MessageBoxRequest& request) override;

private:
    LogCallback m_log;
};

// Answers from a queue filled in advance (the request's default once the queue is empty) and records every
// request it was shown.
class TS_API ScriptedMessageBoxPresenter : public IMessageBoxPresenter
{
public:
    void QueueAnswer(MessageBoxAnswer answer);
    MessageBoxAnswer Show(const MessageBoxRequest& request) override;
    std::vector<MessageBoxRequest> GetShown() const;

private:
    mutable std::mutex m_mutex;
    std::deque<MessageBoxAnswer> m_answers;
    std::vector<MessageBoxRequest> m_shown;
};

// Installs the presenter that every box goes through and returns the one it replaces; null restores the
// headless default. Safe while other threads show boxes: a box already showing keeps its presenter.
TS_API std::shared_ptr<IMessageBoxPresenter> SetMessageBoxPresenter(std::shared_ptr<IMessageBoxPresenter> presenter);
TS_API std::shared_ptr<IMessageBoxPresenter> GetMessageBoxPresenter();

// Shows the box through the installed presenter.
TS_API MessageBoxAnswer PresentMessageBox(const MessageBoxRequest& request);

// The caption of the button that an answer stands for, or a name for Closed and Failed.
TS_API std::string DescribeAnswer(const MessageBoxRequest& request, MessageBoxAnswer answer);
}
