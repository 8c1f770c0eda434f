#pragma once

// Runs one learning module at a time: reads its file, makes the running form of every exercise, starts them
// one after the other, advances when one completes, steps forward and back on request and ends the module. A
// module run by name writes its results report into the Documents folder when the learner reaches its end
// (LearningModuleReport.h); a module a presentation carries is reported by the presentation.
//
// The runner reaches the menus, the head-up display and the hands through the services the application installs
// (SetServices); without them nothing runs. Frame thread only: the main loop calls Update once per frame, the
// tool chain forwards controller presses, the menus step forward and back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Media/LearningModules/Exercise.h"
#include "Media/LearningModules/LabelDraggingExercise.h"
#include "Media/LearningModules/LearningModule.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class NarrationLibrary;

class TS_API LearningModuleState
{
public:
    static constexpr const char* k_failedMessage = "Failed to run learning module";
    static constexpr const char* k_enterVRMessage =
        "Please enter VR to complete this exercise.\nTo skip the exercise, press the  <b>></b>  button.";
    static constexpr const char* k_reportFailedMessage = "The learning module's results could not be saved";

    LearningModuleState() = default;
    ~LearningModuleState();
    LearningModuleState(const LearningModuleState&) = delete;
    LearningModuleState& operator=(const LearningModuleState&) = delete;

    void SetServices(std::shared_ptr<IExerciseServices> services) { m_services = std::move(services); }
    // What stops a playing presentation or narration before a module runs by name (the application installs it).
    void SetClearPlayback(std::function<void()> clear) { m_clearPlayback = std::move(clear); }
    void SetPlayCallback(std::function<void()> callback) { m_playCallback = std::move(callback); }
    void SetStopCallback(std::function<void()> callback) { m_stopCallback = std::move(callback); }
    // The local date and time of the voice save names ("%04u-%02u-%02u_%02u-%02u-%02u"); tests fix it.
    void SetClock(std::function<std::string()> clock) { m_clock = std::move(clock); }

    // The narration library the modules are filed in (the application installs Core's; not owned).
    void SetNarrationLibrary(const NarrationLibrary* library) { m_library = library; }

    // Runs the module "<name>.tsa" of the narration library, in whichever of its folders it is filed (without a
    // library: "narration/<name>.tsa" under the ProgramData root). A name that is not one plain file name, one
    // the library does not hold, a file of 12 bytes or less (an empty module) or one that does not read shows
    // "Failed to run learning module" (large, 3 s) and changes nothing; false then.
    bool RunLearningModule(const std::string& name);
    // Starts over with a copy of the module (a presentation's); no report is written at its end.
    void RunPresentationLearningModule(const LearningModule& module);
    // The module of a ".tsa" file: `fromLibrary` looks the file name up in `library` (without one: under
    // "narration/" in the ProgramData root), otherwise the name is a path against the working folder. An empty
    // module when the file does not open; the reader's error when it does not read.
    static LearningModule LoadFromTSA(const std::string& fileName, bool fromLibrary = true,
                                      const NarrationLibrary* library = nullptr);

    void Update(float dt);
    void GoToNextExercise();
    void GoToPreviousExercise(bool stopAtFirst);
    void Stop();

    bool IsRunning() const;
    IExercisePtr GetCurrentExercise() const;
    size_t GetCurrentIndex() const { return m_current; }
    // The running exercises in module order (empty when none runs).
    std::vector<IExercisePtr> GetRunningExercises() const;
    LearningModule GetCurrentLearningModule() const { return m_module; }
    std::string GetCurrentLearningModuleName() const { return m_module.GetName(); }
    // Where the last report went (relative to Documents), empty before one was written.
    const std::string& GetLastReportName() const { return m_lastReport; }

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other, QV::VR::IController::Button button);
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button);

    // The current exercise when it is a label-dragging one that has started, else null (or the one a test set).
    ILabelDraggingExercise* GetLabelDraggingExercise() const;
    void SetLabelDraggingExerciseForTest(std::shared_ptr<ILabelDraggingExercise> exercise)
    {
        m_labelDragging = std::move(exercise);
    }
    // Makes IsRunning answer true without a module, for the tests of the tools that ask it.
    void SetIsRunningForTest(bool running) { m_runningForTest = running; }

private:
    struct Entry
    {
        LearningModule::ExerciseInfo info;
        IExercisePtr exercise;
    };

    void StartModule(bool report);
    // Moves past the current exercise; at the end the module stops (and reports when it ran by name).
    void Advance();
    void Finish();
    bool LastCompleted() const;
    bool Inside() const { return m_current < m_running.size(); }

    std::shared_ptr<IExerciseServices> m_services;
    const NarrationLibrary* m_library = nullptr;
    std::function<void()> m_clearPlayback;
    std::function<void()> m_playCallback;
    std::function<void()> m_stopCallback;
    std::function<std::string()> m_clock;
    LearningModule m_module;
    std::vector<Entry> m_running;
    size_t m_current = 0;
    bool m_report = false;
    std::string m_lastReport;
    bool m_runningForTest = false;
    std::shared_ptr<ILabelDraggingExercise> m_labelDragging;
};
