#pragma once

// The hand work of the label tool: the current label name floats at the pointer tip, the trigger places a copy
// of it (its text then follows the pointer, with a leader line back to where the trigger was released, until
// the next release), drags a placed label by its text or by the end of its leader line, and, while the grip is
// held, deletes the placed label nearest the pointer. Releasing a dragged end within 0.01 room units of the text
// removes the leader line. The touchpad dial steps through the names; the radial buttons show or hide every
// label, change the size of new labels and dictate a new name.
//
// During a label-dragging exercise a label put down near one of the exercise's targets snaps onto it, and one
// put down away from every target goes back where it was grabbed.
//
// The names and placed labels belong to the current project's LabelManager. The tool holds the placed label it
// drags only together with the manager it came from, and drops it when that manager is no longer current.
// Frame thread only.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "Annotations/LabelManager/LabelManager.h"
#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"
#include "Toolchain/TouchpadDial.h"

class ToolServices;
class ILabelDraggingExercise;

// The name without \ / : * " < > | and full stops (the text a/b.c becomes abc): it may become part of a file
// name or a store key.
TS_API std::string RemoveForbiddenFileNameCharacters(const std::string& text);

class TS_API LabelToolLogic : public ToolComponent
{
public:
    static constexpr int32_t k_dialItems = 8;
    static constexpr float k_dialStartAngle = 5.890486f;
    static constexpr float k_sizeStep = 0.00025f;
    static constexpr int32_t k_defaultSizeIndex = 3;
    static constexpr int32_t k_largestSizeIndex = 7;
    static constexpr float k_leaderRemovalDistance = 0.01f;
    static constexpr float k_pulseMs = 2.0f;

    explicit LabelToolLogic(Tool* owner);
    ~LabelToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the icons, sets up the name dial and the radial buttons; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // The radial actions.
    void ToggleShowLabels();
    void IncreaseLabelSize();
    void DecreaseLabelSize();
    // Opens the dictation prompt; its "Save" creates the name in the project open now (CreateLabelFromPrompt).
    void PromptNewLabel();
    // The prompt's text, filtered, as a new name of the current project, which becomes the current name.
    static void CreateLabelFromPrompt(ToolServices* core);

    float GetLabelScale() const { return m_labelScale; }
    int32_t GetSizeIndex() const { return m_sizeIndex; }
    bool IsMoving() const { return m_isMoving; }
    bool IsDeleteMode() const { return m_deleteMode; }

private:
    ToolServices* GetCore() const;
    LabelManager* CurrentManager() const;
    ILabelDraggingExercise* CurrentExercise() const;
    // The target while its manager is still the current one; forgets it otherwise.
    LabelManager::PlacedLeaderLabelInfo* Target();
    void ClearTarget();
    void SetupRadialMenu();
    void SetShowButton(bool shown);
    void UpdateDial(float dt);
    void DrawDeletePreview();
    void Draw(const glm::vec3& tip);
    void Pulse() const;
    glm::vec3 ToProject(const glm::vec3& room) const;
    glm::vec3 ToRoom(const glm::vec3& project) const;

    LabelManager::PlacedLeaderLabelInfo* m_targetLabel = nullptr;
    LabelManager* m_targetManager = nullptr;
    glm::vec3 m_grabPosition{0.0f};
    bool m_targetIsSecondAnchor = false;
    float m_labelScale = float(k_defaultSizeIndex) * k_sizeStep;
    int32_t m_sizeIndex = k_defaultSizeIndex;
    TouchpadDial m_dial;
    int32_t m_lastDialIndex = 0;
    bool m_deleteMode = false;
    bool m_isMoving = false;
    bool m_radialCleared = false;
    bool m_triggerDown = false;
    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_previousIcon;
    QV::TexturePtr m_newIcon;
};
