#pragma once

// Recording an exercise by demonstration in VR: the author presses the button combination (controller), places
// the project's labels (label dragging) or selects a surface (surface selection), and the recorder turns what was
// done into a new exercise record. The recorder state (LearningModuleRecorderState.h) makes one recorder per
// recording, drives it every frame, forwards controller buttons to it and takes the record once it finished.
//
// Every recorder has a Cancel button in the scene, the two scene recorders also a Complete button; both follow
// the author's view (smoothly with a headset) and leave the scene when the recording ends, which also opens the
// menu. The author's tool of the recording hand comes back at the end.
//
// Frame thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Media/LearningModules/Exercise.h"
#include "Media/LearningModules/LearningModule.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class TS_API ExerciseRecorder
{
public:
    static constexpr const char* k_cancelGroup = "ExerciseRecorderCancel";
    static constexpr const char* k_completeGroup = "ExerciseRecorderComplete";
    static constexpr const char* k_projectRequired = "A project is required for this exercise";

    virtual ~ExerciseRecorder();

    // Work of one frame while recording (buttons, the instruction).
    virtual void Update(float dt) = 0;
    // Stores the services, checks what the recording needs (cancelling with a message when something is
    // missing) and makes the buttons.
    virtual void Init(IExerciseServices* services) = 0;
    virtual bool OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
    {
        return false;
    }
    virtual bool OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
    {
        return false;
    }
    // The recording starts: the author gets the recording tool.
    virtual void Begin() { m_begun = true; }
    virtual void Cancel() = 0;
    virtual void Finish() = 0;
    bool IsBegun() const { return m_begun; }
    bool IsFinished() const { return m_finished; }
    bool IsCancelled() const { return m_cancelled; }
    virtual bool RequiresVR() const { return true; }
    virtual int32_t GetExerciseType() const { return ExerciseRecords::Invalid; }
    // The tool the hand (true: primary) holds in that slot, given back when the recording ends.
    void SetReturnTool(const std::string& tool, bool primary, int32_t slot);

    // The exercise produced by a finished recording; null before (and after a recording that produced none).
    const std::shared_ptr<ExerciseRecord>& GetRecordedExercise() const { return m_recorded; }
    // Told when the menus are to be rebuilt (the recording ended).
    void SetMenusDirtyCallback(std::function<void()> callback) { m_menusDirty = std::move(callback); }

    // Where a recorder button floats this frame, from its transform of the frame before (`previous`), its offset,
    // the tracked head point and the world matrix: outside VR, or for a new button (identity rotation), at once
    // with the world's rotation and translation; in VR its rotation turns towards the world's by 5 * dt of the way
    // (at most all of it), without the translation.
    static glm::mat4 RecorderButtonTransform(const glm::mat4& previous, const glm::vec3& offset,
                                             const glm::vec3& head, const glm::mat4& world, bool headset, float dt);

protected:
    struct Button
    {
        const char* group = k_cancelGroup;
        const char* label = "Cancel";
        glm::vec3 offset{0.0f};
        glm::vec4 highlight{0.0f};
        glm::vec4 normal{0.0f};
        glm::mat4 transform{1.0f};
    };

    void CreateCancelButton();
    void CreateCompleteButton();
    // Places and draws the button for this frame.
    void UpdateButton(Button& button, float dt);
    void UpdateCancelButton(float dt) { UpdateButton(m_cancelButton, dt); }
    void UpdateCompleteButton(float dt) { UpdateButton(m_completeButton, dt); }
    // The instruction of the recording for this frame, and the reason a recording cannot be made (5 s).
    void ShowInstruction(const std::string& text) const;
    void ShowFailure(const std::string& text) const;
    // The flag set, the menu opened, the menus marked for rebuilding and both buttons gone.
    void FinishCommon();
    void CancelCommon();
    void RestoreReturnTool() const;
    bool HasProject(std::string* name = nullptr) const;

    IExerciseServices* m_services = nullptr;
    std::shared_ptr<ExerciseRecord> m_recorded;
    std::string m_returnTool;
    bool m_returnPrimary = false;
    int32_t m_returnSlot = 0;

private:
    void EndCommon();

    Button m_cancelButton{k_cancelGroup, "Cancel", {0.0f, 0.125f, -0.5f}, {1.0f, 0.0f, 0.0f, 0.275f},
                          {0.235f, 0.235f, 0.235f, 0.275f}};
    Button m_completeButton{k_completeGroup, "Complete", {0.125f, 0.125f, -0.5f}, {0.0f, 1.0f, 0.0f, 0.275f},
                            {0.5f, 0.5f, 0.235f, 0.5f}};
    bool m_begun = false;
    bool m_finished = false;
    bool m_cancelled = false;
    std::function<void()> m_menusDirty;
    // Alive while the recorder is: the scene may hold the buttons' callbacks past it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The combination of every distinct button that went down (on either controller) before the first release.
class TS_API ControllerExerciseRecorder final : public ExerciseRecorder
{
public:
    static constexpr const char* k_instruction = "Press a button or combination of buttons to record";

    void Init(IExerciseServices* services) override;
    void Update(float dt) override;
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Finish() override;
    void Cancel() override;

private:
    // In the order of their first press.
    std::vector<int32_t> m_pressed;
};

// Every label of the current project waits to be placed; the placed ones become the targets, the others the
// distractors.
class TS_API LabelDraggingExerciseRecorder final : public ExerciseRecorder
{
public:
    static constexpr const char* k_noLabels = "The current project does not contain any labels";

    void Init(IExerciseServices* services) override;
    void Begin() override;
    void Update(float dt) override;
    void Finish() override;
    void Cancel() override;
    int32_t GetExerciseType() const override { return ExerciseRecords::LabelDraggingExercise; }
};

// The surface selected when the author presses Complete (shown while one is selected). A finish without a
// selected surface or a current project produces no exercise.
class TS_API MeshSelectionExerciseRecorder final : public ExerciseRecorder
{
public:
    static constexpr const char* k_noSurfaces = "A project with surfaces is required for this exercise";

    void Init(IExerciseServices* services) override;
    void Begin() override;
    void Update(float dt) override;
    void Finish() override;
    void Cancel() override;
};
