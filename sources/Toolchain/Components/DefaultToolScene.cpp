#include "Toolchain/Components/DefaultToolScene.h"

#include <cstdlib>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "Toolchain/ToolServices.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShaderManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolFactory/ToolParameter.h"
#include "Render/Shader/QVProgramUniforms.h"

namespace
{
constexpr const char* k_sceneHighlightFragment = "HighlightedSurface.fs";
constexpr const char* k_sceneHighlightVertex = "HighlightedSurface.vs";
constexpr glm::vec4 k_sceneHighlightColour{1.0f, 0.6f, 0.02f, 1.0f};

std::string SceneStringParameter(const ToolParameterMap& parameters, const char* name)
{
    return GetToolParameter(parameters, name)->Get<std::string>();
}

// "axis" + decimal index, or "button" + a button name; anything else gives no input.
void SceneReadPartInput(const std::string& input, DefaultToolScene::MovingPart& part)
{
    if (input.rfind("axis", 0) == 0)
    {
        part.inputKind = DefaultToolScene::k_axisInput;
        // Leading decimal digits, as atoi reads them; none give 0.
        part.axisIndex = std::atoi(input.c_str() + 4);
    }
    else if (input.rfind("button", 0) == 0)
    {
        part.inputKind = DefaultToolScene::k_buttonInput;
        const std::string name = input.substr(6);
        if (name == "Menu")
            part.button = QV::VR::IController::Menu;
        else if (name == "Grip")
            part.button = QV::VR::IController::Grip;
        else if (name == "Touchpad")
            part.button = QV::VR::IController::Touchpad;
        else if (name == "Trigger")
            part.button = QV::VR::IController::Trigger;
        else
            part.button = QV::VR::IController::AX;
    }
}

QV::SceneNode* SceneLoadTree(QV::ModelLoader& loader, const std::string& path)
{
    // An empty path gives an empty tree without asking the loader (nothing to report).
    if (path.empty())
        return new QV::SceneNode("root");
    return loader.Load(path, false);
}

} // namespace

DefaultToolScene::DefaultToolScene(Tool* owner) : ToolComponent(owner) {}

DefaultToolScene::~DefaultToolScene() = default;

bool DefaultToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                               QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        SetTrackPipVisible(controller, true);
    return false;
}

bool DefaultToolScene::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                 QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
        SetTrackPipVisible(controller, false);
    return false;
}

void DefaultToolScene::LoadParameters(const pugi::xml_node& node)
{
    // An absent child reads as an empty one: empty paths, no parts, nothing hidden.
    const pugi::xml_node description = node.child("handlePrimary");
    const ToolParameterMap parameters = ReadToolParameters(description);
    if (HasToolParameter(parameters, "indicator"))
        m_model.indicatorModel = SceneStringParameter(parameters, "indicator");
    m_model.viveModel = SceneStringParameter(parameters, "viveModel");
    m_model.oculusModelLeft = SceneStringParameter(parameters, "oculusModelLeft");
    m_model.oculusModelRight = SceneStringParameter(parameters, "oculusModelRight");
    m_model.windowsModelLeft = SceneStringParameter(parameters, "windowsModelLeft");
    m_model.windowsModelRight = SceneStringParameter(parameters, "windowsModelRight");
    m_model.reverbModelLeft = SceneStringParameter(parameters, "reverbModelLeft");
    m_model.reverbModelRight = SceneStringParameter(parameters, "reverbModelRight");

    for (pugi::xml_node partNode : description.child("MovingParts").children("part"))
    {
        const ToolParameterMap values = ReadToolParameters(partNode);
        MovingPart part;
        part.node = SceneStringParameter(values, "node");
        part.scale = GetToolParameter(values, "scale")->Get<float>();
        part.translate = SceneStringParameter(values, "transformType") != "rotate";
        SceneReadPartInput(SceneStringParameter(values, "input"), part);
        if (HasToolParameter(values, "axis"))
            part.axisX = GetToolParameter(values, "axis")->Get<glm::vec3>();
        else if (HasToolParameter(values, "axis_x"))
            part.axisX = GetToolParameter(values, "axis_x")->Get<glm::vec3>();
        if (HasToolParameter(values, "axis_y"))
            part.axisY = GetToolParameter(values, "axis_y")->Get<glm::vec3>();
        m_model.parts.push_back(std::move(part));
    }
    for (pugi::xml_node hidden : description.children("node_to_hide"))
        m_model.nodesToHide.emplace_back(hidden.attribute("name").as_string());
    // The highlight program needs the GL context, so it is built when it is first drawn (DrawHighlight).
}

int DefaultToolScene::GetControllerFamily(const ToolServices* core)
{
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(core);
    return device ? device->GetDeviceType() : QV::k_deviceOtherOpenVR;
}

std::string DefaultToolScene::ChooseModelPath(const ControllerModel& model, int family, bool primary)
{
    switch (family)
    {
    case QV::k_deviceHtc: return model.viveModel;
    case QV::k_deviceWindowsMR: return primary ? model.windowsModelRight : model.windowsModelLeft;
    case QV::k_deviceWindowsMRSamsung: return primary ? model.reverbModelRight : model.reverbModelLeft;
    default: return primary ? model.oculusModelRight : model.oculusModelLeft;
    }
}

const char* DefaultToolScene::ChooseMarkerNode(int family)
{
    return family == QV::k_deviceWindowsMRSamsung ? "cutplane_group1" : "Plane001";
}

void DefaultToolScene::Init(bool primary)
{
    QV::ModelLoader loader;
    loader.SetMaterialFactory(m_materialFactory);
    const Tool* tool = GetOwner();
    const int family = GetControllerFamily(tool ? tool->GetCore() : nullptr);
    m_loadedPath = ChooseModelPath(m_model, family, primary);
    m_hiddenMarker = ChooseMarkerNode(family);

    // The previous tree (a repeated initialisation) goes with the old pointer.
    m_model.root.reset(SceneLoadTree(loader, m_loadedPath));
    m_model.trackPip = m_model.bodyHighlight = m_model.indicatorNode = nullptr;
    QV::SceneNode* root = m_model.root.get();
    if (!m_model.indicatorModel.empty())
    {
        QV::SceneNode* indicator = loader.Load(m_model.indicatorModel, false);
        indicator->SetName(k_indicatorNode);
        if (!root->AddChild(indicator))
            delete indicator;
    }
    root->BuildMeshes(true);

    for (MovingPart& part : m_model.parts)
    {
        part.sceneNode = root->FindNode(part.node);
        if (part.sceneNode && !part.sceneNode->m_localMatrices.empty())
            part.restTransform = part.sceneNode->m_localMatrices.front();
    }
    for (const std::string& name : m_model.nodesToHide)
        if (QV::SceneNode* node = root->FindNode(name))
            node->m_visible = false;
    m_model.indicatorNode = root->FindNode(k_indicatorNode);
    m_model.trackPip = root->FindNode(k_trackPipNode);
    m_model.bodyHighlight = root->FindNode(k_bodyHighlightNode);
    if (m_model.trackPip)
        m_model.trackPip->m_visible = false;
    if (m_model.bodyHighlight)
        m_model.bodyHighlight->m_visible = false;
    m_model.trackPipVisible = false;
    if (QV::SceneNode* marker = root->FindNode(m_hiddenMarker))
        marker->m_visible = false;
}

void DefaultToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    const Tool* tool = GetOwner();
    RenderPass(m_model, tool ? tool->GetController() : nullptr, model, camera);
    DrawHighlight(camera);
    if (camera)
        model.Draw(*camera);
}

bool DefaultToolScene::UsesTraceModel() const
{
    const std::string& path = m_model.oculusModelLeft;
    return path.size() >= 5 && path.find("trace") != std::string::npos;
}

void DefaultToolScene::RenderPass(ControllerModel& model, const QV::VR::IControllerPtr& controller,
                                  QV::Model& target, QV::Camera*)
{
    if (model.indicatorNode)
        model.indicatorNode->m_visible = m_indicatorVisible;
    DrawController(model, target, controller);
    if (model.highlighted && model.bodyHighlight)
    {
        // The node is hidden in the controller's own pass; the highlight model gathers it on its own.
        m_highlightModel.AddNode(model.bodyHighlight);
        m_highlightPending = true;
    }
    else
    {
        m_highlightPending = false;
    }
}

void DefaultToolScene::DrawController(ControllerModel& model, QV::Model& target,
                                      const QV::VR::IControllerPtr& controller)
{
    const Tool* tool = GetOwner();
    const ToolServices* core = tool ? tool->GetCore() : nullptr;
    if (!controller || !model.root || DeviceChoice::StateOf(core) == DeviceChoice::k_spatialRealityDisplay)
        return;
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const glm::vec3 position = world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    const glm::mat4 orientation = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
    model.root->SetLocalMatrix(glm::translate(glm::mat4(1.0f), position) * orientation);

    for (MovingPart& part : model.parts)
    {
        if (!part.sceneNode)
            continue;
        float u = 0.0f, v = 0.0f;
        if (part.inputKind == k_axisInput)
        {
            const std::vector<glm::vec2>& axes = controller->GetAxes();
            if (part.axisIndex >= 0 && size_t(part.axisIndex) < axes.size())
            {
                u = axes[size_t(part.axisIndex)].x;
                v = axes[size_t(part.axisIndex)].y;
            }
        }
        else if (part.inputKind == k_buttonInput)
        {
            const std::vector<int32_t>& states = controller->GetButtons();
            if (part.button >= 0 && size_t(part.button) < states.size())
                u = (states[size_t(part.button)] & 2) ? 1.0f : 0.0f;
        }
        glm::mat4 local = part.restTransform;
        if (!part.translate)
        {
            // A zero axis has no rotation to give.
            if (glm::dot(part.axisX, part.axisX) > 0.0f)
                local = local * glm::rotate(glm::mat4(1.0f), u * part.scale, part.axisX);
        }
        else
        {
            local = local * glm::translate(glm::mat4(1.0f), u * part.scale * part.axisX) *
                    glm::translate(glm::mat4(1.0f), v * part.scale * part.axisY);
        }
        part.sceneNode->SetLocalMatrix(local);
    }
    if (model.trackPip)
        model.trackPip->m_visible = model.trackPipVisible;
    target.AddNode(model.root.get());
}

void DefaultToolScene::SetTrackPipVisible(const QV::VR::IControllerPtr&, bool visible)
{
    m_model.trackPipVisible = visible;
}

void DefaultToolScene::DrawHighlight(QV::Camera* camera)
{
    if (!m_highlightPending)
        return;
    if (!camera)
    {
        // Nothing can be drawn: the gathered node must not pile up from frame to frame.
        m_highlightModel.Clear();
        return;
    }
    if (!m_highlightShader)
        m_highlightShader = QV::ShaderManager::GetInstance().GetShader(k_sceneHighlightFragment, k_sceneHighlightVertex);

    // Every state the passes change is put back as it was.
    GLint depthFunction = GL_LESS;
    GLboolean depthMask = GL_TRUE;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    const GLboolean cullFace = glIsEnabled(GL_CULL_FACE);
    const GLboolean blend = glIsEnabled(GL_BLEND);
    GLint blendSource = GL_ONE, blendDestination = GL_ZERO, blendSourceAlpha = GL_ONE, blendDestinationAlpha = GL_ZERO;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSource);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDestination);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSourceAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDestinationAlpha);

    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    glEnable(GL_BLEND);
    // The colour is blended by the passes' alpha; the target's own alpha stays as it was.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);

    QV::Shader& shader = *m_highlightShader;
    shader.Use();
    ProgramUniforms::Set(shader, "u_instanced", 1.0f);
    const GLint colour = shader.GetUniform("u_highlightColor").location;
    if (colour >= 0)
        glUniform4fv(colour, 1, &k_sceneHighlightColour[0]);
    ProgramUniforms::Set(shader, "u_mode", 1.0f);
    m_highlightModel.DrawWithShader(*camera, &shader, false);
    shader.Use();
    ProgramUniforms::Set(shader, "u_mode", 0.0f);
    m_highlightModel.DrawWithShader(*camera, &shader, true);

    if (cullFace)
        glEnable(GL_CULL_FACE);
    if (!blend)
        glDisable(GL_BLEND);
    glBlendFuncSeparate(GLenum(blendSource), GLenum(blendDestination), GLenum(blendSourceAlpha),
                        GLenum(blendDestinationAlpha));
    glDepthMask(depthMask);
    glDepthFunc(GLenum(depthFunction));
}

std::function<void()> DefaultToolScene::ResetSwipeOnTurn(Tool* owner)
{
    return [owner]
    {
        if (SwipeControlComponent* swipe = owner ? owner->GetSwipeControl() : nullptr)
            swipe->ResetTarget();
    };
}

void DefaultToolScene::SetUpStepDial(TouchpadDial& dial, int32_t items, Tool* owner)
{
    dial = TouchpadDial();
    dial.itemCount = items;
    dial.wrap = true;
    dial.inertia = false;
    dial.itemChanged = ResetSwipeOnTurn(owner);
}

void DefaultToolScene::TouchDial(TouchpadDial& dial, const QV::VR::IControllerPtr& controller)
{
    dial.thumbActive = true;
    if (!controller)
        return;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes[0];
    if (glm::length(thumb) > 0.001f)
        dial.lastDirection = thumb / glm::length(thumb);
}
