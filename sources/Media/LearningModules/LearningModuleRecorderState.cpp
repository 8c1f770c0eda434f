/*
 * Turns one demonstration at a time into a stored exercise, with m_recorder as the state that says
 * whether a recording is under way. RecordExercise fills it, Stop and the button handlers pass
 * requests to it, and Update empties it once it reports cancelled or finished. The finished
 * exercise then travels as a shared pointer held by the prompts' callbacks, from
 * ShowSaveQuestionPrompt, by way of ShowTitleDictation if a title is dictated, to Save. Those
 * callbacks can run after this object is gone, so they test a weak pointer to m_alive before they
 * touch it.
 */
#include "Media/LearningModules/LearningModuleRecorderState.h"

#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "Framework/QVAssert.h"

void LearningModuleRecorderState::RecordExercise(int32_t type, bool primaryHand)
{
    if (m_recorder)
        return;
    std::shared_ptr<ExerciseRecorder> recorder;
    switch (type)
    {
    case ExerciseRecords::ControllerExercise:
        recorder = std::make_shared<ControllerExerciseRecorder>();
        break;
    case ExerciseRecords::MeshSelectionExercise:
        recorder = std::make_shared<MeshSelectionExerciseRecorder>();
        break;
    case ExerciseRecords::LabelDraggingExercise:
        recorder = std::make_shared<LabelDraggingExerciseRecorder>();
        break;
    default:
        return;
    }
    m_recorder = recorder;
    std::weak_ptr<bool> alive = m_alive;
    // GetRecorder hands out shared pointers, so a recorder can outlive this object; the weak
    // pointer turns a late call into nothing. The callback is set before Init so that a change
    // reported from inside Init is noted too.
    recorder->SetMenusDirtyCallback([this, alive] {
        if (!alive.expired())
            m_menusDirty = {true, true};
    });
    recorder->Init(m_services.get());
    if (m_services)
    {
        recorder->SetReturnTool(m_services->GetHandToolName(primaryHand), primaryHand,
                                m_services->GetActiveToolSlot(primaryHand));
        // A recorder that is already cancelled after Init leaves the menu as it is; the next
        // Update drops it.
        if (m_services->IsMenuOpen() && !recorder->IsCancelled())
            m_services->OnMenuButton();
    }
}

void LearningModuleRecorderState::Update(float dt)
{
    if (!m_recorder)
        return;
    // Tested before IsFinished, so a recorder that reports both is dropped without a save
    // question.
    if (m_recorder->IsCancelled())
    {
        m_recorder.reset();
        m_menusDirty = {true, true};
        return;
    }
    if (m_recorder->IsFinished())
    {
        // The exercise is fetched first because the reset may destroy the recorder. The reset
        // comes before the prompt so that RecordExercise, which refuses while m_recorder is set,
        // accepts a new recording while the question is still open.
        std::shared_ptr<ExerciseRecord> exercise = m_recorder->GetRecordedExercise();
        m_recorder.reset();
        // A recording that produced nothing (a surface recorder finished without a surface) asks nothing.
        if (exercise)
            ShowSaveQuestionPrompt(std::move(exercise));
        return;
    }
    // Without services a recorder that needs VR just waits, with no message, while one that does
    // not need it still runs.
    if (!m_recorder->RequiresVR() || (m_services && m_services->UsesHeadset()))
    {
        if (!m_recorder->IsBegun())
        {
            m_menusDirty = {true, true};
            m_recorder->Begin();
        }
        // Held apart: a button pressed in this frame's update may end the recording.
        std::shared_ptr<ExerciseRecorder> recorder = m_recorder;
        recorder->Update(dt);
    }
    else if (m_services)
        m_services->ShowMessage(k_enterVRMessage, 500, true);
}

void LearningModuleRecorderState::Stop()
{
    // The recorder stays in place until the next Update sees the cancellation, so a RecordExercise
    // call before that is still refused although IsRunning may already answer false.
    if (m_recorder)
        m_recorder->Cancel();
}

bool LearningModuleRecorderState::IsRunning() const
{
    return m_recorder && !m_recorder->IsFinished() && !m_recorder->IsCancelled();
}

bool LearningModuleRecorderState::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                          QV::VR::IController::Button button)
{
    // The local pointer keeps the recorder alive until the handler returns, even if the press
    // leads to m_recorder being reset.
    std::shared_ptr<ExerciseRecorder> recorder = m_recorder;
    return recorder && recorder->OnPress(std::move(controller), std::move(other), button);
}

bool LearningModuleRecorderState::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                            QV::VR::IController::Button button)
{
    std::shared_ptr<ExerciseRecorder> recorder = m_recorder;
    return recorder && recorder->OnUnpress(std::move(controller), std::move(other), button);
}

// Works byte by byte: "Heart: left/right." becomes "Heart leftright". The removed characters are
// ASCII, so multi-byte UTF-8 letters pass through whole. A title made up of removed characters
// comes back empty.
std::string LearningModuleRecorderState::SanitiseExerciseTitle(const std::string& title)
{
    static const std::string k_removed = "\\/:*?\"<>|.";
    std::string clean;
    clean.reserve(title.size());
    for (const char c : title)
        if (k_removed.find(c) == std::string::npos)
            clean.push_back(c);
    return clean;
}

std::string LearningModuleRecorderState::UniqueName(const std::string& title) const
{
    if (!m_library)
        return title;
    std::string name = title;
    // The plain title is tried first, then the numbers from 1 up: with "Heart" and "Heart_1" in
    // the library the result is "Heart_2".
    for (int n = 1; m_library->HasEntry(name); ++n)
        name = title + "_" + std::to_string(n);
    return name;
}

std::string LearningModuleRecorderState::ProposedName(const ExerciseRecord& exercise) const
{
    std::string name = exercise.RequiresProject() ? exercise.GetProjectName() + "_" : std::string();
    const std::vector<std::string>& names = ExerciseRecords::ExerciseTypeNames();
    const int32_t type = exercise.GetExerciseType();
    // A type outside the name table adds nothing, so the name is then just the project prefix, or
    // empty without a project.
    if (type >= 0 && size_t(type) < names.size())
        name += names[size_t(type)];
    return UniqueName(name);
}

void LearningModuleRecorderState::ShowSaveQuestionPrompt(std::shared_ptr<ExerciseRecord> exercise)
{
    if (!m_services)
        return;
    const std::string name = ProposedName(*exercise);
    std::weak_ptr<bool> alive = m_alive;
    // The buttons capture the name shown in the text, so "Save" stores under exactly that name.
    // The captured shared pointers keep the exercise alive while the prompt is open; "Cancel"
    // stores nothing, and the record goes once its last holder lets go.
    m_services->ShowConfirmationPrompt(
        "Save Question?",
        "The question \"" + name + "\" will be saved<n>to the question list and can be deleted at any time.",
        {{"Save As",
          [this, alive, name, exercise] {
              if (!alive.expired())
                  ShowTitleDictation(name, exercise);
          }},
         {"Cancel", [] {}},
         {"Save", [this, alive, name, exercise] {
              if (!alive.expired())
                  Save(name, exercise);
          }}});
}

void LearningModuleRecorderState::ShowTitleDictation(const std::string& proposed,
                                                     std::shared_ptr<ExerciseRecord> exercise)
{
    if (!m_services)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_services->ShowVoicePrompt(
        "Dictate new exercise title:", "Cancel",
        [this, alive, exercise] {
            // Backing out of the dictation returns to the save question, which works out its
            // proposed name afresh, so the recording is not lost.
            if (!alive.expired())
                ShowSaveQuestionPrompt(exercise);
        },
        "Save",
        [this, alive, exercise](const std::string& text) {
            if (alive.expired() || text.empty())
                return;
            // A dictated title can match an entry the library already has, so it is numbered in
            // the same way as a proposed one.
            Save(UniqueName(text), exercise);
        },
        &LearningModuleRecorderState::SanitiseExerciseTitle, proposed);
}

void LearningModuleRecorderState::Save(const std::string& title, std::shared_ptr<ExerciseRecord> exercise)
{
    if (!m_library)
        return;
    if (!m_library->AddEntry(title, std::move(exercise)))
    {
        ::Print(2, "The exercise %s was not saved to the exercise library", title.c_str());
        if (m_services)
            m_services->ShowMessage(k_saveFailedMessage, 3000, true);
    }
}
