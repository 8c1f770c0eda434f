/*
 * Runs the exercises of a learning module, each through Init, Start, repeated Update calls and
 * finally Complete or Stop. The base class keeps the state flags, the results and the completion
 * callback, and reaches the application only through IExerciseServices, which may be null. Make
 * picks the subclass that fits a record. Subclasses borrow things from the application, such as
 * the menu button, a menu or an event subscription, and give them back in both Complete and Stop.
 * On completion they score and clean up first and call the base Complete last, because that runs
 * the callback.
 */
#include "Media/LearningModules/Exercise.h"

#include <variant>

#include "Media/LearningModules/ExerciseResults.h"
#include "Media/LearningModules/ExerciseRules.h"
#include "Media/LearningModules/LabelDraggingExercise.h"
#include "Media/LearningModules/MeshSelectionExercise.h"

using namespace ExerciseRecords;

// [Base]

IExercise::~IExercise() { *m_sceneAlive = false; }

// Clears the state flags only; points and answers stay until Init builds new results.
void IExercise::Reset()
{
    m_started = m_completed = m_stopped = m_backPressed = false;
}

void IExercise::Init(IExerciseServices* services)
{
    m_services = services;
    if (m_record)
        m_results = InitialResults(*m_record);
}

// The flag is set before the callback runs, so whoever is notified already sees the exercise as
// completed. Overrides should do their scoring and cleanup before calling this.
void IExercise::Complete()
{
    m_completed = true;
    ClearMessage();
    if (m_callback)
        m_callback();
}

// Ends the exercise without calling the callback. The started flag stays set, which overrides use
// afterwards to tell whether there is anything to give back.
void IExercise::Stop()
{
    m_stopped = true;
    ClearMessage();
}

std::string IExercise::GetPrompt() const
{
    if (!m_record)
        return {};
    // The generic visitor compiles only if each record alternative has a prompt member, so a new
    // record type needs one as well.
    return std::visit([](const auto& r) { return r.prompt; }, m_record->record);
}

void IExercise::ShowPrompt(const std::string& prompt) const
{
    if (m_services)
        m_services->ShowMessageColored(prompt, 500, glm::vec2(0.0f, 0.1f), 0);
}

void IExercise::ClearMessage() const
{
    if (m_services)
        m_services->ShowMessage("", 0, true);
}

void IExercise::SetMenuButtonEnabled(bool enabled) const
{
    if (m_services)
        m_services->SetMenuButtonEnabled(enabled);
}

// [Routines of the exercises done in the scene]

bool IExercise::IsProjectCurrent() const
{
    std::string current;
    return m_services && m_services->GetCurrentProjectName(current) && m_record &&
           current == m_record->GetProjectName();
}

void IExercise::OpenExerciseProject() const
{
    const std::string name = m_record ? m_record->GetProjectName() : std::string();
    if (!m_services || name.empty())
        return;
    std::string current;
    // Asks for the project only when another one, or none that can be named, is current, so
    // repeated calls don't reload a project that is already open.
    if (!m_services->GetCurrentProjectName(current) || current != name)
        m_services->RequestProject(name);
}

// SetHandTool takes no slot, so each slot is made active before its tool is set. Slot 0 comes last
// for both hands, which leaves the transform tool in use and the cutplane in slot 1.
void IExercise::SetUpNavigationTools() const
{
    if (!m_services)
        return;
    m_services->SetActiveToolSlot(true, 1);
    m_services->SetHandTool(true, "CutplaneTool");
    m_services->SetActiveToolSlot(false, 1);
    m_services->SetHandTool(false, "CutplaneTool");
    m_services->SetActiveToolSlot(true, 0);
    m_services->SetHandTool(true, "transformTool");
    m_services->SetActiveToolSlot(false, 0);
    m_services->SetHandTool(false, "transformTool");
}

// Puts the task's tool into slot 2 of the hand passed as true and locks the menu button. Pair it
// with HandBackTaskTool, which undoes both.
void IExercise::TakeTaskTool(const std::string& tool) const
{
    if (!m_services)
        return;
    m_services->SetActiveToolSlot(true, 2);
    m_services->SetHandTool(true, tool);
    // An open menu gets its button press before the button is disabled, as the user could not
    // close it that way afterwards.
    if (m_services->IsMenuOpen())
        m_services->OnMenuButton();
    m_services->SetMenuButtonEnabled(false);
}

void IExercise::HandBackTaskTool() const
{
    if (!m_services)
        return;
    m_services->SetMenuButtonEnabled(true);
    m_services->SetActiveToolSlot(true, 2);
    // Slot 2 is made active first so that the task tool is the one removed; only then does the
    // hand return to slot 0.
    m_services->SetHandTool(true, "None");
    m_services->SetActiveToolSlot(true, 0);
}

// The button can outlive the exercise, so its callback holds a weak pointer to the alive flag
// rather than relying on this. It looks at the flag before touching a member, and ignores presses
// before the start and after the end.
void IExercise::AddCompletingButton(const std::string& group)
{
    if (!m_services)
        return;
    std::weak_ptr<bool> alive = m_sceneAlive;
    m_services->AddSceneButton(group, [this, alive] {
        const std::shared_ptr<bool> living = alive.lock();
        if (living && *living && GetIsStarted() && !GetIsCompleted() && !GetIsStopped())
            Complete();
    });
}

void IExercise::CreateContinueButton() { AddCompletingButton(k_continueGroup); }

namespace
{
// In front of the tracked head point (0.4 along the world's Z axis, normalised over its four components), `back`
// times that axis and `down` times the Y axis further, plus twice the world's translation.
glm::vec3 FloatingButtonPosition(const glm::vec3& head, const glm::mat4& world, float back, float down)
{
    const glm::vec3 c1(world[1]);
    const glm::vec3 c2(world[2]);
    const glm::vec3 t(world[3]);
    const float length = glm::length(world[2]);
    // A Z axis of zero length gives a zero direction instead of a division by zero.
    const glm::vec3 n = length > 0.0f ? c2 / length : glm::vec3(0.0f);
    return head - 0.4f * n - back * c2 - down * c1 + 2.0f * t;
}
} // namespace

// Example: with an identity world matrix and the head at (0, 1.6, 0), the button is at (0, 1.44,
// -0.45): 0.16 down, and 0.4 plus 0.05 forward.
glm::vec3 IExercise::ContinueButtonPosition(const glm::vec3& head, const glm::mat4& world)
{
    return FloatingButtonPosition(head, world, 0.05f, 0.16f);
}

// Has to be called repeatedly while the button is shown, since the position follows the head and
// the size and colour follow the highlight.
void IExercise::PlaceContinueButton() const
{
    if (!m_services)
        return;
    const glm::vec3 position = ContinueButtonPosition(m_services->GetTrackedHeadPoint(), m_services->GetWorldMatrix());
    const bool highlighted = m_services->IsSceneButtonHighlighted(k_continueGroup);
    glm::mat4 sphere(highlighted ? 0.9f : 0.8f);
    // Replaces the whole last column, so the scale passed to the constructor remains on the three
    // axes only and w is 1.
    sphere[3] = glm::vec4(position, 1.0f);
    const glm::vec4 colour = highlighted ? glm::vec4(0.0f, 1.0f, 0.0f, 0.275f) : glm::vec4(0.5f, 0.5f, 0.235f, 0.5f);
    m_services->DrawSceneButton(k_continueGroup, sphere, colour, "Continue");
}

void IExercise::ClearExerciseObjects() const
{
    if (m_services)
        m_services->ClearSceneGroup(k_continueGroup);
}

// Returns null for a missing record or an unhandled type, so callers must check. The type has to
// agree with the alternative held in the record: the subclasses read it with std::get, which
// throws on a mismatch.
std::shared_ptr<IExercise> IExercise::Make(std::shared_ptr<ExerciseRecord> record)
{
    if (!record)
        return nullptr;
    switch (record->GetExerciseType())
    {
    case ExerciseRecords::MenuExercise:
        return std::make_shared<Exercises::MenuExercise>(std::move(record));
    case ExerciseRecords::MultipleChoiceExercise:
        return std::make_shared<Exercises::MultipleChoiceExercise>(std::move(record));
    case ExerciseRecords::ControllerExercise:
        return std::make_shared<Exercises::ControllerExercise>(std::move(record));
    case ExerciseRecords::PromptExercise:
        return std::make_shared<Exercises::PromptExercise>(std::move(record));
    case ExerciseRecords::ToolSelectionExercise:
        return std::make_shared<Exercises::ToolSelectionExercise>(std::move(record));
    case ExerciseRecords::VoiceExercise:
        return std::make_shared<Exercises::VoiceExercise>(std::move(record));
    case ExerciseRecords::SurveyExercise:
        return std::make_shared<Exercises::SurveyExercise>(std::move(record));
    case ExerciseRecords::LabelDraggingExercise:
        return std::make_shared<Exercises::LabelDraggingExercise>(std::move(record));
    case ExerciseRecords::MeshSelectionExercise:
        return std::make_shared<Exercises::MeshSelectionExercise>(std::move(record));
    default:
        return nullptr;
    }
}

// [Menu holds]

bool ExerciseMenuHold::Push(IExerciseServices& services, int32_t type)
{
    if (services.GetFrontMenuType() == type)
        return false;
    services.PushMenu(type);
    // A push that did not bring the menu to the front leaves the hold unset, so Pop will not
    // restore values that were never saved.
    if (services.GetFrontMenuType() != type)
        return false;
    m_held = true;
    m_type = type;
    m_menuOpen = services.IsMenuOpen();
    services.SetIsMenuOpen(true, false);
    for (int32_t view = 0; view < 6; ++view)
    {
        // Each of the six views is saved before it is changed; only view 0 stays visible while the
        // menu is held.
        m_views[view] = services.IsViewVisible(view);
        services.SetViewVisible(view, view == 0);
    }
    return true;
}

void ExerciseMenuHold::Pop(IExerciseServices& services)
{
    if (!m_held)
        return;
    // Cleared at once, so a second Pop, for instance from Stop after Complete, does nothing.
    m_held = false;
    // If another menu has come to the front meanwhile, it must not be popped in place of ours. The
    // open state and the views are restored in either case.
    if (services.GetFrontMenuType() == m_type)
        services.PopMenu();
    services.SetIsMenuOpen(m_menuOpen, false);
    for (int32_t view = 0; view < 6; ++view)
        services.SetViewVisible(view, m_views[view]);
}

namespace Exercises
{

// [Multiple choice]

MultipleChoiceExercise::~MultipleChoiceExercise() { *m_alive = false; }

const MultipleChoice& MultipleChoiceExercise::Record() const
{
    return std::get<MultipleChoice>(m_record->record);
}

// The result of Push is ignored on purpose of the flow: for later questions of a group the menu is
// already up, and SetMenu just replaces its contents.
void MultipleChoiceExercise::Start()
{
    IExercise::Start();
    if (!m_services)
        return;
    m_hold->Push(*m_services, IExerciseServices::k_multipleChoiceMenu);
    SetMenu();
    m_services->SetMenuButtonEnabled(false);
}

// Also passes the answer chosen earlier, so a question that is shown again can present it. Returns
// false without services.
bool MultipleChoiceExercise::SetMenu()
{
    if (!m_services)
        return false;
    std::weak_ptr<bool> alive = m_alive;
    return m_services->ShowMultipleChoiceQuestion(
        [this, alive](const std::string& text)
        {
            // Only the exercise now asking answers: a later question of the group re-installs the callback,
            // and a freed exercise is never reached.
            if (!alive.expired() && GetIsStarted() && !GetIsCompleted())
                SubmitAnswer(text);
        },
        Record().options, Record().prompt, m_sequence, m_total, m_chosen);
}

void MultipleChoiceExercise::ReleaseMenu()
{
    if (m_services)
        m_hold->Pop(*m_services);
}

void MultipleChoiceExercise::Complete()
{
    SetMenuButtonEnabled(true);
    // The menu stays up between the questions of a group. With a total of 5, completing questions
    // 1 to 4 keeps it and question 5 releases it; going back from question 1 releases it as well.
    if (m_sequence == m_total || (GetIsBackPressed() && m_sequence == 1))
        ReleaseMenu();
    IExercise::Complete();
}

// Unlike Complete, this releases the menu whatever the position in the group, as no further
// question is going to take it over.
void MultipleChoiceExercise::Stop()
{
    IExercise::Stop();
    SetMenuButtonEnabled(true);
    ReleaseMenu();
}

void MultipleChoiceExercise::SubmitAnswer(const std::string& text)
{
    // Scored before completing, so that whoever hears of the completion reads the points.
    ScoreMultipleChoice(Record(), text, m_results);
    // Stored before Complete, because the callback may ask for the detailed results, which include
    // the chosen answer.
    m_chosen = text;
    Complete();
}

std::string MultipleChoiceExercise::GetDetailedResultsHeader() const
{
    return DetailedResultsHeader(ExerciseRecords::MultipleChoiceExercise);
}

std::string MultipleChoiceExercise::GetDetailedResults(int questionNumber) const
{
    return MultipleChoiceDetailedResults(Record(), m_results, m_chosen, questionNumber);
}

// [Survey]

SurveyExercise::~SurveyExercise() { *m_alive = false; }

// The survey has a hold of its own, so each survey pushes its menu at the start and pops it at the
// end.
void SurveyExercise::Start()
{
    IExercise::Start();
    if (!m_services)
        return;
    m_hold.Push(*m_services, IExerciseServices::k_surveyMenu);
    const Survey& survey = std::get<Survey>(m_record->record);
    // The callback is kept by the menu, so it checks through the weak pointer that the exercise
    // still exists before using this.
    std::weak_ptr<bool> alive = m_alive;
    m_services->ShowSurvey(
        [this, alive]
        {
            if (!alive.expired() && GetIsStarted() && !GetIsCompleted())
                Complete();
        },
        survey.options, survey.prompt);
    m_services->SetMenuButtonEnabled(false);
}

void SurveyExercise::Complete()
{
    SetMenuButtonEnabled(true);
    // Popped before the base Complete, so the callback finds the former menu and views restored
    // and can start the next exercise on top of them.
    if (m_services)
        m_hold.Pop(*m_services);
    IExercise::Complete();
}

void SurveyExercise::Stop()
{
    IExercise::Stop();
    SetMenuButtonEnabled(true);
    if (m_services)
        m_hold.Pop(*m_services);
}

// [Menu steps]

MenuExercise::~MenuExercise() { Unsubscribe(); }

// Starts again at the first step. The old subscription is dropped before the new event manager is
// stored; otherwise a repeated Init would lose the pointer needed to unsubscribe.
void MenuExercise::Init(IExerciseServices* services)
{
    IExercise::Init(services);
    m_cursor = 0;
    Unsubscribe();
    m_events = services ? services->GetEventManager() : nullptr;
    if (m_events)
        m_events->SubscribeGUIActionListener(this, QV::k_allEventsMask);
}

// Can be called repeatedly, since the pointer is cleared. The destructor calls it too, so that the
// event manager keeps no pointer to a destroyed listener.
void MenuExercise::Unsubscribe()
{
    if (m_events)
        m_events->UnsubscribeGUIActionListener(this);
    m_events = nullptr;
}

// Completion is decided here and not in OnGUIAction, so the exercise does not unsubscribe while
// the event manager is still delivering an action to it. An empty step list completes on the first
// update.
void MenuExercise::Update(float)
{
    const std::vector<ExerciseRecords::MenuEvent>& steps = std::get<Menu>(m_record->record).events;
    if (m_cursor >= steps.size())
    {
        Complete();
        return;
    }
    if (m_services)
        m_services->ShowMessageColored(steps[m_cursor].prompt, 500, glm::vec2(0.0f, 0.1f), 1);
}

void MenuExercise::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    const std::vector<ExerciseRecords::MenuEvent>& steps = std::get<Menu>(m_record->record).events;
    if (m_cursor >= steps.size())
        return;
    // GUI actions carry no pressed flag of their own: a posted action is a press that was let go.
    if (MenuStepMatches(steps[m_cursor], action.action, action.argument, action.checked, false))
        ++m_cursor;
}

void MenuExercise::Complete()
{
    Unsubscribe();
    // Finishing the steps earns full points; there is no partial score.
    m_results.earnedPoints = m_results.possiblePoints;
    IExercise::Complete();
}

void MenuExercise::Stop()
{
    IExercise::Stop();
    Unsubscribe();
}

// [Tool selection]

void ToolSelectionExercise::Update(float)
{
    const ToolSelection& tools = std::get<ToolSelection>(m_record->record);
    if (m_services &&
        ToolsHeld(tools, m_services->GetHandToolName(true), m_services->GetHandToolName(false)))
    {
        Complete();
        return;
    }
    ShowPrompt(tools.prompt);
}

// [Controller]

void ControllerExercise::Init(IExerciseServices* services)
{
    IExercise::Init(services);
    m_prompt.clear();
}

// The wording is settled once from the hardware present at the start, and Update repeats it. One
// Windows MR controller in either hand is enough for that variant.
void ControllerExercise::Start()
{
    const Controller& controller = std::get<Controller>(m_record->record);
    const bool oculus = m_services && m_services->GetVRState() == 2;
    const bool windowsMR = m_services && (IsWindowsMRController(m_services->GetControllerModelNumber(true)) ||
                                          IsWindowsMRController(m_services->GetControllerModelNumber(false)));
    m_prompt = ControllerPrompt(controller, oculus, windowsMR);
    IExercise::Start();
}

void ControllerExercise::Update(float) { ShowPrompt(m_prompt); }

// Asks for the model of the given hand, so two different controllers are each judged by their own
// layout.
bool ControllerExercise::Holds(QV::VR::IController& controller, bool hand) const
{
    const bool oculus = m_services && m_services->GetVRState() == 2;
    const bool windowsMR = m_services && IsWindowsMRController(m_services->GetControllerModelNumber(hand));
    const std::vector<int32_t>& states = controller.GetButtons();
    return ControllerCombinationHeld(std::get<Controller>(m_record->record), oculus, windowsMR,
                                     [&states](int32_t button)
                                     {
                                         // A button index outside the reported states counts as
                                         // not pressed, so a controller with fewer buttons can't
                                         // cause a read past the end.
                                         return button >= 0 && size_t(button) < states.size() ? states[button] : 0;
                                     });
}

bool ControllerExercise::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                 QV::VR::IController::Button)
{
    if (!GetIsStarted() || GetIsCompleted())
        return false;
    // The whole combination has to be held on one controller; buttons spread over both hands do
    // not add up. Either pointer may be null.
    const bool held = (controller && Holds(*controller, true)) || (other && Holds(*other, false));
    if (held)
    {
        m_results.earnedPoints = std::get<Controller>(m_record->record).possiblePoints;
        Complete();
    }
    // False even when the press completed the exercise.
    return false;
}

// [Prompt]

void PromptExercise::Init(IExerciseServices* services)
{
    IExercise::Init(services);
    ExerciseRecords::Prompt* prompt = m_record ? std::get_if<ExerciseRecords::Prompt>(&m_record->record) : nullptr;
    // The wrapped text replaces the prompt in the record itself, so GetPrompt returns it with its
    // line breaks from here on.
    if (prompt && services)
        prompt->prompt = services->WordWrap(prompt->prompt, 1800, "Heading1");
}

void PromptExercise::Start()
{
    IExercise::Start();
    if (!m_services)
        return;
    if (m_services->IsMenuOpen())
        m_services->OnMenuButton();
    m_services->SetMenuButtonEnabled(false);
    // Removes a button left from an earlier start, so that a restart doesn't leave two in the
    // group.
    ReleaseButton();
    AddCompletingButton(GetButtonGroup());
    m_buttonShown = true;
}

// Example: with an identity world matrix and the head at (0, 1.6, 0), the button is at (0, 1.475,
// -0.5), slightly higher and further away than the continue button of the scene exercises.
glm::vec3 PromptExercise::ButtonPosition(const glm::vec3& head, const glm::mat4& world)
{
    return FloatingButtonPosition(head, world, 0.1f, 0.125f);
}

void PromptExercise::Update(float)
{
    ShowPrompt(GetPrompt());
    if (!m_services || !m_buttonShown)
        return;
    const glm::vec3 position = ButtonPosition(m_services->GetTrackedHeadPoint(), m_services->GetWorldMatrix());
    const bool highlighted = m_services->IsSceneButtonHighlighted(GetButtonGroup());
    const float scale = highlighted ? 0.9f : 0.8f;
    const glm::vec4 colour = highlighted ? glm::vec4(0.0f, 1.0f, 0.0f, 0.275f) : glm::vec4(0.235f, 0.235f, 0.235f, 0.275f);
    glm::mat4 sphere(scale);
    sphere[3] = glm::vec4(position, 1.0f);
    m_services->DrawSceneButton(GetButtonGroup(), sphere, colour, "Continue");
}

// Does nothing to the scene when no button is shown, so Start, Complete and Stop can all call it.
void PromptExercise::ReleaseButton()
{
    if (m_buttonShown && m_services)
        m_services->ClearSceneGroup(GetButtonGroup());
    m_buttonShown = false;
}

void PromptExercise::Complete()
{
    // A prompt is only read, so it earns no points.
    m_results.earnedPoints = 0;
    // The menu button and the scene first, so that whoever hears of the completion finds them as they will be.
    SetMenuButtonEnabled(true);
    ReleaseButton();
    IExercise::Complete();
}

void PromptExercise::Stop()
{
    IExercise::Stop();
    // A prompt that never started never took the menu button.
    if (GetIsStarted())
        SetMenuButtonEnabled(true);
    ReleaseButton();
}

// [Voice]

VoiceExercise::~VoiceExercise() { *m_alive = false; }

void VoiceExercise::Start()
{
    IExercise::Start();
    if (!m_services)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // Skip and Save share this handler. Which button was pressed does not matter; Complete decides
    // by the text in the prompt.
    const auto answer = [this, alive] {
        if (!alive.expired() && GetIsStarted() && !GetIsCompleted() && !GetIsStopped())
            Complete();
    };
    m_services->ShowVoicePrompt(GetPrompt(), "Skip", answer, "Save", [answer](const std::string&) { answer(); },
                                nullptr, m_lastAnswer);
    if (m_services->IsMenuOpen())
        m_services->OnMenuButton();
    m_services->SetMenuButtonEnabled(false);
    m_services->SetForcePromptFocus(false);
}

// The text is read before the prompt is closed. Only an answer that is not empty and differs from
// the last one is scored and saved, so leaving an earlier answer unchanged does not upload it
// again.
void VoiceExercise::Complete()
{
    if (m_services)
    {
        const std::string text = m_services->GetVoicePromptText();
        if (!text.empty() && text != m_lastAnswer)
        {
            m_results.selectedAnswer = QuotedCell(text);
            m_results.earnedPoints = std::get<Voice>(m_record->record).possiblePoints;
            // Uploads only what was saved successfully. The points do not depend on either step.
            if (m_services->SaveDictation(m_saveLocation, m_saveLocationType))
                m_services->UploadRecording(m_saveLocation, m_saveLocationType);
            m_lastAnswer = text;
        }
        m_services->SetMenuButtonEnabled(true);
        m_services->SetForcePromptFocus(true);
        m_services->CloseVoicePrompt(false);
    }
    IExercise::Complete();
}

void VoiceExercise::Stop()
{
    IExercise::Stop();
    // An exercise that never started has not opened the prompt or taken the menu button, so there
    // is nothing to give back.
    if (!m_services || !GetIsStarted())
        return;
    m_services->CloseVoicePrompt(true);
    m_services->SetMenuButtonEnabled(true);
    m_services->SetForcePromptFocus(true);
}

// Example for file "f", user "U", admin "A" and class "C": signed in with autoBind and a joined
// class, it gives "A/U/f" and "C/U/f". With an empty admin the first key is "U/f". Without a
// sign-in the list is empty.
std::vector<std::string> VoiceExercise::UploadKeys(const std::string& fileName, bool signedIn, bool autoBind,
                                                   const std::string& adminId, const std::string& userId,
                                                   bool joinedClass, const std::string& classCode)
{
    std::vector<std::string> keys;
    if (signedIn && autoBind)
        keys.push_back((adminId.empty() ? "" : adminId + "/") + userId + "/" + fileName);
    if (joinedClass && signedIn)
        keys.push_back(classCode + "/" + userId + "/" + fileName);
    return keys;
}

} // namespace Exercises
