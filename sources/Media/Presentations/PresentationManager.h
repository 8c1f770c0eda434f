#pragma once

// PresentationManager: plays a presentation (PresentationFile.h) item after item, each narration through the
// narration player and each learning module through the learning-module state, on one presentation clock (the
// durations of the narrations before the current one plus the player's time in it). Core makes one and hands it
// out; the frame update calls Update once a frame, the menus call the rest.
//
// Play position: below version 3 a presentation is its narrations in sequence and only the narration index
// moves; from version 3 on `presentationOrder` is the play order, m_presentationIndex the position in it, and
// the narration and module indexes count the entries of each kind before that position.
//
// Beside playback the manager converts old presentations (below version 5) narration by narration to version 5
// (one conversion at a time, driven by Update while the state is Converting, or all of the library in a
// background batch), prepares subtitles by transcribing the narrators' voices into one segment file, and writes
// the quiz results of a presentation's learning modules as a CSV file under Documents when it ends.
//
// States: Stopped 0, Playing 1, Converting 2 (other features test these numbers). Everything but the batch and
// the transcription runs on the frame thread. What lies above this layer comes through the host
// (PresentationHost.h); without a narration player or a learning-module state nothing plays.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Media/LearningModules/Exercise.h"
#include "Volumes/Raster.h"
#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationHost.h"
#include "Framework/FileSystem/QVLocation.h"
#include "TsApi.h"

class CSharpCallback;
class LearningModuleState;
class NarrationPlayer;
class TaskManager;

class TS_API PresentationManager final
{
public:
    enum PresentationState : int32_t
    {
        Stopped = 0,
        Playing = 1,
        Converting = 2,
    };

    static constexpr const char* k_invalidMessage = "Invalid or Corrupt Narration File";
    static constexpr const char* k_updateRequiredMessage = "Update Required";
    static constexpr const char* k_endTitle = "End of Narration";
    static constexpr const char* k_completedMessage = "You have completed the narration.";
    static constexpr const char* k_generatingMessage =
        "We are generating subtitles for this presentation\nit may take a few minutes";
    static constexpr const char* k_subtitlesDoneMessage = "We are done generating subtitles";
    static constexpr const char* k_subtitlesFailedMessage =
        "We failed to generate subtitles.\nPlease contact us for support";
    static constexpr const char* k_missingProjectsMessage = "You are missing projects \nshown in this presentation";

    // A manager without player, module state or scene: it plays nothing.
    PresentationManager();
    PresentationManager(NarrationPlayer* player, LearningModuleState* modules, std::unique_ptr<PresentationHost> host);
    ~PresentationManager();
    PresentationManager(const PresentationManager&) = delete;
    PresentationManager& operator=(const PresentationManager&) = delete;

    // Core installs these once it has made them (null host: the base host).
    void SetServices(NarrationPlayer* player, LearningModuleState* modules, std::unique_ptr<PresentationHost> host);
    PresentationHost& GetHost() { return *m_host; }

    // [SECTION] Playing

    // The library's presentation "<name>.tsp", from item `index` (outside the items: the first).
    bool PlayPresentation(const std::string& name, int index = 0);
    bool PlayPresentation(const char* name, int index = 0) { return PlayPresentation(std::string(name), index); }
    // The presentation file at `path` (Resources root), from its first narration; the order is not followed.
    bool PlayPresentation(const boost::filesystem::path& path);
    void PlayNextPresentationItem();
    void PlayPreviousPresentationItem();
    // Jumps to the item at `position` of the order (below version 3: narration `position`).
    void SetPresentationIndex(int position);
    // Jumps to the item that shows narration `narration`.
    void SetNarrationIndex(int narration);
    // Sets the position (0 when outside the order) and recounts the two other indexes; returns the order's length.
    int32_t MoveIndexesForward(int position);
    void StartCurrentPresentationItem();
    void StopPlaying(bool pendingPlay = false);
    // Stops the presentation, a running module and a playing narration; the narration player's stop result.
    bool ClearState();
    // Seeks on the presentation clock (presentations of version 4 and later); `position` names the item when
    // the caller knows it.
    bool Seek(double seconds, int position = -1);
    // Once a frame: the item's end starts the next one; at the end the results are written and the score shown.
    void Update(double dt);
    // Prepares the video capture of the next played presentation under UserVideos: `name` (the title when empty),
    // with "2", "3", ... appended while such a file exists; the size follows "videoCaptureMode" and
    // "videoCaptureResolution".
    void RecordVideo(const std::string& name);
    // The size of a capture in that mode at resolution r (width, height).
    static std::pair<int, int> CaptureSize(const std::string& mode, int resolution);
    // Whether the current narration opens other projects than those bound now (its state at 0.1 s).
    bool WillNarrationChangeProjects() const;
    // Replaces the current narration with its converted form (the narration player hands it back).
    void UpdateCurrentNarration(PresentationFile::Narration narration);

    // [SECTION] Queries

    int32_t GetState() const { return m_state; }
    bool GetIsPendingPlay() const { return m_isPendingPlay; }
    bool GetIsSeekEnabled() const;
    PresentationFile GetCurrentPresentation() const { return m_currentPresentation; }
    const std::string& GetCurrentPresentationTitle() const { return m_currentPresentation.header.title; }
    boost::filesystem::path GetCurrentPresentationFilePath() const { return m_currentPresentationPath; }
    std::vector<float> GetCurrentPresentationNarrationDurations() const { return m_narrationDurations; }
    float GetCurrentPlayingPresentationDuration() const;
    // The sum of the measured durations of the library presentation's narrations (file name with extension).
    float GetPresentationDuration(const std::string& fileName) const;
    size_t GetCurrentPresentationNumberOfItems() const;
    std::vector<PresentationFile::PresentationItemType> GetCurrentPresentationOrder() const
    {
        return m_currentPresentation.presentationOrder;
    }
    int32_t GetPresentationIndex() const;
    int32_t GetCurrentNarrationIndex() const { return m_currentNarrationIndex; }
    int32_t GetCurrentLearningModuleIndex() const { return m_currentLearningModuleIndex; }
    float GetElapsedSeconds() const;
    Raster GetSeekThumbnail(float seconds) const;
    // Throw std::out_of_range for a position outside the order.
    std::string GetSceneName(int position) const;
    bool IsSceneCompleted(int position) const;
    // The names of the library presentation's projects that the project library lacks.
    std::vector<std::string> CheckProjects(const std::string& fileName);

    void SetPlayPresentationCallback(CSharpCallback* callback) { m_playPresentationCallback = callback; }
    void SetStopPresentationCallback(CSharpCallback* callback) { m_stopPresentationCallback = callback; }
    void SetUpdateHighlightedNarrationCallback(CSharpCallback* callback)
    {
        m_updateHighlightedNarrationCallback = callback;
    }
    void SetUpdatePresentationOverviewCallback(CSharpCallback* callback)
    {
        m_updatePresentationOverviewCallback = callback;
    }
    void UpdatePresentationOverview();

    // [SECTION] Conversion

    // Converts the library presentation `fileName` (with extension) to version 5. True when a conversion
    // started, when there is nothing to convert, or when it already is in the new format.
    bool ConvertPresentationToNewFormat(const std::string& fileName);
    // Converts every library presentation and then every library narration, one after the other, on a worker
    // of `pool` (null: the shared pool); returns at once.
    void ConvertAllPresentationsToNewFormat(TaskManager* pool = nullptr);
    void CancelConversion() { m_cancelConversion = true; }
    float GetConversionPercentage() const { return m_conversionPercentage; }
    std::string GetConversionName() const;
    // The current item in the low 32 bits, the item count in the high 32 bits.
    uint64_t GetConversionItemizedProgress() const { return m_conversionItemizedProgress; }

    // [SECTION] Subtitles

    // Transcribes the voice of the library presentation `fileName` into its subtitle file on a worker of `pool`
    // (null: the shared pool); the completion reports on the frame thread.
    void GenerateSubtitles(const std::string& fileName, TaskManager* pool = nullptr);
    // Where the subtitles of the presentation file at `presentationPath` are kept (under ProgramData): the
    // folder "whisperTranscriptions" and the file's name without its extension + "Transcription.json".
    // The generation and the player derive it the same way.
    static boost::filesystem::path SubtitlePath(const boost::filesystem::path& presentationPath);
    // [SECTION] Results

    // The results file's text of the presentation's learning modules (the exercises as they ran, and those that
    // never ran initialised): totals, quick view, detailed view. `earned` and `possible` get the sums.
    std::string QuizResultsText(int32_t& earned, int32_t& possible);
    // The name of the last results file written (under Documents), empty before one was.
    const std::string& GetLastResultsName() const { return m_lastResultsName; }

    // [SECTION] Files

    // Opens `path` under `root`, deciphers an enciphered body with the presentation key and reads the
    // presentation. A file that cannot be opened ("Failed to open selected tsp file") or an enciphered one
    // without a key ("Cannot open encrypted presentation %s without key.") gives an empty presentation with an
    // error log; a damaged file throws the codec's error (PresentationFile.h).
    static PresentationFile ReadPresentationFile(const boost::filesystem::path& path, QV::Location::Type root);
    // The same with the key given.
    static PresentationFile ReadPresentationFile(const boost::filesystem::path& path, QV::Location::Type root,
                                                 const std::string& key);
    // Where the two-argument form takes the presentation key from (the presentation library installs it);
    // without a source the key is empty.
    static void SetEncryptionKeySource(std::function<std::string()> source);

    // For tests of other features that only read the state.
    void SetStateForTest(int32_t state) { m_state = state; }

private:
    // A presentation read for playing or converting; an unreadable or damaged one is empty (and logged).
    PresentationFile ReadForUse(const boost::filesystem::path& path, QV::Location::Type root) const;
    // The refusals shared by playing and converting; true when the presentation may be used.
    bool Accepts(const PresentationFile& presentation);
    bool NeedsNewerBuild(const PresentationFile& presentation) const;
    void ComputeNarrationDurations();
    int32_t GetItemOrdinal(int position, PresentationFile::PresentationItemType type) const;
    bool HasOrder() const { return m_currentPresentation.header.GetVersion() >= 3; }
    bool CurrentIsModule() const;
    bool CurrentItemIsActive() const;
    void EndPresentation();
    void ReportStatus();
    // The module at `index` ran (or runs): its exercises as they run, for the results.
    void KeepModuleExercises(size_t index);
    std::pair<int32_t, int32_t> ExportQuizResults();
    void ConversionStep();
    void StartNarrationConversion();
    void FinishConversion();
    // The batch's work on a worker of `frame`, whose completions the frame thread runs.
    void RunBatch(TaskManager* frame);
    void Call(CSharpCallback* callback) const;
    void LogError(const char* message, int line) const;

    std::unique_ptr<PresentationHost> m_host;
    NarrationPlayer* m_player = nullptr;
    LearningModuleState* m_modules = nullptr;
    PresentationFile m_currentPresentation;
    boost::filesystem::path m_currentPresentationPath;
    int32_t m_presentationIndex = 0;
    int32_t m_currentNarrationIndex = 0;
    int32_t m_currentLearningModuleIndex = 0;
    std::vector<float> m_narrationDurations;
    // Written by the frame thread, polled by the batch.
    std::atomic<int32_t> m_state{Stopped};
    bool m_isPendingPlay = false;
    std::atomic<float> m_conversionPercentage{0.0f};
    std::string m_conversionName;
    mutable std::mutex m_conversionNameMutex;
    std::atomic<uint64_t> m_conversionItemizedProgress{0};
    std::atomic<bool> m_cancelConversion{false};
    std::atomic<bool> m_batchRunning{false};
    CSharpCallback* m_updateHighlightedNarrationCallback = nullptr;
    CSharpCallback* m_playPresentationCallback = nullptr;
    CSharpCallback* m_stopPresentationCallback = nullptr;
    CSharpCallback* m_updatePresentationOverviewCallback = nullptr;
    // Per learning module of the current presentation, the exercises of its run (empty until it ran).
    std::vector<std::vector<IExercisePtr>> m_moduleExercises;
    std::string m_lastResultsName;
    // Cleared by the destructor: work handed to the pool finds the manager gone.
    std::shared_ptr<PresentationManager*> m_self;
    // The batch's worker enters and leaves under the mutex; the destructor waits until it has left.
    struct BatchGuard
    {
        std::mutex mutex;
        PresentationManager* manager = nullptr;
        bool inside = false;
    };
    std::shared_ptr<BatchGuard> m_batchGuard = std::make_shared<BatchGuard>();
};
