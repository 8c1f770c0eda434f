/*
 * Turns a press, a hold and a release into a move of the user's world position. Press starts an
 * aim, and while it lasts Update calls Aim, which traces the ray, snaps to chairs, checks the
 * walking area and draws the markers. Release drops a short tap or commits the jump, and Update
 * carries it out through Teleport once the tap time has passed again. One clock, m_elapsedMs,
 * measures both the hold and that wait. Teleport does no aiming of its own: it uses the target,
 * validity and seat that Aim stored last.
 */
#include "Toolchain/Components/TeleportComponent.h"

#include <algorithm>
#include <cmath>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/Projects/BaseProject.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Tool.h"
#include "SceneObjects/Tutorial/Tutorial.h"

namespace
{
// The device choice of the Oculus runtime, where the floor height of the target is kept.
constexpr int k_teleportOculusState = 2;

glm::ivec3 TeleportColourVariable(const char* name)
{
    const glm::vec4 colour = QV::GUILoader::GetInstance()->GetColorVariable(name);
    return glm::ivec3(int(colour.r * 255.0f), int(colour.g * 255.0f), int(colour.b * 255.0f));
}
} // namespace

TeleportComponent::TeleportComponent(Tool* owner) : ToolComponent(owner) {}

ToolServices* TeleportComponent::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// Asked by Press and Release only, so an aim already running is still updated and drawn when a
// block begins; the next Release then drops it. A missing core or world state counts as mirror
// mode being off.
bool TeleportComponent::IsBlocked() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return true;
    const ToolServices* core = GetCore();
    const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    return world && world->IsMirrorModeEnabled();
}

// The angle from straight up: 0 is up, 90 level, 180 down. The clamp keeps rounding from pushing
// the cosine outside the domain of acos, which would give NaN; a zero vector counts as level.
float TeleportComponent::TiltDegrees(const glm::vec3& pointing)
{
    const float length = glm::length(pointing);
    const float cosine = length > 0.0f ? std::clamp(pointing.z / length, -1.0f, 1.0f) : 0.0f;
    return glm::degrees(std::acos(cosine));
}

void TeleportComponent::LoadParameters(const pugi::xml_node&)
{
    m_aiming = false;
    m_targetValid = false;
    m_committed = false;
    m_seated = false;
    m_elapsedMs = 0;
}

void TeleportComponent::Press()
{
    if (IsBlocked())
        return;
    Tutorial::GetInstance().OnEvent("TeleportPress");
    // A press during the wait after a release withdraws the pending jump and carries on with the
    // same aim. The clock is not restarted in that case, so a quick second release is judged as a
    // tap and cancels the aim.
    m_committed = false;
    if (m_aiming)
        return;
    m_aiming = true;
    // Far away from ordinary targets, so that the first target of a new aim counts as moved and
    // gives a pulse.
    m_lastPulsePosition = glm::vec3(-100.0f);
    m_elapsedMs = 0;
}

void TeleportComponent::Release()
{
    if (IsBlocked())
    {
        m_aiming = false;
        m_seated = false;
        return;
    }
    Tutorial::GetInstance().OnEvent("TeleportUnpress");
    if (m_elapsedMs <= k_tapMs)
    {
        m_aiming = false;
        m_committed = false;
    }
    else
        m_committed = true;
    // Restarted to time the wait before the jump. m_aiming stays set after a commit, so the target
    // keeps following the controller until then.
    m_elapsedMs = 0;
}

void TeleportComponent::Cancel()
{
    m_aiming = false;
    m_targetValid = false;
    m_committed = false;
    m_elapsedMs = 0;
}

void TeleportComponent::Teleport()
{
    ToolServices* core = GetCore();
    QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (m_aiming && m_targetValid && world)
    {
        // The offset from the transformed stored point to the target; adding it to the world
        // position below moves by that difference, not to the target's own coordinates.
        const glm::vec3 d = m_target - world->TransformStoredPoint();
        if (m_seated)
        {
            RoomManager* room = core->GetRoom();
            if (room)
                room->SetSelectedChairTransform(m_seatTransform);
            const StateSync::WorldState* state = core->GetWorldState();
            VoxelProject* bound = BaseProject::ToVoxelProject(core->GetProject());
            if (room && bound && state && state->IsMirrorModeEnabled())
            {
                room->MoveTransformToFrontOfChair(bound->GetTransformation());
                if (VoxelProject* attached = core->GetAttachedProject())
                    room->MoveTransformToFrontOfChair(attached->GetTransformation());
            }
            if (const QV::VR::IControllerPtr& controller = GetOwner()->GetController())
                controller->SetAxisPulse(1.0f, 0);
        }
        // Standing, d.z is ignored: an offset of (1, 2, -1.6) moves the position by (1, 2, 0), or
        // by the target's own height in the Oculus state. Seated, d.z counts, with k_seatHeight
        // added above the chair's origin.
        float height = 0.0f;
        if (m_seated)
            height = d.z + k_seatHeight;
        else if (DeviceChoice::StateOf(core) == k_teleportOculusState)
            height = m_target.z;
        world->AnimateTo(world->GetPosition() + glm::vec3(d.x, d.y, height));
    }
    // Reached without a jump as well, when there was no aim or the target was invalid, so a commit
    // is used up either way.
    m_aiming = false;
    m_targetValid = false;
    m_committed = false;
}

void TeleportComponent::Update(float dt)
{
    m_elapsedMs += int32_t(dt * 1000.0f);
    if (m_committed && m_elapsedMs > k_tapMs)
    {
        // Runs before any aiming in this frame, so the jump goes to the target that was last
        // shown.
        Teleport();
        return;
    }
    if (m_aiming)
        Aim(dt);
}

void TeleportComponent::Aim(float dt)
{
    ToolServices* core = GetCore();
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!controller || !world || !renderer)
        return;

    const glm::mat4 frame = MultiplyMat4(world->GetMatrix(), controller->GetTransform());
    // The controller points along its negative z axis, the third column of the frame reversed.
    const glm::vec3 pointing = -glm::vec3(frame[2]);
    m_arc.SetRay(world->TransformPoint(controller->GetPosition()), pointing);
    m_arc.Draw(*renderer, dt);
    m_target = m_arc.GetTarget();

    m_seated = false;
    RoomManager* room = core->GetRoom();
    if (room && room->GetTableMode())
        for (const glm::mat4& chair : room->GetChairTransforms())
            if (glm::distance(glm::vec3(chair[3]), m_target) < k_chairSnapDistance)
            {
                m_target = glm::vec3(chair[3]);
                m_seatTransform = chair;
                m_seated = true;
                room->SetHighlightedChair(true, m_seatTransform);
                break;
            }

    const glm::ivec3 accent = TeleportColourVariable("Accent");
    const glm::ivec3 seat =
        ConfigManager::GetBoolVariable("useColorBlindMode") ? accent : TeleportColourVariable("GreenTeleport");
    // Without a room both corners are zero, which leaves (0, 0) as the only point inside.
    const glm::vec3 minArea = room ? room->GetMinWalkingArea() : glm::vec3(0.0f);
    const glm::vec3 maxArea = room ? room->GetMaxWalkingArea() : glm::vec3(0.0f);

    // Measured from the last pulse, not the last frame, so slow movement adds up to a pulse while
    // a target held on one chair stays quiet.
    if (glm::distance(m_target, m_lastPulsePosition) > k_pulseDistance)
    {
        m_lastPulsePosition = m_target;
        controller->SetAxisPulse(0.5f, 0);
    }

    // NaN coordinates fail every comparison, so they count as outside too.
    const bool inside = m_target.x >= minArea.x && m_target.x <= maxArea.x && m_target.y >= minArea.y &&
                        m_target.y <= maxArea.y;
    glm::ivec3 colour = !inside ? k_invalidColour : (m_seated ? seat : accent);
    m_targetValid = inside;

    const float theta = TiltDegrees(pointing);
    if (theta < 90.0f)
    {
        // Fades the colour towards (0, 50, 0) as the controller tilts up: f is 0 at 90 degrees and
        // 1 from 20 degrees down. At 55 degrees f is about 0.5, so (200, 100, 40) becomes about
        // (100, 75, 20).
        const float f = std::min(1.0f, 1.0f - (theta - 20.0f) * 0.014285714f);
        colour = glm::ivec3(int(float(colour.r) - float(colour.r) * f), int(float(colour.g) + (50.0f - float(colour.g)) * f),
                            int(float(colour.b) - float(colour.b) * f));
    }
    m_colour = colour;
    // The arc has already been drawn in this call, so its dashes take this colour at the next Aim;
    // the cross below uses it at once.
    m_arc.SetColor(colour);

    const glm::vec3 t = m_target;
    constexpr float k_crossArm = 0.2f;
    constexpr float k_crossLift = 0.05f;
    constexpr int k_crossAlpha = 200;
    renderer->AddVertex(glm::vec3(t.x + k_crossArm, t.y + k_crossArm, t.z + k_crossLift), 0.05f, colour.r, colour.g,
                        colour.b, k_crossAlpha);
    renderer->AddVertex(glm::vec3(t.x - k_crossArm, t.y - k_crossArm, t.z + k_crossLift), 0.05f, colour.r, colour.g,
                        colour.b, k_crossAlpha);
    renderer->EndCylinders();
    renderer->AddVertex(glm::vec3(t.x + k_crossArm, t.y - k_crossArm, t.z + k_crossLift), 0.05f, colour.r, colour.g,
                        colour.b, k_crossAlpha);
    renderer->AddVertex(glm::vec3(t.x - k_crossArm, t.y + k_crossArm, t.z + k_crossLift), 0.05f, colour.r, colour.g,
                        colour.b, k_crossAlpha);
    renderer->EndCylinders();

    const float midZ = (minArea.z + maxArea.z) / 2.0f + 0.01f;
    // The first corner is repeated to close the loop. Two opposite corners carry the area's own
    // heights and the other two their mean, so the outline can slope.
    const glm::vec3 outline[5] = {{maxArea.x, maxArea.y, maxArea.z + 0.01f}, {maxArea.x, minArea.y, midZ},
                                  {minArea.x, minArea.y, minArea.z + 0.01f}, {minArea.x, maxArea.y, midZ},
                                  {maxArea.x, maxArea.y, maxArea.z + 0.01f}};
    for (const glm::vec3& corner : outline)
        renderer->AddVertex(corner, 0.005f, accent.r, accent.g, accent.b, 255);
    renderer->EndLines();

    // The floor grid; a huge walking area is drawn no further than the room's usual size.
    constexpr float k_gridStep = 0.4f;
    constexpr float k_gridArm = 0.015f;
    constexpr int k_maxGridCrosses = 4096;
    int crosses = 0;
    // An area from -1 to 1 on both axes gets 5 by 5 crosses, from -0.8 to 0.8. The count runs
    // across both loops, so it also ends the inner one where coordinates are so large that adding
    // 0.4 no longer changes y.
    for (float x = minArea.x + 0.2f; x < maxArea.x && crosses < k_maxGridCrosses; x += k_gridStep)
        for (float y = minArea.y + 0.2f; y < maxArea.y && crosses < k_maxGridCrosses; y += k_gridStep, ++crosses)
        {
            renderer->AddVertex(glm::vec3(x + k_gridArm, y, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->AddVertex(glm::vec3(x - k_gridArm, y, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->EndLines();
            renderer->AddVertex(glm::vec3(x, y + k_gridArm, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->AddVertex(glm::vec3(x, y - k_gridArm, 0.01f), 0.003f, accent.r, accent.g, accent.b, 255);
            renderer->EndLines();
        }
}
