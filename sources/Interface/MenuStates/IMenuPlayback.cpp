/*
 * Answers the menus' playback calls by asking m_core for the narration player, the presentation
 * manager or the learning module at the time of each call, so no pointer to them is kept between
 * calls. Where the core or the object is absent, queries return a neutral value and commands do
 * nothing, which lets a page call them without checking first. Item numbers given to the scene
 * queries are checked against the current presentation before they reach the manager. Two
 * functions need no core: HasPresentationFile asks the file system, and SetGlobalGain goes to the
 * machine's settings or the configuration.
 */
#include "Interface/MenuStates/IMenuPlayback.h"

#include "Interface/MenuStates/IMenuSettingsServices.h"
#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Framework/FileSystem/QVFileSystem.h"

// Null both when there is no core and when the core has no player, so callers test this one result
// and never m_core. The two lookups below work the same way.
NarrationPlayer* CoreMenuPlayback::Narration() const { return m_core ? m_core->GetNarrationPlayer() : nullptr; }

PresentationManager* CoreMenuPlayback::Presentations() const
{
    return m_core ? m_core->GetPresentationManager() : nullptr;
}

LearningModuleState* CoreMenuPlayback::LearningModule() const
{
    return m_core ? m_core->GetLearningModuleState() : nullptr;
}

int32_t CoreMenuPlayback::GetNarrationState() const
{
    const NarrationPlayer* player = Narration();
    return player ? player->GetState() : 0;
}

float CoreMenuPlayback::GetNarrationElapsedSeconds() const
{
    const NarrationPlayer* player = Narration();
    return player ? player->GetElapsedSeconds() : 0.0f;
}

float CoreMenuPlayback::GetPlayingNarrationDuration() const
{
    const NarrationPlayer* player = Narration();
    return player ? player->GetPlayingNarrationDuration() : 0.0f;
}

std::string CoreMenuPlayback::GetPlayingNarrationName() const
{
    const NarrationPlayer* player = Narration();
    return player ? player->GetPlayingNarrationName() : std::string();
}

// The fallback is 1 and not 0, because a multiplier of 1 leaves the time unchanged.
float CoreMenuPlayback::GetNextTimeMultiplier() const
{
    const NarrationPlayer* player = Narration();
    return player ? player->GetNextTimeMultiplier() : 1.0f;
}

void CoreMenuPlayback::PauseNarration()
{
    if (NarrationPlayer* player = Narration())
        player->PausePlaying();
}

void CoreMenuPlayback::ResumeNarration()
{
    if (NarrationPlayer* player = Narration())
        player->ResumePlaying();
}

void CoreMenuPlayback::StopNarration()
{
    // Only what plays or pauses stops: the player logs a stop in any other state as an error.
    NarrationPlayer* player = Narration();
    // The fallback 0 stands for "no player" and must stay different from k_narrationPlaying and
    // k_narrationPaused, since `player` is not tested again before StopPlaying.
    const int32_t state = player ? player->GetState() : 0;
    if (state == k_narrationPlaying || state == k_narrationPaused)
        player->StopPlaying();
}

void CoreMenuPlayback::PlayNarration(const std::string& name)
{
    if (NarrationPlayer* player = Narration())
        player->Play(name);
}

void CoreMenuPlayback::SeekNarration(float seconds)
{
    if (NarrationPlayer* player = Narration())
        player->Seek(seconds);
}

void CoreMenuPlayback::ChangePlaybackSpeed(bool faster)
{
    if (NarrationPlayer* player = Narration())
        player->ChangePlaybackSpeed(faster);
}

void CoreMenuPlayback::PerformVolumeCallback()
{
    if (NarrationPlayer* player = Narration())
        player->PerformVolumeCallback();
}

int32_t CoreMenuPlayback::GetPresentationState() const
{
    const PresentationManager* manager = Presentations();
    return manager ? manager->GetState() : 0;
}

float CoreMenuPlayback::GetPresentationElapsedSeconds() const
{
    const PresentationManager* manager = Presentations();
    return manager ? manager->GetElapsedSeconds() : 0.0f;
}

float CoreMenuPlayback::GetCurrentPlayingPresentationDuration() const
{
    const PresentationManager* manager = Presentations();
    return manager ? manager->GetCurrentPlayingPresentationDuration() : 0.0f;
}

std::string CoreMenuPlayback::GetCurrentPresentationTitle() const
{
    const PresentationManager* manager = Presentations();
    return manager ? manager->GetCurrentPresentationTitle() : std::string();
}

// Translates the manager's item types into the menus' own kinds: a learning module becomes
// k_sceneItem, anything else k_narrationItem. Positions are kept, so narration, module, narration
// gives k_narrationItem, k_sceneItem, k_narrationItem, and an index into the result is also a
// valid `item` for GetSceneName. The result is empty without a manager.
std::vector<int32_t> CoreMenuPlayback::GetCurrentPresentationOrder() const
{
    std::vector<int32_t> kinds;
    if (const PresentationManager* manager = Presentations())
        for (const PresentationFile::PresentationItemType type : manager->GetCurrentPresentationOrder())
            kinds.push_back(type == PresentationFile::LearningModuleItem ? k_sceneItem : k_narrationItem);
    return kinds;
}

std::vector<float> CoreMenuPlayback::GetCurrentPresentationNarrationDurations() const
{
    const PresentationManager* manager = Presentations();
    return manager ? manager->GetCurrentPresentationNarrationDurations() : std::vector<float>();
}

std::string CoreMenuPlayback::GetSceneName(int32_t item) const
{
    const PresentationManager* manager = Presentations();
    // `item` counts through the whole order, narrations included, not just the scenes. With three
    // items, 0 to 2 go on to the manager, while -1 and 3 give an empty name.
    if (!manager || item < 0 || size_t(item) >= manager->GetCurrentPresentationOrder().size())
        return std::string();
    return manager->GetSceneName(item);
}

// Without a manager this is 0, which is also the index of a first item, so the value alone does
// not show that something is playing.
int32_t CoreMenuPlayback::GetPresentationIndex() const
{
    const PresentationManager* manager = Presentations();
    return manager ? manager->GetPresentationIndex() : 0;
}

bool CoreMenuPlayback::IsSceneCompleted(int32_t item) const
{
    const PresentationManager* manager = Presentations();
    // The tests run from left to right and stop at the first failure, so the manager is asked only
    // about an item inside the current order; anything outside counts as not completed.
    return manager && item >= 0 && size_t(item) < manager->GetCurrentPresentationOrder().size() &&
           manager->IsSceneCompleted(item);
}

bool CoreMenuPlayback::GetIsSeekEnabled() const
{
    const PresentationManager* manager = Presentations();
    return manager && manager->GetIsSeekEnabled();
}

void CoreMenuPlayback::PlayNextPresentationItem()
{
    if (PresentationManager* manager = Presentations())
        manager->PlayNextPresentationItem();
}

void CoreMenuPlayback::PlayPreviousPresentationItem()
{
    if (PresentationManager* manager = Presentations())
        manager->PlayPreviousPresentationItem();
}

// Unlike StopNarration, this does not look at the state first: the manager is told to stop whether
// or not something plays.
void CoreMenuPlayback::StopPresentation(bool keepScene)
{
    if (PresentationManager* manager = Presentations())
        manager->StopPlaying(keepScene);
}

void CoreMenuPlayback::SeekPresentation(float seconds, int32_t item)
{
    if (PresentationManager* manager = Presentations())
        manager->Seek(seconds, item);
}

void CoreMenuPlayback::PlayPresentation(const std::string& path)
{
    PresentationManager* manager = Presentations();
    if (!manager)
        return;
    // Building the path explicitly picks the manager's overload for files. PlayLibraryPresentation
    // uses the other one, which takes a name and a number.
    manager->PlayPresentation(boost::filesystem::path(path));
    // Comes after the play call, so that the overview is refreshed for the presentation just
    // requested and not for the one before it.
    manager->UpdatePresentationOverview();
}

// Looks below the resources location, so `path` is relative to it, as in "training/Delete
// Mode.tsp". It tells only that a file is there, not that it can be played, and works without a
// presentation manager.
bool CoreMenuPlayback::HasPresentationFile(const std::string& path) const
{
    return QV::FileSystem::IsFile(boost::filesystem::path(path), QV::Location::Resources);
}

void CoreMenuPlayback::PlayLibraryPresentation(const std::string& name)
{
    if (PresentationManager* manager = Presentations())
        manager->PlayPresentation(name, 0);
}

bool CoreMenuPlayback::IsLearningModuleRunning() const
{
    const LearningModuleState* module = LearningModule();
    return module && module->IsRunning();
}

std::string CoreMenuPlayback::GetLearningModuleName() const
{
    const LearningModuleState* module = LearningModule();
    return module ? module->GetCurrentLearningModuleName() : std::string();
}

void CoreMenuPlayback::GoToNextExercise()
{
    if (LearningModuleState* module = LearningModule())
        module->GoToNextExercise();
}

// The int32_t argument has no effect: the module is called with false whatever is passed.
void CoreMenuPlayback::GoToPreviousExercise(int32_t)
{
    if (LearningModuleState* module = LearningModule())
        module->GoToPreviousExercise(false);
}

// With a machine the gain goes through its settings services; without one it is written straight
// to the configuration variable. The value is passed on as given, with no clamping here.
void CoreMenuPlayback::SetGlobalGain(float gain)
{
    if (m_machine)
        m_machine->GetSettingsServices().SetGlobalGain(gain);
    else
        ConfigManager::SetFloatVariable("globalAudioGain", gain);
}

// Without a core or its notices the message is dropped silently, so callers must not rely on it
// having been seen. The duration is in milliseconds: 3000 keeps it up for three seconds.
void CoreMenuPlayback::ShowHudMessage(const std::string& text, int32_t durationMs, bool localeText)
{
    if (IToolNotices* notices = m_core ? m_core->GetToolNotices() : nullptr)
        notices->ShowMessage(text, durationMs, localeText);
}

// Without a player the result is a default-constructed Raster, so callers should be ready for one
// that holds no picture. The presentation's version below does the same.
Raster CoreMenuPlayback::GetNarrationSeekThumbnail(float seconds) const
{
    const NarrationPlayer* player = Narration();
    return player ? player->GetSeekThumbnail(seconds) : Raster();
}

Raster CoreMenuPlayback::GetPresentationSeekThumbnail(float seconds) const
{
    const PresentationManager* manager = Presentations();
    return manager ? manager->GetSeekThumbnail(seconds) : Raster();
}
