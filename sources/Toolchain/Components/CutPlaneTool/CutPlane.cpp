/*
 * Turns the pose of a hand into cuts through the current project. Pressing the trigger only sets a
 * flag; Update then derives a point and a normal from the controller each frame, stores them in
 * m_cutPoint and m_cutNormal, and applies a plane or a slab from them. Patches, slice label and
 * slab cut all read these two members, so they have to be set first. Cuts are converted to object
 * space by ObjectPlane and passed on to a bound second project. The radial buttons and the menu
 * change the configuration variables that Update reads again each frame.
 */
#include "Toolchain/Components/CutPlaneTool/CutPlane.h"

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "ProjectFileIO/Project.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneGeometry.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolMenuHandler.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SwipeControlComponent.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

// Bounds the outline index and sets the length of the list of empty planes that ResetCuts sends.
constexpr int k_slots = 10;
// A trigger word below this value counts as released in Update.
constexpr int32_t k_cutPlanePressedBit = 2;
// The display state of the spatial-reality screen, on which the blade is drawn smaller.
constexpr int k_spatialDisplayState = 5;
constexpr float k_spatialBladeScale = 0.75f;
// Distance from the tip to the near edges of the patch, ahead and to the side, so the patch does
// not touch the blade's tip.
constexpr float k_patchGap = 0.02f;
constexpr float k_hapticStrength = 2.0f;
// The slice label: a little ahead of the tip and to its left, in the scale bar's text.
constexpr float k_sliceLabelAhead = 0.0825f;
constexpr float k_sliceLabelSide = 0.075f;
constexpr float k_sliceLabelSize = 0.0015f;
// The hardware types whose shared hand poses are the stored ones (no pointer correction).
constexpr uint8_t k_storedPoseHardware = 1;
constexpr uint8_t k_storedPoseHardwareToo = 6;

// Without a world transform the tracked space is taken as the world, as in WorldMatrix.
glm::vec3 ToWorld(const ToolServices* core, const glm::vec3& local)
{
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformPoint(local) : local;
}

glm::mat4 WorldMatrix(const ToolServices* core)
{
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return world ? world->GetMatrix() : glm::mat4(1.0f);
}

// The orientation turned about its own x axis by `degrees`.
glm::mat4 Tilted(const glm::mat4& orientation, float degrees)
{
    return orientation * glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(1.0f, 0.0f, 0.0f));
}

glm::vec3 Axis(const glm::mat4& m, int column) { return glm::vec3(m[column]); }
} // namespace

CutPlane::CutPlane(Tool* owner) : ToolComponent(owner) {}

CutPlane::~CutPlane() = default;

ToolServices* CutPlane::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// A hundredth of the project's width range: 10 to 210 gives steps of 2. Without a project the step
// is 0, so the dial changes nothing.
float CutPlane::GetSlabWidthStep() const
{
    const VoxelProject* project = GetCurrentProject();
    if (!project)
        return 0.0f;
    const auto [least, most] = CutPlaneToolMenuHandler::SlabWidthRange(*project);
    return (most - least) * 0.01f;
}

bool CutPlane::IsRightHand() const { return !GetOwner() || GetOwner()->IsPrimary(); }

// Gives each hand its own setting: "showPatch" is stored as "showPatchR" or "showPatchL". A
// component without an owner counts as the right hand. The blade angle has no such suffix and is
// common to both hands.
std::string CutPlane::HandKey(const char* base) const { return std::string(base) + (IsRightHand() ? "R" : "L"); }

// Building the tool reads nothing: tool lists are read before the data and the configuration are there.
void CutPlane::LoadParameters(const pugi::xml_node&) {}

// Called from each press and each Update until it succeeds. m_setUp is set only once the radial
// menu is there, so an early call is simply tried again later.
void CutPlane::SetUpOnFirstUse()
{
    if (m_setUp)
        return;
    // The radial menu comes after this component in the tool and does not exist while it is built.
    if (!GetOwner() || !GetOwner()->GetRadialMenu())
        return;
    m_setUp = true;
    LoadBladeTexture();
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_lockIcon = textures.GetTexture("Cutplane_LockCut.pvr", true);
    m_resetIcon = textures.GetTexture("Cutplane_ResetCut.pvr", true);
    m_slabOnIcon = textures.GetTexture("Cutplane_SlabON.pvr", true);
    m_slabOffIcon = textures.GetTexture("Cutplane_SlabOFF.pvr", true);
    m_patchOnIcon = textures.GetTexture("Cutplane_PatchON.pvr", true);
    m_patchOffIcon = textures.GetTexture("Cutplane_PatchOFF.pvr", true);
    LayOutRadial();
    // Read once, here; a later change of the variable alone does not reach this member through
    // this method.
    m_showAllPlanes = ConfigManager::GetBoolVariable("showAllPlanes");
}

// Also called by DrawForPeer, which does not go through SetUpOnFirstUse. The texture is fetched
// once and kept.
void CutPlane::LoadBladeTexture() const
{
    if (m_bladeTexture)
        return;
    m_bladeTexture = QV::TextureManager::GetInstance().GetTexture("CutplaneBlades.pvr", false);
    // Clamping keeps filtering at the blade's border from mixing in texels of the opposite edge.
    // The calls need a current GL context and leave no 2D texture bound on the active unit.
    if (m_bladeTexture && m_bladeTexture->GetName() != 0)
    {
        glBindTexture(GL_TEXTURE_2D, m_bladeTexture->GetName());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Up and left have fixed actions. Down and right depend on stored settings, so they are filled by
// the same methods that update them after a toggle. The callbacks hold a plain `this` and must not
// be run after the component is gone.
void CutPlane::LayOutRadial()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialUp, m_lockIcon);
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { NextCutplane(); });
    radial->SetButtonLabel(RadialUp, "Next Cutplane");
    UpdatePatchButton(ConfigManager::GetBoolVariable(HandKey("showPatch").c_str()));
    radial->SetButtonIcon(RadialLeft, m_resetIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] {
        ResetCuts();
        if (GetOwner() && GetOwner()->GetController())
            GetOwner()->GetController()->SetAxisPulse(k_hapticStrength, 0);
    });
    radial->SetButtonLabel(RadialLeft, "Reset Cuts");
    UpdateSlabButton(ConfigManager::GetBoolVariable(HandKey("useSlabClipping").c_str()));
}

// [SECTION] Input

bool CutPlane::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    SetUpOnFirstUse();
    if (button != Button::Trigger)
        return false;
    // No cut is made here: Update cuts each frame while the flag is set, and the last cut stays in
    // place after the release.
    m_triggerHeld = true;
    return true;
}

bool CutPlane::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Trigger)
        return false;
    m_triggerHeld = false;
    return true;
}

// [SECTION] Frame

void CutPlane::Update(float)
{
    // The setup comes before the checks for project and controller, so icons and radial actions
    // appear even while no project is open.
    SetUpOnFirstUse();
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!project || !controller)
        return;

    // A release the virtual display swallowed: the trigger is up although no release came.
    if (m_triggerHeld && DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(core)))
    {
        const std::vector<int32_t>& words = controller->GetButtons();
        // A controller that reports too few button words reads as 0, which counts as released.
        const int32_t trigger = size_t(Button::Trigger) < words.size() ? words[size_t(Button::Trigger)] : 0;
        if (trigger < k_cutPlanePressedBit)
            m_triggerHeld = false;
    }

    // The slab dial: each item it turned forward narrows the slab by one step, each item back widens it.
    const CutPlaneToolScene* scene = GetOwner()->GetComponent<CutPlaneToolScene>();
    CutPlaneToolMenuHandler* menu = GetOwner()->GetComponent<CutPlaneToolMenuHandler>();
    if (const int32_t step = scene ? CutPlaneToolScene::DialStep(scene->GetPreviousDialItem(), scene->GetDialItem()) : 0;
        step != 0 && menu)
    {
        const float width = ConfigManager::GetFloatVariable(HandKey("slabWidth").c_str());
        // With steps of 2 and a width of 50, one item forward gives 48 and one item back gives 52.
        menu->SetSlabWidth(width - float(step) * GetSlabWidthStep());
        // Uses the point and normal of the last held frame; this frame's are worked out further
        // down.
        if (m_triggerHeld)
            ApplySlabCut();
        if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl())
            swipe->ResetTarget();
    }

    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(core);
    const bool rawPose = device && device->GetDeviceType() == QV::k_deviceOculus;
    // On Oculus devices the controller's own transform is used, and the translation in it is added
    // to the position. Other devices go through the pointer's pose. DrawForPeer makes the same
    // choice from the peer's hardware type.
    const glm::mat4 orientation = rawPose ? controller->GetTransform() : controller->GetPointerTransform();
    const glm::vec3 position = rawPose ? controller->GetPosition() + glm::vec3(controller->GetTransform()[3])
                                       : controller->GetPointerOrigin();
    const float angle = ConfigManager::GetFloatVariable("cutplaneAngleOffset");
    const bool right = IsRightHand();
    // The blade is drawn whether or not the trigger is held; -1 marks the local user.
    DrawBlade(angle, orientation, position, right, -1);

    if (m_triggerHeld)
    {
        // The tip lies along the untilted forward direction, -z. The angle offset then turns the
        // cut about the tip and leaves the tip itself in place.
        const glm::vec3 tip = position - k_tipDistance * Axis(orientation, 2);
        const glm::mat4 tilted = Tilted(orientation, angle);
        glm::vec3 point = tip;
        float patchSize = 0.0f;
        const OctreeDriver* octree = project->GetOctree();
        // Orthogonal patches take precedence: while the octree has them enabled, the raw data
        // patch is not drawn.
        const bool orthogonal = octree && octree->GetIsOrthogonalPatchesEnabled();
        const bool dataPatch = !orthogonal && ConfigManager::GetBoolVariable(HandKey("showPatch").c_str());
        const ITransformation* transformation = project->GetTransformation();
        if ((orthogonal || dataPatch) && transformation)
        {
            // The cut goes through the patch's centre, beside the tip in the blade's plane: the plane is the same.
            patchSize = transformation->GetScale() *
                        ConfigManager::GetFloatVariable(HandKey("slicePatchSize").c_str()) /
                        transformation->GetDefaultScaleFactor();
            // For a patch size of 0.6 this is -(0.02 + 0.3) = -0.32, with forward being negative.
            // The right hand's patch is also shifted by -0.32 along x, to its left, and the left
            // hand's by +0.32.
            const float ahead = -(k_patchGap + patchSize / 2.0f);
            const float side = right ? ahead : -ahead;
            point = tip + ahead * Axis(tilted, 2) + side * Axis(tilted, 0);
        }
        m_cutPoint = ToWorld(core, point);
        // The normal is the tilted frame's downward direction. Its w of 0 keeps the world
        // transform's translation out of it.
        m_cutNormal = glm::vec3(WorldMatrix(core) * tilted * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
        if (ConfigManager::GetBoolVariable(HandKey("useSlabClipping").c_str()))
            ApplySlabCut();
        else
            ApplyPlaneCut();
        // Runs after the cut point and normal are set, since the centre is taken from m_cutPoint
        // and a snapped frame from both. Without a transformation neither patch is placed.
        if ((orthogonal || dataPatch) && transformation)
        {
            const glm::vec3 centre = transformation->TransformPositionToObjectSpace(m_cutPoint);
            const glm::mat4 frame = GetPatchFrame(tilted);
            if (dataPatch)
            {
                if (CutPlaneToolScene* patchScene = GetOwner()->GetComponent<CutPlaneToolScene>())
                    patchScene->RenderRawDataPatch(centre, frame, patchSize);
            }
            else if (OctreeDriver* driver = project->GetOctree())
                driver->SetOrthogonalPatches(centre, frame, patchSize);
        }
        if (m_snapToAxis)
            DrawSliceLabel(controller);
    }

    // Outlines are left out of key frame captures and their previews.
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    if (keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview()))
        return;
    // By default just the octree's current slot is outlined; otherwise all ten are tried, and
    // slots without an outline draw nothing.
    if (!m_showAllPlanes)
    {
        if (project->GetOctree())
            DrawCutPlaneOutline(project->GetOctree()->GetCutplaneIndex());
    }
    else
        for (int i = 0; i < k_slots; ++i)
            DrawCutPlaneOutline(i);
}

// [SECTION] Cuts

glm::vec4 CutPlane::ObjectPlane(const VoxelProject& project, const glm::vec3& point, const glm::vec3& normal,
                                bool snap)
{
    // The result (n, d) describes the points x with dot(n, x) + d = 0. All zeros means no plane
    // could be made, and callers must test for that before they use it.
    const ITransformation* transformation = project.GetTransformation();
    if (!transformation)
        return glm::vec4(0.0f);
    // The point goes through the corrected inverse. The normal is a direction, so it takes the
    // inverse with w = 0 and the correction scale as a factor.
    const glm::vec3 p(transformation->GetCorrectedITransform() * glm::vec4(point, 1.0f));
    const glm::vec3 turned =
        glm::vec3(transformation->GetITransform() * glm::vec4(normal, 0.0f)) * transformation->GetCorrectionScale();
    const float length = glm::length(turned);
    // Written as a negation so that a length that is not a number is refused too. This protects
    // the division below.
    if (!(length > 0.0f) || !std::isfinite(length))
        return glm::vec4(0.0f);
    glm::vec3 n = turned / length;
    if (snap)
        n = CutPlaneGeometry::SnapToAxis(n);
    // Snapping has changed only the direction, so the plane still goes through p: n = (0, 1, 0)
    // and p = (3, 5, 7) give (0, 1, 0, -5).
    return glm::vec4(n, -glm::dot(n, p));
}

// Null when no project is bound or when the other one is missing. It works from either side, so a
// cut made while the attached project is current reaches the main one.
VoxelProject* CutPlane::BoundOther(const VoxelProject& current) const
{
    ToolServices* core = GetCore();
    if (!core || !core->HasBoundProject())
        return nullptr;
    // The other of the two bound projects, whichever of them is current.
    VoxelProject* main = BaseProject::ToVoxelProject(core->GetProject());
    VoxelProject* attached = core->GetAttachedProject();
    VoxelProject* other = &current == attached ? main : attached;
    return other != &current ? other : nullptr;
}

// Sends the project's whole plane list, not just the plane that changed, so it has to follow the
// change.
void CutPlane::ShareCuts(const VoxelProject& project) const
{
    ToolServices* core = GetCore();
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateCutplanes(project.GetPlaneList());
}

// Goes through this tool's menu if it has one; otherwise both bytes are set on the project's
// manager directly, for both hands' pages.
void CutPlane::MarkCutListDirty() const
{
    if (CutPlaneToolMenuHandler* menu = GetOwner() ? GetOwner()->GetComponent<CutPlaneToolMenuHandler>() : nullptr)
        menu->MarkCutListDirty();
    else if (VoxelProject* project = GetCurrentProject())
        if (CutPlaneManager* colours = project->GetCutPlaneManager())
            colours->SetAreMenusDirty({true, true});
}

// Runs each frame while the trigger is held and replaces the project's plane from the stored point
// and normal. If no plane can be made, it leaves before anything is changed or shared.
void CutPlane::ApplyPlaneCut()
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    const glm::vec4 plane = ObjectPlane(*project, m_cutPoint, m_cutNormal, m_snapToAxis);
    if (plane == glm::vec4(0.0f))
        return;
    project->SetCutPlaneObject(plane, true);
    if (VoxelProject* other = BoundOther(*project))
    {
        // The same point and normal are converted with the other project's own transformation, as
        // its object space can differ. A failure here leaves only that project without the new
        // plane.
        const glm::vec4 own = ObjectPlane(*other, m_cutPoint, m_cutNormal, false);
        if (own != glm::vec4(0.0f))
            other->SetCutPlaneObject(own, true);
    }
    ShareCuts(*project);
    RefreshWorldStateKeyFrame();
    MarkCutListDirty();
}

void CutPlane::ApplySlabCut()
{
    VoxelProject* project = GetCurrentProject();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return;
    const glm::vec4 first = ObjectPlane(*project, m_cutPoint, m_cutNormal, m_snapToAxis);
    if (first == glm::vec4(0.0f))
        return;
    const float width = ConfigManager::GetFloatVariable(HandKey("slabWidth").c_str());
    // The width is in object units and is scaled to the room before the point is moved: scale 0.01
    // and width 50 move it by 0.5 along the normal.
    const glm::vec3 q = m_cutPoint + (transformation->GetScale() * width) * m_cutNormal;
    const glm::vec3 qObject(transformation->GetCorrectedITransform() * glm::vec4(q, 1.0f));
    const glm::vec3 n(first);
    // The second plane faces the first. With n = (0, 1, 0), the first through y = 5 and the second
    // through y = 8, they are (0, 1, 0, -5) and (0, -1, 0, 8); both expressions are non-negative
    // just for y from 5 to 8.
    const glm::vec4 second(-n, glm::dot(n, qObject));
    // The project shares the slab itself.
    project->SetSlab(first, second, true);
    if (VoxelProject* other = BoundOther(*project))
        other->SetSlab(first, second, false);
    RefreshWorldStateKeyFrame();
}

// The patch lies in its frame's x-z plane with y as its normal. Without snapping, the frame is the
// tilted hand carried into object space; with snapping, the hand's orientation is not used.
glm::mat4 CutPlane::GetPatchFrame(const glm::mat4& tilted) const
{
    const VoxelProject* project = GetCurrentProject();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return glm::mat4(1.0f);
    if (!m_snapToAxis)
        return transformation->GetCorrectedITransform() * WorldMatrix(GetCore()) * tilted;
    const glm::vec3 snapped(ObjectPlane(*project, m_cutPoint, m_cutNormal, true));
    // A quarter turn that lays the patch's x-z plane into the axis plane of the snapped normal.
    glm::mat4 axes(1.0f);
    // The exact comparison relies on the snapped normal being a unit axis. For z, the patch's z
    // axis is turned to -y, which gives the x-y plane; for x, its x axis is turned to y, which
    // gives the y-z plane. A y normal needs no turn, and the zero plane of a failed conversion
    // also leaves the identity.
    if (std::abs(snapped.z) == 1.0f)
    {
        axes[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
        axes[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    }
    else if (std::abs(snapped.x) == 1.0f)
    {
        axes[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
        axes[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    }
    return axes * transformation->GetCorrectedITransform() * transformation->GetRotation();
}

void CutPlane::DrawSliceLabel(const QV::VR::IControllerPtr& controller) const
{
    ToolServices* core = GetCore();
    const VoxelProject* project = GetCurrentProject();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    TextEngine* text = TextEngine::GetInstance();
    if (!transformation || !renderer || !labels || !text || !controller)
        return;
    // Uses the same snapped normal as the cut. Update calls this only while snapping is on, since
    // a slice number needs a plane along an axis.
    const glm::vec4 plane = ObjectPlane(*project, m_cutPoint, m_cutNormal, true);
    if (plane == glm::vec4(0.0f))
        return;
    const glm::vec3 point(transformation->GetCorrectedITransform() * glm::vec4(m_cutPoint, 1.0f));
    const ProjectIO::Project& file = project->GetProjectFile();
    const std::string label = CutPlaneGeometry::SliceLabel(point, glm::vec3(plane),
                                                           file.GetProjectDimensionsInUnitVoxels(), file.GetVoxelSize());
    if (label.empty())
        return;
    // The resolution is set before the text is measured, as the measured size goes into both the
    // texture and the billboard.
    text->SetDPI(72, 72);
    const int style = text->GetStyleIndex("ScaleBar");
    glm::ivec2 size = text->MeasureText(label, style);
    const std::shared_ptr<QV::Texture> texture =
        labels->GetLabelTexture(label, glm::vec4(255.0f), glm::vec4(0.0f), style, &size, false);
    const glm::mat4& orientation = controller->GetTransform();
    // Normalized so that a scale in the controller's transform does not change the label's
    // offsets.
    const glm::vec3 x = glm::normalize(glm::vec3(orientation[0]));
    const glm::vec3 z = glm::normalize(glm::vec3(orientation[2]));
    const glm::vec3 at = GetPointerTip(controller) + k_sliceLabelAhead * z - k_sliceLabelSide * x;
    renderer->AddVertex(at, k_sliceLabelSize, 255, 255, 255, 255);
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    renderer->EndBillboards();
}

// [SECTION] Radial actions

void CutPlane::NextCutplane()
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    project->NextCutplaneObject();
    if (GetOwner() && GetOwner()->GetController())
        GetOwner()->GetController()->SetAxisPulse(k_hapticStrength, 0);
    if (VoxelProject* other = BoundOther(*project))
        other->NextCutplaneObject();
}

void CutPlane::ResetCuts()
{
    VoxelProject* project = GetCurrentProject();
    if (project)
    {
        project->ResetCutPlaneObject();
        project->SetHasOnScreenCutPlaneConfig(false);
        if (VoxelProject* other = BoundOther(*project))
        {
            other->ResetCutPlaneObject();
            other->SetHasOnScreenCutPlaneConfig(false);
        }
    }
    MarkCutListDirty();
    ToolServices* core = GetCore();
    // Other users receive ten zero planes, one per slot, instead of the project's list. This and
    // the menu refresh also happen when no project is current.
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateCutplanes(std::vector<glm::vec4>(k_slots, glm::vec4(0.0f)));
    RefreshWorldStateKeyFrame();
}

void CutPlane::RefreshWorldStateKeyFrame() const
{
    ToolServices* core = GetCore();
    if (KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr)
        keyFrames->RefreshWorldStateKeyFrame();
}

void CutPlane::ToggleRawDataPatch()
{
    const std::string key = HandKey("showPatch");
    // The configuration variable is the state itself. It is changed first, then the menu's check
    // mark and the radial button are set from the same value; Update picks it up in its next
    // frame.
    const bool shown = !ConfigManager::GetBoolVariable(key.c_str());
    ConfigManager::SetBoolVariable(key.c_str(), shown);
    if (CutPlaneToolMenuHandler* menu = GetOwner() ? GetOwner()->GetComponent<CutPlaneToolMenuHandler>() : nullptr)
        menu->SetShowPatchChecked(shown);
    UpdatePatchButton(shown);
}

void CutPlane::ToggleSlabClipping()
{
    const std::string key = HandKey("useSlabClipping");
    const bool slab = !ConfigManager::GetBoolVariable(key.c_str());
    ConfigManager::SetBoolVariable(key.c_str(), slab);
    if (CutPlaneToolMenuHandler* menu = GetOwner() ? GetOwner()->GetComponent<CutPlaneToolMenuHandler>() : nullptr)
        menu->SetSlabClippingChecked(slab);
    UpdateSlabButton(slab);
}

// The button names the action, not the state: while the patch is shown, it carries the off icon
// and "Hide Raw Data Patch". The callback is set again each time, so the first call from
// LayOutRadial also installs it.
void CutPlane::UpdatePatchButton(bool shown)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialDown, shown ? m_patchOffIcon : m_patchOnIcon);
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { ToggleRawDataPatch(); });
    radial->SetButtonLabel(RadialDown, shown ? "Hide Raw Data Patch" : "Show Raw Data Patch");
}

// Same scheme as the patch button: with slab clipping on, it offers "Use Plane Cuts".
void CutPlane::UpdateSlabButton(bool slab)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialRight, slab ? m_slabOffIcon : m_slabOnIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { ToggleSlabClipping(); });
    radial->SetButtonLabel(RadialRight, slab ? "Use Plane Cuts" : "Use Slab Clipping");
}

// [SECTION] Drawing

void CutPlane::DrawBlade(float angleDegrees, const glm::mat4& orientation, const glm::vec3& position, bool right,
                         int user) const
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // A preview hides all blades. A real capture hides only the local user's, so those of peers
    // are still drawn.
    if (keyFrames && (keyFrames->GetIsCapturingPreview() || (user == -1 && keyFrames->GetIsCapturing())))
        return;
    const float e = DeviceChoice::StateOf(core) == k_spatialDisplayState ? k_spatialBladeScale : 1.0f;
    const float side = right ? -k_bladeEdge : k_bladeEdge;
    const glm::mat3 r(orientation);
    // The corner lies one blade edge to the left of the tip for the right hand and to the right
    // for the left hand. The scale applies to the tip distance and the edge alike, so the blade
    // shrinks towards the controller.
    const glm::vec3 corner = position - k_tipDistance * e * r[2] + e * side * r[0];
    const glm::mat3 turn(glm::rotate(glm::mat4(1.0f), glm::radians(angleDegrees), glm::vec3(1.0f, 0.0f, 0.0f)));
    // Seen in the blade's plane with the tip at (0, 0), edge 1 and the right hand, the corner is
    // (-1, 0), a1 is (-1, -1) and a2 is (0, -1). The remaining corner of that square, a2 + corner
    // - a1, is the tip.
    const glm::vec3 a1 = corner + e * (r * (turn * glm::vec3(0.0f, 0.0f, -k_bladeEdge)));
    const glm::vec3 a2 = corner + e * (r * (turn * glm::vec3(-side, 0.0f, -k_bladeEdge)));
    for (const glm::vec3& p : {a1, a2, corner})
        renderer->AddVertex(ToWorld(core, p), 0.0f, 0, 0, 0, 0);
    renderer->SetLabelTexture(m_bladeTexture, 1, 1, 0, 0);
    renderer->EndAlphaPlanes(false);
}

// The slot is checked before it indexes the shared state. It is also passed on as the user, which
// keeps the blade visible during a real capture.
void CutPlane::DrawForPeer(const StateSync::WorldState& world, int slot)
{
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!controller || slot < 0 || slot >= StateSync::k_userSlots)
        return;
    LoadBladeTexture();
    // The angle comes from the peer: one that is not a number turns nothing.
    float angle = world.Get(StateSync::Global::CutplaneAngleOffset, size_t(slot));
    if (!std::isfinite(angle))
        angle = 0.0f;
    // Hands of these devices were shared as they are; the others' through the pointer's correction.
    const uint8_t hardware = world.Get(StateSync::Global::HardwareType, size_t(slot));
    const bool stored = hardware == k_storedPoseHardware || hardware == k_storedPoseHardwareToo;
    const glm::mat4 orientation = stored ? controller->GetTransform() : controller->GetPointerTransform();
    const glm::vec3 position = stored ? controller->GetPosition() + glm::vec3(controller->GetTransform()[3])
                                      : controller->GetPointerOrigin();
    // The hand comes from the controller's own flag here, not from the tool as in Update.
    DrawBlade(angle, orientation, position, !controller->m_secondary, slot);
}

// An index outside the ten slots, a missing transformation or a plane without outline corners
// draws nothing, so callers can pass slots unchecked.
void CutPlane::DrawCutPlaneOutline(int index) const
{
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    if (!core || !project || index < 0 || index >= k_slots)
        return;
    const ITransformation* transformation = project->GetTransformation();
    IGeometryRenderer* renderer = project->GetGrFront();
    if (!transformation || !renderer)
        return;
    const std::vector<glm::vec4> planes = project->GetPlaneList();
    // The project's list may be shorter than ten, while Update asks for all ten slots.
    if (size_t(index) >= planes.size())
        return;
    const auto [boxMin, boxMax] = transformation->GetBoundingBox();
    const std::vector<glm::vec3> corners =
        CutPlaneGeometry::OutlineCorners(planes[size_t(index)], boxMin, boxMax, m_snapToAxis);
    if (corners.empty())
        return;
    // The slot's colour lives with the bound project, whichever is current.
    BaseProject* main = core->GetProject();
    const CutPlaneManager* colours = main ? main->GetCutPlaneManager() : nullptr;
    // White when there is no colour manager. The conversion to integers drops fractions.
    const glm::ivec4 colour(colours ? colours->GetColor(index) : glm::vec4(255.0f));
    UserGeometrySync* record = core->GetUserGeometrySync();
    // The segments are built from the bounding box and the plane, so the fixed step length is
    // converted to object space to match them.
    const float step = transformation->TransformLengthToObjectSpace(k_outlineStep);
    for (const CutPlaneGeometry::Segment& segment : CutPlaneGeometry::OutlineSegments(corners, step))
    {
        renderer->AddVertex(segment.from, k_outlineWidth, colour.r, colour.g, colour.b, colour.a);
        renderer->AddVertex(segment.to, k_outlineWidth, colour.r, colour.g, colour.b, colour.a);
        // As in DrawCrossMarker, each segment is appended to the shared geometry before EndLines
        // closes it.
        if (record)
            record->AppendLines();
        renderer->EndLines();
    }
}
