#pragma once

// The base of every tool scene: the hand controller drawn in the room. It loads the controller model of the
// connected controller family and the tool's hand, places it on the tracked controller every frame, animates
// its moving parts (trigger, grip, touchpad, thumbstick) from the controller's buttons and axes, shows or hides
// the marker nodes ("indicator", the touchpad pip "track_pip_group1", the cut-plane marker) and draws an orange
// highlight over the body ("body_highlight") while the tool's logic asks for it.
//
// The models are described by the child "handlePrimary" of the scene's element in "Toolchain.xml": seven model
// paths (one per family and hand), an optional indicator model, the moving parts and the nodes to hide. Every
// tool-specific scene derives from this class; all scenes share one component slot, so a tool has one scene.
//
// Frame thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Scene/QVModel.h"
#include "Toolchain/ToolComponent.h"
#include "Toolchain/TouchpadDial.h"

class ToolServices;
namespace QV
{
class Camera;
class IMaterialFactory;
class SceneNode;
class Shader;
}

class TS_API DefaultToolScene : public ToolComponent
{
public:
    // Input kinds of a moving part.
    static constexpr int k_noInput = 0;
    static constexpr int k_axisInput = 1;
    static constexpr int k_buttonInput = 2;

    struct MovingPart
    {
        std::string node;
        QV::SceneNode* sceneNode = nullptr;
        // Radians for a rotation, model units for a translation, at full input.
        float scale = 0.0f;
        glm::vec3 axisX{0.0f};
        glm::vec3 axisY{0.0f};
        bool translate = true;
        int inputKind = k_noInput;
        int button = QV::VR::IController::AX;
        glm::mat4 restTransform{1.0f};
        int axisIndex = 0;
    };

    struct ControllerModel
    {
        std::shared_ptr<QV::SceneNode> root;
        QV::SceneNode* trackPip = nullptr;
        QV::SceneNode* bodyHighlight = nullptr;
        QV::SceneNode* indicatorNode = nullptr;
        std::vector<MovingPart> parts;
        std::string viveModel;
        std::string oculusModelLeft;
        std::string oculusModelRight;
        std::string windowsModelLeft;
        std::string windowsModelRight;
        std::string reverbModelLeft;
        std::string reverbModelRight;
        std::string indicatorModel;
        std::vector<std::string> nodesToHide;
        bool trackPipVisible = false;
        bool highlighted = false;
    };

    static constexpr const char* k_trackPipNode = "track_pip_group1";
    static constexpr const char* k_bodyHighlightNode = "body_highlight";
    static constexpr const char* k_indicatorNode = "indicator";

    explicit DefaultToolScene(Tool* owner);
    ~DefaultToolScene() override;

    // The touchpad pip follows the touch of the touchpad; the scene never consumes an event.
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Reads the controller model description ("handlePrimary") and builds the highlight program.
    void LoadParameters(const pugi::xml_node& node) override;
    bool IsInert() const override { return false; }

    void SetMaterialFactory(QV::IMaterialFactory* factory) { m_materialFactory = factory; }
    QV::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
    // Loads the controller model of the connected family for this hand (needs the GL context).
    virtual void Init(bool primary);
    // Draws the controller of the owning tool for this frame into `model` and draws `model` with the camera
    // (without a camera the proxies stay collected in `model` and nothing is drawn).
    virtual void Draw(QV::Model& model, QV::Camera* camera);
    // The loaded tree (empty before Init).
    std::shared_ptr<QV::SceneNode> GetControllerModel() const { return m_model.root; }
    void SetHighlighted(bool highlighted) { m_model.highlighted = highlighted; }
    bool IsHighlighted() const { return m_model.highlighted; }
    void SetIndicatorVisible(bool visible) { m_indicatorVisible = visible; }
    bool IsIndicatorVisible() const { return m_indicatorVisible; }
    // Set while the transformation tool's trigger holds a grabbed project.
    void SetGrabFlag(bool grabbing) { m_grabFlag = grabbing; }
    bool GetGrabFlag() const { return m_grabFlag; }
    // Whether the left model of the fall-back family is the tracing kind (the button labels move).
    virtual bool UsesTraceModel() const;
    // Places the model and collects it (and the highlight) for drawing.
    void RenderPass(ControllerModel& model, const QV::VR::IControllerPtr& controller, QV::Model& target,
                    QV::Camera* camera);
    // Places the model on the controller and animates its parts.
    virtual void DrawController(ControllerModel& model, QV::Model& target, const QV::VR::IControllerPtr& controller);
    void SetTrackPipVisible(const QV::VR::IControllerPtr& controller, bool visible);
    // The two highlight passes over everything drawn so far.
    void DrawHighlight(QV::Camera* camera);

    // The description as read, and the model path and marker node that Init chose last.
    const ControllerModel& GetModelDescription() const { return m_model; }
    const std::string& GetLoadedPath() const { return m_loadedPath; }
    const std::string& GetHiddenMarker() const { return m_hiddenMarker; }
    bool IsHighlightPending() const { return m_highlightPending; }
    size_t GetPendingHighlightCount() const { return m_highlightModel.GetProxyCount(); }

    // The controller family of the connected device (4 without one), and the path and marker node of a family
    // for a hand.
    static int GetControllerFamily(const ToolServices* core);
    static std::string ChooseModelPath(const ControllerModel& model, int family, bool primary);
    static const char* ChooseMarkerNode(int family);

    // What a tool's dial does besides turning: the swipe control of `owner` (when it has one) forgets its target,
    // so that the thumb's circle is not also taken for a swipe.
    static std::function<void()> ResetSwipeOnTurn(Tool* owner);
    // The stepping dial of a time or key-frame scene: `items` items around the touchpad, wrapping, without
    // inertia, from the first item, and not taken for a swipe.
    static void SetUpStepDial(TouchpadDial& dial, int32_t items, Tool* owner);
    // The touchpad's touch starts the dial's turn where the thumb points (the direction kept when the thumb is
    // at the centre); the release ends it.
    static void TouchDial(TouchpadDial& dial, const QV::VR::IControllerPtr& controller);
    static void UntouchDial(TouchpadDial& dial) { dial.thumbActive = false; }

private:
    QV::IMaterialFactory* m_materialFactory = nullptr;
    bool m_indicatorVisible = false;
    bool m_grabFlag = false;
    ControllerModel m_model;
    QV::Shader* m_highlightShader = nullptr;
    QV::Model m_highlightModel;
    bool m_highlightPending = false;
    std::string m_loadedPath;
    std::string m_hiddenMarker;
};
