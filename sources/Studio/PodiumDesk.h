#pragma once

// The presenter's desk that the application installs into the podium (Media/Presentations/Podium.h): the half ring
// ("models/Podium/HalfSquareTorus.bdae") that stands before the presenter and turns with the gaze, its 18
// buttons (PodiumButton, on "models/Podium/Button.bdae") with their actions, the icons and labels of the arc,
// the three grab handles ("Move Podium", "Move Teleprompter", "Move Studio Camera") and, while the slides are
// on, the image arc around it. Shown only while the podium is visible and a headset is in use.
//
// Modes: recorder (1), for making narrations with the teleprompter and the studio camera, installs the slides'
// preview and shows image panels of kind 0; viewer (0), for playing narrations back, installs the narrations'
// preview (when there is one) and shows kind 1.
//
// The buttons' points and the handles live in the object scene's group "Default", so the tools' object mover
// picks and presses them as it does every grabbable thing in the room (the hand's pointer tip, or the mouse's
// ray on the desktop): an action runs once when a controller starts holding its button.
//
// What the desk reaches beyond the studio services comes in as Links: the studio controls (the teleprompter
// and the studio camera), the installed preview of the hub and the head-up display's message.
// Frame thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Media/Presentations/Podium.h"
#include "Studio/PodiumButton.h"
#include "TsApi.h"

class IStudioCameraControls;
class InteractivePoint;
class Preview;
class StudioServices;
namespace QV
{
class SceneNode;
class Texture;
} // namespace QV

class TS_API PodiumDesk final : public IPodiumDesk
{
public:
    struct Links
    {
        IStudioCameraControls* studio = nullptr;
        // The slides' preview, and the narrations' (null while there is none).
        Preview* scenePreview = nullptr;
        Preview* narrationPreview = nullptr;
        // The preview the hub has installed, and installing one.
        std::function<Preview*()> getPreview;
        std::function<void(Preview*)> setPreview;
        // A head-up display message for that many milliseconds.
        std::function<void(const std::string&, int)> showMessage;
    };

    // The 18 buttons, in the order they are made.
    static const std::vector<std::string>& ButtonNames();

    // Reads "podiumOffset"; loads the models, icons and labels with graphics; makes the buttons and handles and
    // adds their points to the object scene.
    PodiumDesk(StudioServices* core, Podium* podium, Links links);
    // Stores the offset as "podiumOffset" and saves the configuration; takes the points out of the scene.
    ~PodiumDesk() override;
    PodiumDesk(const PodiumDesk&) = delete;
    PodiumDesk& operator=(const PodiumDesk&) = delete;

    void Update(float dt) override;
    void Draw(QV::Model* model) override;
    void Hide() override;
    void ModeChanged(int mode) override;

    // Null for a name that is not one of the 18.
    PodiumButton* GetButton(const std::string& name) const;
    // Runs the button's action as a controller's grab does.
    void Press(const std::string& name);

    const std::shared_ptr<InteractivePoint>& GetPodiumHandle() const { return m_podiumHandle; }
    const std::shared_ptr<InteractivePoint>& GetTeleprompterHandle() const { return m_teleprompterHandle; }
    const std::shared_ptr<InteractivePoint>& GetStudioCameraHandle() const { return m_studioCameraHandle; }
    glm::vec3 GetForward() const { return m_forward; }
    glm::vec3 GetRight() const { return m_right; }
    glm::vec3 GetPosition() const { return m_position; }
    glm::vec2 GetOffset() const { return m_offset; }
    void SetOffset(const glm::vec2& offset) { m_offset = offset; }
    bool GetShowSlides() const { return m_showSlides; }
    // The half ring's frame of the last shown update.
    glm::mat4 GetRingFrame() const;
    bool IsRingVisible() const;
    // The model instances the last update recorded (one per drawn model button).
    const std::vector<PodiumButton::Instance>& GetInstances() const { return m_instances; }
    QV::SceneNode* GetRingNode() const { return m_ring.get(); }
    QV::SceneNode* GetButtonNode() const { return m_buttonModel.get(); }

private:
    void MakeButtons();
    void ConfigureButtons();
    void SetModeQuietly(int mode);
    void Paint();
    void ShowButtons(bool shown);
    bool Layout(float dt);
    void MoveHandle(const std::shared_ptr<InteractivePoint>& handle, float angle, const char* label,
                    const std::function<glm::vec3()>& get, const std::function<void(const glm::vec3&)>& set,
                    float dt);
    void DrawArcIcon(const std::shared_ptr<QV::Texture>& texture, float angle, float distance);
    void DrawArcLabel(const std::string& label, float angle, float distance, float height);
    void DrawHandleSphere(const glm::vec3& at);
    glm::mat4 ArcFrame() const;
    glm::vec3 HeadPosition() const;
    Preview* InstalledPreview() const;
    void SetPreviewActive(bool active);
    glm::vec4 Colour(const char* name) const;
    bool HeadsetInUse() const;

    // The actions.
    // -1: the previous script, 1: the next.
    void StepScript(int step);
    void Record();
    void Minimize();
    void ResetPosition();
    void ShowPreview();
    void StateSwitch();
    void Play();
    void Stop();
    void ResetTeleprompterPosition();

    StudioServices* m_core;
    Podium* m_podium;
    Links m_links;
    std::unique_ptr<QV::SceneNode> m_buttonModel;
    std::unique_ptr<QV::SceneNode> m_ring;
    std::map<std::string, std::unique_ptr<PodiumButton>> m_buttons;
    std::shared_ptr<InteractivePoint> m_podiumHandle;
    std::shared_ptr<InteractivePoint> m_teleprompterHandle;
    std::shared_ptr<InteractivePoint> m_studioCameraHandle;
    glm::vec3 m_forward{0.0f};
    glm::vec3 m_right{0.0f};
    glm::vec3 m_position{0.0f};
    // Labels of the arc, by text: texture and pixel size.
    struct Label
    {
        std::shared_ptr<QV::Texture> texture;
        glm::ivec2 size{0};
    };
    std::map<std::string, Label> m_labels;
    std::shared_ptr<QV::Texture> m_previousIcon;
    std::shared_ptr<QV::Texture> m_nextIcon;
    bool m_showSlides = false;
    glm::vec2 m_offset{0.0f};
    glm::mat4 m_frame{1.0f};
    glm::mat4 m_labelRotation{1.0f};
    std::vector<PodiumButton::Instance> m_instances;
};
