#include "Application/CoreExerciseServices.h"

#include "Application/Core.h"
#include "Application/HUD.h"
#include "DeviceSelector/VRSelector.h"
#include "MenuStates/IMenuDisplay.h"
#include "MenuStates/IMenuSettingsServices.h"
#include "MenuStates/IMenuToolchain.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MultipleChoiceMenuState.h"
#include "MenuStates/SurveyMenuState.h"

void CoreExerciseServices::ShowMessage(const std::string& text, int32_t durationMs, bool flag)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessage(text, durationMs, flag);
}

void CoreExerciseServices::ShowMessageColored(const std::string& text, int32_t durationMs, glm::vec2 offset,
                                              int32_t flag)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessageAt(text, durationMs, offset, flag != 0);
}

void CoreExerciseServices::ShowLargeMessage(const std::string& text, int32_t durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowLargeMessage(text, durationMs);
    else if (m_menus)
        m_menus->GetSettingsServices().ShowLargeMessage(text, durationMs);
}

bool CoreExerciseServices::UsesHeadset() const
{
    if (VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr)
        return selector->ShouldUseVirtualDisplay();
    return m_menus && m_menus->GetSettingsServices().ShouldUseVirtualDisplay();
}

int32_t CoreExerciseServices::GetFrontMenuType() const
{
    const MenuState* front = m_menus ? m_menus->GetFrontState() : nullptr;
    return front ? int32_t(front->GetType()) : -1;
}

void CoreExerciseServices::PushMenu(int32_t type)
{
    if (m_menus)
        m_menus->PushState(type);
}

void CoreExerciseServices::PopMenu()
{
    if (m_menus)
        m_menus->PopState();
}

bool CoreExerciseServices::IsMenuOpen() const { return m_menus && m_menus->IsMenuOpen(); }

void CoreExerciseServices::SetIsMenuOpen(bool open, bool refreshDisplays)
{
    if (m_menus)
        m_menus->SetIsMenuOpen(open, refreshDisplays);
}

void CoreExerciseServices::SetMenuButtonEnabled(bool enabled)
{
    if (m_menus)
        m_menus->SetMenuButtonEnabled(enabled);
}

void CoreExerciseServices::OnMenuButton()
{
    if (m_menus)
        m_menus->OnMenuButton();
}

void CoreExerciseServices::ReloadViewerPodium()
{
    if (m_menus)
        m_menus->ReloadViewerPodium();
}

bool CoreExerciseServices::ShowMultipleChoiceQuestion(std::function<void(const std::string&)> submit,
                                                      const std::vector<std::string>& options,
                                                      const std::string& prompt, int32_t sequence, int32_t total,
                                                      const std::string& chosen)
{
    auto* state = dynamic_cast<MultipleChoiceMenuState*>(m_menus ? m_menus->GetFrontState() : nullptr);
    if (!state)
        return false;
    state->SetSubmitCallback(std::move(submit));
    state->SetQuestion(options, prompt, sequence, total, chosen);
    return true;
}

bool CoreExerciseServices::ShowSurvey(std::function<void()> completion, const std::vector<std::string>& options,
                                      const std::string& prompt)
{
    auto* state = dynamic_cast<SurveyMenuState*>(m_menus ? m_menus->GetFrontState() : nullptr);
    if (!state)
        return false;
    state->SetCompletionCallback(std::move(completion));
    state->SetQuestions(options, prompt);
    return true;
}

bool CoreExerciseServices::IsViewVisible(int32_t view) const
{
    const IMenuDisplay* display = m_menus ? m_menus->GetMenuDisplay() : nullptr;
    return display && display->IsViewVisible(view);
}

void CoreExerciseServices::SetViewVisible(int32_t view, bool visible)
{
    if (IMenuDisplay* display = m_menus ? m_menus->GetMenuDisplay() : nullptr)
        display->SetViewVisible(view, visible);
}

QV::EventManager* CoreExerciseServices::GetEventManager() const
{
    return m_core ? m_core->GetEventManager() : nullptr;
}

std::string CoreExerciseServices::GetHandToolName(bool primary) const
{
    const IMenuToolchain* tools = m_menus ? m_menus->GetToolchain().get() : nullptr;
    return tools ? tools->GetHandToolName(primary) : std::string();
}

int32_t CoreExerciseServices::GetVRState() const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector ? selector->GetCurrentState() : 0;
}

std::string CoreExerciseServices::GetControllerModelNumber(bool hand) const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    const std::shared_ptr<QV::VR> vr = selector ? selector->GetVR() : nullptr;
    return vr ? vr->GetControllerModel(hand) : std::string();
}
