/*
 * Lets a test set what the players report and read back what the menus asked of them. The two
 * sides are not linked: an action becomes a line of text and leaves the reported fields alone, so
 * after a stop or a seek the test changes states and times itself before the menu looks again.
 * Action lines are built in one private helper and share one list, which keeps narration,
 * presentation and module calls in a single order. The global gain is the exception that also
 * reaches outside the object, into the configuration.
 */
#pragma once

// The players as the menus see them: states, times, names and a presentation's items are fields a test sets;
// every call that acts is recorded in order ("StopNarration", "SeekNarration 12.5", "SetGlobalGain 0",
// "SeekPresentation 30 2", "ShowHudMessage text 2000"), the seek thumbnails asked for apart from them.
// SetGlobalGain also writes "globalAudioGain", as the audio scene's gain is the stored one.

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/IMenuPlayback.h"

namespace TestSupport
{
class RecordingMenuPlayback final : public IMenuPlayback
{
public:
    int32_t GetNarrationState() const override { return narrationState; }
    float GetNarrationElapsedSeconds() const override { return narrationElapsed; }
    float GetPlayingNarrationDuration() const override { return narrationDuration; }
    std::string GetPlayingNarrationName() const override { return narrationName; }
    float GetNextTimeMultiplier() const override { return timeMultiplier; }
    void PauseNarration() override { Record("PauseNarration"); }
    void ResumeNarration() override { Record("ResumeNarration"); }
    void StopNarration() override { Record("StopNarration"); }
    void PlayNarration(const std::string& name) override { Record("PlayNarration " + name); }
    void SeekNarration(float seconds) override { Record("SeekNarration", seconds); }
    // The flag prints as a digit: "ChangePlaybackSpeed 1" for faster, 0 for slower. timeMultiplier
    // does not move with it.
    void ChangePlaybackSpeed(bool faster) override { Record("ChangePlaybackSpeed", faster); }
    void PerformVolumeCallback() override { Record("PerformVolumeCallback"); }
    Raster GetNarrationSeekThumbnail(float seconds) const override
    {
        // std::to_string writes six decimals, so 12.5 reads "12.500000" here but "12.5" in the
        // action lines.
        thumbnailAsks.push_back("narration " + std::to_string(seconds));
        return narrationThumbnail;
    }

    int32_t GetPresentationState() const override { return presentationState; }
    float GetPresentationElapsedSeconds() const override { return presentationElapsed; }
    float GetCurrentPlayingPresentationDuration() const override { return presentationDuration; }
    std::string GetCurrentPresentationTitle() const override { return presentationTitle; }
    std::vector<int32_t> GetCurrentPresentationOrder() const override { return order; }
    std::vector<float> GetCurrentPresentationNarrationDurations() const override { return narrationDurations; }
    std::string GetSceneName(int32_t item) const override { return "scene " + std::to_string(item); }
    int32_t GetPresentationIndex() const override { return presentationIndex; }
    // Compares the item's number, not its place in `order`: with completedScenes at 2, items 0 and
    // 1 are completed and item 2 is not.
    bool IsSceneCompleted(int32_t item) const override { return item < completedScenes; }
    bool GetIsSeekEnabled() const override { return seekEnabled; }
    Raster GetPresentationSeekThumbnail(float seconds) const override
    {
        thumbnailAsks.push_back("presentation " + std::to_string(seconds));
        return presentationThumbnail;
    }
    void PlayNextPresentationItem() override { Record("PlayNextPresentationItem"); }
    void PlayPreviousPresentationItem() override { Record("PlayPreviousPresentationItem"); }
    void StopPresentation(bool keepScene) override { Record("StopPresentation", keepScene); }
    void SeekPresentation(float seconds, int32_t item) override { Record("SeekPresentation", seconds, item); }
    void PlayPresentation(const std::string& path) override { Record("PlayPresentation " + path); }
    // Files count as present unless the test lists their exact path as missing.
    bool HasPresentationFile(const std::string& path) const override { return missingPresentations.count(path) == 0; }
    void PlayLibraryPresentation(const std::string& name) override { Record("PlayLibraryPresentation " + name); }

    bool IsLearningModuleRunning() const override { return moduleRunning; }
    std::string GetLearningModuleName() const override { return moduleName; }
    void GoToNextExercise() override { Record("GoToNextExercise"); }
    void GoToPreviousExercise(int32_t steps) override { Record("GoToPreviousExercise", steps); }

    void SetGlobalGain(float gain) override
    {
        // This setting lives outside the recorder, so neither ClearCalls nor a new recorder puts
        // the former gain back; a test that depends on it sets it again.
        ConfigManager::SetFloatVariable("globalAudioGain", gain);
        Record("SetGlobalGain", gain);
    }
    void ShowHudMessage(const std::string& text, int32_t durationMs, bool) override
    {
        // The text is joined to the call name and the duration follows as a value; the last flag
        // is not recorded.
        Record("ShowHudMessage " + text, durationMs);
    }

    const std::vector<std::string>& Calls() const { return m_calls; }
    // Empties the action lines alone; thumbnailAsks and the fields keep their contents.
    void ClearCalls() { m_calls.clear(); }

    int32_t narrationState = 0;
    // Presentation files HasPresentationFile answers as not installed.
    std::set<std::string> missingPresentations;
    float narrationElapsed = 0.0f;
    float narrationDuration = 0.0f;
    std::string narrationName;
    float timeMultiplier = 1.0f;
    int32_t presentationState = 0;
    float presentationElapsed = 0.0f;
    float presentationDuration = 0.0f;
    std::string presentationTitle;
    std::vector<int32_t> order;
    std::vector<float> narrationDurations;
    int32_t presentationIndex = 0;
    int32_t completedScenes = 0;
    bool seekEnabled = false;
    bool moduleRunning = false;
    std::string moduleName;
    // What the seek thumbnail asks for, in order ("narration 12.500000"), and the pictures it is given.
    mutable std::vector<std::string> thumbnailAsks;
    Raster narrationThumbnail;
    Raster presentationThumbnail;

private:
    template <class... Values>
    void Record(const std::string& call, const Values&... values)
    {
        // Default stream formatting applies: floats show up to six significant digits without
        // trailing zeros, so 30.0f prints "30", and a bool prints as 0 or 1. Expected texts in
        // tests rest on this.
        std::ostringstream line;
        line << call;
        ((line << ' ' << values), ...);
        m_calls.push_back(line.str());
    }
    std::vector<std::string> m_calls;
};
}  // namespace TestSupport
