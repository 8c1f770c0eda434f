/*
 * Keeps one decorator tool's drawing state and renders it from Update. Touch events only record a
 * controller and reset a timer; Update later decides when the thumb may turn the size dial. A
 * preview's first end is stored in project space and moved into the room on drawing, while its
 * other end follows the pointer. Drawing needs a project, its transformation and a geometry
 * renderer, but the dial runs without them. The dial turns last, so a new size shows from the next
 * frame.
 */
#include "Toolchain/Components/DecoratorTool/DecoratorToolScene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "Toolchain/ToolServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Components/CrossMarker.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

const glm::ivec3 k_decorationColours[7] = {{240, 0, 15},  {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                           {0, 255, 255}, {0, 0, 255},   {139, 0, 139}};
constexpr float k_previewDash = 0.02f;
constexpr float k_previewLineWidth = 0.001f;
constexpr float k_idleCursorSize = 0.003f;
constexpr float k_deleteCrossHalfLength = 0.01f;
constexpr float k_deleteCrossWidth = 0.001f;
const glm::ivec4 k_deleteCrossColour(255, 0, 0, 100);

// Dashes and gaps of `dash` from `from` towards `to`, each dash its own line.
void DrawPreviewDashes(IGeometryRenderer& renderer, UserGeometrySync* sync, const glm::vec3& from,
                       const glm::vec3& to, const glm::ivec4& c)
{
    // The loop below steps by two dash lengths: a length of 0.05 gives dashes from 0 to 0.02 and
    // from 0.04 to 0.05. Equal ends draw nothing, and the guard on the direction avoids a division
    // by zero.
    const float length = glm::length(to - from);
    const glm::vec3 direction = length > 0.0f ? (to - from) / length : glm::vec3(0.0f);
    for (float at = 0.0f; at < length; at += 2.0f * k_previewDash)
    {
        const float end = std::min(at + k_previewDash, length);
        renderer.AddVertex(from + at * direction, k_previewLineWidth, c.r, c.g, c.b, c.a);
        renderer.AddVertex(from + end * direction, k_previewLineWidth, c.r, c.g, c.b, c.a);
        if (sync)
            sync->AppendLines();
        renderer.EndLines();
    }
}
} // namespace

DecoratorToolScene::DecoratorToolScene(Tool* owner) : DefaultToolScene(owner) {}

bool DecoratorToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other, Button button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (button == Button::Touchpad)
    {
        m_touchController = controller;
        // This only starts the wait. Update switches the dial on once the touch has lasted longer
        // than k_touchEngageSeconds.
        m_touchTime = 0.0f;
        m_dialEngaged = false;
    }
    return false;
}

bool DecoratorToolScene::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other, Button button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    if (button == Button::Touchpad)
    {
        // Without this controller Update stops counting, so a touch that ends early never engages
        // the dial.
        m_touchController.reset();
        m_dialEngaged = false;
        m_touchTime = 0.0f;
        m_sizeDial.thumbActive = false;
    }
    return false;
}

void DecoratorToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_arrowPreview = m_boxPreview = false;
    m_sizeDial = TouchpadDualDial();
    m_sizeDial.itemCounts[0] = 4;
    m_sizeDial.itemCounts[1] = k_sizeItems;
    // The middle of the start item.
    m_sizeDial.values[1] = float(2 * k_startItem + 1) * glm::pi<float>() / float(k_sizeItems);
    // The index and the angle must name the same item. One item spans 2 pi / 50, so the middle of
    // item 25 is at 51 pi / 50, and GetSize starts at 26 x 0.0004 = 0.0104.
    m_sizeDial.currentItems[1] = k_startItem;
    m_sizeDial.inertia[0] = true;
    m_sizeDial.inertia[1] = false;
    m_sizeDial.wrap = false;
    m_sizeDial.requestedPage = (m_sizeDial.page + 1) % 2;
    // A dial step never also turns the view.
    m_sizeDial.itemChanged = DefaultToolScene::ResetSwipeOnTurn(GetOwner());
    SetColor(0);
}

void DecoratorToolScene::SetColor(int index)
{
    if (index < 0 || index > 6)
        return;
    m_color = index;
    const glm::ivec3 c = k_decorationColours[index];
    // The opaque colour goes to GetColor and the arrow's dashes; the arrow's body, the box and the
    // idle point use the one with alpha 100.
    m_solidColor = glm::ivec4(c, 255);
    m_previewColor = glm::ivec4(c, 100);
}

float DecoratorToolScene::GetSize() const
{
    return float(m_sizeDial.currentItems[1] + 1) * k_sizeStep;
}

glm::vec4 DecoratorToolScene::PointerTipInProject() const
{
    // The fourth component is 1 so that a matrix applied to the point later also translates it.
    return glm::vec4(GetPointerTipInProject(GetOwner() ? GetOwner()->GetController() : nullptr), 1.0f);
}

void DecoratorToolScene::StartArrowPreview()
{
    m_arrowPreview = true;
    m_boxPreview = false;
    // Held in project space, so the fixed end keeps its spot in the volume if the project is moved
    // or scaled during the preview.
    m_previewStart = PointerTipInProject();
}

void DecoratorToolScene::StartBoxPreview()
{
    m_arrowPreview = false;
    m_boxPreview = true;
    m_previewStart = PointerTipInProject();
}

void DecoratorToolScene::ClearPreview()
{
    m_arrowPreview = m_boxPreview = false;
}

void DecoratorToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = CurrentVoxelProject(core);
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (project && renderer && transformation)
    {
        UserGeometrySync* sync = core->GetUserGeometrySync();
        const float s = transformation->GetScale();
        const glm::mat4 toRoom = transformation->GetCorrectedTransform();
        // The size is divided by the preview scale and multiplied by the project's current scale;
        // when the two are equal they cancel and the radius is GetSize(). A preview scale of zero
        // or less is left out.
        const float c = (m_previewScale > 0.0f ? GetSize() / m_previewScale : GetSize()) * s;
        const glm::vec3 tip = GetPointerTip(controller);
        if (m_arrowPreview)
        {
            const glm::vec3 a(toRoom * m_previewStart);
            DrawPreviewDashes(*renderer, sync, tip, a, m_solidColor);
            // The head's cone from its point at the first end, then the shaft to the pointer.
            const glm::vec3 m = a + 0.33f * (tip - a);
            const glm::ivec4& p = m_previewColor;
            // Two vertices at m with different radii make the step from head to shaft, 1.75 c down
            // to c. The head takes the first 0.33 of the way, 0.099 of an arrow 0.3 long.
            renderer->AddVertex(a, s * 0.001f, p.r, p.g, p.b, p.a);
            renderer->AddVertex(m, c * 1.75f, p.r, p.g, p.b, p.a);
            renderer->AddVertex(m, c, p.r, p.g, p.b, p.a);
            renderer->AddVertex(tip, c, p.r, p.g, p.b, p.a);
            if (sync)
                sync->AppendCylinders();
            renderer->EndCylinders();
        }
        else if (m_boxPreview)
        {
            // Both corners are given in project space and toRoom places them, so the box stays
            // aligned with the project's axes.
            renderer->DrawWireBox(glm::vec3(PointerTipInProject()), glm::vec3(m_previewStart), toRoom, 5.0f * c,
                                  0.5f * c, m_previewColor);
        }
        else if (m_idleCursor)
        {
            renderer->AddVertex(tip, k_idleCursorSize, m_previewColor.r, m_previewColor.g, m_previewColor.b,
                                m_previewColor.a);
            if (sync)
                sync->AppendPoints();
            renderer->EndPoints();
        }
        else if (m_deleteCursor)
            DrawCrossMarker(core, tip, k_deleteCrossHalfLength, k_deleteCrossWidth, k_deleteCrossColour);
    }

    // A short touch (for the radial menu) never turns the dial.
    if (!m_dialEngaged && m_touchController)
    {
        m_touchTime += dt;
        if (m_touchTime > k_touchEngageSeconds)
        {
            m_sizeDial.thumbActive = true;
            const std::vector<glm::vec2>& axes = m_touchController->GetAxes();
            glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
            if (glm::length(thumb) > 0.001f)
                thumb = glm::normalize(thumb);
            // The dial starts from where the thumb is now, so movement during the wait does not
            // count as a turn. A thumb near the centre is left unnormalised, because normalising a
            // zero vector gives NaN.
            m_sizeDial.lastDirection = thumb;
            m_dialEngaged = true;
            m_touchTime = 0.0f;
        }
    }
    TouchpadDualDial::Update(m_sizeDial, controller, dt);
}
