/*
 * Declares two thin adapters that let exercise code act on the running program through interfaces.
 * The first reaches Core and the menu machine, the second a state that records exercises; both
 * keep plain pointers they do not own, so those objects must outlive them. The first also keeps
 * state between calls: the scene buttons it added, rendered labels, and the mesh values of the
 * snapshot applied last, which wait until the meshes are there.
 */
#pragma once

// The services running exercises use, over Core's head-up display, VR selector and event manager and over the
// menu machine (its states, its displays' views and the tool chain the menus know). Missing pieces answer as a
// desktop without a headset, menus or tools would.

#include <map>
#include <memory>
#include <vector>

#include "Media/LearningModules/Exercise.h"
#include "Toolchain/ExerciseRecorderControls.h"
#include "TsApi.h"

class LearningModuleRecorderState;

class Core;
class InteractiveFixedPoint;
class MenuStateMachine;
namespace QV
{
// A forward declaration is enough here, because the header holds textures only through shared_ptr,
// which accepts an incomplete type.
class Texture;
}

class TS_API CoreExerciseServices final : public IExerciseServices
{
public:
    static constexpr const char* k_recordingNotSaved = "The recording could not be saved";

    // Just stores the two pointers. Nothing is looked up through them yet, so the parts they lead
    // to may come into being after this object.
    CoreExerciseServices(Core* core, MenuStateMachine* menus) : m_core(core), m_menus(menus) {}

    void ShowMessage(const std::string& text, int32_t durationMs, bool flag) override;
    void ShowMessageColored(const std::string& text, int32_t durationMs, glm::vec2 offset, int32_t flag) override;
    void ShowLargeMessage(const std::string& text, int32_t durationMs) override;
    bool UsesHeadset() const override;

    int32_t GetFrontMenuType() const override;
    void PushMenu(int32_t type) override;
    void PopMenu() override;
    bool IsMenuOpen() const override;
    void SetIsMenuOpen(bool open, bool refreshDisplays) override;
    void SetMenuButtonEnabled(bool enabled) override;
    void OnMenuButton() override;
    void ReloadViewerPodium() override;
    // The callback is taken by value, so it can be kept past the call; whatever it captures by
    // reference has to live as long as it may still run.
    bool ShowMultipleChoiceQuestion(std::function<void(const std::string&)> submit,
                                    const std::vector<std::string>& options, const std::string& prompt,
                                    int32_t sequence, int32_t total, const std::string& chosen) override;
    bool ShowSurvey(std::function<void()> completion, const std::vector<std::string>& options,
                    const std::string& prompt) override;
    bool IsViewVisible(int32_t view) const override;
    void SetViewVisible(int32_t view, bool visible) override;
    QV::EventManager* GetEventManager() const override;

    std::string GetHandToolName(bool primary) const override;
    int32_t GetVRState() const override;
    std::string GetControllerModelNumber(bool hand) const override;

    glm::vec3 GetTrackedHeadPoint() const override;
    glm::mat4 GetWorldMatrix() const override;
    void AddSceneButton(const std::string& group, std::function<void()> onClick) override;
    void ClearSceneGroup(const std::string& group) override;
    bool IsSceneButtonHighlighted(const std::string& group) const override;
    // A default argument follows the static type of the caller: a call through IExerciseServices
    // takes the default declared there, not this one, so a change to 0.0005f has to be made in
    // both places.
    void DrawSceneButton(const std::string& group, const glm::mat4& sphere, const glm::vec4& colour,
                         const std::string& label, float labelSize = 0.0005f) override;
    std::string WordWrap(const std::string& text, int32_t maxWidth, const std::string& style) const override;

    void SetSceneButtonEnabled(const std::string& group, bool enabled) override;
    // The name comes back through the reference and the result tells whether there is one, so
    // check the result before reading the name.
    bool GetCurrentProjectName(std::string& name) const override;
    void RequestProject(const std::string& name) override;
    glm::vec3 ProjectToWorld(const glm::vec3& point) const override;
    float GetProjectRelativeScale() const override;
    void SetActiveToolSlot(bool primary, int32_t slot) override;
    int32_t GetActiveToolSlot(bool primary) const override;
    void SetHandTool(bool primary, const std::string& tool) override;
    std::vector<std::string> GetAvailableLabels() const override;
    std::vector<LabelManagerRecords::PlacedLeaderLabelInfo> GetPlacedLabels() const override;
    void LoadLabels(const std::vector<std::string>& names,
                    const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& placed) override;
    void LoadLabelsFromStore() override;
    bool HasMeshes() const override;
    bool AreMeshesLoading() const override;
    void SelectMesh(const std::string& name) override;
    bool GetSelectedMesh(std::string& name) const override;
    void DrawSphere(const glm::vec3& centre, float radius, const glm::u8vec4& colour) override;
    void DrawLine(const glm::vec3& from, const glm::vec3& to, float width, const glm::u8vec4& colour) override;
    void DrawPoint(const glm::vec3& point, float size, const glm::u8vec4& colour) override;
    void CaptureWorldState(ExerciseRecords::WorldStatePlus& entry) override;
    void ApplyWorldState(const ExerciseRecords::WorldStatePlus& entry) override;
    // Takes no snapshot: the values to apply are the ones kept in m_meshTransforms and
    // m_meshOpacities, so a snapshot must have been applied first.
    bool ApplyWorldStateMeshes() override;
    bool ShowConfirmationPrompt(const std::string& title, const std::string& text,
                                const std::vector<std::pair<std::string, std::function<void()>>>& buttons) override;
    bool ShowVoicePrompt(const std::string& text, const std::string& firstLabel, std::function<void()> first,
                         const std::string& secondLabel, std::function<void(const std::string&)> second,
                         std::function<std::string(const std::string&)> filter,
                         const std::string& initialText) override;
    std::string GetVoicePromptText() const override;
    void SetForcePromptFocus(bool force) override;
    void CloseVoicePrompt(bool always) override;
    bool SaveDictation(const boost::filesystem::path& location, QV::Location::Type root) override;
    void UploadRecording(const boost::filesystem::path& location, QV::Location::Type root) override;

private:
    // A default-made entry, such as operator[] adds to a map for a new key, has a null texture and
    // size (0, 0), which tells it apart from a rendered label.
    struct LabelTexture
    {
        std::shared_ptr<QV::Texture> texture;
        glm::ivec2 size{0};
    };
    // The label rendered in the "Medium" style at 72 dpi (the text engine's dpi put back afterwards).
    LabelTexture MakeLabel(const std::string& text);

    // The buttons this object added, by group, so that it can move and highlight them.
    std::map<std::string, std::vector<std::shared_ptr<InteractiveFixedPoint>>> m_buttons;
    // Each entry shares ownership of its texture, so a label's texture lives at least as long as
    // its entry stays in the map.
    std::map<std::string, LabelTexture> m_labels;
    // The mesh transforms and opacities of the snapshot applied last, for the meshes once they are loaded.
    std::map<std::string, glm::mat4> m_meshTransforms;
    // Separate from the transforms, so a name may be found in one map and not in the other; look
    // each one up on its own.
    std::map<std::string, float> m_meshOpacities;

    // Neither pointer is owned, and neither is ever replaced by the code in this class
    // declaration.
    Core* m_core;
    MenuStateMachine* m_menus;
};

// The exercise creator's controls over the recording of exercises (Core installs them into the tool services).
class TS_API CoreExerciseRecorderControls final : public IExerciseRecorderControls
{
public:
    // Keeps the pointer without taking it over; the recording state is deleted by whoever owns it.
    explicit CoreExerciseRecorderControls(LearningModuleRecorderState* recording) : m_recording(recording) {}

    bool IsRunning() const override;
    void RecordExercise(int32_t type, bool primaryHand) override;
    void Stop() override;
    // Both flags are read and written as one pair. To change one of them, read the pair, alter
    // that member and write the pair back, or the other flag is overwritten too.
    std::pair<bool, bool> GetAreMenusDirty() const override;
    void SetAreMenusDirty(std::pair<bool, bool> dirty) override;

private:
    LearningModuleRecorderState* m_recording;
};
