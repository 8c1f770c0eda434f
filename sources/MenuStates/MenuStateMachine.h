#pragma once

// Stand-in for the in-VR menu system until the menu states are built (the menu system replaces it): it keeps the
// menu-open flag and the top state's type, and draws nothing. There is no state stack yet: "Reset" goes back to
// the base state (type 0), "PushState 7" makes 7 the top type, and IsBaseState always holds, so nothing pops below
// the base. The calls others make of the menus are virtual, and the real class keeps them so: tests observe them
// through a recording kind made by the scene object factory.
//
// Prompts are served as the menu system will serve them: ShowPrompt and ShowVoicePrompt load "Prompt.xml" or
// "VoicePrompt.xml" as the prompt root, fill its labels, keep the answer callbacks and show the virtual display's
// prompt view (they refuse while that view is already showing). OnPromptAction takes the actions
// "promptOption1" to "promptOption3": it hides the prompt view and queues the answer's callback on the worker
// pool as a completion, so the callback runs on the frame thread at a later pool update.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QV/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{
class GUIElement;
}
class VirtualDisplay;

class TS_API MenuStateMachine
{
public:
    MenuStateMachine();
    virtual ~MenuStateMachine();
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    virtual void SetIsMenuOpen(bool open, bool refreshDisplays);
    bool IsMenuOpen() const { return m_menuOpen; }
    virtual void PopState();
    virtual void PopBackToBeginning();
    // Empties the stack.
    virtual void Reset();
    // Puts a state of that type on top (0 root, 1 main menu, 6 help, 7 project viewer).
    virtual void PushState(int32_t type);
    virtual void ReloadWristMenu(int32_t channelCount, bool attachedProjectExists);
    // Whether the top state has that type (6 help, 5 transfer-function editor, 3 volume menu).
    bool IsGivenState(int32_t type) const { return type == m_frontStateType; }
    bool IsBaseState() const { return true; }
    // The tool menus rebuild their hidden-tool lists before they are next shown.
    virtual void SetAreHiddenToolsDirty(bool dirty);
    // The menus are built again at the next update (shared render settings changed under them).
    virtual void SetShouldRegenerateNarratorMenu();
    // Whether the top state is the volume menu of the open project (type 3).
    bool IsProjectBaseState() const { return m_frontStateType == 3; }
    // The volume menu re-reads the project's render settings.
    virtual void RefreshProjectBaseState();
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
    void SetVirtualDisplay(VirtualDisplay* display) { m_virtualDisplay = display; }

    // The confirmation prompt: the first button carries `firstText` and `first`, the second `secondText` and
    // `second`, the third `thirdText` and `third`; a button shows only with a callback. False (nothing shown)
    // while the prompt view is already showing.
    virtual bool ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                            const std::string& secondText, const std::string& thirdText,
                            const std::function<void()>& first, const std::function<void()>& second,
                            const std::function<void()>& third, const QV::TexturePtr& image);
    // The dictation prompt; option 1's callback answers "promptOption1", option 2's "promptOption2".
    virtual bool ShowVoicePrompt(const std::string& text, const std::string& option1Text,
                                 const std::string& option2Text, const std::function<void()>& option1,
                                 const std::function<void()>& option2);
    // The root of the GUI shown in the prompt view; null before the first prompt.
    QV::GUIElement* GetPromptRoot() const { return m_promptRoot.get(); }
    // A GUI action of the prompt view; false when it is not a prompt answer.
    virtual bool OnPromptAction(const std::string& action);
    // The virtual display closed its tool list.
    virtual void ToolListClosed();

    // Puts a state of that type on top, so that tests can show a menu.
    void SetFrontStateTypeForTest(int32_t type) { m_frontStateType = type; }

private:
    bool OpenPrompt(const char* file);

    std::unique_ptr<QV::GUIElement> m_promptRoot;
    std::function<void()> m_promptCallbacks[3];
    VirtualDisplay* m_virtualDisplay = nullptr;
    int32_t m_frontStateType = 0;
    bool m_menuOpen = false;
};
