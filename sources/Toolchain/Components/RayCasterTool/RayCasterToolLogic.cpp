/*
 * Positions a ray box from the controller's pose, hands it over for casting, and resets or saves
 * the outcome. Update rebuilds m_boxTransform from width, distance and lock mode until the ray
 * caster has results; the trigger release in OnUnpress passes that matrix on. ResetRayCaster and
 * SaveActiveSite end a cast, and the saved dimensions are what a reset returns to. The client
 * state routes these three actions: Connected sends shared state only, Recording sends it and also
 * works locally, and other states work locally.
 */
#include "Toolchain/Components/RayCasterTool/RayCasterToolLogic.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
constexpr float k_rayResetPulse = 2.0f;

// An absent client counts as Offline, so callers can use the client pointer without a check once
// the state is Connected or Recording.
MultiplayerClient::State RayToolClientState(const ToolServices* core)
{
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    return client ? client->GetState() : MultiplayerClient::Offline;
}
} // namespace

RayCasterToolLogic::RayCasterToolLogic(Tool* owner) : ToolComponent(owner) {}

RayCasterToolLogic::~RayCasterToolLogic() = default;

ToolServices* RayCasterToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

RayCaster* RayCasterToolLogic::CurrentRayCaster() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetRayCaster() : nullptr;
}

void RayCasterToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_upIcon = textures.GetTexture("Drone_SelfieStickUP.pvr", true);
    m_downIcon = textures.GetTexture("Drone_SelfieStickDOWN.pvr", true);
    m_resetIcon = textures.GetTexture("Cutplane_ResetCut.pvr", true);
    m_saveIcon = textures.GetTexture("roiButton.pvr", true);
    // Clearing the flag makes the next SetUpRadialMenu lay the buttons out again with the icons
    // just fetched.
    m_radialReady = false;
}

void RayCasterToolLogic::SetUpRadialMenu()
{
    // The radial menu comes later in the tool than this component: it exists once the whole tool is built.
    RadialMenuComponent* radial = m_radialReady || !GetOwner() ? nullptr : GetOwner()->GetRadialMenu();
    // Without a menu the flag stays false, and the next Update, press or release tries again.
    if (!radial)
        return;
    m_radialReady = true;
    radial->SetButtonIcon(RadialUp, m_upIcon);
    radial->SetButtonLabel(RadialUp, "Increase Max Distance");
    // The length changes between Enter and Leave; a click stops it too, until the thumb enters the
    // button again. The callbacks capture this component by raw pointer, so it must outlive their
    // use.
    radial->SetButtonCallback(RadialUp, RadialEnter, [this] { StartIncreasing(); });
    radial->SetButtonCallback(RadialUp, RadialLeave, [this] { StopChanging(); });
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { StopChanging(); });
    radial->SetButtonIcon(RadialDown, m_downIcon);
    radial->SetButtonLabel(RadialDown, "Decrease Max Distance");
    radial->SetButtonCallback(RadialDown, RadialEnter, [this] { StartDecreasing(); });
    radial->SetButtonCallback(RadialDown, RadialLeave, [this] { StopChanging(); });
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { StopChanging(); });
    radial->SetButtonIcon(RadialLeft, m_resetIcon);
    radial->SetButtonLabel(RadialLeft, "Reset Ray Caster");
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { ResetRayCaster(); });
    radial->SetButtonIcon(RadialRight, m_saveIcon);
    radial->SetButtonLabel(RadialRight, "Save Active Site");
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { SaveActiveSite(); });
}

// [SECTION] The box

float RayCasterToolLogic::SnapToVoxels(float scale, double voxel)
{
    // Written as a negation so that a NaN voxel is turned away as well.
    if (!(voxel > 0.0) || !std::isfinite(voxel))
        return scale;
    if (voxel > double(scale))
        return float(voxel);
    // Adding half a voxel before cutting off the remainder rounds to the nearest multiple: scale
    // 0.015 with voxel 0.004 gives 0.017, remainder 0.001, result 0.016.
    const float e = float(voxel * 0.5 + double(scale));
    return float(double(e) - std::fmod(double(e), voxel));
}

void RayCasterToolLogic::Snap(float scale)
{
    // The width is counted in voxels of the project the box lies in.
    const VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    const glm::vec3 size = project->GetStackSize();
    const glm::vec3 voxel = project->GetProjectFile().GetVoxelSize();
    // A volume without a voxel size or an extent has no grid to snap to: the width is taken as asked.
    const bool grid = voxel.x > 0.0f && size.x > 0.0f && std::isfinite(size.x / voxel.x);
    // n is the voxel count across x, so 1 / n is one voxel as a fraction of that extent. With n =
    // 512 the default 0.015 becomes 8 / 512 = 0.015625.
    const float n = grid ? size.x / voxel.x : 0.0f;
    const float snapped = grid ? SnapToVoxels(scale, 1.0 / double(n)) : scale;
    m_boxScale = snapped;
    m_boxDepth = snapped;
}

void RayCasterToolLogic::SetBoxScale(float scale)
{
    // A width that is no number would make the whole box none.
    if (std::isfinite(scale))
        Snap(scale);
}

glm::mat4 RayCasterToolLogic::LocalBox(float k, float scale, float distance, float depth)
{
    // The translation acts first and brings the cube's y = +1 and z = +1 faces to zero, so the box
    // hangs from an edge at the origin. With k = 1 and distance 0.08, y runs from 0 down to -0.16.
    return glm::scale(glm::mat4(1.0f), glm::vec3(k * scale, k * distance, k * depth)) *
           glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, -1.0f));
}

glm::mat3 RayCasterToolLogic::LockRotation(int32_t mode)
{
    // Each rotation sends the local ray direction -y to an object axis: -z for Axial, +x for
    // Sagittal, -y itself otherwise. LockAxis uses the same axes, so the two must change together.
    switch (mode)
    {
    case Axial:
        return glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(0, -1, 0));
    case Sagittal:
        return glm::mat3(glm::vec3(0, 1, 0), glm::vec3(-1, 0, 0), glm::vec3(0, 0, 1));
    default:
        return glm::mat3(1.0f);
    }
}

glm::vec4 RayCasterToolLogic::LockAxis(int32_t mode, const glm::mat4& g)
{
    switch (mode)
    {
    case Axial:
        return -g[2];
    case Sagittal:
        return g[0];
    case Coronal:
        return -g[1];
    // With the zero axis the dot product in Update is 0, so a mode outside the enum leaves the box
    // unflipped.
    default:
        return glm::vec4(0.0f);
    }
}

void RayCasterToolLogic::Update(float)
{
    SetUpRadialMenu();
    VoxelProject* project = GetCurrentProject();
    RayCaster* rayCaster = project ? project->GetRayCaster() : nullptr;
    const ITransformation* t = project ? project->GetTransformation() : nullptr;
    if (!rayCaster || !t)
        return;
    // Snapping on each call fits the width to the project now current. The snapped value replaces
    // the requested one, so a width coarsened by one project is not restored by the next.
    Snap(m_boxScale);
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    // While results exist, both the box and its length stay frozen, even with the thumb resting on
    // Up or Down.
    if (rayCaster->HasResults() || !controller)
        return;

    // The step is per call and ignores elapsed time: going from 0.08 to the limit of 0.5 takes
    // about 168 calls.
    if (m_increasing)
        m_maxDistance = std::min(std::max(m_maxDistance + k_distanceStep, k_minDistance), k_maxDistance);
    else if (m_decreasing)
        m_maxDistance = std::min(std::max(m_maxDistance - k_distanceStep, k_minDistance), k_maxDistance);

    const float defaultScale = t->GetDefaultScaleFactor();
    const float k = defaultScale != 0.0f ? t->GetScale() / defaultScale : 1.0f;
    const glm::mat4 box = LocalBox(k, m_boxScale, m_maxDistance, m_boxDepth);

    ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const glm::vec3 p = world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    const glm::mat4 toObject = t->GetCorrectedITransform();
    const glm::vec4 tipObject = toObject * glm::vec4(p, 1.0f);
    const glm::mat4 wc = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();

    if (m_rayLockMode == Unlocked)
    {
        m_rayFrame = toObject * wc;
        // The origin comes from the controller's reported position and replaces the translation of
        // the matrix product.
        m_rayFrame[3] = tipObject;
        m_flipped = false;
        m_boxTransform = m_rayFrame * box;
    }
    else
    {
        const glm::vec4 down = wc * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
        const glm::vec4 axis = LockAxis(m_rayLockMode, t->GetTransform());
        // The hand picks the sense of a locked axis: under Axial the rays run along object -z, or
        // +z once the controller's down direction is more than 90 degrees away from that.
        m_flipped = glm::dot(axis, down) < 0.0f;
        const glm::mat4 turned = glm::mat4(LockRotation(m_rayLockMode)) * toObject * t->GetRotation();
        for (int c = 0; c < 3; ++c)
            m_rayFrame[c] = turned[c];
        // Only the direction columns are taken from the product above; the box still has to start
        // at the controller, so the origin is set separately.
        m_rayFrame[3] = tipObject;
        // A half turn about x, not a mirror, so handedness is kept. Placed between frame and box,
        // it pivots about the controller and the box still starts there.
        const glm::mat4 flip = m_flipped ? glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, -1, 0, 0),
                                                     glm::vec4(0, 0, -1, 0), glm::vec4(0, 0, 0, 1))
                                         : glm::mat4(1.0f);
        m_boxTransform = m_rayFrame * flip * box;
    }

    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    // m_boxTransform is already up to date here; a capture or a requested export holds back only
    // the drawing.
    const bool capturing = keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
    if (!capturing && !rayCaster->GetExportRequested())
        rayCaster->DrawActiveBox(m_boxTransform, core ? core->GetUserGeometrySync() : nullptr);
}

// [SECTION] Cast, reset and save

bool RayCasterToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    SetUpRadialMenu();
    return false;
}

bool RayCasterToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    SetUpRadialMenu();
    if (button != QV::VR::IController::Trigger)
        return false;
    VoxelProject* project = GetCurrentProject();
    RayCaster* rayCaster = project ? project->GetRayCaster() : nullptr;
    // Existing results must be reset or saved before the trigger can cast again.
    if (!rayCaster || !GetOwner()->GetController() || rayCaster->HasResults())
        return false;
    ToolServices* core = GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const MultiplayerClient::State state = RayToolClientState(core);
    if (state == MultiplayerClient::Connected)
    {
        // The room's shared box comes back and is cast by the ray caster itself.
        client->UpdateIsRayCasterSaved(false);
        client->UpdateRayCasterTransform(m_boxTransform);
        if (rayCaster->GetSkipPreview())
            client->UpdateIsRayCasterSaved(true);
    }
    else
    {
        if (state == MultiplayerClient::Recording)
        {
            client->UpdateIsRayCasterSaved(false);
            client->UpdateRayCasterTransform(m_boxTransform);
        }
        rayCaster->SetTransform(m_boxTransform);
        // SaveActiveSite does nothing without this mark, and a local reset takes it back.
        rayCaster->SetPendingSite(true);
        if (OctreeDriver* octree = project->GetOctree())
            octree->SetGetIntenVsDis(true);
        rayCaster->SetFlags(true, true);
    }
    // With the preview skipped, the dimensions are stored at the cast, without waiting for
    // SaveActiveSite.
    if (rayCaster->GetSkipPreview())
        SaveDimensions();
    return true;
}

void RayCasterToolLogic::ResetRayCaster()
{
    ToolServices* core = GetCore();
    if (RayCaster* rayCaster = CurrentRayCaster())
    {
        MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
        const MultiplayerClient::State state = RayToolClientState(core);
        // When connected, a reset is sent as an identity box, and the local results are not
        // cleared here.
        if (state == MultiplayerClient::Connected)
            client->UpdateRayCasterTransform(glm::mat4(1.0f));
        else
        {
            if (state == MultiplayerClient::Recording)
                client->UpdateRayCasterTransform(glm::mat4(1.0f));
            rayCaster->ClearResults();
            // The discarded cast is no site any more: a save after the reset has nothing to store.
            rayCaster->SetPendingSite(false);
            rayCaster->SetFlags(true, true);
        }
    }
    if (const QV::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr)
        controller->SetAxisPulse(k_rayResetPulse, 0);
    // Returns to the last saved size, or to the defaults before any save: a distance lengthened
    // from a saved 0.08 to 0.2 goes back to 0.08. This happens even without a ray caster.
    m_boxScale = m_savedBoxScale;
    m_maxDistance = m_savedMaxDistance;
    m_boxDepth = m_savedBoxDepth;
    StopChanging();
}

void RayCasterToolLogic::SaveActiveSite()
{
    RayCaster* rayCaster = CurrentRayCaster();
    if (!rayCaster || !rayCaster->GetPendingSite())
        return;
    ToolServices* core = GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const MultiplayerClient::State state = RayToolClientState(core);
    if (state == MultiplayerClient::Connected)
        client->UpdateIsRayCasterSaved(true);
    else
    {
        if (state == MultiplayerClient::Recording)
            client->UpdateIsRayCasterSaved(true);
        // The site is stored and marked before the results are cleared, because Update may move
        // m_boxTransform again once HasResults turns false.
        rayCaster->SaveSite();
        rayCaster->AddSiteMarker(m_boxTransform);
        rayCaster->ClearResults();
        rayCaster->SetFlags(true, true);
    }
    SaveDimensions();
}

void RayCasterToolLogic::SaveDimensions()
{
    m_savedBoxScale = m_boxScale;
    m_savedMaxDistance = m_maxDistance;
    m_savedBoxDepth = m_boxDepth;
}
