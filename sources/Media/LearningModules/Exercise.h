#pragma once

// Running exercises: each wraps the stored record of its module entry (LearningModule.h), keeps its four state
// flags and its score record, and reaches the menus, the head-up display and the hands through
// IExerciseServices, which the application installs over its own objects (App/CoreExerciseServices.h).
//
// Life cycle, driven by the runner (LearningModuleState): Reset and Init when the module starts; Start on the
// first frame the exercise is current; Update every frame until it reports completion; Complete (by the
// learner's answer, the runner's next step or going back); Stop when the module ends while it runs.
//
// Frame thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Media/LearningModules/ExerciseResults.h"
#include "Media/LearningModules/LearningModule.h"
#include "Framework/FileSystem/QVLocation.h"
#include "Render/GUI/EventManager.h"
#include "Framework/QVRecords.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

// What running exercises ask of the rest of the application. Menu types are those of the menu machine
// (10 multiple choice, 11 survey).
class TS_API IExerciseServices
{
public:
    static constexpr int32_t k_multipleChoiceMenu = 10;
    static constexpr int32_t k_surveyMenu = 11;

    virtual ~IExerciseServices() = default;

    // [Head-up display]
    virtual void ShowMessage(const std::string& text, int32_t durationMs, bool flag) = 0;
    virtual void ShowMessageColored(const std::string& text, int32_t durationMs, glm::vec2 offset, int32_t flag) = 0;
    virtual void ShowLargeMessage(const std::string& text, int32_t durationMs) = 0;
    // Whether a head-mounted display is in use.
    virtual bool UsesHeadset() const = 0;

    // [Menus]
    // The type of the menu state on top, -1 without one.
    virtual int32_t GetFrontMenuType() const = 0;
    virtual void PushMenu(int32_t type) = 0;
    virtual void PopMenu() = 0;
    virtual bool IsMenuOpen() const = 0;
    virtual void SetIsMenuOpen(bool open, bool refreshDisplays) = 0;
    virtual void SetMenuButtonEnabled(bool enabled) = 0;
    virtual void OnMenuButton() = 0;
    virtual void ReloadViewerPodium() = 0;
    // Hand the question to the multiple-choice state on top; false when the top state is not one.
    virtual bool ShowMultipleChoiceQuestion(std::function<void(const std::string&)> submit,
                                            const std::vector<std::string>& options, const std::string& prompt,
                                            int32_t sequence, int32_t total, const std::string& chosen) = 0;
    // Hand the survey to the survey state on top; false when the top state is not one.
    virtual bool ShowSurvey(std::function<void()> completion, const std::vector<std::string>& options,
                            const std::string& prompt) = 0;
    // The views of the virtual display (0 to 7).
    virtual bool IsViewVisible(int32_t view) const = 0;
    virtual void SetViewVisible(int32_t view, bool visible) = 0;
    // The event manager whose GUI actions the menus post; null without one.
    virtual QV::EventManager* GetEventManager() const = 0;

    // [Hands and devices]
    virtual std::string GetHandToolName(bool primary) const = 0;
    // The VR selector's state (2: the headset whose button 1 is named "A/X").
    virtual int32_t GetVRState() const = 0;
    virtual std::string GetControllerModelNumber(bool hand) const = 0;

    // [Buttons in the scene]
    // The tracked head point in world space and the matrix of the VR world transform.
    virtual glm::vec3 GetTrackedHeadPoint() const = 0;
    virtual glm::mat4 GetWorldMatrix() const = 0;
    // Adds an enabled fixed point of grab radius 0.05 to the object scene under `group`; `onClick` runs when a
    // controller button that went down on it is released.
    virtual void AddSceneButton(const std::string& group, std::function<void()> onClick) = 0;
    // Empties the group: its buttons leave the scene.
    virtual void ClearSceneGroup(const std::string& group) = 0;
    // Whether a controller points at (or holds) a button of the group.
    virtual bool IsSceneButtonHighlighted(const std::string& group) const = 0;
    // Draws the group's button for this frame: one sphere of that transform and colour, the button moved to the
    // transform's translation (identity rotation) and `label` there as a camera-facing billboard of that size.
    virtual void DrawSceneButton(const std::string& group, const glm::mat4& sphere, const glm::vec4& colour,
                                 const std::string& label, float labelSize = 0.0005f) = 0;

    // [Text]
    // The text with line breaks put in so that no line, set in the named text style, is wider than `maxWidth`
    // pixels; markup tags are kept.
    virtual std::string WordWrap(const std::string& text, int32_t maxWidth, const std::string& style) const = 0;

    // What the exercises done in the scene (and their recorders) use besides the above. The defaults answer as a
    // room without a project, tools, labels or surfaces would.

    // [Scene buttons, continued]
    // A button of the group that is not drawn this frame can still be pressed unless it is disabled; drawing it
    // enables it again.
    virtual void SetSceneButtonEnabled(const std::string& /*group*/, bool /*enabled*/) {}

    // [The current project]
    // The current project's name; false without a current project.
    virtual bool GetCurrentProjectName(std::string& /*name*/) const { return false; }
    // Asks for the library project of that name to become current; it opens in a later frame (the card being
    // restored, if any, with that project; else a card without a saved pose).
    virtual void RequestProject(const std::string& /*name*/) {}
    // The current project's object space to the room's world space, and its scale over its default scale.
    virtual glm::vec3 ProjectToWorld(const glm::vec3& point) const { return point; }
    virtual float GetProjectRelativeScale() const { return 1.0f; }

    // [Tool slots of the hands]
    // Only the index of the hand's active slot (0 to 2); the menus then set the slot's tool with SetHandTool.
    virtual void SetActiveToolSlot(bool /*primary*/, int32_t /*slot*/) {}
    virtual int32_t GetActiveToolSlot(bool /*primary*/) const { return 0; }
    // The menus put the named tool ("None": none) into the hand's active slot.
    virtual void SetHandTool(bool /*primary*/, const std::string& /*tool*/) {}

    // [Labels of the current project]
    // The names waiting to be placed, and the labels placed (object space).
    virtual std::vector<std::string> GetAvailableLabels() const { return {}; }
    virtual std::vector<LabelManagerRecords::PlacedLeaderLabelInfo> GetPlacedLabels() const { return {}; }
    // Offers `names` to be placed beside the `placed` labels, instead of the project's own labels; nothing is
    // stored while a learning module or a recording runs.
    virtual void LoadLabels(const std::vector<std::string>& /*names*/,
                            const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& /*placed*/)
    {
    }
    // The project's own labels back from its store.
    virtual void LoadLabelsFromStore() {}

    // [Surfaces of the current project]
    virtual bool HasMeshes() const { return false; }
    // Whether a mesh of the project is still waiting to be loaded.
    virtual bool AreMeshesLoading() const { return false; }
    // Selects the mesh of that name; "" or a name no mesh has selects none.
    virtual void SelectMesh(const std::string& /*name*/) {}
    // The selected mesh's name; false when none is selected.
    virtual bool GetSelectedMesh(std::string& /*name*/) const { return false; }

    // [Markers in the scene, for this frame] Colours are bytes.
    virtual void DrawSphere(const glm::vec3& /*centre*/, float /*radius*/, const glm::u8vec4& /*colour*/) {}
    virtual void DrawLine(const glm::vec3& /*from*/, const glm::vec3& /*to*/, float /*width*/,
                          const glm::u8vec4& /*colour*/)
    {
    }
    virtual void DrawPoint(const glm::vec3& /*point*/, float /*size*/, const glm::u8vec4& /*colour*/) {}

    // [Snapshots of the scene]
    // Rewrites the shared world state with the scene the exercise needs and fills `entry` from it (its file
    // offset 0, the project's own strokes).
    virtual void CaptureWorldState(ExerciseRecords::WorldStatePlus& /*entry*/) {}
    // Puts the scene of `entry` back, but for the meshes' own transforms and opacities: those need the meshes
    // loaded, and follow through ApplyWorldStateMeshes.
    virtual void ApplyWorldState(const ExerciseRecords::WorldStatePlus& /*entry*/) {}
    // Once no mesh of the current project waits to be loaded, gives every mesh the transform (the identity for a
    // mesh the state does not name) and, when the state holds opacities, the opacity (0 for one it does not
    // name) of the shared world state; true then. False while meshes are still loading. Called each frame by the
    // exercise that applied a state, so the change happens on the frame thread and ends with the exercise.
    virtual bool ApplyWorldStateMeshes() { return true; }

    // [Prompts of the recordings] Both answer false when no prompt could be shown.
    // The confirmation prompt with its three buttons in order: each label and what pressing it does.
    virtual bool ShowConfirmationPrompt(const std::string& /*title*/, const std::string& /*text*/,
                                        const std::vector<std::pair<std::string, std::function<void()>>>& /*buttons*/)
    {
        return false;
    }
    // The voice prompt: its text, its two buttons (the second is handed the text in the box), the filter of what
    // is typed or dictated, and the text the box gets once the prompt shows.
    virtual bool ShowVoicePrompt(const std::string& /*text*/, const std::string& /*firstLabel*/,
                                 std::function<void()> /*first*/, const std::string& /*secondLabel*/,
                                 std::function<void(const std::string&)> /*second*/,
                                 std::function<std::string(const std::string&)> /*filter*/,
                                 const std::string& /*initialText*/)
    {
        return false;
    }

    // [The voice prompt of a spoken answer]
    // The text in the voice prompt's box ("" while it shows its placeholder or nothing is shown).
    virtual std::string GetVoicePromptText() const { return {}; }
    // Whether the prompts keep the pointer's focus.
    virtual void SetForcePromptFocus(bool /*force*/) {}
    // Hides the voice prompt's view and resets the prompt; unless `always`, only when the view is visible.
    virtual void CloseVoicePrompt(bool /*always*/) {}
    // Copies the last dictation's recording to `location` under `root`, replacing a file there atomically;
    // false when there is no recording or the copy is not written (a full disk), the old file then kept.
    virtual bool SaveDictation(const boost::filesystem::path& /*location*/, QV::Location::Type /*root*/)
    {
        return false;
    }
    // Queues the uploads of that saved recording for the signed-in user (VoiceExercise::UploadKeys).
    virtual void UploadRecording(const boost::filesystem::path& /*location*/, QV::Location::Type /*root*/) {}
};

class TS_API IExercise
{
public:
    explicit IExercise(std::shared_ptr<ExerciseRecord> record) : m_record(std::move(record)) {}
    virtual ~IExercise();
    IExercise(const IExercise&) = delete;
    IExercise& operator=(const IExercise&) = delete;

    // The four state flags cleared.
    void Reset();
    // Stores the services and fills the results that do not depend on the learner.
    virtual void Init(IExerciseServices* services);
    virtual void Start() { m_started = true; }
    virtual void Update(float /*dt*/) {}
    virtual void Complete();
    virtual void Stop();
    virtual bool OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
    {
        return false;
    }
    virtual bool OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
    {
        return false;
    }

    virtual bool RequiresVR() const { return true; }
    virtual bool GetIsFailable() const { return false; }
    virtual std::string GetDetailedResultsHeader() const { return {}; }
    virtual std::string GetDetailedResults(int /*questionNumber*/) const { return {}; }

    int32_t GetExerciseType() const { return m_record ? m_record->GetExerciseType() : ExerciseRecords::Invalid; }
    bool RequiresProject() const { return m_record && m_record->RequiresProject(); }
    bool GetIsStarted() const { return m_started; }
    bool GetIsCompleted() const { return m_completed; }
    bool GetIsStopped() const { return m_stopped; }
    bool GetIsBackPressed() const { return m_backPressed; }
    void SetIsBackPressed(bool pressed) { m_backPressed = pressed; }
    ExerciseRecords::Results GetResults() const { return m_results; }
    void ElapseTime(float seconds) { m_results.elapsedTimeSeconds += seconds; }
    // The prompt as shown (a controller exercise builds its own when it starts).
    virtual std::string GetPrompt() const;
    const std::shared_ptr<ExerciseRecord>& GetRecord() const { return m_record; }
    // Called (besides the runner's own check) when the exercise completes.
    void SetCallback(std::function<void()> callback) { m_callback = std::move(callback); }

    // The running form of a stored exercise; null for a record that is missing.
    static std::shared_ptr<IExercise> Make(std::shared_ptr<ExerciseRecord> record);

    // The object-scene group of the Continue buttons of exercises done in the scene.
    static constexpr const char* k_continueGroup = "Exercise";
    // Where such a button floats, from the tracked head point and the world matrix's columns (the translation
    // column enters twice, which is where the button has always been drawn).
    static glm::vec3 ContinueButtonPosition(const glm::vec3& head, const glm::mat4& world);

protected:
    // The prompt on the head-up display for this frame: 500 ms, offset (0, 0.1), flag 0.
    void ShowPrompt(const std::string& prompt) const;
    void ClearMessage() const;
    void SetMenuButtonEnabled(bool enabled) const;

    // [Routines of the exercises done in the scene]
    // Whether the exercise's project is the current project (names compared byte for byte).
    bool IsProjectCurrent() const;
    // Asks for the exercise's project unless it is current; nothing for an exercise that names none.
    void OpenExerciseProject() const;
    // Both hands get the cut-plane tool in slot 1 and the transform tool in slot 0, which stays active.
    void SetUpNavigationTools() const;
    // The task tool goes into slot 2 of the primary hand, which becomes active; the menu closes and its button
    // stays disabled until HandBackTaskTool.
    void TakeTaskTool(const std::string& tool) const;
    // The menu button back, slot 2 of the primary hand emptied, slot 0 active again.
    void HandBackTaskTool() const;
    // A new button in the scene group; pressing it completes the exercise while it runs.
    void AddCompletingButton(const std::string& group);
    // A Continue button of the scene exercises (AddCompletingButton in their group).
    void CreateContinueButton();
    // Draws the Continue button for this frame (green and larger while a controller points at it).
    void PlaceContinueButton() const;
    // Every Continue button leaves the scene.
    void ClearExerciseObjects() const;

    std::shared_ptr<ExerciseRecord> m_record;
    IExerciseServices* m_services = nullptr;
    ExerciseRecords::Results m_results;

private:
    bool m_started = false;
    bool m_completed = false;
    bool m_stopped = false;
    bool m_backPressed = false;
    std::function<void()> m_callback;
    // Alive while the exercise is: the scene may hold a button's callback past the exercise.
    std::shared_ptr<bool> m_sceneAlive = std::make_shared<bool>(true);
};

using IExercisePtr = std::shared_ptr<IExercise>;

// A menu pushed for an exercise, with the menu-open flag and the six views it found, put back when it pops.
// It pops only a state of its own type that it pushed itself, so a Stop before the exercise showed anything
// leaves the menus alone.
class TS_API ExerciseMenuHold
{
public:
    // Pushes a state of `type` unless one is on top; true when it pushed.
    bool Push(IExerciseServices& services, int32_t type);
    // Pops the state and restores what Push found; nothing when this hold did not push or the state is gone.
    void Pop(IExerciseServices& services);
    bool IsHeld() const { return m_held; }

private:
    bool m_held = false;
    int32_t m_type = -1;
    bool m_menuOpen = false;
    bool m_views[6] = {};
};

// The running types, apart from the type numbers of the same names (ExerciseRecords::Types).
namespace Exercises
{

class TS_API MultipleChoiceExercise final : public IExercise
{
public:
    using IExercise::IExercise;
    ~MultipleChoiceExercise() override;

    void Start() override;
    void Complete() override;
    void Stop() override;
    bool RequiresVR() const override { return false; }
    std::string GetDetailedResultsHeader() const override;
    std::string GetDetailedResults(int questionNumber) const override;

    // The learner's answer: completes the exercise and scores the text byte for byte.
    void SubmitAnswer(const std::string& text);
    void SetSequence(int32_t sequence) { m_sequence = sequence; }
    void SetTotalSequenceCount(int32_t total) { m_total = total; }
    int32_t GetSequence() const { return m_sequence; }
    int32_t GetTotalSequenceCount() const { return m_total; }
    const std::string& GetChosenAnswer() const { return m_chosen; }
    // Hands the question to the multiple-choice menu on top; false when there is none.
    bool SetMenu();

    // A group of consecutive questions shares one menu: the first of the group pushes it and the hold stays
    // with the group until its last question (or a stop) pops it.
    std::shared_ptr<ExerciseMenuHold> GetMenuHold() const { return m_hold; }
    void ShareMenuHold(std::shared_ptr<ExerciseMenuHold> hold) { m_hold = std::move(hold); }

private:
    const ExerciseRecords::MultipleChoice& Record() const;
    void ReleaseMenu();

    std::string m_chosen;
    int32_t m_sequence = 0;
    int32_t m_total = 0;
    std::shared_ptr<ExerciseMenuHold> m_hold = std::make_shared<ExerciseMenuHold>();
    // Alive while the exercise is: the menu's answer callback may outlive a freed exercise.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class TS_API SurveyExercise final : public IExercise
{
public:
    using IExercise::IExercise;
    ~SurveyExercise() override;

    void Start() override;
    void Complete() override;
    void Stop() override;
    bool RequiresVR() const override { return false; }

private:
    ExerciseMenuHold m_hold;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The steps are GUI actions matched in order; the listener is subscribed from Init until Complete or Stop, and
// never outlives the exercise.
class TS_API MenuExercise final : public IExercise, public QV::GUIActionListener
{
public:
    using IExercise::IExercise;
    ~MenuExercise() override;

    void Init(IExerciseServices* services) override;
    void Update(float dt) override;
    void Complete() override;
    void Stop() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    size_t GetCursor() const { return m_cursor; }

private:
    void Unsubscribe();

    size_t m_cursor = 0;
    QV::EventManager* m_events = nullptr;
};

class TS_API ToolSelectionExercise final : public IExercise
{
public:
    using IExercise::IExercise;
    void Update(float dt) override;
};

class TS_API ControllerExercise final : public IExercise
{
public:
    using IExercise::IExercise;
    void Init(IExerciseServices* services) override;
    void Start() override;
    void Update(float dt) override;
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    std::string GetPrompt() const override { return m_prompt; }

private:
    bool Holds(QV::VR::IController& controller, bool hand) const;

    std::string m_prompt;
};

// The text and a Continue button in front of the learner; clicking the button completes the exercise, and the
// menu stays closed (its button disabled) until then. The button is made at each Start, so a prompt run again
// (going back) or one after another of the same text (same scene group) has its own.
class TS_API PromptExercise final : public IExercise
{
public:
    using IExercise::IExercise;

    // Besides the base results, replaces the stored prompt by its word-wrapped form (so a module written after a
    // run holds the wrapped text); the explanation in the results is taken from the text as it was.
    void Init(IExerciseServices* services) override;
    void Start() override;
    void Update(float dt) override;
    void Complete() override;
    void Stop() override;

    // The object-scene group of the exercise's button.
    std::string GetButtonGroup() const { return "PromptExercise_" + GetPrompt(); }
    // Where the button floats: in front of and below the tracked head point, from the world matrix's columns
    // (the translation column enters twice, which is where the button has always been drawn).
    static glm::vec3 ButtonPosition(const glm::vec3& head, const glm::mat4& world);

private:
    void ReleaseButton();

    bool m_buttonShown = false;
};

// A spoken answer: the voice prompt records the learner and shows the transcribed text, which the learner may
// edit. Its Save and Skip buttons complete the exercise (so does the runner's next step); a text that is not empty
// and not the answer of an earlier completion becomes the answer, worth the exercise's points, and the recording
// is copied to the save location and uploaded. The menu stays closed, its button disabled, while it asks.
class TS_API VoiceExercise final : public IExercise
{
public:
    using IExercise::IExercise;
    ~VoiceExercise() override;
    void Start() override;
    void Complete() override;
    void Stop() override;
    bool RequiresVR() const override { return false; }
    const std::string& GetLastAnswer() const { return m_lastAnswer; }

    void SetSaveLocation(const boost::filesystem::path& location,
                         QV::Location::Type type = QV::Location::Documents)
    {
        m_saveLocation = location;
        m_saveLocationType = type;
    }
    const boost::filesystem::path& GetSaveLocation() const { return m_saveLocation; }
    QV::Location::Type GetSaveLocationType() const { return m_saveLocationType; }

    // The cloud keys a recording of that file name is uploaded under: the user's ("<admin>/<user>/<file>", or
    // "<user>/<file>" without an administrator) when signed in with automatic binding on, and the class's
    // ("<class>/<user>/<file>") when signed in and joined to one.
    static std::vector<std::string> UploadKeys(const std::string& fileName, bool signedIn, bool autoBind,
                                               const std::string& adminId, const std::string& userId,
                                               bool joinedClass, const std::string& classCode);

private:
    boost::filesystem::path m_saveLocation = "voiceExercise.wav";
    QV::Location::Type m_saveLocationType = QV::Location::Documents;
    std::string m_lastAnswer;
    // Alive while the exercise is: the voice prompt may hold its button callbacks past it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Exercises
