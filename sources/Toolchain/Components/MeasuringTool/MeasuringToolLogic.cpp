/*
 * Turns trigger, grip and radial input into measurements, and moves or deletes the ones that
 * exist. Update lets the manager choose the element nearest the pointer; a trigger press may grab
 * that choice, the following Update calls move it, and the release saves it, deletes it or places
 * a new point. Two flags tie these steps together: one marks a grab in progress, the other keeps a
 * release from placing a point when its gesture has already been used. Points are kept in project
 * coordinates and converted to room coordinates for drawing.
 */
#include "Toolchain/Components/MeasuringTool/MeasuringToolLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolMenuHandler.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
using MeasureSelection = MeasuringToolManager::Selection;

// Mask applied to a button word: a word of 3 passes the test, a word of 1 does not.
constexpr int32_t k_measurePressedBit = 2;
const glm::ivec4 k_measureGreen(0, 240, 15, 255);
const glm::ivec4 k_measureRed(255, 0, 0, 255);
constexpr float k_measureCursorHalfLength = 0.01f;
constexpr float k_measureCursorWidth = 0.001f;
constexpr float k_measurePointSize = 0.003f;
constexpr float k_measureStripeLength = 0.02f;
constexpr float k_measureStripeSize = 0.001f;
constexpr float k_measureAngleLabelSize = 0.0012f;
const glm::vec3 k_measureAngleLabelOffset(0.0f, 0.0f, -0.012f);

// A missing controller, or one that reports fewer buttons than asked for, reads as 0, which
// callers take as not held.
int32_t MeasureButtonWord(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return 0;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() ? words[size_t(button)] : 0;
}

// Passes a null project on as a null manager. Callers therefore test the manager alone, and a
// manager that is present also proves that the project pointer can be dereferenced.
MeasuringToolManager* MeasuringManagerOf(VoxelProject* project)
{
    return project ? project->GetMeasuringToolManager() : nullptr;
}

// Whether an arm of an angle has no length, so that the angle has no value.
bool MeasureCoincident(const glm::vec3& a, const glm::vec3& b) { return glm::dot(a - b, a - b) == 0.0f; }
} // namespace

MeasuringToolLogic::MeasuringToolLogic(Tool* owner) : ToolComponent(owner) {}

MeasuringToolLogic::~MeasuringToolLogic() = default;

ToolServices* MeasuringToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

MeasuringToolScene* MeasuringToolLogic::GetMeasuringScene() const
{
    return GetOwner() ? GetOwner()->GetComponent<MeasuringToolScene>() : nullptr;
}

QV::VR::IControllerPtr MeasuringToolLogic::GetController() const
{
    return GetOwner() ? GetOwner()->GetController() : nullptr;
}

bool MeasuringToolLogic::GripHeld() const { return (MeasureButtonWord(GetController(), Button::Grip) & k_measurePressedBit) != 0; }

// Picks this hand's selection record in the manager. A tool without an owner counts as the
// non-primary hand.
bool MeasuringToolLogic::Hand() const { return GetOwner() && GetOwner()->IsPrimary(); }

void MeasuringToolLogic::Pulse(const QV::VR::IControllerPtr& controller) const
{
    if (controller)
        controller->SetAxisPulse(k_pulseMs, 0);
}

// The point and length lists run in parallel and must be emptied together. The two stored angle
// points may keep old values, because the count decides whether they are read. The grab and
// suppression flags are left to the callers.
void MeasuringToolLogic::ResetMeasurement()
{
    m_anglePointCount = 0;
    m_totalLength = 0.0f;
    m_points.clear();
    m_segmentLengths.clear();
}

// Puts the scene back to the manager's mode, 1 for angle and 0 for distance, with zero readings.
// It touches the display values alone; points being placed are kept.
void MeasuringToolLogic::ResetScene() const
{
    ToolServices* core = GetCore();
    MeasuringToolManager* manager = MeasuringManagerOf(CurrentVoxelProject(core));
    MeasuringToolScene* scene = GetMeasuringScene();
    if (!scene || !manager)
        return;
    scene->SetMode(manager->GetAngleMode() ? 1 : 0);
    scene->SetAngle(0.0f);
    scene->SetLocal(0.0f);
    scene->SetTotal(0.0f);
}

void MeasuringToolLogic::LoadParameters(const pugi::xml_node&)
{
    ResetMeasurement();
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_rulerIcon = textures.GetTexture("Measure_Ruler.pvr", true);
    m_angleIcon = textures.GetTexture("Measure_Angle.pvr", true);
    m_checkIcon = textures.GetTexture("checkMark.pvr", true);
    // The layout hands the icons to the buttons, so it has to come after they are loaded.
    ApplyRadialLayout();
}

void MeasuringToolLogic::ApplyRadialLayout()
{
    // The radial menu is built after this component: the first touchpad press lays the buttons out.
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    const MeasuringToolManager* manager = MeasuringManagerOf(CurrentVoxelProject(GetCore()));
    // Without a manager the buttons are laid out as if measurements were shown in distance mode.
    // Icon and label name what a press will do, not the present state: while measurements are
    // shown, the button offers to hide them.
    const bool shown = !manager || manager->GetShowMeasurements();
    const bool angle = manager && manager->GetAngleMode();
    radial->SetButtonIcon(RadialUp, shown ? m_hideIcon : m_showIcon);
    // The callbacks capture this component by plain pointer, so they must not be called after it
    // is destroyed.
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { ToggleShowMeasurements(); });
    radial->SetButtonLabel(RadialUp, shown ? "Hide Measurements" : "Show Measurements");
    radial->SetButtonIcon(RadialRight, m_checkIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { FinishMeasurement(); });
    radial->SetButtonLabel(RadialRight, "Finish Measurement");
    // The button always offers the other mode.
    radial->SetButtonIcon(RadialLeft, angle ? m_rulerIcon : m_angleIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { ToggleAngleMode(); });
    radial->SetButtonLabel(RadialLeft, angle ? "Distance Mode" : "Angle Mode");
}

// [SECTION] Input

bool MeasuringToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    MeasuringToolManager* manager = MeasuringManagerOf(CurrentVoxelProject(GetCore()));
    if (button == Button::Touchpad)
    {
        // Laying the buttons out again on each touchpad press picks up changes of mode or
        // visibility made since the last one.
        ApplyRadialLayout();
        return false;
    }
    if (button != Button::Trigger || !manager)
        return false;
    // A new trigger press starts a new gesture, so a suppression left by a finished measurement,
    // an edit or a deletion ends here.
    m_suppressPlacement = false;
    // Placing or grabbing shows measurements that were hidden.
    manager->SetShowMeasurements(true);
    const MeasureSelection& hover = manager->GetSelection(Hand());
    // Grabbing needs the grip to be free, since with the grip held the release deletes. With
    // nothing under the pointer the press does no more than prepare the release, which places the
    // point.
    if (hover.kind != 0 && !GripHeld())
    {
        // A grab drops the poly-line or angle still being placed; it is not stored first.
        ResetMeasurement();
        m_editing = true;
        m_syncTimer = 0.0f;
        Pulse(controller);
        if (MeasuringToolScene* scene = GetMeasuringScene())
        {
            if (hover.kind == 1)
            {
                const auto* anchor = static_cast<const MeasuringToolManager::Anchor*>(hover.element);
                // The screen follows the kind of the grabbed element, even when the manager is in
                // the other mode. ResetScene restores the manager's mode on release.
                scene->SetMode(0);
                scene->SetLocal(anchor->length);
                scene->SetTotal(anchor->totalLength);
            }
            else
            {
                scene->SetMode(1);
                scene->SetAngle(static_cast<const MeasuringToolManager::AngleAnchor*>(hover.element)->angle);
            }
        }
    }
    return true;
}

bool MeasuringToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    VoxelProject* project = CurrentVoxelProject(GetCore());
    MeasuringToolManager* manager = MeasuringManagerOf(project);
    if (!manager)
        return false;
    if (button == Button::Grip)
    {
        // Letting go of the grip empties this hand's selection; the next Update without a grab in
        // progress chooses again.
        manager->ClearSelection(Hand());
        return false;
    }
    if (button != Button::Trigger)
        return false;

    m_syncTimer = 0.0f;
    // The grip is read at the release, not at the press. A grab that began without the grip
    // therefore turns into a deletion when the grip is held as the trigger comes up. The
    // measurement being placed is dropped as well.
    if (GripHeld())
    {
        manager->DeleteSelectedMeasurement(Hand());
        manager->ClearSelection(Hand());
        ResetMeasurement();
        m_editing = false;
        m_suppressPlacement = true;
        return true;
    }
    if (m_editing)
    {
        // The moved element already holds its new position, written by MoveSelection, so saving is
        // all that remains. Setting the suppression flag here makes the test below skip placement;
        // otherwise ending a move would also drop a new point at the same spot.
        manager->SaveMeasurements();
        ResetMeasurement();
        m_editing = false;
        m_suppressPlacement = true;
        ResetScene();
    }
    if (!m_suppressPlacement)
        PlacePoint(controller, *project, *manager);
    return true;
}

// Takes one release in either mode. In angle mode the releases A, B and C store A as the first
// point and B as the vertex, then save the angle with C directly and return the count to 0. In
// distance mode the point joins the poly-line.
void MeasuringToolLogic::PlacePoint(const QV::VR::IControllerPtr& controller, VoxelProject& project,
                                    MeasuringToolManager& manager)
{
    const glm::vec3 p = GetPointerTipInProject(controller);
    if (manager.GetAngleMode())
    {
        // An arm without length gives no angle: the release is refused and the user places the point again.
        if ((m_anglePointCount == 1 && MeasureCoincident(p, m_angleFirst)) ||
            (m_anglePointCount == 2 && MeasureCoincident(p, m_angleVertex)))
        {
            Pulse(controller);
            return;
        }
        // The count is raised after the refusal test, so a refused release leaves the sequence
        // where it was.
        ++m_anglePointCount;
        if (m_anglePointCount == 3)
        {
            manager.SaveAngleMeasurement(m_angleFirst, m_angleVertex, p);
            manager.CreateAngleLabel(m_angleVertex);
            m_anglePointCount = 0;
        }
        else if (m_anglePointCount == 1)
            m_angleFirst = p;
        else
            m_angleVertex = p;
        Pulse(controller);
        return;
    }

    // The angle branch has returned by now, so cut planes restrict the anchors of poly-lines but
    // not the points of angles.
    if (ConfigManager::GetBoolVariable("measureWithinCutplanes") && !InsideCutPlanes(project, p))
    {
        Pulse(controller);
        return;
    }
    // The first anchor gets length 0, which keeps both lists the same size. Anchors at 0, 3 and 7
    // on one axis give lengths 0, 3 and 4 and a total of 7.
    const float length = m_points.empty() ? 0.0f : glm::length(p - m_points.back());
    m_points.push_back(p);
    m_segmentLengths.push_back(length);
    m_totalLength += length;
    if (MeasuringToolScene* scene = GetMeasuringScene())
        scene->SetTotal(m_totalLength);
    // With this setting the second anchor stores the segment and empties the list, so the next
    // release starts a separate one.
    if (ConfigManager::GetBoolVariable("measureLineSegments") && m_points.size() == 2)
        FinishMeasurement();
    Pulse(controller);
}

// Tells whether the point lies on the kept side of all active planes; the first plane that rejects
// it decides. Without an octree there is nothing to test against and the point is accepted.
bool MeasuringToolLogic::InsideCutPlanes(const VoxelProject& project, const glm::vec3& point) const
{
    const OctreeDriver* octree = project.GetOctree();
    if (!octree)
        return true;
    // Only the slots in use count; the others keep planes the user removed.
    const std::vector<glm::vec4> planes = octree->GetCutPlaneList();
    // The reported count is limited to between 0 and the list's size, so neither a negative nor a
    // too large count can lead to an index outside the list.
    const size_t count = std::min(planes.size(), size_t(std::max(0, octree->GetCutPlaneCount())));
    for (size_t i = 0; i < count; ++i)
    {
        const glm::vec4& plane = planes[i];
        const glm::vec3 normal(plane);
        // For a unit normal this is the signed distance to the plane. With normal (0, 0, 1) and w
        // = -2, a point at z = 1.5 gives -0.5 and is refused, while z = 2 gives 0 and is accepted.
        if (glm::dot(point + plane.w * normal, normal) < 0.0f)
            return false;
    }
    return true;
}

// [SECTION] Radial actions

void MeasuringToolLogic::StoreLengths(MeasuringToolManager& manager)
{
    // A single anchor has no segment to store. The guard also makes the access to the last two
    // points below valid.
    if (m_points.size() <= 1)
        return;
    manager.SaveLengthMeasurements(m_points, m_segmentLengths);
    const size_t n = m_points.size();
    // The label sits in the middle of the last segment: for anchors at 0, 3 and 7 on one axis it
    // goes to 5. Emptying the lists is left to the caller.
    manager.CreateLengthLabel((m_points[n - 1] + m_points[n - 2]) * 0.5f);
}

void MeasuringToolLogic::FinishMeasurement()
{
    MeasuringToolManager* manager = MeasuringManagerOf(CurrentVoxelProject(GetCore()));
    if (!manager)
        return;
    // Storing must come before the lists are emptied. With fewer than two anchors nothing is
    // stored, but the lists are still cleared.
    StoreLengths(*manager);
    // The angle being placed stays: finishing is about poly-lines.
    m_points.clear();
    m_segmentLengths.clear();
    m_totalLength = 0.0f;
    Pulse(GetController());
    // If the trigger is down while the measurement is finished, its release must not place the
    // first anchor of a new one.
    m_suppressPlacement = true;
}

// Switching the mode leaves the points being placed alone, so an unfinished poly-line or angle is
// still there on switching back. The scene, the menu page and the radial buttons are refreshed
// after the manager has its new mode.
void MeasuringToolLogic::ToggleAngleMode()
{
    MeasuringToolManager* manager = MeasuringManagerOf(CurrentVoxelProject(GetCore()));
    if (!manager)
        return;
    const bool angle = !manager->GetAngleMode();
    manager->SetAngleMode(angle);
    ResetScene();
    if (MeasuringToolMenuHandler* page = GetOwner()->GetComponent<MeasuringToolMenuHandler>())
        page->SyncAngleCheckBox();
    ApplyRadialLayout();
}

void MeasuringToolLogic::ToggleShowMeasurements()
{
    ToolServices* core = GetCore();
    MeasuringToolManager* manager = MeasuringManagerOf(core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr);
    if (!manager)
        return;
    const bool show = !manager->GetShowMeasurements();
    manager->SetShowMeasurements(show);
    // Both hiding and showing end the measurement being placed in the current mode. An unfinished
    // angle is discarded, while a poly-line with two or more anchors is stored first.
    if (manager->GetAngleMode())
        m_anglePointCount = 0;
    else
    {
        StoreLengths(*manager);
        m_points.clear();
        m_segmentLengths.clear();
        m_totalLength = 0.0f;
    }
    ApplyRadialLayout();
}

// [SECTION] Frame

void MeasuringToolLogic::Update(float dt)
{
    ToolServices* core = GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    MeasuringToolManager* manager = MeasuringManagerOf(project);
    // Stored points are coordinates of the current project, so without it or its transformation
    // the measurement being placed is dropped.
    if (!manager || !project->GetTransformation())
    {
        ResetMeasurement();
        return;
    }
    const QV::VR::IControllerPtr controller = GetController();
    const glm::vec3 room = GetPointerTip(controller);
    const glm::vec3 p = project->GetTransformation()->TransformPositionToObjectSpace(room);
    const bool grip = GripHeld();
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    IGeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();

    // The red cross shows that a release would delete. It is drawn during capturing too, unlike
    // the green point, which is also hidden while an element is being moved.
    if (renderer && grip)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            glm::vec3 offset(0.0f);
            offset[axis] = k_measureCursorHalfLength;
            renderer->AddVertex(room - offset, k_measureCursorWidth, k_measureRed.r, k_measureRed.g, k_measureRed.b, k_measureRed.a);
            renderer->AddVertex(room + offset, k_measureCursorWidth, k_measureRed.r, k_measureRed.g, k_measureRed.b, k_measureRed.a);
            if (sync)
                sync->AppendLines();
            renderer->EndLines();
        }
    }
    else if (renderer && !capturing && !m_editing)
    {
        renderer->AddVertex(room, k_measurePointSize, k_measureGreen.r, k_measureGreen.g, k_measureGreen.b, k_measureGreen.a);
        if (sync)
            sync->AppendPoints();
        renderer->EndPoints();
    }

    // The selection is frozen during a grab, because choosing again would rewrite the record that
    // MoveSelection follows and the move could jump to another element.
    if (!capturing && !m_editing)
        manager->SelectNearest(room, project, Hand());
    // Holding the grip pauses the move, since the release would then delete the element.
    if (m_editing && !grip)
        MoveSelection(*project, *manager, p, dt);
    if (!m_editing)
        DrawPreview(*project, p, room);
}

void MeasuringToolLogic::MoveSelection(VoxelProject& project, MeasuringToolManager& manager, const glm::vec3& point,
                                       float dt)
{
    // The record is the manager's: an edit elsewhere that rebuilt the lists has cleared it, and the move ends.
    const MeasureSelection& hover = manager.GetSelection(Hand());
    MeasuringToolScene* scene = GetMeasuringScene();
    MultiplayerClient* client = GetCore()->GetMultiplayerClient();
    (void)project;
    if (hover.kind == 1 && hover.measurement && !hover.measurement->empty())
    {
        auto* anchor = static_cast<MeasuringToolManager::Anchor*>(hover.element);
        anchor->position = point;
        float total = 0.0f;
        // Moving one anchor changes its own length, that of the next anchor and the running totals
        // from there on, so the whole chain is recomputed. With anchors at 0, 3 and 7, moving the
        // middle one to 5 gives lengths 0, 5 and 2 and totals 0, 5 and 7.
        for (size_t i = 0; i < hover.measurement->size(); ++i)
        {
            MeasuringToolManager::Anchor& a = (*hover.measurement)[i];
            a.length = i == 0 ? 0.0f : glm::length(a.position - (*hover.measurement)[i - 1].position);
            total += a.length;
            a.totalLength = total;
        }
        if (scene)
        {
            scene->SetLocal(anchor->length);
            scene->SetTotal(anchor->totalLength);
        }
        m_syncTimer += dt;
        // At 0.02 s per frame the sum reaches the interval on the third frame. The timer starts
        // over even without a client.
        if (m_syncTimer >= k_shareInterval)
        {
            if (client)
                client->UpdateLengthMeasurements(manager.GetLengthMeasurements());
            m_syncTimer = 0.0f;
        }
    }
    else if (hover.kind == 2 && hover.element)
    {
        auto* angle = static_cast<MeasuringToolManager::AngleAnchor*>(hover.element);
        // The selected point counts from 1: 1 is the vertex, 2 and 3 are the ends of the arms. Any
        // other number moves nothing, though the angle is still recomputed.
        glm::vec3* points[3] = {&angle->position, &angle->ref1, &angle->ref2};
        if (hover.point >= 1 && hover.point <= 3)
            *points[hover.point - 1] = point;
        angle->angle = MeasuringToolManager::ComputeAngle(angle->ref1, angle->position, angle->ref2);
        if (scene)
            scene->SetAngle(angle->angle);
        m_syncTimer += dt;
        if (m_syncTimer >= k_shareInterval)
        {
            if (client)
                client->UpdateAngleMeasurements(manager.GetAngleMeasurements());
            m_syncTimer = 0.0f;
        }
    }
}

// Draws the unfinished measurement with the pointer as its next point. The same tip arrives twice:
// in project coordinates for lengths and angles, and in room coordinates for drawing.
void MeasuringToolLogic::DrawPreview(VoxelProject& project, const glm::vec3& point, const glm::vec3& room)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const MeasuringToolManager* manager = project.GetMeasuringToolManager();
    const ITransformation* transformation = project.GetTransformation();
    MeasuringToolScene* scene = GetMeasuringScene();
    // Without the room's geometry sharing the dashes are drawn for this user only.
    UserGeometrySync unshared;
    if (!sync)
        sync = &unshared;
    const auto toRoom = [transformation](const glm::vec3& p) { return transformation->TransformPositionToWorldSpace(p); };
    const auto stripe = [&](const glm::vec3& from, const glm::vec3& to)
    {
        if (renderer)
            MeasuringToolManager::DrawDashedLine(*renderer, *sync, from, to, k_measureStripeLength, k_measureStripeSize, k_measureGreen.r,
                                             k_measureGreen.g, k_measureGreen.b, k_measureGreen.a);
    };
    const auto dot = [&](const glm::vec3& at)
    {
        if (!renderer)
            return;
        renderer->AddVertex(at, k_measurePointSize, k_measureGreen.r, k_measureGreen.g, k_measureGreen.b, k_measureGreen.a);
        renderer->EndPoints();
    };

    if (manager->GetAngleMode())
    {
        if (m_anglePointCount <= 0)
            return;
        // The dashed line to the pointer starts at the point placed last: the first point after
        // one release, the vertex after two. An angle can be computed from the second release on.
        const glm::vec3 last = m_anglePointCount == 1 ? m_angleFirst : m_angleVertex;
        stripe(toRoom(last), room);
        if (m_anglePointCount == 2)
        {
            stripe(toRoom(m_angleFirst), toRoom(m_angleVertex));
            const float degrees = MeasuringToolManager::ComputeAngle(m_angleFirst, m_angleVertex, point);
            if (scene)
                scene->SetAngle(degrees);
            DrawAngleLabel(toRoom(m_angleVertex), degrees);
        }
        return;
    }
    if (m_points.empty())
        return;
    stripe(toRoom(m_points.back()), room);
    dot(toRoom(m_points.back()));
    // The index is lowered after the test and before the body, which suits an unsigned type. With
    // three points the body sees 1 and then 0; with one point it does not run.
    for (size_t i = m_points.size() - 1; i-- > 0;)
    {
        stripe(toRoom(m_points[i]), toRoom(m_points[i + 1]));
        dot(toRoom(m_points[i]));
    }
    if (scene)
    {
        // The open segment is added for display and not to the stored total. With 7 placed and the
        // pointer 2 away, the screen gets 2 and 9.
        const float local = glm::length(point - m_points.back());
        scene->SetLocal(local);
        scene->SetTotal(local + m_totalLength);
    }
}

void MeasuringToolLogic::DrawAngleLabel(const glm::vec3& vertexRoom, float degrees) const
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    // An angle that is not a finite number, as can arise while the pointer is still on the vertex,
    // gets no label.
    if (!renderer || !labels || !std::isfinite(degrees))
        return;
    char text[32];
    // The two escaped bytes are the degree sign in UTF-8, so 45 is written as 45.00 followed by
    // that sign.
    std::snprintf(text, sizeof(text), "%.2f\xC2\xB0", degrees);
    glm::ivec2 size(49, 15);
    const std::shared_ptr<QV::Texture> texture =
        labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                TextEngine::GetInstance()->GetStyleIndex("ScaleBar"), &size, false);
    if (!texture)
        return;
    // The size was passed by address, so it is read after the call, when the factory may have
    // changed it. Left at 49 by 15, the halves are 24 and 7.
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    renderer->AddVertex(vertexRoom + k_measureAngleLabelOffset, k_measureAngleLabelSize, 255, 255, 255, 255);
    renderer->EndBillboards();
}
