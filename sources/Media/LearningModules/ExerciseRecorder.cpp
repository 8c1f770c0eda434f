/*
 * Turns a demonstration into an ExerciseRecord for three exercise kinds, on top of shared base
 * code for scene buttons, messages and ending. Init stores the services and makes the buttons,
 * Update redraws them each frame, and a button callback or a controller release leads to Finish or
 * Cancel. Both go through EndCommon, and their guards let only the first one take effect, so a
 * recorder is never both finished and cancelled. SetReturnTool has to come before Begin, because
 * the scene recorders' Begin uses the hand it stores. The shared m_alive flag keeps scene
 * callbacks from touching a destroyed recorder.
 */
#include "Media/LearningModules/ExerciseRecorder.h"

#include <algorithm>

#include <glm/gtc/quaternion.hpp>

using namespace ExerciseRecords;

// [Shared]

ExerciseRecorder::~ExerciseRecorder() { *m_alive = false; }

void ExerciseRecorder::SetReturnTool(const std::string& tool, bool primary, int32_t slot)
{
    m_returnTool = tool;
    m_returnPrimary = primary;
    m_returnSlot = slot;
}

// Returns true only when m_services is set, so callers go on to use m_services without a null
// check of their own. `name` is written in either case, and is empty when there are no services.
bool ExerciseRecorder::HasProject(std::string* name) const
{
    std::string current;
    const bool has = m_services && m_services->GetCurrentProjectName(current);
    if (name)
        *name = current;
    return has;
}

void ExerciseRecorder::CreateCancelButton()
{
    if (!m_services)
        return;
    // Held weakly, so a callback that the scene keeps does not extend the flag's life; once the
    // recorder is gone the lock fails and the callback returns before it reads any member through
    // `this`.
    std::weak_ptr<bool> alive = m_alive;
    m_services->AddSceneButton(k_cancelGroup, [this, alive] {
        const std::shared_ptr<bool> living = alive.lock();
        if (!living || !*living || m_finished || m_cancelled)
            return;
        // The services may go with the recorder when it cancels: taken first.
        IExerciseServices* services = m_services;
        Cancel();
        services->ShowMessage("", 1, true);
    });
}

void ExerciseRecorder::CreateCompleteButton()
{
    if (!m_services)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_services->AddSceneButton(k_completeGroup, [this, alive] {
        const std::shared_ptr<bool> living = alive.lock();
        if (living && *living && !m_finished && !m_cancelled)
            Finish();
    });
}

// Works from last frame's result: the rotation in `previous` is what the smoothing starts from,
// while its position is dropped and computed anew from the head, so the button follows the head
// without lag and only its turning is eased.
glm::mat4 ExerciseRecorder::RecorderButtonTransform(const glm::mat4& previous, const glm::vec3& offset,
                                                    const glm::vec3& head, const glm::mat4& world, bool headset,
                                                    float dt)
{
    glm::mat4 rotation = previous;
    // Clearing the translation makes the identity test below look at the rotation alone. A Button
    // starts with an identity transform, so its first frame takes the world matrix as it is
    // instead of turning in from an arbitrary direction.
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    glm::mat4 r = world;
    if (rotation != glm::mat4(1.0f) && headset)
    {
        // The rotations alone: a scaled world's matrix is no rotation, and its quaternion would not be one either.
        const auto rotationOf = [](const glm::mat4& m) {
            glm::mat3 r(m);
            // Each axis is scaled to length 1, which takes the world's scale out; an axis of
            // length zero is left alone to avoid a division by zero.
            for (int c = 0; c < 3; ++c)
                if (const float length = glm::length(r[c]); length > 0.0f)
                    r[c] /= length;
            const glm::quat q = glm::quat_cast(r);
            const float length = glm::length(q);
            return length > 0.0f ? q / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        };
        const glm::quat target = rotationOf(world);
        const glm::quat current = rotationOf(rotation);
        // At dt = 0.02 the button covers 0.1 of the remaining turn; from dt = 0.2 on, t is clamped
        // to 1 and it lands on the target, so a long frame cannot overshoot.
        const float t = std::clamp(5.0f * dt, 0.0f, 1.0f);
        r = glm::mat4_cast(glm::slerp(current, target, t));
    }
    // The offset has w = 0 and so is only rotated, which is why the translation is added
    // separately. After the slerp r comes from a quaternion and r[3] holds no translation, so
    // there the position is the head plus the turned offset.
    const glm::vec3 position = head + glm::vec3(r * glm::vec4(offset, 0.0f)) + glm::vec3(r[3]);
    glm::mat4 transform = r;
    transform[3] = glm::vec4(position, 1.0f);
    return transform;
}

// The new transform is stored back into the button as the next frame's `previous`, so this should
// run once a frame for each visible button: a second call would advance the turn twice.
void ExerciseRecorder::UpdateButton(Button& button, float dt)
{
    if (!m_services)
        return;
    button.transform = RecorderButtonTransform(button.transform, button.offset, m_services->GetTrackedHeadPoint(),
                                               m_services->GetWorldMatrix(), m_services->UsesHeadset(), dt);
    const bool highlighted = m_services->IsSceneButtonHighlighted(button.group);
    m_services->DrawSceneButton(button.group, button.transform, highlighted ? button.highlight : button.normal,
                                button.label, 0.0006f);
}

// Lasts half a second and is renewed by each Update, so the instruction stays up while recording
// and fades out shortly after the updates stop.
void ExerciseRecorder::ShowInstruction(const std::string& text) const
{
    if (m_services)
        m_services->ShowMessageColored(text, 500, glm::vec2(0.0f, 0.1f), 1);
}

void ExerciseRecorder::ShowFailure(const std::string& text) const
{
    if (m_services)
        m_services->ShowMessageColored(text, 5000, glm::vec2(0.0f, 0.03f), 1);
}

// Shared by both endings and run after the flag is set, so the menus callback already sees
// IsFinished() or IsCancelled() as true. The callback is optional, and calling an empty
// std::function would throw.
void ExerciseRecorder::EndCommon()
{
    if (!m_services)
        return;
    if (!m_services->IsMenuOpen())
        m_services->OnMenuButton();
    if (m_menusDirty)
        m_menusDirty();
    m_services->ClearSceneGroup(k_cancelGroup);
    m_services->ClearSceneGroup(k_completeGroup);
}

void ExerciseRecorder::FinishCommon()
{
    m_finished = true;
    EndCommon();
}

void ExerciseRecorder::CancelCommon()
{
    m_cancelled = true;
    EndCommon();
}

// Does nothing when no tool name was stored. The slot is made active first, so the tool is set
// with the author's slot already in place.
void ExerciseRecorder::RestoreReturnTool() const
{
    if (!m_services || m_returnTool.empty())
        return;
    m_services->SetActiveToolSlot(m_returnPrimary, m_returnSlot);
    m_services->SetHandTool(m_returnPrimary, m_returnTool);
}

// [Controller]

void ControllerExerciseRecorder::Init(IExerciseServices* services)
{
    m_services = services;
    CreateCancelButton();
}

void ControllerExerciseRecorder::Update(float dt)
{
    ShowInstruction(k_instruction);
    UpdateCancelButton(dt);
}

bool ControllerExerciseRecorder::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                         QV::VR::IController::Button button)
{
    if (IsFinished() || IsCancelled())
        return false;
    // Keeps the first press of each button value and skips repeats, so the same button pressed on
    // both controllers gives one entry.
    if (std::find(m_pressed.begin(), m_pressed.end(), int32_t(button)) == m_pressed.end())
        m_pressed.push_back(int32_t(button));
    return false;
}

// The first release of any button ends the recording, whichever one it is: press A, press B,
// release A records A and B. Later releases return early, so they cannot replace the record.
bool ControllerExerciseRecorder::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                           QV::VR::IController::Button)
{
    if (IsFinished() || IsCancelled())
        return false;
    Controller controller;
    controller.prompt = "Controller Exercise";
    controller.explanation = "Controller Exercise";
    controller.possiblePoints = 100;
    for (const int32_t button : m_pressed)
        controller.buttons.push_back({k_controllerButtonExerciseVersion, button, false});
    // Stored before Finish, so the record is already available when FinishCommon calls the menus
    // callback.
    m_recorded = std::make_shared<ExerciseRecord>(ExerciseRecord{controller});
    Finish();
    return false;
}

void ControllerExerciseRecorder::Finish()
{
    if (!IsFinished() && !IsCancelled())
        FinishCommon();
}

void ControllerExerciseRecorder::Cancel()
{
    if (!IsFinished() && !IsCancelled())
        CancelCommon();
}

// [Label dragging]

void LabelDraggingExerciseRecorder::Init(IExerciseServices* services)
{
    m_services = services;
    if (!HasProject())
    {
        ShowFailure(k_projectRequired);
        Cancel();
        return;
    }
    // Past the project check m_services is known to be set. The two failing paths above and below
    // leave before any button has been made.
    const std::vector<std::string> available = m_services->GetAvailableLabels();
    if (available.empty())
    {
        Cancel();
        ShowFailure(k_noLabels);
        return;
    }
    m_services->LoadLabels(available, {});
    CreateCompleteButton();
    CreateCancelButton();
}

void LabelDraggingExerciseRecorder::Begin()
{
    ExerciseRecorder::Begin();
    if (m_services)
        m_services->SetHandTool(m_returnPrimary, "LabelTool");
}

void LabelDraggingExerciseRecorder::Update(float dt)
{
    // Checked every frame because the project can go away during the recording; further calls to
    // Cancel return at once.
    if (!HasProject())
    {
        Cancel();
        return;
    }
    if (IsCancelled())
        return;
    UpdateCompleteButton(dt);
    UpdateCancelButton(dt);
    ShowInstruction("Place labels");
}

void LabelDraggingExerciseRecorder::Finish()
{
    if (IsFinished() || IsCancelled())
        return;
    FinishCommon();
    std::string project;
    if (!HasProject(&project))
        return;
    LabelDragging exercise;
    exercise.prompt = "Place the labels in the correct locations";
    exercise.explanation = "Label Dragging Exercise";
    exercise.projectName = project;
    // The placed labels go in first, so that labelTexts[i] belongs to labelPositions[i]. The
    // unplaced names are appended afterwards and have no position, which is what marks them as
    // distractors: with A and B placed and C left over, there are three texts, two positions and 2
    // possible points.
    for (const LabelManagerRecords::PlacedLeaderLabelInfo& label : m_services->GetPlacedLabels())
    {
        exercise.labelTexts.push_back(label.text);
        exercise.labelPositions.push_back(label.position);
        exercise.labelPositionSizes.push_back(1.0f);
        exercise.secondLabelPositions.push_back(label.secondPosition);
    }
    exercise.possiblePoints = int32_t(exercise.labelPositions.size());
    for (const std::string& name : m_services->GetAvailableLabels())
        exercise.labelTexts.push_back(name);
    // The world state and the placed labels have to be read before LoadLabelsFromStore replaces
    // the recording's label set with the stored one.
    m_services->CaptureWorldState(exercise.worldState);
    m_recorded = std::make_shared<ExerciseRecord>(ExerciseRecord{std::move(exercise)});
    m_services->LoadLabelsFromStore();
    RestoreReturnTool();
}

void LabelDraggingExerciseRecorder::Cancel()
{
    if (IsCancelled() || IsFinished())
        return;
    CancelCommon();
    if (HasProject())
        m_services->LoadLabelsFromStore();
    RestoreReturnTool();
}

// [Surface selection]

void MeshSelectionExerciseRecorder::Init(IExerciseServices* services)
{
    m_services = services;
    // Made before the checks, so a failed check can simply call Cancel, whose EndCommon clears
    // both button groups again.
    CreateCancelButton();
    CreateCompleteButton();
    if (!HasProject())
    {
        ShowFailure(k_projectRequired);
        Cancel();
    }
    else if (!m_services->HasMeshes())
    {
        ShowFailure(k_noSurfaces);
        Cancel();
    }
    else
        m_services->SelectMesh("");
}

void MeshSelectionExerciseRecorder::Begin()
{
    ExerciseRecorder::Begin();
    if (m_services)
        m_services->SetHandTool(m_returnPrimary, "MeshSelectorTool");
}

void MeshSelectionExerciseRecorder::Update(float dt)
{
    ShowInstruction("Select a surface");
    UpdateCancelButton(dt);
    // The name is not used here; the call only tells whether a surface is selected, and Complete
    // is drawn only in that case. Finish asks again for itself.
    std::string mesh;
    if (HasProject() && m_services->GetSelectedMesh(mesh))
        UpdateCompleteButton(dt);
}

void MeshSelectionExerciseRecorder::Finish()
{
    if (IsFinished() || IsCancelled())
        return;
    // The recording counts as finished even when the check below fails; m_recorded then stays null
    // and the tool is still given back.
    FinishCommon();
    std::string project;
    std::string mesh;
    if (HasProject(&project) && m_services->GetSelectedMesh(mesh))
    {
        MeshSelection exercise;
        exercise.prompt = "Select surface " + mesh;
        exercise.explanation = "Surface Selection Exercise";
        exercise.possiblePoints = 1;
        exercise.meshName = mesh;
        exercise.projectName = project;
        m_services->CaptureWorldState(exercise.worldState);
        m_recorded = std::make_shared<ExerciseRecord>(ExerciseRecord{std::move(exercise)});
        m_services->ShowMessage(m_services->WordWrap("Selected surface " + mesh, 2000, "Heading1"), 3000, true);
    }
    RestoreReturnTool();
}

void MeshSelectionExerciseRecorder::Cancel()
{
    if (IsCancelled() || IsFinished())
        return;
    CancelCommon();
    RestoreReturnTool();
}
