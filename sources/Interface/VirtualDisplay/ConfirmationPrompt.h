#pragma once

// The one modal question of the room: a title, a message, up to three answers with a callback each and an
// optional image. It draws nothing itself: Show hands everything to the menu system, which puts "Prompt.xml"
// into the virtual display's prompt view. An answer is offered exactly when its callback is set. Whichever
// answer is chosen, its callback runs once on the frame thread (a worker-pool completion) and the prompt then
// resets itself, ready for the next question.

#include <functional>
#include <string>

#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

class InterfaceServices;

class TS_API ConfirmationPrompt final
{
public:
    explicit ConfirmationPrompt(InterfaceServices* core);
    ~ConfirmationPrompt();
    ConfirmationPrompt(const ConfirmationPrompt&) = delete;
    ConfirmationPrompt& operator=(const ConfirmationPrompt&) = delete;

    // The message first, the title second.
    void SetText(const std::string& message, const std::string& title);
    void SetOption1Text(const std::string& text) { m_option1Text = text; }
    void SetOption2Text(const std::string& text) { m_option2Text = text; }
    void SetOption3Text(const std::string& text) { m_option3Text = text; }
    // Each stores a wrapper that calls `callback` and then resets the prompt.
    void SetOption1Callback(const std::function<void()>& callback) { m_option1 = Wrap(callback); }
    void SetOption2Callback(const std::function<void()>& callback) { m_option2 = Wrap(callback); }
    void SetOption3Callback(const std::function<void()>& callback) { m_option3 = Wrap(callback); }
    void SetImage(const QV::TexturePtr& image) { m_image = image; }
    // Accepted for the tools that pass one; answers carry no icon.
    void SetOptionIcon(const QV::TexturePtr&) {}

    // Raises the prompt once; further calls do nothing until it is answered, reset or dismissed. When the menu
    // system refuses (another prompt is showing), the prompt stays unshown so that a later Show can raise it.
    void Show(bool unused = false);
    // False dismisses the prompt without answering: texts, callbacks and image stay for a later Show.
    void SetVisible(bool visible);
    bool IsShown() const { return m_shown; }
    // Empties the message, the answers and the image; the title stays; the prompt view is left as it is.
    void Reset();

    const std::string& GetMessage() const { return m_message; }
    const std::string& GetTitle() const { return m_title; }

private:
    std::function<void()> Wrap(const std::function<void()>& callback);

    InterfaceServices* m_core = nullptr;
    bool m_shown = false;
    std::function<void()> m_option1;
    std::function<void()> m_option2;
    std::function<void()> m_option3;
    QV::TexturePtr m_image;
    std::string m_message;
    std::string m_title;
    std::string m_option1Text;
    std::string m_option2Text;
    std::string m_option3Text;
};
