/*
 * Answers the menus' playback questions by asking m_core for the narration player, presentation
 * manager or learning module anew on each call, so no pointer to them is kept here. Where the core
 * or that object is absent, a query returns zero, false or an empty string and a command does
 * nothing. The gain goes to the stored settings instead, and HUD messages go through a function
 * that must first be installed with SetHudMessage.
 */
#include "MenuStates/IMenuPlayback.h"

#include "MenuStates/InterfaceServices.h"
#include "ConfigSettings/ConfigManager.h"
#include "Foundation/LearningModules/LearningModuleState.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"

namespace
{
// One pointer serves all instances; while it is null, messages are dropped.
CoreMenuPlayback::HudMessage s_menuPlaybackHudMessage = nullptr;
}

void CoreMenuPlayback::SetHudMessage(HudMessage message) { s_menuPlaybackHudMessage = message; }

int32_t CoreMenuPlayback::GetNarrationState() const
{
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    // A result of 0 can also mean that there is no player, so callers cannot tell that apart from
    // a player whose state is 0.
    return player ? player->GetState() : 0;
}

float CoreMenuPlayback::GetNarrationElapsedSeconds() const
{
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    return player ? player->GetElapsedSeconds() : 0.0f;
}

void CoreMenuPlayback::PerformVolumeCallback()
{
    if (NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr)
        player->PerformVolumeCallback();
}

int32_t CoreMenuPlayback::GetPresentationState() const
{
    const PresentationManager* manager = m_core ? m_core->GetPresentationManager() : nullptr;
    return manager ? manager->GetState() : 0;
}

float CoreMenuPlayback::GetPresentationElapsedSeconds() const
{
    const PresentationManager* manager = m_core ? m_core->GetPresentationManager() : nullptr;
    return manager ? manager->GetElapsedSeconds() : 0.0f;
}

float CoreMenuPlayback::GetCurrentPlayingPresentationDuration() const
{
    const PresentationManager* manager = m_core ? m_core->GetPresentationManager() : nullptr;
    // Zero when there is no manager: test it before dividing elapsed time by it.
    return manager ? manager->GetCurrentPlayingPresentationDuration() : 0.0f;
}

std::string CoreMenuPlayback::GetCurrentPresentationTitle() const
{
    const PresentationManager* manager = m_core ? m_core->GetPresentationManager() : nullptr;
    return manager ? manager->GetCurrentPresentationTitle() : std::string();
}

bool CoreMenuPlayback::IsLearningModuleRunning() const
{
    const LearningModuleState* module = m_core ? m_core->GetLearningModuleState() : nullptr;
    return module && module->IsRunning();
}

std::string CoreMenuPlayback::GetLearningModuleName() const
{
    const LearningModuleState* module = m_core ? m_core->GetLearningModuleState() : nullptr;
    // Unlike IsLearningModuleRunning, this does not ask whether the module runs, so a name alone
    // is no sign of a running one.
    return module ? module->GetCurrentLearningModuleName() : std::string();
}

void CoreMenuPlayback::GoToNextExercise()
{
    if (LearningModuleState* module = m_core ? m_core->GetLearningModuleState() : nullptr)
        module->GoToNextExercise();
}

// The argument is ignored; the module always receives false.
void CoreMenuPlayback::GoToPreviousExercise(int32_t)
{
    if (LearningModuleState* module = m_core ? m_core->GetLearningModuleState() : nullptr)
        module->GoToPreviousExercise(false);
}

void CoreMenuPlayback::SetGlobalGain(float gain)
{
    // The audio scene has no mixer yet; the gain it will apply is the stored one.
    ConfigManager::SetFloatVariable("globalAudioGain", gain);
}

void CoreMenuPlayback::ShowHudMessage(const std::string& text, int32_t durationMs, bool localeText)
{
    if (s_menuPlaybackHudMessage)
        s_menuPlaybackHudMessage(CoreHandle(m_core), text, durationMs, localeText);
}
