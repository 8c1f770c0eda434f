/*
 * Turns controller input into changes to the current project's landmarks and draws matching
 * feedback at the pointer. Button handlers set a few mode flags (hanging a label, dragging,
 * erasing) and do the one-off work; the per-frame update then moves the held label or landmark, or
 * looks up the one under the tip, and draws last. Selections carry a type: 0 for a point landmark,
 * 1 for a patch, 2 for none, and the matching record may be used only after that check. The
 * hovered selection is frozen while a label hangs or a drag runs, so the release acts on the
 * landmark it began with. Sizes are held in room units and converted to project units on placing.
 */
#include "Toolchain/Components/LandmarkTool/LandmarkToolLogic.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/CrossMarker.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using Selection = LandmarkManager::LandmarkSelection;

// The highlight is drawn 15 % larger than the landmark it marks, so that a rim of it stays visible
// around the sphere.
constexpr float k_highlightGrow = 1.15f;
const glm::ivec4 k_highlightColour(255, 60, 0, 255);
const glm::ivec4 k_idleColour(60, 60, 255, 255);
constexpr float k_idlePointSize = 0.002f;
const glm::ivec4 k_eraseColour(255, 0, 0, 255);
constexpr float k_eraseHalfLength = 0.01f;
constexpr float k_eraseWidth = 0.001f;
constexpr float k_previewBillboardSize = 0.0005f;
constexpr float k_rayWidth = 0.002f;
constexpr float k_longestRay = 100.0f;

// A point landmark takes a new placement when it has none yet or takes any number of them.
bool CanPlace(const LandmarkManager::PointLandmark& point)
{
    return point.isMultiPlacement || point.placements.empty();
}

// Takes the controller's pose through the VR world transform, or leaves it as it is when there is
// none. The controller must not be null. In the result, column 1 serves as up and minus column 2
// as the pointing direction.
glm::mat4 RoomPose(const ToolServices* core, const QV::VR::IControllerPtr& controller)
{
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
}

// Has to apply the same world transform as RoomPose: a patch is placed, and its ray cast, from
// this position along that pose's direction.
glm::vec3 RoomPosition(const ToolServices* core, const QV::VR::IControllerPtr& controller)
{
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
}
} // namespace

LandmarkToolLogic::LandmarkToolLogic(Tool* owner) : ToolComponent(owner) {}

LandmarkToolLogic::~LandmarkToolLogic() = default;

ToolServices* LandmarkToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// Null without a current project. Callers ask again at each use instead of keeping the pointer,
// because the project can change between two events.
LandmarkManager* LandmarkToolLogic::CurrentManager() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetLandmarkManager() : nullptr;
}

// The primary hand gives {true, false}, the other {false, true}; a component without an owner
// counts as the other hand.
std::pair<bool, bool> LandmarkToolLogic::OwnMenuDirty() const
{
    const bool primary = GetOwner() && GetOwner()->IsPrimary();
    return {primary, !primary};
}

void LandmarkToolLogic::LoadParameters(const pugi::xml_node&)
{
    // Starts from a fresh dial so that nothing is left from an earlier load. The placement size is
    // not touched here: it keeps its value until the thumb turns the dial.
    m_sizeDial = TouchpadDial();
    m_sizeDial.itemCount = k_sizeItems;
    m_sizeDial.wrap = false;
    m_sizeDial.inertia = false;
    m_sizeDial.velocity = 0.0f;
    m_sizeDial.itemChanged = DefaultToolScene::ResetSwipeOnTurn(GetOwner());
    m_dialIndex = m_previousDialIndex = 0;
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    // The icons must be loaded before RegisterRadialButtons, which hands them to the menu.
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    RegisterRadialButtons();
}

// Runs on load and again at each touchpad press, so it has to stay repeatable: it sets the same
// labels, icons and callbacks anew. The callbacks hold this component's address and must not be
// called after it is gone.
void LandmarkToolLogic::RegisterRadialButtons()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonLabel(RadialRight, "Next Landmark");
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { StepLandmark(true); });
    radial->SetButtonLabel(RadialLeft, "Previous Landmark");
    radial->SetButtonIcon(RadialLeft, m_previousIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { StepLandmark(false); });
}

// Moves this hand's own selection and wakes just this hand's page, as the other hand has a current
// landmark of its own.
void LandmarkToolLogic::StepLandmark(bool forward)
{
    LandmarkManager* landmarks = CurrentManager();
    if (!landmarks)
        return;
    m_currentLandmark =
        forward ? landmarks->GetNextLandmark(m_currentLandmark) : landmarks->GetPreviousLandmark(m_currentLandmark);
    landmarks->SetAreMenusDirty(OwnMenuDirty());
}

// [SECTION] Input

bool LandmarkToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    LandmarkManager* landmarks = CurrentManager();
    switch (button)
    {
    case Button::Grip:
        // The label is fixed at the tip before the flag is cleared, since gripping ends label
        // placement and goes straight into erase mode. The final argument is true wherever a label
        // is let go and false for the moves made during frames.
        if (landmarks && m_isPlacingLabel && m_hoveredLandmark.type == 0)
            landmarks->MoveLandmarkLabel(m_hoveredLandmark.point, GetPointerTipInProject(controller), true);
        m_isPlacingLabel = false;
        m_isEraseMode = true;
        return true;
    case Button::Trigger:
        if (!landmarks)
            return true;
        // A drag starts only when no label is hanging. Placing a point therefore takes two clicks:
        // the first release places the sphere and hangs the label, the second press does nothing
        // here, and its release fixes the label instead of ending a drag.
        if (m_isEraseMode)
        {
            landmarks->EraseLandmark(m_hoveredLandmark);
            // The erased landmark can be placed again at once.
            m_currentLandmark = m_hoveredLandmark;
        }
        else if (!m_isPlacingLabel && m_hoveredLandmark.type != 2)
            m_isDraggingLandmark = true;
        return false;
    case Button::Touchpad:
        RegisterRadialButtons();
        return false;
    default:
        return false;
    }
}

bool LandmarkToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button == Button::Grip)
    {
        m_isEraseMode = false;
        return true;
    }
    if (button != Button::Trigger)
        return false;
    VoxelProject* project = GetCurrentProject();
    LandmarkManager* landmarks = project ? project->GetLandmarkManager() : nullptr;
    if (!landmarks)
        return true;
    const glm::vec3 tip = GetPointerTipInProject(controller);
    // Erasing was done on the press, so a release in this mode must neither place nor save
    // anything.
    if (m_isEraseMode)
    {
    }
    else if (m_isPlacingLabel)
    {
        if (m_hoveredLandmark.type == 0)
            landmarks->MoveLandmarkLabel(m_hoveredLandmark.point, tip, true);
        m_isPlacingLabel = false;
    }
    else if (m_isDraggingLandmark)
    {
        // Update has been moving the record in memory frame by frame; the store is written once,
        // here, when the drag ends.
        if (m_hoveredLandmark.type == 0)
            landmarks->SaveLandmarkToDB(m_hoveredLandmark.point);
        else if (m_hoveredLandmark.type == 1)
            landmarks->SavePatchToDB(m_hoveredLandmark.patch);
    }
    else
    {
        // A selection kept from a project closed meanwhile must not be written into this one.
        if (m_currentLandmark.type != 2 && !landmarks->DoesLandmarkExist(m_currentLandmark))
            m_currentLandmark = Selection();
        // Needed to turn the room-unit size into a project length. Without it a point landmark
        // cannot be placed, while the patch branch below does not use it.
        const ITransformation* transformation = project->GetTransformation();
        if (m_currentLandmark.type == 0 && CanPlace(*m_currentLandmark.point) && transformation)
        {
            // The tip is already in project space; the size is not, so it is converted here. The
            // sphere then matches the preview at the project's present scale, and grows or shrinks
            // with the project afterwards.
            landmarks->PlaceLandmark(m_currentLandmark.point,
                                     transformation->TransformLengthToObjectSpace(m_placementSize), tip, tip, false);
            m_isPlacingLabel = true;
            // Update and the next release move the label of the hovered landmark, so the one just
            // placed has to become it. This must happen before the current selection steps on
            // below.
            m_hoveredLandmark = m_currentLandmark;
            // A single-placement landmark is used up by this click, so the next one becomes
            // current and repeated clicks place a series. A multi-placement one stays current.
            if (!m_currentLandmark.point->isMultiPlacement)
                m_currentLandmark = landmarks->GetNextLandmark(m_currentLandmark);
        }
        else if (m_currentLandmark.type == 1 && m_currentLandmark.patch->targetMeshName.empty() && controller)
        {
            // A patch is aimed, not placed at the tip: it gets the controller's room position and
            // pose, the same pair DrawAimingRay casts its ray from.
            ToolServices* core = GetCore();
            landmarks->PlacePatch(m_currentLandmark.patch, RoomPosition(core, controller),
                                  RoomPose(core, controller));
        }
    }
    m_isDraggingLandmark = false;
    return true;
}

bool LandmarkToolLogic::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad || !GetCurrentProject() || !controller)
        return false;
    m_sizeDial.thumbActive = true;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // The direction is stored as the dial's last one, so the first turn is measured from where the
    // thumb landed. It is brought to unit length, (0.3, 0.4) becoming (0.6, 0.8); a thumb at the
    // very centre is left alone, since normalizing a zero vector divides by zero.
    glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
    if (glm::length(thumb) > 0.001f)
        thumb = glm::normalize(thumb);
    m_sizeDial.lastDirection = thumb;
    // Both indices are reset together, so touching the pad is not itself taken for a turn.
    m_dialIndex = m_previousDialIndex = 0;
    return true;
}

bool LandmarkToolLogic::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad)
        return false;
    m_sizeDial.thumbActive = false;
    m_dialIndex = m_previousDialIndex = 0;
    return true;
}

// [SECTION] Frame

void LandmarkToolLogic::UpdateSizeDial(float dt)
{
    TouchpadDial::Update(m_sizeDial, GetOwner() ? GetOwner()->GetController() : nullptr, dt);
    // The old index is kept before the new one is read, as the comparison below needs both.
    m_previousDialIndex = m_dialIndex;
    // Items 0 to 19 give sizes from 0.002 to 0.04: item 4, for example, is (4 + 1) * 0.002 = 0.01.
    m_dialIndex = m_sizeDial.currentItem;
    // Only a turn of the thumb sizes: the first size holds until then.
    if (m_dialIndex != m_previousDialIndex && m_sizeDial.moved)
        m_placementSize = float(m_dialIndex + 1) * k_sizeStep;
}

// Without a project nothing is updated or drawn. Otherwise the size comes first, then the held or
// hovered landmark, then the drawing, so that the feedback shows this frame's state.
void LandmarkToolLogic::Update(float dt)
{
    LandmarkManager* landmarks = CurrentManager();
    if (!landmarks)
        return;
    UpdateSizeDial(dt);
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    const glm::vec3 tip = GetPointerTipInProject(controller);
    if (m_isPlacingLabel && m_hoveredLandmark.type == 0)
        landmarks->MoveLandmarkLabel(m_hoveredLandmark.point, tip, false);
    else if (m_isDraggingLandmark)
    {
        if (m_hoveredLandmark.type == 0)
        {
            // Changes the record in memory only; OnUnpress saves it. A landmark without an active
            // placement has nothing to move.
            if (LandmarkManager::PlacementInfo* placement = m_hoveredLandmark.point->ActivePlacement())
                placement->position = tip;
        }
        else if (m_hoveredLandmark.type == 1)
            landmarks->MoveAnchorPoint(m_hoveredLandmark.patch, tip);
    }
    else
        m_hoveredLandmark = landmarks->GetNearestLandmark(tip, 0.0f);
    DrawFeedback(*landmarks);
}

// Draws the highlight first, then exactly one cursor: none while a label hangs, otherwise the
// erase cross, the sphere preview, the patch ray or a small idle point, in that order of
// precedence.
void LandmarkToolLogic::DrawFeedback(LandmarkManager& landmarks)
{
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    if (!renderer || !transformation || !controller)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    // Unlike the tip in Update, this one is in room space, where the shapes are drawn; stored
    // project positions have to be transformed before they can go beside it.
    const glm::vec3 tip = GetPointerTip(controller);

    if (m_hoveredLandmark.type != 2 && !m_isDraggingLandmark)
    {
        bool found = false;
        glm::vec3 position(0.0f);
        float radius = 0.0f;
        if (m_hoveredLandmark.type == 0)
        {
            if (const LandmarkManager::PlacementInfo* placement = m_hoveredLandmark.point->ActivePlacement())
            {
                found = true;
                position = placement->position;
                radius = placement->radius;
            }
        }
        else
        {
            // An anchor index outside the grid highlights nothing.
            const LandmarkManager::PatchLandmark& patch = *m_hoveredLandmark.patch;
            if (patch.activeAnchor >= 0 && size_t(patch.activeAnchor) < patch.grid.size())
            {
                found = true;
                position = patch.grid[size_t(patch.activeAnchor)].snapPos;
                radius = landmarks.GetPatchPointRadiusObject();
            }
        }
        if (found)
        {
            // The stored radius is a project length, so it is scaled back to room units. With
            // radius 0.01, scale 2 and multiplier 1.5 the sphere measures 0.03 and its highlight
            // 0.0345.
            renderer->AddVertex(transformation->TransformPositionToWorldSpace(position),
                                transformation->GetScale() * landmarks.GetLandmarkSizeMultiplier() * radius *
                                    k_highlightGrow,
                                k_highlightColour.r, k_highlightColour.g, k_highlightColour.b, k_highlightColour.a);
            if (sync)
                sync->AppendPoints();
            renderer->EndPoints();
        }
    }
    if (m_isPlacingLabel)
        return;
    if (m_isEraseMode)
    {
        DrawCrossMarker(core, tip, k_eraseHalfLength, k_eraseWidth, k_eraseColour);
        return;
    }
    // The preview is held back while another landmark is hovered, because the trigger would then
    // grab that one; the idle point is drawn instead.
    if (m_currentLandmark.type == 0 && CanPlace(*m_currentLandmark.point) && m_hoveredLandmark.type == 2)
    {
        const glm::ivec3 colour = m_currentLandmark.point->color;
        // The placement size is in room units already, so the project's scale must not be applied
        // here as it is for the highlight.
        renderer->AddVertex(tip, landmarks.GetLandmarkSizeMultiplier() * m_placementSize, colour.r, colour.g,
                            colour.b, 255);
        if (sync)
            sync->AppendSpheres();
        renderer->EndSpheres();
        DrawLabelPreview(landmarks, tip);
        return;
    }
    if (m_currentLandmark.type == 1 && !m_currentLandmark.patch->targetMesh)
    {
        DrawAimingRay(*m_currentLandmark.patch);
        DrawLabelPreview(landmarks, tip);
        return;
    }
    renderer->AddVertex(tip, k_idlePointSize, k_idleColour.r, k_idleColour.g, k_idleColour.b, k_idleColour.a);
    if (sync)
        sync->AppendPoints();
    renderer->EndPoints();
}

void LandmarkToolLogic::DrawLabelPreview(LandmarkManager& landmarks, const glm::vec3& tip)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    if (!renderer || !controller)
        return;
    LabelTextureRef label = m_currentLandmark.GetLabelTexture();
    // The texture is made on first need: a size of 0 by 0 means there is none yet. The local copy
    // has to be read again afterwards to pick up the new one.
    if (label.size.x == 0 && label.size.y == 0)
    {
        landmarks.CreateLabelTexture(m_currentLandmark);
        label = m_currentLandmark.GetLabelTexture();
    }
    if (!label.texture)
        return;
    const glm::mat4 pose = RoomPose(core, controller);
    // Sets the label two sizes up and one size forward from the tip, clear of the sphere. At size
    // 0.01 that is 0.02 along the up axis and 0.01 along the pointing direction, for unit axes.
    const glm::vec3 anchor = tip + (2.0f * glm::vec3(pose[1]) - glm::vec3(pose[2])) * m_placementSize;
    renderer->SetLabelTexture(label.texture, label.size.x, label.size.y, label.size.x / 2, label.size.y / 2);
    renderer->AddVertex(anchor, k_previewBillboardSize, 255, 255, 255, 255);
    renderer->EndBillboards();
}

void LandmarkToolLogic::DrawAimingRay(const LandmarkManager::PatchLandmark& patch)
{
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    if (!core || !project || !controller)
        return;
    // Pointing at the in-room screen: the screen's own pointer shows instead.
    if (VirtualDisplay* display = core->GetVirtualDisplay())
    {
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        // A distance of zero or more means that the controller points at the screen.
        if (display->GetIntersection(controller, menus && menus->IsMenuOpen()).distance >= 0.0f)
            return;
    }
    const glm::mat4 pose = RoomPose(core, controller);
    // Without a mesh set the ray keeps this full length; a mesh hit can only shorten it.
    float distance = k_longestRay;
    if (const std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr())
        distance = std::min(meshes->Raycast(RoomPosition(core, controller), -glm::vec3(pose[2])).first, k_longestRay);
    DrawControllerRay(controller, distance, k_rayWidth, patch.color, false);
}
