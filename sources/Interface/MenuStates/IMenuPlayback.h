#pragma once

// What the viewer podium and the furniture's actions call on the things that play: the narration player, the
// presentation player, the running learning module, the audio scene's global gain and the head-up display.
// CoreMenuPlayback forwards to Core's objects (answering "nothing plays" where Core has none of them); tests give
// the machine a recording kind instead (tests/Support/RecordingMenuPlayback.h).

#include <cstdint>
#include <string>
#include <vector>

#include "Volumes/Raster.h"
#include "TsApi.h"

class InterfaceServices;
class LearningModuleState;
class NarrationPlayer;
class PresentationManager;
class MenuStateMachine;

class TS_API IMenuPlayback
{
public:
    // Narration states (as the player's): 0 idle, 2 playing, 3 paused.
    static constexpr int32_t k_narrationPlaying = 2;
    static constexpr int32_t k_narrationPaused = 3;
    // Presentation states: 1 playing.
    static constexpr int32_t k_presentationPlaying = 1;
    // Kinds of the items of a presentation's order.
    static constexpr int32_t k_narrationItem = 0;
    static constexpr int32_t k_sceneItem = 1;

    virtual ~IMenuPlayback() = default;

    // [Narration]
    virtual int32_t GetNarrationState() const = 0;
    virtual float GetNarrationElapsedSeconds() const = 0;
    virtual float GetPlayingNarrationDuration() const = 0;
    virtual std::string GetPlayingNarrationName() const = 0;
    virtual float GetNextTimeMultiplier() const = 0;
    virtual void PauseNarration() = 0;
    virtual void ResumeNarration() = 0;
    virtual void StopNarration() = 0;
    virtual void PlayNarration(const std::string& name) = 0;
    virtual void SeekNarration(float seconds) = 0;
    virtual void ChangePlaybackSpeed(bool faster) = 0;
    virtual void PerformVolumeCallback() = 0;
    // The picture recorded nearest after `seconds` of the narration playing; an empty raster where none is.
    virtual Raster GetNarrationSeekThumbnail(float seconds) const = 0;

    // [Presentation]
    virtual int32_t GetPresentationState() const = 0;
    virtual float GetPresentationElapsedSeconds() const = 0;
    virtual float GetCurrentPlayingPresentationDuration() const = 0;
    // The title of the presentation playing.
    virtual std::string GetCurrentPresentationTitle() const = 0;
    // One kind per item, in play order (k_narrationItem, k_sceneItem).
    virtual std::vector<int32_t> GetCurrentPresentationOrder() const = 0;
    // The durations of the narration items, in their order.
    virtual std::vector<float> GetCurrentPresentationNarrationDurations() const = 0;
    virtual std::string GetSceneName(int32_t item) const = 0;
    virtual int32_t GetPresentationIndex() const = 0;
    virtual bool IsSceneCompleted(int32_t item) const = 0;
    virtual bool GetIsSeekEnabled() const = 0;
    // The picture recorded nearest after `seconds` of the presentation's timeline; an empty raster where none is.
    virtual Raster GetPresentationSeekThumbnail(float seconds) const = 0;
    virtual void PlayNextPresentationItem() = 0;
    virtual void PlayPreviousPresentationItem() = 0;
    virtual void StopPresentation(bool keepScene) = 0;
    virtual void SeekPresentation(float seconds, int32_t item) = 0;
    // Plays the presentation file at `path` (relative to the resources, as the help menu's tutorials name theirs),
    // then brings the presentation overview in step.
    virtual void PlayPresentation(const std::string& path) = 0;
    // Whether the presentation file at `path` (as PlayPresentation takes it) is installed.
    virtual bool HasPresentationFile(const std::string& path) const = 0;
    // Plays the presentation library's presentation `name` (its file name without ".tsp") from its first item,
    // as the main menu's list does at a click.
    virtual void PlayLibraryPresentation(const std::string& name) = 0;

    // [Learning module]
    virtual bool IsLearningModuleRunning() const = 0;
    virtual std::string GetLearningModuleName() const = 0;
    virtual void GoToNextExercise() = 0;
    virtual void GoToPreviousExercise(int32_t steps) = 0;

    // [Audio and messages]
    virtual void SetGlobalGain(float gain) = 0;
    virtual void ShowHudMessage(const std::string& text, int32_t durationMs, bool localeText) = 0;
};

// Forwards to Core's narration player, presentation manager and learning-module state. The HUD and the audio
// scene live above the menus: messages go to the tool notices the application installs on the hub (none
// before it does), and the gain to the machine's settings services (the audio scene's gain in the
// application).
class TS_API CoreMenuPlayback final : public IMenuPlayback
{
public:
    // `machine` (null: the gain is only stored) outlives this.
    explicit CoreMenuPlayback(InterfaceServices* core, const MenuStateMachine* machine = nullptr)
        : m_core(core), m_machine(machine)
    {
    }

    int32_t GetNarrationState() const override;
    float GetNarrationElapsedSeconds() const override;
    float GetPlayingNarrationDuration() const override;
    std::string GetPlayingNarrationName() const override;
    float GetNextTimeMultiplier() const override;
    void PauseNarration() override;
    void ResumeNarration() override;
    void StopNarration() override;
    void PlayNarration(const std::string& name) override;
    void SeekNarration(float seconds) override;
    void ChangePlaybackSpeed(bool faster) override;
    void PerformVolumeCallback() override;
    Raster GetNarrationSeekThumbnail(float seconds) const override;

    int32_t GetPresentationState() const override;
    float GetPresentationElapsedSeconds() const override;
    float GetCurrentPlayingPresentationDuration() const override;
    std::string GetCurrentPresentationTitle() const override;
    std::vector<int32_t> GetCurrentPresentationOrder() const override;
    std::vector<float> GetCurrentPresentationNarrationDurations() const override;
    // Empty, and false, for an item outside the current presentation's order.
    std::string GetSceneName(int32_t item) const override;
    int32_t GetPresentationIndex() const override;
    bool IsSceneCompleted(int32_t item) const override;
    bool GetIsSeekEnabled() const override;
    Raster GetPresentationSeekThumbnail(float seconds) const override;
    void PlayNextPresentationItem() override;
    void PlayPreviousPresentationItem() override;
    // `keepScene` is the manager's pending-play flag: a presentation about to start in its place.
    void StopPresentation(bool keepScene) override;
    void SeekPresentation(float seconds, int32_t item) override;
    void PlayPresentation(const std::string& path) override;
    bool HasPresentationFile(const std::string& path) const override;
    void PlayLibraryPresentation(const std::string& name) override;

    bool IsLearningModuleRunning() const override;
    std::string GetLearningModuleName() const override;
    void GoToNextExercise() override;
    // The menu's previous-exercise button stays on the first exercise.
    void GoToPreviousExercise(int32_t steps) override;

    void SetGlobalGain(float gain) override;
    void ShowHudMessage(const std::string& text, int32_t durationMs, bool localeText) override;

private:
    // Core's objects, or null where Core has none (or there is no Core).
    NarrationPlayer* Narration() const;
    PresentationManager* Presentations() const;
    LearningModuleState* LearningModule() const;

    InterfaceServices* m_core;
    const MenuStateMachine* m_machine;
};
