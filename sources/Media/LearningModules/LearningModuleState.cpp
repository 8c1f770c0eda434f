/*
 * Keeps the running exercises in m_running and the position among them in m_current; an index
 * equal to the list's size means the end was reached. StartModule fills the list from m_module and
 * prepares the exercises, Update starts and drives the current one and moves on when it is
 * completed, and Finish and Stop wind the module up. A call into an exercise can come back and end
 * the module, so the code holds its own pointer to the exercise during such calls. m_module
 * survives a stop, which lets Finish still name the report after it.
 */
#include "Media/LearningModules/LearningModuleState.h"

#include <exception>

#include <boost/filesystem/operations.hpp>

#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/LearningModules/LearningModuleReport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

// The exercises are let go without their Stop: at shutdown the menus they would pop may be gone already.
LearningModuleState::~LearningModuleState() = default;

namespace
{
// Where the library files a module, absolute; empty when it holds no file of that name.
boost::filesystem::path LibraryModulePath(const NarrationLibrary* library, const std::string& fileName)
{
    // Without a library the path is returned whether or not a file is there, so both callers test
    // for a regular file themselves.
    if (!library)
        return QV::FileSystem::GetAbsolutePath(boost::filesystem::path("narration") / fileName,
                                               QV::Location::ProgramData);
    if (!library->HasFile(fileName))
        return {};
    const boost::filesystem::path filed = library->GetPathFromFilename(fileName);
    // An empty path is passed on as it is: made absolute, it would no longer be empty and the
    // callers' test for it would fail to notice.
    return filed.empty() ? filed : QV::FileSystem::GetAbsolutePath(filed, QV::Location::ProgramData);
}
}  // namespace

LearningModule LearningModuleState::LoadFromTSA(const std::string& fileName, bool fromLibrary,
                                                const NarrationLibrary* library)
{
    const boost::filesystem::path path = fromLibrary ? LibraryModulePath(library, fileName)
                                                     : QV::FileSystem::GetAbsolutePath(fileName, QV::Location::WorkingDir);
    boost::system::error_code error;
    // Covers a name the library does not hold as well as a missing file or a folder at that path.
    // The error code keeps the file test from throwing, while errors from ReadFile go through to
    // the caller.
    if (path.empty() || !boost::filesystem::is_regular_file(path, error))
        return LearningModule();
    return LearningModule::ReadFile(path);
}

bool LearningModuleState::RunLearningModule(const std::string& name)
{
    // The failures thrown in this block and those of the reader end in the one handler below,
    // which logs the reason and shows the learner a general message.
    try
    {
        // The name becomes a path: only one plain file name is looked up.
        if (!LearningModule::IsUsableFileName(name))
            throw std::runtime_error("not a plain file name");
        const boost::filesystem::path path = LibraryModulePath(m_library, name + ".tsa");
        if (path.empty())
            throw std::runtime_error("the narration library holds no module of that name");
        boost::system::error_code error;
        // The order matters: when file_size fails it returns the largest value, which passes the
        // size test, so the error code is looked at last. A file of 12 bytes is refused here; one
        // of 13 goes on to the reader.
        if (!boost::filesystem::is_regular_file(path, error) || boost::filesystem::file_size(path, error) <= 12 ||
            error)
            throw std::runtime_error("no module file of that name");
        // Read into a local before playback is cleared and the old module stopped, so a file that
        // does not read leaves both as they were.
        LearningModule module = LearningModule::ReadFile(path);
        if (m_clearPlayback)
            m_clearPlayback();
        // Stops before m_module is replaced, so the stop callback still sees the name of the
        // module that is ending.
        Stop();
        m_module = std::move(module);
        StartModule(true);
        if (m_services)
            m_services->ReloadViewerPodium();
        return true;
    }
    catch (const std::exception& error)
    {
        ::Print(2, "The learning module %s does not run: %s", name.c_str(), error.what());
        if (m_services)
            m_services->ShowLargeMessage(k_failedMessage, 3000);
        return false;
    }
}

void LearningModuleState::RunPresentationLearningModule(const LearningModule& module)
{
    // The exercises of the module that ran before let go of their menus and listeners first.
    Stop();
    m_module.SetVersion(module.GetVersion());
    m_module.SetName(module.GetName());
    m_module.Exercises() = module.GetExercises();
    StartModule(false);
}

// Expects the previous module to be stopped already, as both callers do, because clearing the list
// here calls no exercise's Stop. Entries for which no exercise is made are left out, so m_current
// counts running exercises and can differ from the position in m_module.
void LearningModuleState::StartModule(bool report)
{
    m_report = report;
    m_running.clear();
    for (const LearningModule::ExerciseInfo& info : m_module.Exercises())
    {
        // An entry without a record has nothing to run (the module file reader refuses such entries).
        IExercisePtr exercise = IExercise::Make(info.exercise);
        if (exercise)
            m_running.push_back({info, exercise});
    }
    int voiceCount = 0;
    // The module name becomes part of a file name, so one that is not usable as such is replaced
    // by a fixed stem.
    const std::string voiceStem = LearningModule::IsUsableFileName(m_module.GetName()) ? m_module.GetName()
                                                                                       : std::string("LearningModule");
    std::vector<Exercises::MultipleChoiceExercise*> group;
    // Neighbouring multiple-choice questions form a group, and its size is known only once the
    // group ends, so the total is handed out here. For question, question, voice, question the
    // positions are 1 of 2, 2 of 2, then 1 of 1.
    auto closeGroup = [&group]
    {
        for (Exercises::MultipleChoiceExercise* question : group)
            question->SetTotalSequenceCount(int32_t(group.size()));
        group.clear();
    };
    for (Entry& entry : m_running)
    {
        entry.exercise->Reset();
        entry.exercise->Init(m_services.get());
        if (auto* voice = dynamic_cast<Exercises::VoiceExercise*>(entry.exercise.get()))
        {
            const std::string when = m_clock ? m_clock() : QV::FileSystem::GenDateTimeSecStr();
            // The counter, which starts at 0, keeps the names apart when several voice exercises
            // get the same time text: "Heart_0_<time>.wav", then "Heart_1_<time>.wav".
            voice->SetSaveLocation(voiceStem + "_" + std::to_string(voiceCount++) + "_" + when + ".wav",
                                   QV::Location::Documents);
        }
        if (auto* question = dynamic_cast<Exercises::MultipleChoiceExercise*>(entry.exercise.get()))
        {
            // Later questions of a group take over the first one's menu hold, so the whole group
            // works with one.
            if (!group.empty())
                question->ShareMenuHold(group.front()->GetMenuHold());
            group.push_back(question);
            question->SetSequence(int32_t(group.size()));
        }
        else
            closeGroup();
    }
    // Closes a group that runs up to the last exercise, which no other kind of exercise has ended.
    closeGroup();
    m_current = 0;
    if (m_playCallback)
        m_playCallback();
}

bool LearningModuleState::LastCompleted() const
{
    // Turns true as soon as the last exercise is completed, before the next Update calls Finish.
    // In between, IsRunning is false and the steps forward and back do nothing.
    return !m_running.empty() && m_running.back().exercise->GetIsCompleted();
}

bool LearningModuleState::IsRunning() const
{
    return m_runningForTest || (!m_running.empty() && !LastCompleted());
}

ILabelDraggingExercise* LearningModuleState::GetLabelDraggingExercise() const
{
    if (m_labelDragging)
        return m_labelDragging.get();
    auto* exercise = Inside() ? dynamic_cast<Exercises::LabelDraggingExercise*>(m_running[m_current].exercise.get())
                              : nullptr;
    // A completed exercise can stay current until the next Update, so completion is tested here as
    // well.
    return exercise && exercise->GetIsStarted() && !exercise->GetIsCompleted() ? exercise : nullptr;
}

IExercisePtr LearningModuleState::GetCurrentExercise() const
{
    return Inside() ? m_running[m_current].exercise : nullptr;
}

std::vector<IExercisePtr> LearningModuleState::GetRunningExercises() const
{
    std::vector<IExercisePtr> exercises;
    for (const Entry& entry : m_running)
        exercises.push_back(entry.exercise);
    return exercises;
}

void LearningModuleState::Update(float dt)
{
    if (m_running.empty())
        return;
    // Passes over several completed exercises in one frame, so a completed one is not started
    // again. Finish empties the list, hence the return straight after it.
    while (Inside() && m_running[m_current].exercise->GetIsCompleted())
    {
        ++m_current;
        if (!Inside())
        {
            Finish();
            return;
        }
    }
    if (!Inside())
        return;
    // Held apart from the list: a callback of the exercise may end the module.
    IExercisePtr exercise = m_running[m_current].exercise;
    // Missing services count as no headset. Returning here leaves the exercise unstarted if it
    // was, and adds no time to it, so waiting to enter VR does not show up in the reported time.
    if (exercise->RequiresVR() && !(m_services && m_services->UsesHeadset()))
    {
        if (m_services)
            m_services->ShowMessage(k_enterVRMessage, 500, true);
        return;
    }
    // Exercises start here and not when the index moves, so stepping onto one that needs VR does
    // not start it before the headset is in use.
    if (!exercise->GetIsStarted())
        exercise->Start();
    exercise->Update(dt);
    exercise->ElapseTime(dt);
}

void LearningModuleState::GoToNextExercise()
{
    if (m_running.empty() || LastCompleted())
        return;
    // The skipped exercise is completed before the index moves. On the last one the index then
    // reaches the list's size and Advance finishes the module, with a report if it was run by
    // name.
    if (Inside())
        m_running[m_current].exercise->Complete();
    Advance();
}

void LearningModuleState::Advance()
{
    ++m_current;
    if (!Inside())
        Finish();
}

void LearningModuleState::GoToPreviousExercise(bool stopAtFirst)
{
    if (m_running.empty() || LastCompleted() || !Inside())
        return;
    IExercisePtr exercise = m_running[m_current].exercise;
    // Set before Complete: a question reads it to let go of its group's menu.
    exercise->SetIsBackPressed(true);
    exercise->Complete();
    // The exercise being left and the one returned to are both reset, so that Update starts them
    // again when their turn comes.
    exercise->Reset();
    if (m_current > 0)
    {
        --m_current;
        m_running[m_current].exercise->Reset();
    }
    else if (stopAtFirst)
        Stop();
}

void LearningModuleState::Finish()
{
    // The report flag and the exercises are copied first because Stop clears both; the copied
    // pointers keep the results readable afterwards. The stop callback runs inside Stop, so at
    // that point GetLastReportName still gives the earlier report.
    const bool report = m_report;
    const std::vector<IExercisePtr> exercises = GetRunningExercises();
    Stop();
    if (!report)
        return;
    const std::string when = m_clock ? m_clock() : QV::FileSystem::GenDateTimeSecStr();
    const std::string name = LearningModuleReportName(m_module.GetName(), when);
    const boost::filesystem::path path = QV::FileSystem::GetAbsolutePath(name, QV::Location::Documents);
    // The name is stored only after a successful write, so a failure leaves that of the last
    // report that was written.
    if (WriteLearningModuleReport(path, LearningModuleReport(exercises)))
        m_lastReport = name;
    else
    {
        ::Print(2, "The results of the learning module %s were not written to %s", m_module.GetName().c_str(),
                  path.string().c_str());
        if (m_services)
            m_services->ShowLargeMessage(k_reportFailedMessage, 3000);
    }
}

void LearningModuleState::Stop()
{
    // With nothing running the stop callback is not called. This also ends a nested Stop made from
    // the exercise's own Stop or from the callback.
    if (m_running.empty())
        return;
    // The list is emptied first, so that whatever the exercise's Stop sets off finds no module running.
    std::vector<Entry> running = std::move(m_running);
    // A moved-from vector is not guaranteed to be empty, so it is cleared explicitly.
    m_running.clear();
    const size_t current = m_current;
    m_current = 0;
    m_report = false;
    // After a normal end the index equals the list's size, so no exercise is stopped; a module
    // ended midway stops its current one.
    if (current < running.size())
        running[current].exercise->Stop();
    if (m_services)
        m_services->ShowMessage("", 0, true);
    if (m_stopCallback)
        m_stopCallback();
}

bool LearningModuleState::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                  QV::VR::IController::Button button)
{
    if (!Inside())
        return false;
    // The local pointer keeps the exercise alive until the handler returns, even if the press ends
    // the module and empties the list.
    IExercisePtr exercise = m_running[m_current].exercise;
    return exercise->OnPress(std::move(controller), std::move(other), button);
}

bool LearningModuleState::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                    QV::VR::IController::Button button)
{
    if (!Inside())
        return false;
    IExercisePtr exercise = m_running[m_current].exercise;
    return exercise->OnUnpress(std::move(controller), std::move(other), button);
}
