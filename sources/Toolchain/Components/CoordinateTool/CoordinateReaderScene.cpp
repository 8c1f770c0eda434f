/*
 * Turns the pointer tip into text on the controller's screen, once per frame. Update takes the
 * project's unit, has GetReadoutPoint convert the tip and choose the unit, then writes the text
 * and adds the marker; Draw later shows the finished screen. The order in Update matters, because
 * each step reads members that the one before it has set. OnUnpress only changes the frame name,
 * so a switch becomes visible with the next Update.
 */
#include "Toolchain/Components/CoordinateTool/CoordinateReaderScene.h"

#include <cstdio>

#include "Toolchain/ToolServices.h"
#include "Scene/Crosshair/Crosshair.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Toolchain/Tool.h"

CoordinateReaderScene::CoordinateReaderScene(Tool* owner) : DefaultToolScene(owner) {}

CoordinateReaderScene::~CoordinateReaderScene() = default;

std::string CoordinateReaderScene::FrameLine(const std::string& frame, const std::string& unit)
{
    return "CoordSys: <c#a0a010ff>" + frame + " / " + unit + "</c>";
}

std::string CoordinateReaderScene::PointLines(const glm::vec3& point)
{
    // The buffer holds even the largest floats: the markup takes 54 characters and each number at
    // most 43 (sign, 39 digits, point, two decimals), so 54 + 3 * 43 = 183. The point (0.1234, 1,
    // -2.5) is shown as 0.12, 1.00 and -2.50.
    char text[256];
    std::snprintf(text, sizeof(text), "<c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c><n><c#a0a010ff>%.2f</c>",
                  double(point.x), double(point.y), double(point.z));
    return text;
}

void CoordinateReaderScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    m_screen.Setup();
    m_frameName = k_worldFrame;
    m_unitName = "m";
}

void CoordinateReaderScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    // The screen searches its nodes in the controller model, so this follows the base class's
    // Init.
    m_screen.FindNodes(GetControllerModel().get(), false);
}

bool CoordinateReaderScene::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                      QV::VR::IController::Button button)
{
    if (button == QV::VR::IController::Touchpad)
    {
        // Only the name changes here; GetReadoutPoint picks the matching unit and space.
        m_frameName = m_frameName == k_worldFrame ? k_objectFrame : k_worldFrame;
        return true;
    }
    if (button == QV::VR::IController::Trigger)
    {
        ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
        VoxelProject* bound = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
        const ITransformation* placement = bound ? bound->GetTransformation() : nullptr;
        if (placement && bound->GetCrosshair())
            // The crosshair lies in its own project's space, also while the attached project is current.
            bound->GetCrosshair()->SetPosition(placement->TransformPositionToObjectSpace(GetPointerTip(controller)));
    }
    return false;
}

// Sets m_unitName as a side effect, so it has to run before RenderReadout. For the object frame it
// copies m_projectUnit, which Update must have refreshed first.
glm::vec3 CoordinateReaderScene::GetReadoutPoint()
{
    const glm::vec3 tip = GetPointerTip(GetOwner() ? GetOwner()->GetController() : nullptr);
    if (m_frameName == k_worldFrame)
    {
        m_unitName = "m";
        return tip;
    }
    m_unitName = m_projectUnit;
    const VoxelProject* project = GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    return placement ? placement->TransformPositionToObjectSpace(tip) : tip;
}

void CoordinateReaderScene::RenderReadout()
{
    m_screen.BeginText();
    m_screen.DrawLine(FrameLine(m_frameName, m_unitName), "Small", 10, 20, TabletScreen::k_white);
    // The point is one string with two line breaks in it, so the three coordinates run down from y
    // = 40, below the frame line at 20.
    m_screen.DrawLine(PointLines(m_readoutPoint), "Small", 10, 40, TabletScreen::k_white);
    m_screen.EndText();
}

void CoordinateReaderScene::DrawTipMarker() const
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    // A renderer exists only if the owner does, so the owner can be used without a check after the
    // first test.
    if (!renderer || !GetOwner()->GetController() || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    renderer->AddVertex(GetPointerTip(GetOwner()->GetController()), k_tipMarkerSize, 255, 0, 0, 255);
    // The synchronisation takes the pending vertex, so it must come after AddVertex and before
    // EndPoints closes the batch.
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->AppendPoints();
    renderer->EndPoints();
}

void CoordinateReaderScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    const VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    m_projectUnit = project->GetProjectUnit();
    m_readoutPoint = GetReadoutPoint();
    RenderReadout();
    DrawTipMarker();
}

void CoordinateReaderScene::Draw(QV::Model& model, QV::Camera* camera)
{
    // The controller without its highlight; the screen shows the readout on the display node.
    SetHighlighted(false);
    DefaultToolScene::Draw(model, camera);
    m_screen.Draw(camera);
}
