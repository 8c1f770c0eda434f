// The presentation manager's work on whole presentations (PresentationManager.h): converting old presentations
// to version 5, one or the whole library, preparing subtitles, and the quiz results file at the end of a
// presentation. Also the base host's library over the folder "presentation" under ProgramData.
//
// The batch runs on a worker of the task pool but never touches the players itself: every conversion starts,
// and every project closes, in a completion that the frame thread runs, and the worker waits for the manager
// and the narration player to be idle again (polling every 50 ms) before it goes on.

#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "Media/SampleRate/AudioSampleRate.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Media/LearningModules/LearningModuleReport.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Narration/NarrationSubtitles.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Media/Presentations/PresentationManager.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
constexpr const char* k_conversionSource = "sources/Media/Presentations/PresentationManager";
constexpr const char* k_presentationFolder = "presentation";
// One spelling for the folder the WAV writer also writes into (file systems here tell case apart).
constexpr const char* k_inputFolder = "WhisperInput";
constexpr const char* k_transcriptionFolder = "whisperTranscriptions";
// Segment files larger than this are not read (hours of speech take a few hundred kilobytes).
constexpr uintmax_t k_conversionLargestTranscription = 64u << 20;

// Callers pass their own __LINE__; taken inside this function, it would name the same line for
// every message.
void ConversionLog(int level, const std::string& message, int line)
{
    Print(level, "%s", message.c_str());
    PrintFunc("File:%s\nline:%d\n", k_conversionSource, line);
}

// The presentation file's name without its extension, as one safe file-name component ("" when none).
std::string ConversionPresentationStem(const boost::filesystem::path& path)
{
    // The stem goes into working file names and subtitle names, so GenerateSubtitles and
    // SubtitlePath must both get it here to arrive at the same files. A path without a file name
    // gives an empty stem, which both callers treat as failure.
    return ProjectIO::ReduceToSafeName(path.filename().stem().string());
}

bool ConversionReadFile(const boost::filesystem::path& path, std::string& text)
{
    boost::system::error_code error;
    // The size is asked for before the file is opened, so an oversized file is refused without
    // being loaded. A missing file ends here too, through the error code. On every false return
    // the caller's text is left as it was, which is why GenerateSubtitles clears it itself.
    const uintmax_t size = boost::filesystem::file_size(path, error);
    if (error || size > k_conversionLargestTranscription)
        return false;
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return false;
    text = file.ReadAll();
    return true;
}

void ConversionRemoveFile(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    boost::filesystem::remove(path, error);
}

// Waits in steps of 50 ms until `done` holds or the batch is to end.
template <typename Done>
bool ConversionWaitFor(const std::atomic<bool>& cancel, Done done)
{
    // The condition is tested before the cancel flag, so a wait whose condition already holds
    // answers true even when a cancel was asked for. RunBatch therefore still calls cancelled()
    // after a wait that succeeded.
    while (!done())
    {
        if (cancel)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
} // namespace

// [SECTION] The base host's library

boost::filesystem::path PresentationHost::GetPresentationPath(const std::string& fileName) const
{
    // An empty path is the one failure answer, given both for a name that IsSafeName refuses and
    // for a name with no file behind it. The path returned otherwise is relative to ProgramData,
    // so callers must open or store it with that location.
    if (!ProjectIO::IsSafeName(fileName))
        return {};
    const boost::filesystem::path path = boost::filesystem::path(k_presentationFolder) / fileName;
    return QV::FileSystem::IsFile(path, QV::Location::ProgramData) ? path : boost::filesystem::path();
}

std::vector<std::string> PresentationHost::GetPresentationFileNames() const
{
    std::vector<std::string> names;
    boost::system::error_code error;
    const boost::filesystem::path folder =
        QV::FileSystem::GetAbsolutePath(k_presentationFolder, QV::Location::ProgramData);
    // The error code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the names found so far are returned, none for a missing folder. The extension test is
    // exact, so a file ending in ".TSP" is not listed.
    for (boost::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".tsp" && boost::filesystem::is_regular_file(it->path(), error))
            names.push_back(it->path().filename().string());
    // Directory iteration has no defined order; sorting gives the batch a repeatable one.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns the writer's exceptions into a plain false, because the caller FinishConversion must still
// run on to set the state back to Stopped when the disk refuses the file.
bool PresentationHost::StorePresentation(const PresentationFile& presentation, const boost::filesystem::path& path)
{
    try
    {
        PresentationFileWriter().WriteFileWorkingDir(
            presentation, QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData));
        return true;
    }
    catch (const std::exception& error)
    {
        TS_PRINT_LOCATED(2, "The presentation %s was not stored: %s", path.string().c_str(), error.what());
        return false;
    }
}

std::string PresentationHost::GetDateTime() const
{
    return QV::FileSystem::GenDateTimeSecStr();
}

// [SECTION] Converting one presentation

bool PresentationManager::ConvertPresentationToNewFormat(const std::string& fileName)
{
    // True means either that nothing was left to do or that a conversion has been started, not
    // that it has finished. The rest happens in later calls of ConversionStep, and the end shows
    // as m_state going back to Stopped.
    if (m_state == Playing)
        return false;
    const boost::filesystem::path path = m_host->GetPresentationPath(fileName);
    if (path.empty())
    {
        m_presentationIndex = 0;
        m_currentNarrationIndex = 0;
        m_host->ReloadViewerPodium();
        return m_state == Converting;
    }
    m_currentPresentation = ReadForUse(path, QV::Location::ProgramData);
    if (!Accepts(m_currentPresentation))
        return false;
    // Kept because FinishConversion, which runs much later, writes the result back over this same
    // file.
    m_currentPresentationPath = path;
    if (NeedsNewerBuild(m_currentPresentation))
    {
        m_host->ShowLargeMessage(k_updateRequiredMessage, 3000);
        return false;
    }
    // The stored word as a whole: an enciphered presentation counts as new, whatever its version.
    if (m_currentPresentation.header.formatVersion >= 5)
    {
        Print(2, "Presentation '%s' is already in new format", m_currentPresentation.header.title.c_str());
        PrintFunc("File:%s\nline:%d\n", k_conversionSource, __LINE__);
        return true;
    }
    ComputeNarrationDurations();
    // Files below version 3 may have no order list, so one is built with a narration entry for
    // each narration: three narrations give a list of three NarrationItem values. A list that is
    // already there is left alone.
    if (m_currentPresentation.header.formatVersion < 3 && m_currentPresentation.presentationOrder.empty())
        m_currentPresentation.presentationOrder.assign(m_currentPresentation.narrations.size(),
                                                       PresentationFile::NarrationItem);
    // This case must be settled before Converting is entered, because StartNarrationConversion
    // reads the narration at index 0 without checking that there is one.
    if (m_currentPresentation.narrations.empty())
    {
        m_currentPresentation.header.formatVersion = 5;
        m_host->StorePresentation(m_currentPresentation, m_currentPresentationPath);
        Print(0, "No narrations to convert, so presentation is already converted");
        return true;
    }
    m_presentationIndex = 0;
    m_currentNarrationIndex = 0;
    // The state is set before the player starts, so that it is already Converting during the calls
    // below. The return statement reads it again, since those calls may have changed it.
    m_state = Converting;
    StartNarrationConversion();
    m_host->ReloadViewerPodium();
    return m_state == Converting;
}

// Precondition: m_currentNarrationIndex lies within the narrations. ConvertPresentationToNewFormat
// ensures it by returning early on an empty list, ConversionStep by comparing with the size.
void PresentationManager::StartNarrationConversion()
{
    if (m_player)
        m_player->ConvertPresentationNarrationToNewFormat(
            m_currentPresentation.narrations[size_t(m_currentNarrationIndex)]);
}

// Meant to be called again and again while a conversion runs: it returns at once while the player
// is busy and moves on by one narration when the player is idle. With two narrations, index 0 is
// started by ConvertPresentationToNewFormat, the first idle call starts index 1, and the second
// idle call raises the index to 2 and finishes.
void PresentationManager::ConversionStep()
{
    if (m_player && m_player->GetState() != NarrationPlayer::Idle)
        return;
    ++m_currentNarrationIndex;
    if (m_player && size_t(m_currentNarrationIndex) < m_currentPresentation.narrations.size())
    {
        StartNarrationConversion();
        return;
    }
    FinishConversion();
}

// The file is written once, after the last narration, so a conversion broken off earlier leaves
// the stored file untouched. The state changes last, and also when saving failed: the batch worker
// polls for Stopped, and an earlier change would let it go on to the next presentation before this
// one is stored.
void PresentationManager::FinishConversion()
{
    m_currentPresentation.header.formatVersion = 5;
    if (!m_host->StorePresentation(m_currentPresentation, m_currentPresentationPath))
        m_host->ShowLargeMessage("The converted presentation could not be saved", 5000);
    m_state = Stopped;
}

// [SECTION] The batch

std::string PresentationManager::GetConversionName() const
{
    // The batch worker replaces this string while other threads may ask for it, so it is copied
    // out under the lock.
    std::lock_guard<std::mutex> lock(m_conversionNameMutex);
    return m_conversionName;
}

void PresentationManager::ConvertAllPresentationsToNewFormat(TaskManager* pool)
{
    // The exchange tests and claims the flag in one step, so of two calls close together just one
    // starts a batch. The flag is given back at the end of the worker task.
    if (m_batchRunning.exchange(true))
        return;
    // The progress of an earlier batch stays readable until the next one starts.
    m_conversionPercentage = 0.0f;
    m_conversionItemizedProgress = 0;
    // The batch waits for the Stopped state and an idle player before its items, so whatever is
    // playing or converting is ended here first.
    if (m_state != Stopped || (m_player && m_player->GetState() != NarrationPlayer::Idle))
    {
        if (m_player && m_player->GetState() != NarrationPlayer::Idle)
            m_player->StopPlaying();
        StopPlaying(false);
        // A conversion under way ends with the player's stop; its presentation is not stored.
        m_state = Stopped;
    }
    TaskManager* tasks = pool ? pool : TaskManager::GetInstance();
    // The task holds the guard by shared pointer, not the manager, so the guard can still be asked
    // when the task starts after the manager has gone.
    std::shared_ptr<BatchGuard> guard = m_batchGuard;
    tasks->AddTask(new TaskManager::Task([guard, tasks](std::function<void()>&) {
        PresentationManager* manager = nullptr;
        {
            // The manager pointer is read and the inside mark set under one lock. Whoever clears
            // the pointer under that lock can thus tell whether the batch is already at work or
            // will find null and leave.
            std::lock_guard<std::mutex> lock(guard->mutex);
            manager = guard->manager;
            guard->inside = manager != nullptr;
        }
        if (!manager)
            return;
        try
        {
            manager->RunBatch(tasks);
        }
        catch (const std::exception& error)
        {
            TS_PRINT_LOCATED(2, "The conversion of the library stopped: %s", error.what());
        }
        // RunBatch lowers the sample rate and has many early returns, so the rate is put back
        // here, where returns and caught exceptions both pass.
        s_audioSampleRate = 48000;
        manager->m_conversionPercentage = 100.0f;
        // Cleared after the percentage is set: the other way round, a new batch could start in
        // between, reset the progress to 0 and then have it overwritten with 100. The inside mark
        // falls last, after the final use of the manager.
        manager->m_batchRunning = false;
        std::lock_guard<std::mutex> lock(guard->mutex);
        guard->inside = false;
    }));
}

void PresentationManager::RunBatch(TaskManager* frame)
{
    s_audioSampleRate = 12000;
    // Both lists are taken once, so the total stays fixed for the whole run even if files come or
    // go meanwhile.
    const std::vector<std::string> presentations = m_host->GetPresentationFileNames();
    const std::vector<std::string> narrations = m_host->GetNarrationNames();
    const uint64_t count = presentations.size() + narrations.size();
    // Total and current item share one 64-bit value, total in the upper 32 bits, so a reader gets
    // a matching pair from one load. With 3 presentations and 2 narrations it starts as 5 and 0;
    // the second presentation gives 5 and 2, the first narration 5 and 4.
    m_conversionItemizedProgress = count << 32;
    const auto idle = [this] { return m_state == Stopped; };
    const auto playerIdle = [this] { return !m_player || m_player->GetState() == NarrationPlayer::Idle; };
    // Runs `work` on the frame thread and waits until it ran.
    const auto onFrame = [this, frame](std::function<void()> work) {
        // The flag is shared with the completion because a cancel can end the wait while the
        // completion is still queued; a local variable would be gone by the time it is written.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // The manager may be destroyed before the frame thread gets here, so the work runs just
        // when the self pointer is still set. The flag is raised either way, so that the wait does
        // not depend on the work having run.
        frame->AddCompletion(new FunctionTask([self = m_self, work = std::move(work), ran] {
            if (*self)
                work();
            *ran = true;
        }));
        return ConversionWaitFor(m_cancelConversion, [&ran] { return bool(*ran); });
    };
    const auto closeProjects = [this, &onFrame] {
        // The question is asked again after each closing, so the loop goes on until the host
        // reports no open project or the wait is cancelled.
        while (m_host->HasOpenProject())
            if (!onFrame([this] { m_host->CloseProjects(); }))
                return false;
        return true;
    };
    const auto cancelled = [this] {
        if (!m_cancelConversion)
            return false;
        m_cancelConversion = false;
        return true;
    };
    for (size_t i = 0; i < presentations.size(); ++i)
    {
        // The completion below merely starts a conversion, so the previous presentation may still
        // be in progress here. Starting the next one now would replace m_currentPresentation under
        // it.
        if (!ConversionWaitFor(m_cancelConversion, idle) || cancelled())
            return;
        m_conversionItemizedProgress = (count << 32) | uint64_t(i + 1);
        {
            std::lock_guard<std::mutex> lock(m_conversionNameMutex);
            m_conversionName = presentations[i];
        }
        if (!closeProjects() || cancelled())
            return;
        // Share of items finished before this one: with 5 items in total, the second presentation
        // shows 20 and, after 3 presentations, the first narration shows 60. An empty library
        // never divides by zero, since neither loop is entered.
        m_conversionPercentage = float(double(i) * 100.0 / double(count));
        if (!onFrame([this, name = presentations[i]] { ConvertPresentationToNewFormat(name); }) || cancelled())
            return;
    }
    // The last presentation has been started but perhaps not stored yet; the narrations use the
    // same player and must wait for it.
    if (!ConversionWaitFor(m_cancelConversion, idle) || cancelled())
        return;
    for (size_t j = 0; j < narrations.size(); ++j)
    {
        // Single narrations are converted by the player alone and do not go through m_state, so
        // here the player's own state is what counts.
        if (!ConversionWaitFor(m_cancelConversion, playerIdle) || cancelled())
            return;
        m_conversionItemizedProgress = (count << 32) | uint64_t(presentations.size() + j + 1);
        {
            std::lock_guard<std::mutex> lock(m_conversionNameMutex);
            // The extension is added for the displayed name; the player below gets the bare name.
            m_conversionName = narrations[j] + ".tsn";
        }
        if (!closeProjects() || cancelled())
            return;
        m_conversionPercentage = float(double(presentations.size() + j) * 100.0 / double(count));
        if (!onFrame([this, name = narrations[j]] {
                if (m_player)
                    m_player->ConvertNarrationToNewFormat(name);
            }) ||
            cancelled())
            return;
    }
    // Waits for the last narration as well, so that without a cancel the caller does not restore
    // the sample rate while it is still being converted.
    ConversionWaitFor(m_cancelConversion, playerIdle);
    cancelled();
}

// [SECTION] Subtitles

boost::filesystem::path PresentationManager::SubtitlePath(const boost::filesystem::path& presentationPath)
{
    const std::string stem = ConversionPresentationStem(presentationPath);
    if (stem.empty())
        return {};
    // Relative to ProgramData, and the same name that GenerateSubtitles writes: "Intro.tsp" gives
    // "IntroTranscription.json". Change both together.
    return boost::filesystem::path(k_transcriptionFolder) / (stem + "Transcription.json");
}

void PresentationManager::GenerateSubtitles(const std::string& fileName, TaskManager* pool)
{
    const boost::filesystem::path path = m_host->GetPresentationPath(fileName);
    const std::string stem = ConversionPresentationStem(path);
    if (path.empty() || stem.empty())
    {
        m_host->ShowMessage(k_subtitlesFailedMessage, 5000);
        return;
    }
    PresentationFile presentation = ReadForUse(path, QV::Location::ProgramData);
    // Above version 3 each narration's own audio track is transcribed and the texts are merged;
    // older presentations are first written out as one WAV file and transcribed in one go.
    const bool ownTracks = presentation.header.formatVersion > 3;
    const boost::filesystem::path inputBase =
        QV::FileSystem::GetAbsolutePath(boost::filesystem::path(k_inputFolder) / stem, QV::Location::ProgramData);
    const boost::filesystem::path audio = inputBase.string() + (ownTracks ? ".mp3" : ".wav");
    boost::system::error_code error;
    boost::filesystem::create_directories(inputBase.parent_path(), error);
    ConversionRemoveFile(audio);
    m_host->ShowMessage(k_generatingMessage, 300000);

    TaskManager* tasks = pool ? pool : TaskManager::GetInstance();
    // The completion reaches the manager through this shared pointer, so it shows no message when
    // the manager has gone by then.
    std::shared_ptr<PresentationManager*> self = m_self;
    PresentationHost* host = m_host.get();
    tasks->AddTask(new TaskManager::Task([self, host, presentation = std::move(presentation), stem, inputBase,
                                          audio, ownTracks](std::function<void()>& completion) {
        const boost::filesystem::path folder =
            QV::FileSystem::GetAbsolutePath(k_transcriptionFolder, QV::Location::ProgramData);
        boost::system::error_code error;
        boost::filesystem::create_directories(folder, error);
        const boost::filesystem::path subtitles = folder / (stem + "Transcription.json");
        bool done = true;
        if (ownTracks)
        {
            std::vector<std::string> texts;
            std::vector<float> durations;
            for (size_t n = 0; n < presentation.narrations.size(); ++n)
            {
                const PresentationFile::Narration& narration = presentation.narrations[n];
                // The narration number keeps the parts apart: narration 2 of "Intro" uses
                // "Intro2.mp3" and "Intro2Transcription.json". Both are removed again within the
                // same round.
                const boost::filesystem::path mp3 = inputBase.string() + std::to_string(n) + ".mp3";
                const boost::filesystem::path transcription =
                    folder / (stem + std::to_string(n) + "Transcription.json");
                if (narration.narrationAudioTrack.Valid() && narration.narrationAudioTrack.GetSize() != 0)
                {
                    QV::FileHandle track = narration.narrationAudioTrack;
                    track.Seek(0);
                    // A failed narration does not end the loop. The remaining ones are still
                    // transcribed and merged, while done stays false so that the user is told of
                    // the failure.
                    if (!WriteFileAtomically(mp3, track.ReadAll()) || !host->Transcribe(mp3, transcription))
                        done = false;
                    ConversionRemoveFile(mp3);
                }
                else
                {
                    ConversionLog(2,
                          "Audio recording for presentation named '" + inputBase.string() +
                              "' not found. Now playing silently.",
                          __LINE__);
                    done = false;
                }
                std::string text;
                if (!ConversionReadFile(transcription, text))
                    text.clear();
                // An entry is added even when there is no text, so that texts and durations stay
                // equally long and the same index means the same narration in both.
                texts.push_back(text);
                durations.push_back(float(narration.narrationDurationSeconds));
                ConversionRemoveFile(transcription);
            }
            if (!done)
                ConversionLog(2, "Whisper didn't generate subtitles from an mp3 for some reason", __LINE__);
            std::string merged;
            if (!NarrationSubtitles::Merge(texts, durations, merged))
                done = false;
            if (!WriteFileAtomically(subtitles, merged))
                done = false;
        }
        else if (host->WritePresentationVoice(presentation, audio))
            done = host->Transcribe(audio, subtitles) && done;
        else
        {
            ConversionLog(2, "Failed to export presentation audio", __LINE__);
            done = false;
        }
        completion = [self, done] {
            if (PresentationManager* manager = *self)
                manager->m_host->ShowMessage(done ? k_subtitlesDoneMessage : k_subtitlesFailedMessage, 5000);
        };
    }));
}

// [SECTION] Results

std::string PresentationManager::QuizResultsText(int32_t& earned, int32_t& possible)
{
    std::vector<IExercisePtr> all;
    const std::vector<LearningModule>& modules = m_currentPresentation.learningModules;
    for (size_t m = 0; m < modules.size(); ++m)
    {
        // The list is grown before the reference below is taken, because growing it afterwards
        // could move its elements and leave the reference dangling.
        if (m >= m_moduleExercises.size())
            m_moduleExercises.resize(m + 1);
        std::vector<IExercisePtr>& ran = m_moduleExercises[m];
        // A module without exercise objects gets them built from its stored descriptions, and they
        // stay in m_moduleExercises for later calls. A description that Make cannot turn into an
        // exercise is left out of the report and the totals.
        if (ran.empty())
            for (const LearningModule::ExerciseInfo& info : modules[m].Exercises())
                if (IExercisePtr exercise = IExercise::Make(info.exercise))
                    ran.push_back(exercise);
        for (const IExercisePtr& exercise : ran)
        {
            // An exercise the learner never reached still gives its question and possible points.
            if (!exercise->GetIsStarted() && m_host->GetExerciseServices())
                exercise->Init(m_host->GetExerciseServices());
            all.push_back(exercise);
        }
    }
    earned = 0;
    possible = 0;
    for (const IExercisePtr& exercise : all)
    {
        const ExerciseRecords::Results results = exercise->GetResults();
        earned += results.earnedPoints;
        possible += results.possiblePoints;
    }
    return LearningModuleReport(all);
}

std::pair<int32_t, int32_t> PresentationManager::ExportQuizResults()
{
    // The pair 0 and 0 stands both for a presentation without modules and for a report that could
    // not be written.
    if (m_currentPresentation.learningModules.empty())
        return {0, 0};
    std::string stem = ProjectIO::ReduceToSafeName(m_currentPresentation.header.title);
    if (stem.empty())
        stem = "Presentation";
    // The date and time in the name tell repeated runs of one presentation apart.
    const std::string name = stem + "_" + m_host->GetDateTime() + ".csv";
    int32_t earned = 0;
    int32_t possible = 0;
    const std::string text = QuizResultsText(earned, possible);
    const boost::filesystem::path path = QV::FileSystem::GetAbsolutePath(name, QV::Location::Documents);
    if (!WriteLearningModuleReport(path, text))
    {
        TS_PRINT_LOCATED(2, "The presentation's results were not written to %s", path.string().c_str());
        m_host->ShowLargeMessage("The presentation's results could not be saved", 5000);
        return {0, 0};
    }
    // Set after the file was written, so a failed export keeps the name of the last report that
    // exists.
    m_lastResultsName = name;
    m_host->UploadResults(path, name);
    return {earned, possible};
}
