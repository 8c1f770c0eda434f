// Playing a presentation: the play position, the items' start and end, stepping, seeking on the presentation
// clock and the end of a presentation (PresentationManager.h). Conversion, subtitles and results are in
// PresentationManagerConversion.cpp, reading files in PresentationManagerFiles.cpp.

#include "Media/Presentations/PresentationManager.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "ProjectFileIO/SafeName.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
constexpr const char* k_managerSource = "sources/Media/Presentations/PresentationManager";
}

// The base host is installed at once, so `m_host` is never null and the methods call it without a
// check. SetServices keeps that rule.
PresentationManager::PresentationManager() : m_host(std::make_unique<PresentationHost>())
{
    // Holders of this shared pointer can see that the manager is gone, because the destructor sets
    // the pointer inside it to null.
    m_self = std::make_shared<PresentationManager*>(this);
    m_batchGuard->manager = this;
}

// Delegating sets up the self pointer and the batch guard before any service is attached.
PresentationManager::PresentationManager(NarrationPlayer* player, LearningModuleState* modules,
                                         std::unique_ptr<PresentationHost> host)
    : PresentationManager()
{
    SetServices(player, modules, std::move(host));
}

PresentationManager::~PresentationManager()
{
    *m_self = nullptr;
    // The cancellation must be raised before the wait below, because it is what makes a running
    // batch leave.
    m_cancelConversion = true;
    for (;;)
    {
        {
            // `inside` is read and `manager` cleared under one lock: a batch that takes the mutex
            // later finds no manager, and one already inside is waited for. The lock is released
            // before each sleep so that the batch can take it to report that it has left.
            std::lock_guard<std::mutex> lock(m_batchGuard->mutex);
            m_batchGuard->manager = nullptr;
            if (!m_batchGuard->inside)
                break;
        }
        // The batch's waits end within 50 ms once it sees the cancellation.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The player and the module state are not owned and may be null; they must stay valid for as long
// as they are set. A null host is replaced by the base host.
void PresentationManager::SetServices(NarrationPlayer* player, LearningModuleState* modules,
                                      std::unique_ptr<PresentationHost> host)
{
    m_player = player;
    m_modules = modules;
    m_host = host ? std::move(host) : std::make_unique<PresentationHost>();
}

// Callbacks are optional; one that is not set is skipped.
void PresentationManager::Call(CSharpCallback* callback) const
{
    if (callback)
        callback->PerformVoidCallback();
}

void PresentationManager::LogError(const char* message, int line) const
{
    Print(2, "%s", message);
    PrintFunc("File:%s\nline:%d\n", k_managerSource, line);
}

// [SECTION] Reading and refusing

PresentationFile PresentationManager::ReadForUse(const boost::filesystem::path& path, QV::Location::Type root) const
{
    try
    {
        return ReadPresentationFile(path, root);
    }
    catch (const std::exception& error)
    {
        // A damaged file arrives as an empty presentation, which the callers refuse.
        TS_PRINT_LOCATED(2, "The presentation %s could not be read: %s", path.string().c_str(), error.what());
        // The empty presentation has minBuildNumber 0, so NeedsNewerBuild lets it through and
        // Accepts refuses it for having no items. The queries that read a file get a duration of 0
        // or no missing projects from it.
        return PresentationFile();
    }
}

bool PresentationManager::NeedsNewerBuild(const PresentationFile& presentation) const
{
    // Build 0, which the base host reports, switches the check off. Otherwise build 120 takes a
    // file that asks for 120 and refuses one that asks for 121.
    const uint32_t build = uint32_t(m_host->GetBuildNumber());
    return build != 0 && presentation.header.minBuildNumber > build;
}

// One narration or one module is enough; the order is not looked at.
bool PresentationManager::Accepts(const PresentationFile& presentation)
{
    if (presentation.narrations.empty() && presentation.learningModules.empty())
    {
        m_host->ShowLargeMessage(k_invalidMessage, 3000);
        return false;
    }
    return true;
}

// Has to run after each load and before the first item starts: the clock, seeking and the
// thumbnails look durations up by narration index.
void PresentationManager::ComputeNarrationDurations()
{
    m_narrationDurations.clear();
    for (const PresentationFile::Narration& narration : m_currentPresentation.narrations)
        m_narrationDurations.push_back(NarrationPlayer::GetTrueRecordingDuration(narration.narrationRecording));
    // One empty list per module means "not run yet"; it also drops the forms kept from the
    // presentation before.
    m_moduleExercises.assign(m_currentPresentation.learningModules.size(), {});
}

// [SECTION] Position

int32_t PresentationManager::MoveIndexesForward(int position)
{
    // Counts from the beginning each time, so jumps forward and back work alike. For narration,
    // module, narration, module and position 3 the narration index becomes 2 and the module index
    // 1. The index of the kind that is not current thus points at the next item of that kind. A
    // position outside the order falls back to 0.
    const std::vector<PresentationFile::PresentationItemType>& order = m_currentPresentation.presentationOrder;
    m_presentationIndex = position >= 0 && size_t(position) < order.size() ? position : 0;
    m_currentNarrationIndex = 0;
    m_currentLearningModuleIndex = 0;
    for (int32_t i = 0; i < m_presentationIndex; ++i)
    {
        if (order[size_t(i)] == PresentationFile::NarrationItem)
            ++m_currentNarrationIndex;
        else if (order[size_t(i)] == PresentationFile::LearningModuleItem)
            ++m_currentLearningModuleIndex;
    }
    return int32_t(order.size());
}

int32_t PresentationManager::GetItemOrdinal(int position, PresentationFile::PresentationItemType type) const
{
    // The entry at `position` is counted too, hence the minus one: in narration, module,
    // narration, position 2 gives narration 1. The result is -1 when no entry of that type is
    // found up to there.
    const std::vector<PresentationFile::PresentationItemType>& order = m_currentPresentation.presentationOrder;
    int32_t count = 0;
    for (int i = 0; i <= position && size_t(i) < order.size(); ++i)
        if (order[size_t(i)] == type)
            ++count;
    return count - 1;
}

// False for a presentation without an order, which plays its narrations alone.
bool PresentationManager::CurrentIsModule() const
{
    const std::vector<PresentationFile::PresentationItemType>& order = m_currentPresentation.presentationOrder;
    return HasOrder() && m_presentationIndex >= 0 && size_t(m_presentationIndex) < order.size() &&
           order[size_t(m_presentationIndex)] == PresentationFile::LearningModuleItem;
}

// [SECTION] Playing

bool PresentationManager::ClearState()
{
    // The state leaves Playing before the player is stopped, because Update takes an idle player
    // in state Playing as a finished item and would start the next one.
    if (m_state == Playing)
        StopPlaying(false);
    if (m_modules && m_modules->IsRunning())
        m_modules->Stop();
    // The result tells only about the player; it is false as well when the player was idle
    // already.
    if (m_player && m_player->GetState() != NarrationPlayer::Idle)
        return m_player->StopPlaying();
    return false;
}

bool PresentationManager::PlayPresentation(const std::string& name, int index)
{
    // Ends what is playing while its presentation is still loaded; the next steps replace it.
    ClearState();
    m_host->ShowViewerPodium();
    const boost::filesystem::path path = m_host->GetPresentationPath(name + ".tsp");
    // A name the library does not know ends up as an empty presentation and is refused the same
    // way as a damaged file.
    m_currentPresentation = path.empty() ? PresentationFile() : ReadForUse(path, QV::Location::ProgramData);
    if (!Accepts(m_currentPresentation))
        return false;
    m_currentPresentationPath = path;
    if (NeedsNewerBuild(m_currentPresentation))
    {
        m_host->ShowLargeMessage(k_updateRequiredMessage, 3000);
        return false;
    }
    ComputeNarrationDurations();
    // `index` is a narration index in a presentation without an order and a scene position in one
    // with an order. Both fall back to 0 when out of range.
    if (!HasOrder())
        m_currentNarrationIndex =
            index >= 0 && size_t(index) < m_currentPresentation.narrations.size() ? index : 0;
    else
        MoveIndexesForward(index);
    StartCurrentPresentationItem();
    Call(m_playPresentationCallback);
    m_host->ReloadViewerPodium();
    // Starting an item returns nothing, so success is read from the state, which is Stopped when
    // the item could not start.
    return m_state == Playing;
}

// Plays a presentation from the application's resources. It starts narration 0 directly and does
// not go through StartCurrentPresentationItem.
bool PresentationManager::PlayPresentation(const boost::filesystem::path& path)
{
    m_isPendingPlay = false;
    ClearState();
    bool playing = false;
    // When there is no such file the callback and the podium reload below still run, and the
    // result is false.
    if (QV::FileSystem::IsFile(path, QV::Location::Resources))
    {
        m_currentPresentation = ReadForUse(path, QV::Location::Resources);
        m_currentPresentationPath = path;
        if (NeedsNewerBuild(m_currentPresentation))
        {
            m_host->ShowLargeMessage(k_updateRequiredMessage, 3000);
            return false;
        }
        ComputeNarrationDurations();
        m_currentNarrationIndex = 0;
        m_presentationIndex = 0;
        m_currentLearningModuleIndex = 0;
        if (m_player && !m_currentPresentation.narrations.empty())
            playing = m_player->PlayPresentation(m_currentPresentation.narrations[0]);
        m_state = playing ? Playing : Stopped;
    }
    Call(m_playPresentationCallback);
    m_host->ReloadViewerPodium();
    return playing;
}

void PresentationManager::StartCurrentPresentationItem()
{
    // The three indexes must already agree, as MoveIndexesForward leaves them; this method only
    // reads them.
    const std::vector<PresentationFile::PresentationItemType>& order = m_currentPresentation.presentationOrder;
    const bool inOrder = m_presentationIndex >= 0 && size_t(m_presentationIndex) < order.size();
    if (!HasOrder() || (inOrder && order[size_t(m_presentationIndex)] == PresentationFile::NarrationItem))
    {
        // The order can name a narration the list does not hold, and the list can be empty; both
        // end in Stopped.
        const bool exists = m_currentNarrationIndex >= 0 &&
                            size_t(m_currentNarrationIndex) < m_currentPresentation.narrations.size();
        const bool started =
            exists && m_player &&
            m_player->PlayPresentation(m_currentPresentation.narrations[size_t(m_currentNarrationIndex)]);
        m_state = started ? Playing : Stopped;
    }
    else if (inOrder && order[size_t(m_presentationIndex)] == PresentationFile::LearningModuleItem &&
             m_currentLearningModuleIndex >= 0 &&
             size_t(m_currentLearningModuleIndex) < m_currentPresentation.learningModules.size() && m_modules)
    {
        // Whether the module really runs is not asked. If it does not, the next Update finds no
        // active item and moves on to the following one.
        m_state = Playing;
        m_modules->RunPresentationLearningModule(
            m_currentPresentation.learningModules[size_t(m_currentLearningModuleIndex)]);
        // Must follow the start, because the running exercises are taken from the module state.
        KeepModuleExercises(size_t(m_currentLearningModuleIndex));
    }
    else
        m_state = Stopped;
    // The display is refreshed after a failed start too, so it does not keep showing the item
    // before.
    m_host->ReloadSeekableUIElements();
    m_host->ShowCurrentPresentationTime();
    Call(m_updateHighlightedNarrationCallback);
}

// Callers must have checked `m_modules`. Running a module again replaces the list kept from its
// earlier run.
void PresentationManager::KeepModuleExercises(size_t index)
{
    if (index >= m_moduleExercises.size())
        m_moduleExercises.resize(index + 1);
    // The results are read from the running forms, which the module state drops when the module ends.
    m_moduleExercises[index] = m_modules->GetRunningExercises();
}

void PresentationManager::StopPlaying(bool pendingPlay)
{
    // The state becomes Stopped before the host and the callback are called, so a nested call from
    // one of them returns here. The player and the module are not stopped here; ClearState does
    // that. The presentation stays loaded.
    if (m_state != Playing)
        return;
    m_isPendingPlay = pendingPlay;
    m_state = Stopped;
    m_presentationIndex = 0;
    m_currentNarrationIndex = 0;
    m_currentLearningModuleIndex = 0;
    m_host->EndSlideShow();
    m_host->ResetVirtualDisplay();
    if (m_player)
        m_player->ClearSubtitles();
    Call(m_stopPresentationCallback);
    // Stopping reports 3; Update reports 1 while playing and 2 while paused, and a presentation
    // played to its end reports 0.
    if (m_host->GetReportsStatus())
        m_host->SetLastPresentationStatus(3);
}

void PresentationManager::PlayNextPresentationItem()
{
    // The state stays Playing although the player is now idle. If nothing is started below, the
    // next Update therefore steps past the current item.
    if (m_player)
        m_player->StopPlaying();
    if (!HasOrder())
    {
        // At the last narration nothing starts here, and Update then ends the presentation.
        if (size_t(m_currentNarrationIndex) + 1 < m_currentPresentation.narrations.size())
        {
            ++m_currentNarrationIndex;
            StartCurrentPresentationItem();
        }
        return;
    }
    if (CurrentIsModule() && m_modules)
    {
        // Stepping goes through the exercises of a module first; the presentation moves on only
        // when the module has stopped running.
        m_modules->GoToNextExercise();
        if (m_modules->IsRunning())
            return;
    }
    if (size_t(m_presentationIndex) + 1 < m_currentPresentation.presentationOrder.size())
    {
        MoveIndexesForward(m_presentationIndex + 1);
        StartCurrentPresentationItem();
    }
}

void PresentationManager::PlayPreviousPresentationItem()
{
    if (m_player)
        m_player->StopPlaying();
    if (!HasOrder())
    {
        // At the first narration there is nothing before it, so that narration starts again.
        if (m_currentNarrationIndex > 0)
            --m_currentNarrationIndex;
        StartCurrentPresentationItem();
        return;
    }
    if (CurrentIsModule() && m_modules)
    {
        // As in the forward direction, the module steps first, and the presentation moves only if
        // the module no longer runs.
        m_modules->GoToPreviousExercise(true);
        if (m_modules->IsRunning())
            return;
    }
    // Recounting sets all three indexes for the earlier item, whichever kind it is. At position 0
    // the first item starts again.
    MoveIndexesForward(m_presentationIndex > 0 ? m_presentationIndex - 1 : 0);
    StartCurrentPresentationItem();
}

// Starts the item whatever the state was, so it also resumes a stopped presentation. With an
// order, a position out of range starts scene 0; without one, the current narration starts again.
void PresentationManager::SetPresentationIndex(int position)
{
    if (m_player && m_player->GetState() != NarrationPlayer::Idle)
        m_player->StopPlaying();
    // The module is stopped before the indexes move, so its exercises do not run on beside the new
    // item.
    if (m_modules)
        m_modules->Stop();
    if (HasOrder())
        MoveIndexesForward(position);
    else if (position >= 0 && size_t(position) < m_currentPresentation.narrations.size())
        m_currentNarrationIndex = position;
    StartCurrentPresentationItem();
}

void PresentationManager::SetNarrationIndex(int narration)
{
    // A narration that does not exist stops playing altogether.
    if (narration < 0 || size_t(narration) >= m_currentPresentation.narrations.size())
    {
        ClearState();
        return;
    }
    if (!HasOrder())
    {
        // Choosing the narration that is already current does not restart it.
        if (narration != m_currentNarrationIndex)
            SetPresentationIndex(narration);
        return;
    }
    const std::vector<PresentationFile::PresentationItemType>& order = m_currentPresentation.presentationOrder;
    // Turns the narration index into a scene position. `seen` grows only at narrations, because
    // the type is tested first: in narration, module, narration, narration 1 is found at position
    // 2.
    int seen = -1;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (order[i] == PresentationFile::NarrationItem && ++seen == narration)
        {
            if (int32_t(i) != m_presentationIndex)
                SetPresentationIndex(int(i));
            return;
        }
    }
}

// [SECTION] The frame

bool PresentationManager::CurrentItemIsActive() const
{
    // Anything but Idle counts, so a paused narration keeps its place and Update does not go on to
    // the next item.
    return (m_player && m_player->GetState() != NarrationPlayer::Idle) || (m_modules && m_modules->IsRunning());
}

void PresentationManager::ReportStatus()
{
    if (!m_host->GetReportsStatus() || !m_player)
        return;
    const int32_t status = m_player->GetState() == NarrationPlayer::Paused ? 2 : 1;
    // Update comes here every frame, so the status is written only when it changes.
    if (m_host->GetLastPresentationStatus() != status)
        m_host->SetLastPresentationStatus(status);
}

void PresentationManager::Update(double)
{
    // A conversion has its own steps and must not reach the item logic below.
    if (m_state == Converting)
    {
        ConversionStep();
        return;
    }
    if (m_state != Playing)
        return;
    // While an item runs there is nothing to advance. Past this point the current item has ended.
    if (CurrentItemIsActive())
    {
        ReportStatus();
        return;
    }
    const std::vector<PresentationFile::PresentationItemType>& order = m_currentPresentation.presentationOrder;
    // CurrentIsModule reads `m_presentationIndex`, so the index of the finished kind has to be
    // raised before the position moves.
    if (CurrentIsModule())
        ++m_currentLearningModuleIndex;
    else
        ++m_currentNarrationIndex;
    ++m_presentationIndex;
    if (HasOrder() && m_host->GetIsCapturing())
    {
        // A video shows the narrations only: modules wait for a learner. The walk ends with the order.
        while (size_t(m_presentationIndex) < order.size() &&
               order[size_t(m_presentationIndex)] == PresentationFile::LearningModuleItem)
        {
            // Both indexes move together, which leaves them as MoveIndexesForward would have
            // counted them.
            ++m_currentLearningModuleIndex;
            ++m_presentationIndex;
        }
    }
    // Without an order the narration index alone decides, since the scenes are the narrations.
    const bool remains = HasOrder() ? size_t(m_presentationIndex) < order.size()
                                    : size_t(m_currentNarrationIndex) < m_currentPresentation.narrations.size();
    if (remains)
    {
        StartCurrentPresentationItem();
        return;
    }
    EndPresentation();
}

void PresentationManager::EndPresentation()
{
    if (m_host->GetIsCapturing())
    {
        m_host->EndCapture();
        m_host->ClearSupplementalDisplay();
    }
    else
    {
        // The results come from the presentation and the kept exercises, so they must be read
        // before both are cleared below.
        const auto [earned, possible] = ExportQuizResults();
        // With no points to earn, the plain completion message is shown; 7 of 10 gives "You scored
        // 7 / 10."
        const std::string message = possible < 1 ? std::string(k_completedMessage)
                                                 : "You scored " + std::to_string(earned) + " / " +
                                                       std::to_string(possible) + ".";
        m_host->ShowEndPrompt(message, k_endTitle);
    }
    m_currentPresentation = PresentationFile();
    m_narrationDurations.clear();
    m_moduleExercises.clear();
    // Set before the callbacks, so they find a manager that is no longer playing.
    m_state = Stopped;
    Call(m_stopPresentationCallback);
    Call(m_updateHighlightedNarrationCallback);
    if (m_host->GetReportsStatus() && m_host->GetLastPresentationStatus() != 0)
        m_host->SetLastPresentationStatus(0);
}

// [SECTION] Clock and seeking

float PresentationManager::GetCurrentPlayingPresentationDuration() const
{
    // Only narrations have a length on the presentation clock; modules last as long as the learner
    // needs and add nothing.
    float sum = 0.0f;
    for (float duration : m_narrationDurations)
        sum += duration;
    return sum;
}

float PresentationManager::GetElapsedSeconds() const
{
    if (m_state != Playing || m_currentPresentation.narrations.empty())
        return 0.0f;
    // Whole durations of the earlier narrations plus the player's time in the current one: with 30
    // s and 45 s, 10 s into the second gives 40. During a module the player is normally idle, so
    // the clock rests at the end of the narrations before it.
    double elapsed = 0.0;
    for (size_t i = 0; i < size_t(std::max(m_currentNarrationIndex, 0)) && i < m_narrationDurations.size(); ++i)
        elapsed += m_narrationDurations[i];
    if (m_player &&
        (m_player->GetState() == NarrationPlayer::Playing || m_player->GetState() == NarrationPlayer::Paused))
        elapsed += m_player->GetElapsedSeconds();
    return float(elapsed);
}

// A paused narration can still be sought in, because pausing belongs to the player and leaves this
// state at Playing.
bool PresentationManager::GetIsSeekEnabled() const
{
    return m_state == Playing && !m_currentPresentation.narrations.empty();
}

bool PresentationManager::Seek(double seconds, int position)
{
    if (m_state != Playing && m_state != Converting)
    {
        LogError("Presentation is not in correct state for seeking.", __LINE__);
        return false;
    }
    size_t narrationIndex = 0;
    float before = 0.0f;
    {
        float sum = 0.0f;
        for (float duration : m_narrationDurations)
        {
            // The comparison is strict, so a time on a boundary belongs to the later narration.
            // With durations 30 and 45, 30 s gives narration 1 at 0 s, 50 s gives narration 1 at
            // 20 s, and 75 s runs past the last one.
            if (sum + duration > seconds)
                break;
            sum += duration;
            ++narrationIndex;
        }
        before = sum;
    }
    const double local = seconds - double(before);
    // GetVersion leaves out the enciphered bit, which would otherwise make the number large.
    // Narrations carry an index from version 4 on. The test stands before any change of scene, so
    // a refused seek leaves the position alone.
    const int version = m_currentPresentation.header.GetVersion();
    if (version < 4)
    {
        Print(2, "Narration file with version %d does not support seeking.", version);
        PrintFunc("File:%s\nline:%d\n", k_managerSource, __LINE__);
        return false;
    }
    // With -1 the scene is found from the time alone; any other value names the scene the caller
    // expects.
    if (position == -1)
    {
        if (narrationIndex < m_currentPresentation.narrations.size())
        {
            const std::vector<PresentationFile::PresentationItemType>& order =
                m_currentPresentation.presentationOrder;
            int seen = -1;
            for (size_t i = 0; i < order.size(); ++i)
            {
                if (order[i] == PresentationFile::NarrationItem && size_t(++seen) == narrationIndex)
                {
                    // Inside the current scene only the player has to seek; restarting the item
                    // would be needless.
                    if (int32_t(i) != m_presentationIndex)
                        SetPresentationIndex(int(i));
                    break;
                }
            }
        }
        else
            ClearState();
    }
    else if (position != m_presentationIndex)
    {
        SetPresentationIndex(position);
        // A mismatch is only logged. The seek goes on in the given scene with the local time
        // worked out above.
        if (size_t(m_currentNarrationIndex) != narrationIndex)
        {
            Print(2, "Assertion failed: %s\n%s", "m_currentNarrationIndex == narrationIndex",
                  "Passed index does not match calculated narrationIndex based on seek time.");
            PrintFunc("File:%s\nline:%d\n", k_managerSource, __LINE__);
        }
    }
    // Seeking to the end or beyond stops the presentation and counts as success.
    if (seconds >= 0.0 && seconds >= double(GetCurrentPlayingPresentationDuration()))
    {
        ClearState();
        return true;
    }
    return m_player && m_player->Seek(local);
}

Raster PresentationManager::GetSeekThumbnail(float seconds) const
{
    const std::vector<PresentationFile::Narration>& narrations = m_currentPresentation.narrations;
    if (narrations.empty())
        return Raster();
    // The same walk as in Seek, so the picture belongs to the narration a seek to that time would
    // reach.
    size_t index = 0;
    double sum = 0.0;
    for (float duration : m_narrationDurations)
    {
        if (sum + double(duration) > double(seconds))
            break;
        sum += double(duration);
        ++index;
    }
    if (index >= narrations.size())
        return Raster();
    const NarrationFile::SeekThumbnails& thumbnails = narrations[index].seekThumbnails;
    // Takes the first thumbnail at or after the local time: with thumbnails at 0, 5 and 10 s, 6 s
    // shows the one at 10. After the last one the raster is empty.
    auto it = thumbnails.lower_bound(double(seconds) - sum);
    return it == thumbnails.end() ? Raster() : it->second;
}

// [SECTION] Queries

size_t PresentationManager::GetCurrentPresentationNumberOfItems() const
{
    return HasOrder() ? m_currentPresentation.presentationOrder.size() : m_currentPresentation.narrations.size();
}

// The number is a scene position or a narration index, the same meaning SetPresentationIndex gives
// its argument.
int32_t PresentationManager::GetPresentationIndex() const
{
    return HasOrder() ? m_presentationIndex : m_currentNarrationIndex;
}

float PresentationManager::GetPresentationDuration(const std::string& fileName) const
{
    // `fileName` includes the extension, unlike the name PlayPresentation takes. The file is read
    // afresh on each call, and the presentation being played is not touched.
    const boost::filesystem::path path = m_host->GetPresentationPath(fileName);
    if (path.empty())
        return 0.0f;
    const PresentationFile presentation = ReadForUse(path, QV::Location::ProgramData);
    float sum = 0.0f;
    for (const PresentationFile::Narration& narration : presentation.narrations)
        sum += NarrationPlayer::GetTrueRecordingDuration(narration.narrationRecording);
    return sum;
}

std::string PresentationManager::GetSceneName(int position) const
{
    // A negative position becomes the largest size_t, so at() throws std::out_of_range for it just
    // as for one past the end.
    const PresentationFile::PresentationItemType type =
        m_currentPresentation.presentationOrder.at(size_t(position < 0 ? -1 : position));
    const int32_t ordinal = GetItemOrdinal(position, type);
    if (type == PresentationFile::NarrationItem && ordinal >= 0 &&
        size_t(ordinal) < m_currentPresentation.narrations.size())
        return m_currentPresentation.narrations[size_t(ordinal)].narrationName;
    if (type == PresentationFile::LearningModuleItem && ordinal >= 0 &&
        size_t(ordinal) < m_currentPresentation.learningModules.size())
        return m_currentPresentation.learningModules[size_t(ordinal)].GetName();
    // Reached when the order names an item its list does not hold.
    return std::string();
}

bool PresentationManager::IsSceneCompleted(int position) const
{
    const PresentationFile::PresentationItemType type =
        m_currentPresentation.presentationOrder.at(size_t(position < 0 ? -1 : position));
    // A narration counts as completed as soon as it is reached, so the current one is included.
    if (type == PresentationFile::NarrationItem)
        return m_presentationIndex >= position;
    if (type == PresentationFile::LearningModuleItem)
    {
        const int32_t ordinal = GetItemOrdinal(position, type);
        // The test for an empty list is needed because all_of is true for an empty range, which
        // would show a module that never ran as completed.
        if (ordinal < 0 || size_t(ordinal) >= m_moduleExercises.size() || m_moduleExercises[size_t(ordinal)].empty())
            return false;
        const std::vector<IExercisePtr>& exercises = m_moduleExercises[size_t(ordinal)];
        return std::all_of(exercises.begin(), exercises.end(),
                           [](const IExercisePtr& e) { return e && e->GetIsCompleted(); });
    }
    return false;
}

std::vector<std::string> PresentationManager::CheckProjects(const std::string& fileName)
{
    std::vector<std::string> missing;
    const boost::filesystem::path path = m_host->GetPresentationPath(fileName);
    if (path.empty())
        return missing;
    const PresentationFile presentation = ReadForUse(path, QV::Location::ProgramData);
    // Projects are looked up by hash, so one that is stored under another name still counts as
    // known.
    for (const PresentationFile::NarrationProject& project : presentation.projects)
        if (!m_host->IsProjectKnown(project.hash))
            missing.push_back(project.name);
    // One message stands for all missing projects; the caller gets their names.
    if (!missing.empty())
        m_host->ShowLargeMessage(k_missingProjectsMessage, 3000);
    return missing;
}

void PresentationManager::UpdatePresentationOverview()
{
    Call(m_updatePresentationOverviewCallback);
}

void PresentationManager::UpdateCurrentNarration(PresentationFile::Narration narration)
{
    std::vector<PresentationFile::Narration>& narrations = m_currentPresentation.narrations;
    // The name must match too, so a narration prepared for another scene does not overwrite the
    // current one after the position has moved.
    if (m_currentNarrationIndex < 0 || size_t(m_currentNarrationIndex) >= narrations.size() ||
        narrations[size_t(m_currentNarrationIndex)].narrationName != narration.narrationName)
    {
        LogError("PresentationIndex out of sync, we shouldn't be here", __LINE__);
        return;
    }
    narrations[size_t(m_currentNarrationIndex)] = std::move(narration);
}

// [SECTION] Video and projects

std::pair<int, int> PresentationManager::CaptureSize(const std::string& mode, int resolution)
{
    if (mode == "Stereo 360")
        return {resolution, resolution};
    if (mode == "Mono 360")
        return {2 * resolution, resolution};
    if (mode == "Stereo 180")
        return {resolution / 2, resolution};
    // Any other mode gets a 16:9 picture. Multiplying first keeps the integer division exact where
    // it can be: 2160 gives 34560 / 9 = 3840, while 16 / 9 on its own would be 1.
    return {16 * resolution / 9, resolution};
}

void PresentationManager::RecordVideo(const std::string& name)
{
    // An empty name falls back to the title. The result can still be empty after the reduction,
    // which is refused below.
    const std::string base = ProjectIO::ReduceToSafeName(name.empty() ? m_currentPresentation.header.title : name);
    if (base.empty())
    {
        LogError("The video needs a name that can be a file name.", __LINE__);
        return;
    }
    const boost::filesystem::path folder = QV::FileSystem::GetAbsolutePath("", QV::Location::UserVideos);
    boost::filesystem::path chosen = folder / base;
    // Looks for the first free name, trying "Talk", "Talk2", "Talk3" in turn, so an earlier video
    // is not overwritten. ".mp4" is added only for the test, because the host appends it itself.
    for (int suffix = 2; QV::FileSystem::IsFile(chosen.string() + ".mp4", QV::Location::WorkingDir); ++suffix)
        chosen = folder / (base + std::to_string(suffix));
    const auto [width, height] = CaptureSize(ConfigManager::GetStringVariable("videoCaptureMode"),
                                             ConfigManager::GetIntVariable("videoCaptureResolution"));
    m_host->StartVideoCapture(chosen, width, height, m_player ? m_player->GetAudioSampleRate() : 12000);
}

bool PresentationManager::WillNarrationChangeProjects() const
{
    if (m_currentNarrationIndex < 0 || size_t(m_currentNarrationIndex) >= m_currentPresentation.narrations.size())
        return false;
    QV::FileHandle recording = m_currentPresentation.narrations[size_t(m_currentNarrationIndex)].narrationRecording;
    if (!recording.Valid())
        return false;
    // The records are applied to a world state of their own, so the running session does not
    // change.
    StateSync::WorldState scratch;
    scratch.Reset();
    // The copied handle shares its file with the presentation, so the read position is remembered
    // here and put back at the end.
    const size_t kept = recording.Tell();
    recording.Seek(0);
    std::vector<char> bytes;
    double time = 0.0;
    uint32_t length = 0;
    try
    {
        // Each record is a double time and a 32-bit length, 12 bytes together, followed by that
        // many bytes. A record cut off at the end of the file ends the loop before its bytes are
        // read.
        while (recording.GetBytesLeft() >= 12 && recording.ReadDouble(time) && recording.ReadUInt(length) &&
               recording.GetBytesLeft() >= length)
        {
            bytes.resize(length);
            if (length != 0 && !recording.Read(bytes.data(), length))
                break;
            const QV::FileHandle packet(new QV::MemoryFile(bytes.data(), length), {});
            StateProcessorRegister::ProcessStates(&scratch, packet, false);
            // Tested after the record was applied, so the first one at 0.1 s or later still
            // counts: of records at 0, 0.05, 0.12 and 0.2 s, three are applied.
            if (time >= 0.1)
                break;
        }
    }
    catch (const std::exception& error)
    {
        // What was applied before the failure is still compared below.
        TS_PRINT_LOCATED(2, "The narration's first records could not be read: %s", error.what());
    }
    // Stands after the catch, so the position is restored after a failed read as well.
    recording.Seek(kept);
    std::string bound;
    std::string attached;
    // No project compares as an empty name, whatever the host left in the string.
    if (!m_host->GetBoundProjectName(bound))
        bound.clear();
    if (!m_host->GetAttachedProjectName(attached))
        attached.clear();
    return scratch.GetOpenedProject() != bound || scratch.GetAttachedProject() != attached;
}
