/*
 * Turns trigger input and controller poses into markers on the mesh under review. OnPress raises
 * the held flag and seeds the last marker position; Update then refreshes the laser point, adds
 * markers while the flag is up and draws the cursor; OnUnpress drops the flag, ends the stroke
 * and, with the eraser chosen, removes a marker. The laser point and last marker position are in
 * the set's coordinates, while pointer tips and drawing are in room coordinates, so the set's
 * world transform or its inverse is applied between them. The radial menu's callbacks act
 * separately, on the tag under review.
 */
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolLogic.h"

#include <cmath>
#include <limits>
#include <memory>

#include "Toolchain/ToolServices.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/EventManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/CrossMarker.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

// A mask for a controller button word, not a bit index: Update takes the trigger as released when
// the word has this bit clear.
constexpr int32_t k_reviewPressedBit = 2;
constexpr float k_reviewMarkerPulse = 1.0f;
constexpr float k_reviewHintSize = 0.0012f;
const glm::ivec4 k_reviewCrossColour(255, 0, 0, 255);
constexpr float k_reviewCrossHalf = 0.01f;
constexpr float k_reviewCrossWidth = 0.001f;
constexpr float k_reviewLaserWidth = 0.002f;

// The w of 1 makes the translation count, so this is for places only. Directions must go through
// the matrix with w = 0, as Update does for the laser.
glm::vec3 ReviewPoint(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

bool ReviewFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
} // namespace

MeshReviewToolLogic::MeshReviewToolLogic(Tool* owner) : ToolComponent(owner) {}

MeshReviewToolLogic::~MeshReviewToolLogic() = default;

ToolServices* MeshReviewToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// True only when both a project and its mesh set exist. Callers rely on this and use the two
// without further null checks, so keep that guarantee if the test changes.
bool MeshReviewToolLogic::InReviewMode() const
{
    const VoxelProject* project = GetCurrentProject();
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    return set && set->IsReviewMode();
}

MeshReviewToolScene* MeshReviewToolLogic::Scene() const
{
    return GetOwner() ? GetOwner()->GetComponent<MeshReviewToolScene>() : nullptr;
}

// Without a scene component this gives 0, the first marker colour, so the tool then paints rather
// than erases.
int32_t MeshReviewToolLogic::ColorIndex() const
{
    const MeshReviewToolScene* scene = Scene();
    return scene ? scene->GetColorIndex() : 0;
}

// Gives the second hand controller when the tool's own is the first, and the first in every other
// case; null without devices.
QV::VR::IControllerPtr MeshReviewToolLogic::OtherController() const
{
    const DefaultToolDevices* devices = GetDevices();
    if (!devices)
        return nullptr;
    const QV::VR::IControllerPtr mine = GetOwner()->GetController();
    return devices->GetHandController0() == mine ? devices->GetHandController1() : devices->GetHandController0();
}

void MeshReviewToolLogic::LoadParameters(const pugi::xml_node&)
{
    // Loading resets the tool to pointer-tip mode, whatever was set before.
    m_laserMode = false;
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_goodIcon = textures.GetTexture("checkMark.pvr", true);
    m_badIcon = textures.GetTexture("x.pvr", true);
    m_skipIcon = textures.GetTexture("skip.pvr", true);
    m_undoIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
    // The icons are fetched before this check, so they are held even when the tool has no radial
    // menu. The callbacks below capture this component by plain pointer, so they must not be run
    // after it is destroyed.
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialRight, m_goodIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { GradeGood(); });
    radial->SetButtonLabel(RadialRight, "Good");
    radial->SetButtonIcon(RadialLeft, m_badIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { GradeBad(); });
    radial->SetButtonLabel(RadialLeft, "Bad");
    radial->SetButtonIcon(RadialUp, m_skipIcon);
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { SkipMesh(); });
    radial->SetButtonLabel(RadialUp, "Skip");
    radial->SetButtonIcon(RadialDown, m_undoIcon);
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { UndoStroke(); });
    radial->SetButtonLabel(RadialDown, "Undo");
}

// Without a project the tool counts as available. With one, it is unavailable only when the set
// has no meshes and the manager is not loading any, so a project still loading keeps its tool.
bool MeshReviewToolLogic::IsUnavailable() const
{
    const VoxelProject* project = GetCurrentProject();
    if (!project)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    const MeshManager* manager = project->GetMeshManager();
    return !(set && set->HasMeshes()) && !(manager && manager->IsLoading());
}

// [SECTION] Input

bool MeshReviewToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (!InReviewMode() || button != Button::Trigger)
        return false;
    // Marker positions are kept in the set's coordinates: the stroke's spacing is measured there too.
    const std::shared_ptr<MeshSet> set = GetCurrentProject()->GetMeshSetPtr();
    // Seeding with the pointer tip means that a press without movement places no marker in tip
    // mode: the hand must first travel more than the spacing. Laser mode uses the same seed, so
    // its first hit is measured from the tip.
    m_lastMarkerPosition = ReviewPoint(glm::inverse(set->GetWorldTransform()), GetPointerTip(controller));
    m_triggerHeld = true;
    return true;
}

bool MeshReviewToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (!InReviewMode() || button != Button::Trigger)
        return false;
    VoxelProject* project = GetCurrentProject();
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshReviewPointManager* points = project->GetMeshReviewPointManager();
    const glm::mat4 m = set->GetWorldTransform();
    // The release point is kept in two frames: p in set coordinates for the marker search, tip in
    // room coordinates for the reach test.
    glm::vec3 tip = GetPointerTip(controller);
    glm::vec3 p = ReviewPoint(glm::inverse(m), tip);
    // Cleared before the tag and record are checked, so that Update stops placing markers even if
    // there is no stroke to close.
    m_triggerHeld = false;
    if (m_laserMode)
    {
        // The laser point is the one the last Update left, already in set coordinates, so here it
        // is the room position that has to be derived.
        p = m_laserPoint;
        tip = ReviewPoint(m, m_laserPoint);
    }
    const std::shared_ptr<MeshTag> tag = set->GetReviewTag();
    if (points && tag)
    {
        // Called for the eraser colour too, before the removal, so no stroke stays open when a
        // marker is taken out.
        points->EndStroke(tag);
        // The eraser takes the nearest marker of the tag under review when it lies within reach; a laser that
        // hits nothing erases nothing.
        if (ColorIndex() == MeshReviewPointManager::k_eraserColor && !(m_laserMode && m_laserPoint == glm::vec3(0.0f)))
        {
            const MeshReviewPointManager::Marker nearest = points->FindNearestMarker(p, project);
            // The index is negative when no marker was found. The reach is measured in the room,
            // so it does not grow with the set: at a set scale of 2, a marker 0.015 away in set
            // coordinates is 0.03 away in the room, beyond the 0.02 reach, and stays.
            if (nearest.index >= 0 && glm::distance(ReviewPoint(m, nearest.position), tip) < k_eraserReach)
                points->RemoveMarker(nearest, project);
        }
    }
    return true;
}

// [SECTION] Frame

void MeshReviewToolLogic::Update(float)
{
    // The order below matters: the laser point is refreshed first, since marker placing and the
    // cursor read it, and the polled release comes last, so the frame's marker belongs to the
    // stroke that it closes.
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    if (!core || !project)
        return;
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!InReviewMode())
    {
        DrawHint(controller);
        return;
    }
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    // The markers of the mesh under review are filed under its tag, as the stored review keeps them.
    const std::shared_ptr<MeshTag> tag = set->GetCurrentMesh() ? set->GetReviewTag() : nullptr;
    MeshReviewPointManager* points = project->GetMeshReviewPointManager();
    if (!tag || !controller || !points)
        return;
    const KeyFrameManager* frames = core->GetKeyFrameManager();
    const bool capturing = frames && (frames->GetIsCapturing() || frames->GetIsCapturingPreview());
    const glm::mat4 m = set->GetWorldTransform();
    const glm::mat4 toMesh = glm::inverse(m);
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 origin = world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    const glm::mat4 pose = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
    // The controller points along its negative z axis. The fallback keeps a degenerate pose from
    // dividing by a zero length.
    glm::vec3 forward = -glm::vec3(pose[2]);
    forward = glm::length(forward) > 0.0f ? glm::normalize(forward) : glm::vec3(0.0f, 0.0f, -1.0f);
    // With w = 0 the translation drops out. The vector is deliberately left unnormalised: its
    // length carries the inverse scale, which turns room distances into set distances. At a set
    // scale of 2 its length is 0.5, so a hit 4 away in the room lies 2 along the ray in set
    // coordinates.
    const glm::vec3 forwardInMesh(toMesh * glm::vec4(forward, 0.0f));

    if (m_laserMode)
    {
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        VirtualDisplay* display = core->GetVirtualDisplay();
        // A distance of zero or more means that the controller points at the virtual display; the
        // laser is then neither cast nor drawn.
        const bool onDisplay =
            display && display->GetIntersection(controller, menus && menus->IsMenuOpen()).distance >= 0.0f;
        // Zero stands for no hit. Resetting it before the cast keeps an old hit from being marked
        // or erased once the ray leaves the mesh, or while capturing or pointing at the display.
        m_laserPoint = glm::vec3(0.0f);
        if (!capturing && !onDisplay)
        {
            const auto [distance, mesh] = set->Raycast(origin, forward);
            // Only the drawn ray is shortened. A hit at 250 is drawn as a ray of 100, yet the
            // laser point below still uses the full distance.
            const float length = std::min(distance, k_maxLaserLength);
            const auto colour = MeshReviewPointManager::GetMarkerColor(ColorIndex());
            if (LinePointerComponent* laser = GetLinePointer())
                laser->DrawRay(controller, length, k_reviewLaserWidth, glm::ivec3(colour[0], colour[1], colour[2]),
                               true);
            // A ray that hits nothing leaves no laser point: markers and the cursor need a finite place.
            const glm::vec3 hit = ReviewPoint(toMesh, origin) + forwardInMesh * distance;
            if (mesh && ReviewFinite(hit))
                m_laserPoint = hit;
        }
    }

    // Markers are placed only for action 0, "Count", and only from the frame loop; the press
    // itself adds none.
    if (m_triggerHeld && Scene() && Scene()->GetActionIndex() == 0)
    {
        const glm::vec3 pos = m_laserMode ? m_laserPoint : ReviewPoint(toMesh, GetPointerTip(controller));
        const ITransformation* transformation = project->GetTransformation();
        const float scale = transformation ? transformation->GetScale() : 1.0f;
        // The room spacing is divided by the project scale to compare it with set coordinates: a
        // scale of 2 gives 0.0125, a scale of 0.5 gives 0.05. A scale of zero or less falls back
        // to the plain 0.025 rather than dividing by it.
        const float spacing = scale > 0.0f ? k_markerSpacing / scale : k_markerSpacing;
        const bool noHit = m_laserMode && m_laserPoint == glm::vec3(0.0f);
        if (ColorIndex() != MeshReviewPointManager::k_eraserColor && !noHit &&
            glm::distance(pos, m_lastMarkerPosition) > spacing)
        {
            // Laser markers keep the unit direction of the ray in set coordinates; markers from
            // the pointer tip have none and pass zero.
            const glm::vec3 direction = m_laserMode && glm::length(forwardInMesh) > 0.0f
                                            ? glm::normalize(forwardInMesh)
                                            : glm::vec3(0.0f);
            points->CountMarker(pos, ColorIndex());
            points->AddMarker(pos, direction, ColorIndex(), tag);
            // The next marker is measured from this one, not from the press, so the spacing holds
            // along the whole stroke however it curves.
            m_lastMarkerPosition = pos;
            controller->SetAxisPulse(k_reviewMarkerPulse, 0);
        }
    }

    if (capturing)
        DrawCaptureCursor(controller, m);
    else
        DrawCursor(controller, m);

    // With a virtual display the release is also read from the button state, so a stroke ends even
    // if no release event arrives. OnUnpress clears the held flag, which keeps this from
    // repeating. The size check covers controllers that report fewer button words.
    if (m_triggerHeld && DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(core)))
    {
        const std::vector<int32_t>& words = controller->GetButtons();
        const size_t trigger = size_t(Button::Trigger);
        if (trigger < words.size() && (words[trigger] & k_reviewPressedBit) == 0)
            OnUnpress(controller, OtherController(), Button::Trigger);
    }
}

void MeshReviewToolLogic::DrawHint(const QV::VR::IControllerPtr& controller) const
{
    const ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    TextEngine* engine = TextEngine::GetInstance();
    if (!renderer || !labels || !engine || !controller)
        return;
    // The size is passed by address, so the label is centred with whatever values the call leaves
    // in it; if it stays 250 by 20, the offsets are 125 and 10.
    glm::ivec2 size(250, 20);
    const std::shared_ptr<QV::Texture> texture =
        labels->GetLabelTexture(k_hint, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 255.0f),
                                engine->GetStyleIndex("ScaleBar"), &size, true);
    renderer->AddVertex(GetPointerTip(controller), k_reviewHintSize, 255, 255, 255, 255);
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    renderer->EndBillboards();
}

void MeshReviewToolLogic::DrawCursor(const QV::VR::IControllerPtr& controller, const glm::mat4& toRoom) const
{
    const ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const VoxelProject* project = GetCurrentProject();
    const MeshReviewPointManager* points = project ? project->GetMeshReviewPointManager() : nullptr;
    if (!renderer || !points)
        return;
    // The zero test must come before the conversion to the room, because the set's transform would
    // move a missing hit to an ordinary-looking place.
    if (m_laserMode && m_laserPoint == glm::vec3(0.0f))
        return;
    const glm::vec3 cursor = m_laserMode ? ReviewPoint(toRoom, m_laserPoint) : GetPointerTip(controller);
    if (cursor == glm::vec3(0.0f))
        return;
    const auto colour = MeshReviewPointManager::GetMarkerColor(ColorIndex());
    renderer->AddVertex(cursor, points->GetMarkerRadius(), colour[0], colour[1], colour[2], 255);
    // The points are handed to the room's sync while the batch is still open, between AddVertex
    // and EndPoints; keep this order.
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->AppendPoints();
    renderer->EndPoints();
}

void MeshReviewToolLogic::DrawCaptureCursor(const QV::VR::IControllerPtr& controller, const glm::mat4& toRoom) const
{
    const ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    MeshReviewPointManager* points = project ? project->GetMeshReviewPointManager() : nullptr;
    if (!points)
        return;
    // During a capture a cross at the pointer tip replaces the coloured point, and a second cross
    // shows the nearest marker within reach.
    glm::vec3 cursor = GetPointerTip(controller);
    DrawCrossMarker(core, cursor, k_reviewCrossHalf, k_reviewCrossWidth, k_reviewCrossColour);
    if (m_laserMode)
        cursor = ReviewPoint(toRoom, m_laserPoint);
    const MeshReviewPointManager::Marker nearest = points->FindNearestMarker(ReviewPoint(glm::inverse(toRoom), cursor),
                                                                             project);
    // Same room-space reach test as the eraser in OnUnpress, but made here whatever colour is
    // chosen.
    if (nearest.index >= 0 && glm::distance(ReviewPoint(toRoom, nearest.position), cursor) < k_eraserReach)
        DrawCrossMarker(core, ReviewPoint(toRoom, nearest.position), k_reviewCrossHalf, k_reviewCrossWidth,
                        k_reviewCrossColour);
}

// [SECTION] Radial actions

void MeshReviewToolLogic::Grade(int32_t grade)
{
    // Used without null checks because the three callers test InReviewMode first. Grade 1 is good,
    // 2 is bad, and 0 moves on without grading.
    VoxelProject* project = GetCurrentProject();
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshReviewPointManager* points = project->GetMeshReviewPointManager();
    if (grade != 0)
    {
        // Grading and filing must come before the step to the next mesh, since both act on the
        // mesh that is current at the time.
        set->SetCurrentMeshGrade(grade);
        // A mesh graded without markers is filed in the record too, so that its grade is kept.
        if (points && set->GetCurrentMesh())
            points->FileTag(set->GetReviewTag());
    }
    set->NextUnreviewedMesh();
    PostReviewUpdate();
    if (points)
        points->SetDirty(true);
}

void MeshReviewToolLogic::GradeGood()
{
    if (InReviewMode())
        Grade(1);
}

void MeshReviewToolLogic::GradeBad()
{
    if (InReviewMode())
        Grade(2);
}

void MeshReviewToolLogic::SkipMesh()
{
    if (InReviewMode())
        Grade(0);
}

void MeshReviewToolLogic::UndoStroke()
{
    // Undo stays on the same mesh and leaves its grade alone; it needs both a tag under review and
    // the project's marker record.
    if (!InReviewMode())
        return;
    VoxelProject* project = GetCurrentProject();
    const std::shared_ptr<MeshTag> tag = project->GetMeshSetPtr()->GetReviewTag();
    if (MeshReviewPointManager* points = project->GetMeshReviewPointManager(); points && tag)
        points->UndoLastStroke(tag, project);
}

void MeshReviewToolLogic::PostReviewUpdate() const
{
    // Tells listeners on the GUI action channel that the review moved on. Without an event manager
    // the grade still stands and only the notice is dropped.
    const ToolServices* core = GetCore();
    QV::EventManager* events = core ? core->GetEventManager() : nullptr;
    if (!events)
        return;
    QV::BasicEvents::GUIAction action;
    action.action = k_updateAction;
    action.value = 0.0f;
    action.adjusting = false;
    events->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(action, 6);
}
