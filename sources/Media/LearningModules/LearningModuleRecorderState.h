#pragma once

// Recording exercises by demonstration in VR (controller, surface selection, label dragging) and keeping them in
// the exercise library. One recording at a time: RecordExercise makes the type's recorder (ExerciseRecorder.h),
// Update drives it once VR is in use and, when it has produced an exercise, asks whether to save it under a
// proposed name (the project's name and the type's, made unique in the library) or under a dictated title.
// Saving replaces the library file atomically; a save that fails (a full disk) keeps the old file and says so
// on the head-up display.
//
// The application makes one (Core::GetLearningModuleRecorderState), installs the services, calls Update every
// frame; the tool chain forwards controller buttons; the exercise creator tool starts and stops recordings and
// reads the menus-dirty pair. Frame thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Media/LearningModules/ExerciseRecorder.h"
#include "TsApi.h"

class ExerciseLibrary;

class TS_API LearningModuleRecorderState
{
public:
    static constexpr const char* k_enterVRMessage = "Please enter VR to record this exercise.";
    static constexpr const char* k_saveFailedMessage = "The exercise could not be saved";

    LearningModuleRecorderState() = default;
    LearningModuleRecorderState(const LearningModuleRecorderState&) = delete;
    LearningModuleRecorderState& operator=(const LearningModuleRecorderState&) = delete;

    void SetServices(std::shared_ptr<IExerciseServices> services) { m_services = std::move(services); }
    void SetExerciseLibrary(ExerciseLibrary* library) { m_library = library; }

    // Starts recording an exercise of that type (2 controller, 4 surface selection, 6 label dragging) with the
    // tool of the hand (true: primary) given back at its end; nothing for another type or while one records.
    void RecordExercise(int32_t type, bool primaryHand = false);
    void Update(float dt);
    // Asks the recording to cancel.
    void Stop();
    // A recorder is there and has neither finished nor cancelled.
    bool IsRunning() const;
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other, QV::VR::IController::Button button);
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button);
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }
    const std::shared_ptr<ExerciseRecorder>& GetRecorder() const { return m_recorder; }

    // The text without \ / : * ? " < > | and full stops.
    static std::string SanitiseExerciseTitle(const std::string& title);
    // The name a recorded exercise is offered under: "<project>_" for one that needs a project, then its type's
    // display name; "_1", "_2", ... after it while the library holds the name.
    std::string ProposedName(const ExerciseRecord& exercise) const;
    // `title`, or the first of title_1, title_2, ... the library does not hold.
    std::string UniqueName(const std::string& title) const;

private:
    void ShowSaveQuestionPrompt(std::shared_ptr<ExerciseRecord> exercise);
    void ShowTitleDictation(const std::string& proposed, std::shared_ptr<ExerciseRecord> exercise);
    void Save(const std::string& title, std::shared_ptr<ExerciseRecord> exercise);

    std::shared_ptr<IExerciseServices> m_services;
    ExerciseLibrary* m_library = nullptr;
    std::shared_ptr<ExerciseRecorder> m_recorder;
    std::pair<bool, bool> m_menusDirty{false, false};
    // Alive while the state is: the prompts hold callbacks into it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~LearningModuleRecorderState() { *m_alive = false; }
};
