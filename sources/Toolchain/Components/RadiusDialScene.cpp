/*
 * Runs a two-page touchpad dial on the tool's controller and mirrors its state on the controller
 * model. LoadParameters sets up the dial, Init looks up the two nodes, and DrawController poses
 * them from the dial's angle and flip before calling the base class. Update gives the dial to the
 * thumb once a touch has rested long enough. Two static helpers measure a skeleton's scale and
 * draw a text label.
 */
#include "Toolchain/Components/RadiusDialScene.h"

#include <cmath>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Scene/QVSceneNode.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

RadiusDialScene::RadiusDialScene(Tool* owner) : DefaultToolScene(owner) {}

void RadiusDialScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_dial = TouchpadDualDial();
    m_dial.itemCounts[0] = 4;
    m_dial.itemCounts[1] = k_radiusItems;
    m_dial.inertia[0] = true;
    m_dial.inertia[1] = false;
    m_dial.wrap = false;
    m_dial.values[1] = k_radiusStartAngle;
    // The dual dial flips over to the radius dial at once.
    m_dial.requestedPage = (m_dial.page + 1) % 2;
    m_dial.itemChanged = DefaultToolScene::ResetSwipeOnTurn(GetOwner());
}

void RadiusDialScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    const std::shared_ptr<QV::SceneNode> root = GetControllerModel();
    m_trackpadNode = root ? root->FindNode("trackpad") : nullptr;
    m_arrowNode = root ? root->FindNode("arrow") : nullptr;
}

void RadiusDialScene::DrawController(ControllerModel& model, QV::Model& target,
                                     const QV::VR::IControllerPtr& controller)
{
    const glm::mat4 flip = glm::rotate(glm::mat4(1.0f), m_dial.flipAngle, glm::vec3(1.0f, 0.0f, 0.0f));
    const int page = m_dial.page == 1 ? 1 : 0;
    // A half turn about x makes a turn about z look reversed, so page 1 negates its angle to keep
    // the visible sense of rotation.
    const float angle = page == 1 ? -m_dial.values[1] : m_dial.values[0];
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
    if (m_trackpadNode)
        m_trackpadNode->SetLocalMatrix(flip * turn);
    if (m_arrowNode)
        m_arrowNode->SetLocalMatrix(flip);
    DefaultToolScene::DrawController(model, target, controller);
}

void RadiusDialScene::Update(float dt)
{
    // The clock stops once the thumb has taken over. With dt = 0.011 s, 27 frames give 0.297 s and
    // the 28th, at 0.308 s, starts the dial. Nothing here clears m_dialActive, so a new touch
    // waits its rest time only after that flag is reset.
    if (m_touchController && !m_dialActive)
        m_touchTime += dt;
    if (m_touchTime > k_touchRestSeconds && m_touchController)
    {
        m_dial.thumbActive = true;
        const std::vector<glm::vec2>& axes = m_touchController->GetAxes();
        glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
        // A thumb at the very centre has no direction, and normalizing it would divide by zero.
        if (glm::length(thumb) > 0.001f)
            thumb = glm::normalize(thumb);
        m_dial.lastDirection = thumb;
        m_dialActive = true;
        m_touchTime = 0.0f;
    }
}

void RadiusDialScene::SetRadiusIndex(int n)
{
    // The half step aims at an item's middle: n = 7 gives 2 pi / 50 * 6.5 = 0.817, inside item 6.
    // n is not clamped, so callers keep it within 1 .. 50.
    m_dial.values[1] = glm::two_pi<float>() / float(k_radiusItems) * (float(n - 1) + 0.5f);
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
        swipe->ResetTarget();
}

float RadiusDialScene::SkeletonScale(const SWCManager& skeleton)
{
    // 1 / sqrt(3) makes the vector's length 1, and w = 0 leaves the translation out. Axis scales
    // of 1, 2 and 3 give sqrt(14 / 3), about 2.16.
    const float d = 0.57735026f;
    return glm::length(glm::vec3(skeleton.GetTransform() * glm::vec4(d, d, d, 0.0f)));
}

void RadiusDialScene::DrawLabel(ToolServices* core, IGeometryRenderer* renderer, const std::string& text,
                                const glm::vec3& position, const glm::vec4& background)
{
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    TextEngine* engine = TextEngine::GetInstance();
    if (!renderer || !labels || !engine)
        return;
    engine->SetDPI(92, 92);
    const int style = engine->GetStyleIndex("Large");
    glm::ivec2 size = engine->MeasureText(text, style);
    const std::shared_ptr<QV::Texture> texture =
        labels->GetLabelTexture(text, glm::vec4(255.0f), background / 255.0f, style, &size, true);
    if (!texture)
        return;
    renderer->AddVertex(position, 0.00025f, 255, 255, 255, 255);
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    renderer->EndBillboards();
}
