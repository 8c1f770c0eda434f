/*
 * Lets the user place, erase and preview trace points with the controller tip, one series per
 * colour, in the bound voxel project. The colour id held by the sibling scene component is the
 * whole mode: the eraser id selects erasing, any other value is the series written to. Releasing
 * the trigger edits the project's point trace manager, while the frame update only draws what a
 * release would affect. Points are stored in project space and drawn in world space, so tip
 * positions are converted on the way in and stored positions on the way out. Touchpad presses
 * refresh the radial menu from the current state.
 */
#include "Toolchain/Components/PointTracerTool/PointTracerLogic.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Toolchain/Components/PointTracerTool/PointTracerToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

const glm::ivec4 k_tracerEraserRed(255, 0, 0, 255);
// World units, since both ends handed to the dashed line are world positions.
constexpr float k_tracerDash = 0.02f;
// Keeps a resting trigger with slight analog noise from showing the preview lines.
constexpr float k_tracerPullThreshold = 0.01f;

// The trigger's analog value: the x of the controller's second axis.
float TriggerPull(const QV::VR::IControllerPtr& controller)
{
    if (!controller)
        return 0.0f;
    // A controller reporting fewer than two axes counts as an unpulled trigger instead of being
    // read out of bounds.
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    return axes.size() > 1 ? axes[1].x : 0.0f;
}

// Dashes and gaps of equal length from `from` to `to`, the last dash cut at `to`; each dash is shared.
void TracerDashedLine(IGeometryRenderer& renderer, UserGeometrySync* sync, const glm::vec3& from, const glm::vec3& to,
                      float size, const glm::ivec4& colour)
{
    const float length = glm::length(to - from);
    // Written as a negation so that a NaN length is rejected along with zero; either would spoil
    // the division below.
    if (!(length > 0.0f))
        return;
    const glm::vec3 direction = (to - from) / length;
    // A huge line against the tiny dash is drawn whole rather than as millions of dashes.
    const float dash = length / k_tracerDash > 10000.0f ? length : k_tracerDash;
    // Each step covers one dash and one gap. For a length of 0.05 the dashes run 0 to 0.02 and
    // 0.04 to 0.05, the second cut short. Above a length of 200 the dash equals the length, so the
    // loop runs once.
    for (float start = 0.0f; start < length; start += 2.0f * dash)
    {
        const float end = std::min(start + dash, length);
        renderer.AddVertex(from + direction * start, size, colour.r, colour.g, colour.b, colour.a);
        renderer.AddVertex(from + direction * end, size, colour.r, colour.g, colour.b, colour.a);
        if (sync)
            sync->AppendLines();
        renderer.EndLines();
    }
}
} // namespace

PointTracerLogic::PointTracerLogic(Tool* owner) : ToolComponent(owner) {}

PointTracerLogic::~PointTracerLogic() = default;

ToolServices* PointTracerLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// Looked up on each use and not cached, because the project can change or close between calls. A
// non-null result also implies a non-null core, which callers rely on.
VoxelProject* PointTracerLogic::BoundProject() const
{
    ToolServices* core = GetCore();
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

PointTracerToolScene* PointTracerLogic::GetTracerScene() const
{
    return GetOwner() ? GetOwner()->GetComponent<PointTracerToolScene>() : nullptr;
}

// Without a transformation the world position is used unchanged.
glm::vec3 PointTracerLogic::TipInProject(const VoxelProject& project, const QV::VR::IControllerPtr& controller) const
{
    const ITransformation* transformation = project.GetTransformation();
    const glm::vec3 tip = GetPointerTip(controller);
    return transformation ? transformation->TransformPositionToObjectSpace(tip) : tip;
}

// The reach is a world distance, but it is compared with distances in project space, so it is
// divided by the scale: at scale 4 the project-space reach is a quarter of k_eraserReach. A zero
// or negative scale falls back to the undivided reach.
float PointTracerLogic::ReachInProject(const VoxelProject& project) const
{
    const ITransformation* transformation = project.GetTransformation();
    const float scale = transformation ? transformation->GetScale() : 1.0f;
    return scale > 0.0f ? k_eraserReach / scale : k_eraserReach;
}

// True just for a bound project with exactly one frame; with no project bound the result is false.
bool PointTracerLogic::IsUnavailable() const
{
    const VoxelProject* project = BoundProject();
    return project && project->GetFrameCount() == 1;
}

void PointTracerLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_eraseIcon = textures.GetTexture("erase.pvr", true);
    m_newIcon = textures.GetTexture("new.pvr", true);
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    ApplyRadialLayout();
}

// Can be called repeatedly: it overwrites icons, callbacks and labels from the current mode. It
// has to run again after a mode change, or the down button would keep offering the mode already
// active.
void PointTracerLogic::ApplyRadialLayout()
{
    // The radial menu is built after this component: the first touchpad press lays the buttons out.
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    const PointTracerToolScene* scene = GetTracerScene();
    const bool erasing = scene && scene->GetColorId() == PointTracerToolScene::k_eraserColor;
    // The button offers the other mode.
    radial->SetButtonIcon(RadialDown, erasing ? m_newIcon : m_eraseIcon);
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { ToggleEraser(); });
    radial->SetButtonLabel(RadialDown, erasing ? "Draw Mode" : "Erase Mode");
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    // The project is resolved when the button is activated, so the callback still works after
    // another project has been bound and does nothing when there is none.
    radial->SetButtonCallback(RadialRight, RadialActivate,
                              [this]
                              {
                                  if (VoxelProject* project = BoundProject())
                                      project->LoadNextFrame();
                              });
    radial->SetButtonLabel(RadialRight, "Next Frame");
    radial->SetButtonIcon(RadialLeft, m_previousIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate,
                              [this]
                              {
                                  if (VoxelProject* project = BoundProject())
                                      project->LoadPreviousFrame();
                              });
    radial->SetButtonLabel(RadialLeft, "Previous Frame");
    SetVisibilityButton();
}

// Without a radial menu or a trace manager the up button keeps whatever it had before.
void PointTracerLogic::SetVisibilityButton()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    VoxelProject* project = BoundProject();
    PointTraceManager* traces = project ? project->GetPointTraceManager() : nullptr;
    if (!radial || !traces)
        return;
    const bool shown = traces->GetShowPoints();
    ToolServices* core = GetCore();
    radial->SetButtonIcon(RadialUp, shown ? m_hideIcon : m_showIcon);
    // The target state is fixed when the button is laid out, not toggled on activation. If the
    // bound project shows its points and the attached one hides them, the button reads "Hide
    // Points" and both end up hidden, so the two cannot stay out of step.
    radial->SetButtonCallback(RadialUp, RadialActivate,
                              [core, show = !shown]
                              {
                                  // The projects are looked up again: either may have closed meanwhile.
                                  VoxelProject* bound = core ? BaseProject::ToVoxelProject(core->GetProject())
                                                             : nullptr;
                                  if (PointTraceManager* own = bound ? bound->GetPointTraceManager() : nullptr)
                                      own->SetShowPoints(show);
                                  VoxelProject* attached = core && core->HasBoundProject()
                                                               ? core->GetAttachedProject()
                                                               : nullptr;
                                  if (PointTraceManager* other = attached ? attached->GetPointTraceManager() : nullptr)
                                      other->SetShowPoints(show);
                              });
    radial->SetButtonLabel(RadialUp, shown ? "Hide Points" : "Show Points");
}

// The mode lives in the scene component, so leaving the eraser asks the scene to restore its
// colour and nothing is remembered here.
void PointTracerLogic::ToggleEraser()
{
    PointTracerToolScene* scene = GetTracerScene();
    if (!BoundProject() || !scene)
        return;
    if (scene->GetColorId() == PointTracerToolScene::k_eraserColor)
        scene->RestoreColor();
    else
        scene->SetColor(PointTracerToolScene::k_eraserColor);
    ApplyRadialLayout();
}

// [SECTION] Input

bool PointTracerLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    // The press itself changes no data; the point is placed or erased on release, which leaves
    // time to aim with the preview.
    if (button == Button::Trigger)
        return true;
    if (button == Button::Touchpad && BoundProject())
        ApplyRadialLayout();
    return false;
}

bool PointTracerLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Trigger)
        return false;
    VoxelProject* project = BoundProject();
    PointTraceManager* traces = project ? project->GetPointTraceManager() : nullptr;
    const PointTracerToolScene* scene = GetTracerScene();
    // Non-null traces also prove that the project is non-null, so it is dereferenced below without
    // another check.
    if (!traces)
        return false;
    const glm::vec3 p = TipInProject(*project, controller);
    // Without a scene component, points go to series 0.
    const int series = scene ? scene->GetColorId() : 0;
    if (series == PointTracerToolScene::k_eraserColor)
    {
        const PointTraceManager::NearestTracePoint nearest = traces->GetNearestPoint(p);
        // A series id at or beyond k_seriesCount means that no point was found, so it is tested
        // before the position is used. The point is erased under its own series and frame, not
        // under the current frame.
        if (nearest.series < PointTraceManager::k_seriesCount &&
            glm::length(nearest.position - p) < ReachInProject(*project))
            traces->ErasePoint(nearest.series, nearest.frame);
        return true;
    }
    const int32_t frame = project->GetCurrentFrameId();
    // With no current frame there is nothing to attach a point to. The check comes before the
    // conversion to FrameIndex, so a negative id is not converted.
    if (frame < 0)
        return true;
    traces->InsertPoint(series, PointTraceManager::FrameIndex(frame), p);
    if (controller)
        controller->SetAxisPulse(k_pulseMs, 0);
    return true;
}

// [SECTION] Frame

void PointTracerLogic::Update(float)
{
    ToolServices* core = GetCore();
    VoxelProject* project = BoundProject();
    PointTraceManager* traces = project ? project->GetPointTraceManager() : nullptr;
    const PointTracerToolScene* scene = GetTracerScene();
    // The drawing helpers use the transformation and the renderer unchecked and depend on this
    // test. The core needs no test of its own, because traces can only come from a project found
    // through it.
    if (!traces || !project->GetTransformation() || !core->GetGeometryRenderer())
        return;
    const int series = scene ? scene->GetColorId() : 0;
    if (series == PointTracerToolScene::k_eraserColor)
    {
        DrawEraser(*project, *traces);
        return;
    }
    // The series cursor is left out while key frames are being captured.
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (keyFrames && keyFrames->GetIsCapturing())
        return;
    DrawSeriesCursor(*project, *traces, series);
}

// Draws the eraser tip and, when a point is in reach, a cross on it.
void PointTracerLogic::DrawEraser(VoxelProject& project, PointTraceManager& traces)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const float r = traces.GetDefaultPointRadius();
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    const glm::ivec4& red = k_tracerEraserRed;
    renderer->AddVertex(GetPointerTip(controller), r, red.r, red.g, red.b, red.a);
    renderer->EndPoints();
    const glm::vec3 p = TipInProject(project, controller);
    const PointTraceManager::NearestTracePoint nearest = traces.GetNearestPoint(p);
    // The exact opposite of the test made on trigger release, so the cross marks the point that a
    // release would erase. Change both together.
    if (nearest.series >= PointTraceManager::k_seriesCount || glm::length(nearest.position - p) >= ReachInProject(project))
        return;
    const glm::vec3 at = project.GetTransformation()->TransformPositionToWorldSpace(nearest.position);
    // Three lines through the point, one along each world axis, reaching 5r to either side: with r
    // = 0.002 each line is 0.02 long.
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 offset(0.0f);
        offset[axis] = 5.0f * r;
        renderer->AddVertex(at - offset, r, red.r, red.g, red.b, red.a);
        renderer->AddVertex(at + offset, r, red.r, red.g, red.b, red.a);
        if (sync)
            sync->AppendLines();
        renderer->EndLines();
    }
}

// Draws the tip in the series colour and, while the trigger is pulled, dashed lines to the
// neighbouring points of the series, previewing how a point placed here would connect.
void PointTracerLogic::DrawSeriesCursor(VoxelProject& project, PointTraceManager& traces, int series)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const float r = traces.GetDefaultPointRadius();
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    const glm::vec3 tip = GetPointerTip(controller);
    const glm::tvec3<int> colour = CountingPointManager::GetColorByID(series);
    const int32_t frame = project.GetCurrentFrameId();
    if (TriggerPull(controller) > k_tracerPullThreshold && frame >= 0)
    {
        const auto link = [&](const std::pair<bool, glm::vec3>& neighbour)
        {
            // The flag tells whether a neighbour exists; at the start or end of a trace one may be
            // missing, and its position must not be used then.
            if (!neighbour.first)
                return;
            const glm::vec3 from = project.GetTransformation()->TransformPositionToWorldSpace(neighbour.second);
            // Half the point radius and a lower alpha than the cursor's 255 set the preview apart
            // from the cursor.
            TracerDashedLine(*renderer, sync, from, tip, 0.5f * r, glm::ivec4(colour, 100));
        };
        link(traces.GetPositionLowerBoundAtFrame(series, PointTraceManager::FrameIndex(frame)));
        link(traces.GetPositionUpperBoundAtFrame(series, PointTraceManager::FrameIndex(frame)));
    }
    renderer->AddVertex(tip, r * ConfigManager::GetFloatVariable("radiusMultiplier"), colour.r, colour.g, colour.b,
                        255);
    // AppendPoints receives no vertices itself, so it is called after AddVertex and before
    // EndPoints closes the batch; the line drawing keeps the same order.
    if (sync)
        sync->AppendPoints();
    renderer->EndPoints();
}
