/*
 * Turns one hand's trigger, grip and touchpad into edits of the current project's skeleton through
 * a set of modes held in m_mode. Update reads the dial radius, finds the hovered node, draws the
 * preview and then acts on the mode; presses between frames use the node and radius left by the
 * last frame. With an assisted channel set, the preview also reads a slice of the volume and
 * replaces position and radius by what it detects. The linking modes work on a helper graph built
 * by a thread that holds m_lock, and SetMode drops mode changes meanwhile.
 */
#include "Toolchain/Components/SWCTool/SWCToolLogic.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Framework/QVAssert.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/CrossMarker.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SWCTool/SWCToolMenuHandler.h"
#include "Toolchain/Components/SWCTool/SWCToolScene.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
using Button = QV::VR::IController::Button;

// A mask for the button word, not a bit number: the value 2 tests the second lowest bit.
constexpr int32_t k_swcPressedBit = 2;
constexpr float k_swcHoverSphereMin = 0.002f;
constexpr float k_swcLineWidth = 0.001f;
constexpr float k_swcCrossHalf = 0.01f;
constexpr float k_swcEditTypeSphere = 0.01f;
constexpr float k_swcShollSphere = 0.0025f;
constexpr float k_swcPulse = 0.001f;
const glm::ivec4 k_swcHoverColour(9, 255, 0, 200);
const glm::ivec4 k_swcDetectedColour(255, 0, 0, 200);

// A missing controller or a button beyond the reported words reads as 0, which the callers take as
// not pressed.
int32_t SwcButtonWord(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return 0;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() ? words[size_t(button)] : 0;
}

glm::vec3 ToRoom(const ITransformation* placement, const glm::vec3& projectPoint)
{
    return placement ? glm::vec3(placement->GetCorrectedTransform() * glm::vec4(projectPoint, 1.0f)) : projectPoint;
}

// The End call decides what the added vertices become (spheres, lines or cylinders), so each
// vertex here is closed at once and cannot end up in another shape.
void SwcSphere(IGeometryRenderer* renderer, const glm::vec3& at, float size, const glm::ivec4& colour)
{
    if (!renderer)
        return;
    renderer->AddVertex(at, size, colour.r, colour.g, colour.b, colour.a);
    renderer->EndSpheres();
}
} // namespace

SWCToolLogic::SWCToolLogic(Tool* owner) : ToolComponent(owner)
{
    m_swcType = FirstSwcType(ConfigManager::GetStringVariable("swcTypes"));
}

// The job uses this object's mutex and counters, so it must end before the members go; destroying
// a std::thread that is still joinable would also terminate the program.
SWCToolLogic::~SWCToolLogic()
{
    WaitForHelperGraphJob();
}

int SWCToolLogic::FirstSwcType(const std::string& types)
{
    // No list: the undefined type.
    if (types.empty())
        return 0;
    // Takes the text before the first colon: "3:7" gives "3". Without a colon find returns npos
    // and the whole text is taken.
    const std::string first = types.substr(0, types.find(':'));
    // strtol sets errno on failure but does not clear it on success, so an old ERANGE would be
    // read as a failure of this call.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(first.c_str(), &end, 10);
    // An end pointer still at the start means no digits were read. The int limits are tested as
    // well because long is wider than int on some platforms. Trailing text is accepted: "12abc"
    // gives 12.
    if (end == first.c_str() || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
    {
        Print(1, "The skeleton types (\"swcTypes\") do not start with a type number; new vertices get type 0");
        return 0;
    }
    return int(value);
}

ToolServices* SWCToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

SWCToolScene* SWCToolLogic::GetSwcScene() const
{
    return GetOwner() ? GetOwner()->GetComponent<SWCToolScene>() : nullptr;
}

QV::VR::IControllerPtr SWCToolLogic::GetController() const
{
    return GetOwner() ? GetOwner()->GetController() : nullptr;
}

bool SWCToolLogic::IsPrimaryHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

// Channel 0 means assisted tracing is off for this hand; PressPosition, SearchPoint and
// DrawRadiusPreview all branch on it.
int SWCToolLogic::GetAssistedChannel() const
{
    return ConfigManager::GetIntVariable(IsPrimaryHand() ? "assistedTracingCh.R" : "assistedTracingCh.L");
}

float SWCToolLogic::ProjectScale() const
{
    const VoxelProject* project = GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    return placement ? placement->GetScale() : 1.0f;
}

// The patch detector reports "no structure" as a NaN radius, which reaches m_radius. Presses that
// would insert a vertex or start a link test this first.
bool SWCToolLogic::RadiusUsable() const { return std::isfinite(m_radius); }

// The snapped position is the one RunAssistedTracing stored in its last run, so a press uses the
// spot that was drawn and not a new detection.
glm::vec3 SWCToolLogic::PressPosition(const QV::VR::IControllerPtr& controller) const
{
    return GetAssistedChannel() != 0 ? m_snappedPosition : GetPointerTipInProject(controller);
}

glm::mat4 SWCToolLogic::ControllerPoseInRoom(const QV::VR::IControllerPtr& controller) const
{
    if (!controller)
        return glm::mat4(1.0f);
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    glm::mat4 rotation = controller->GetTransform();
    // The controller's position and the translation in its transform are added up before the
    // translation column is reset. The matrix is then a pure rotation, and the point can be taken
    // to the room separately.
    const glm::vec3 position = controller->GetPosition() + glm::vec3(rotation[3]);
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    glm::mat4 pose = (world ? world->GetMatrix() : glm::mat4(1.0f)) * rotation;
    // Overwrites the translation left by the product with the transformed point, so the offset is
    // counted once.
    pose[3] = glm::vec4(world ? world->TransformPoint(position) : position, 1.0f);
    return pose;
}

glm::mat4 SWCToolLogic::PatchMatrix(const QV::VR::IControllerPtr& controller) const
{
    const VoxelProject* project = GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    const glm::mat4 room = ControllerPoseInRoom(controller);
    // In project space, column 0 of the result runs across the patch and column 2 points back from
    // it, so the patch lies along minus column 2.
    return placement ? placement->GetCorrectedITransform() * room : room;
}

glm::vec3 SWCToolLogic::SearchPoint(const QV::VR::IControllerPtr& controller) const
{
    const glm::vec3 tip = GetPointerTipInProject(controller);
    const int channel = GetAssistedChannel();
    if (channel == 0)
        return tip;
    const float patchSize = ConfigManager::GetFloatVariable(IsPrimaryHand() ? "patchSizeR" : "patchSizeL");
    // The patch starts at the tip and is patchSize / 2 deep, so a quarter of the size is its
    // middle: a size of 0.04 puts the search point 0.01 ahead of the tip.
    return tip - glm::vec3(PatchMatrix(controller)[2]) * (patchSize / 4.0f);
}

glm::vec3 SWCToolLogic::SnappedPosition(const glm::vec3& tip, const glm::mat4& patchFrame, float patchSize,
                                        const PatchDetection& detection)
{
    const float side = float(SWCPatchDetector::k_side);
    // Pixel (256, 256) gives x = 0 and z = -0.5, which after the factor patchSize / 2 is the
    // quarter-size point of SearchPoint. Column 0 gives x = -0.5, the left edge, and row 0 stays
    // level with the tip. The fourth component is 0 so that the frame's translation is not added
    // again.
    const glm::vec4 offset(float(detection.centreX) / side - 0.5f, 0.0f, -float(detection.centreY) / side, 0.0f);
    return tip + (patchSize / 2.0f) * glm::vec3(patchFrame * offset);
}

void SWCToolLogic::LoadParameters(const pugi::xml_node&)
{
    // The icons are loaded before SetMode, which lays out the radial menu with them.
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_showIcon = textures.GetTexture("show.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_checkIcon = textures.GetTexture("checkMark.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_deleteIcon = textures.GetTexture("x.pvr", true);
    m_undoIcon = textures.GetTexture("spin.pvr", true);
    m_directLinkIcon = textures.GetTexture("Decorator_Arrow.pvr", true);
    m_directLinkOffIcon = textures.GetTexture("Decorator_ArrowX.pvr", true);
    SetMode(Idle);
}

// [SECTION] Input

int64_t SWCToolLogic::InsertVertex(SWCManager& skeleton, const QV::VR::IControllerPtr& controller)
{
    // m_radius is in room units and the skeleton stores its own, so both scales are divided out:
    // 0.02 at project scale 0.5 and skeleton scale 4 is stored as 0.02 / 0.5 / 4 = 0.01.
    const float radius = m_radius / ProjectScale() / RadiusDialScene::SkeletonScale(skeleton);
    return skeleton.InsertPoint(PressPosition(controller), radius, m_swcType);
}

// Does the reverse of InsertVertex's conversion, so that the next vertices continue with the
// picked vertex's radius. A locked radius leaves the dial alone. The dial index is truncated to a
// whole step, and Update reads it back into m_radius.
void SWCToolLogic::TurnDialTo(const SWCManager& skeleton, int64_t vertex)
{
    if (ConfigManager::GetBoolVariable(IsPrimaryHand() ? "lockRadiusR" : "lockRadiusL"))
        return;
    SWCToolScene* scene = GetSwcScene();
    if (!scene)
        return;
    const float radius =
        skeleton.GetVertex(vertex).radius * RadiusDialScene::SkeletonScale(skeleton) * ProjectScale();
    scene->SetRadiusIndex(int(radius * k_radiusToDialIndex));
}

bool SWCToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Trigger)
        return false;
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return true;
    // Update measures the hold from here; without the reset, time from an earlier press could
    // count as a long hold.
    m_triggerHeld = true;
    m_holdTime = 0.0f;
    switch (m_mode)
    {
    // With an unusable radius nothing is inserted and the mode stays Idle.
    case Idle:
        if (RadiusUsable())
        {
            m_currentNode = InsertVertex(*skeleton, controller);
            SetMode(Tracing);
        }
        break;
    // Tracing goes on from an existing node: no vertex is added, and the dial takes over that
    // node's radius.
    case Hover:
        if (m_hoveredNode != -1)
        {
            m_currentNode = m_hoveredNode;
            SetMode(Tracing);
            TurnDialTo(*skeleton, m_currentNode);
        }
        break;
    // In empty space a new vertex is joined to the current one and becomes current, so presses at
    // B and C after A give the edges A-B and B-C. On a hovered node only the edge is added, which
    // lets a trace join an existing branch.
    case Tracing:
        if (m_hoveredNode == -1)
        {
            if (RadiusUsable())
            {
                const int64_t added = InsertVertex(*skeleton, controller);
                skeleton->InsertEdge(added, m_currentNode);
                m_currentNode = added;
            }
        }
        else
        {
            skeleton->InsertEdge(m_hoveredNode, m_currentNode);
            m_currentNode = m_hoveredNode;
            TurnDialTo(*skeleton, m_currentNode);
        }
        break;
    case Move:
        SetMode(Hover);
        break;
    // A press brings the traces back. m_linkingActive remembers whether they were hidden from the
    // linking modes, so the user returns there.
    case TracesHidden:
        skeleton->SetShowSWC(true);
        m_currentNode = -1;
        SetMode(m_linkingActive ? Linking : Idle);
        break;
    case Sholl:
        if (m_hoveredNode != -1)
            skeleton->SetShollOrigin(m_hoveredNode);
        break;
    case Linking:
        PressLinking(*skeleton, controller);
        break;
    // Delete and EditType act in Update while the trigger is held, and LinkTrace acts on release.
    default:
        break;
    }
    return false;
}

bool SWCToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Trigger)
        return false;
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return false;
    m_triggerHeld = false;
    m_holdTime = 0.0f;
    // Update changes Idle to Hover in the next frame if a node is still under the pointer.
    if (m_mode == Move)
        SetMode(Idle);
    else if (m_mode == Sholl)
    {
        // The analysis waits for the release because UpdateSholl changes the radius while the
        // trigger is held.
        ToolServices* core = GetCore();
        skeleton->ComputeShollAnalysis(project->GetProjectFile().GetVoxelUnit(),
                                       core ? core->GetCaptureManager() : nullptr);
    }
    else if (m_mode == LinkTrace)
        ReleaseLinkTrace(*skeleton, controller);
    return true;
}

bool SWCToolLogic::OnTouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    // A touched pad switches hovering off outside Delete mode, so that a vertex can be placed
    // close to an existing one without picking it.
    if (button == Button::Touchpad)
        m_touchpadTouched = true;
    return false;
}

bool SWCToolLogic::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button == Button::Touchpad)
        m_touchpadTouched = false;
    return false;
}

// [SECTION] Frame

void SWCToolLogic::Update(float dt)
{
    const QV::VR::IControllerPtr controller = GetController();
    // SetMode may have run before the radial menu could be found; the layout is tried each frame
    // until ApplyRadialLayout has reached it.
    if (!m_radialLaidOut)
        ApplyRadialLayout(m_mode);
    // Grip is a temporary mode: holding it enters Delete and letting go returns to m_previousMode.
    // If SetMode could not take the lock, the same test tries again in the next frame.
    const bool gripHeld = (SwcButtonWord(controller, Button::Grip) & k_swcPressedBit) != 0;
    if (gripHeld && m_mode != Delete)
        SetMode(Delete);
    else if (!gripHeld && m_mode == Delete)
        SetMode(m_previousMode);
    if (m_triggerHeld)
        m_holdTime += dt;

    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return;

    // The visibility flag belongs to the skeleton and can change without this tool, so the mode
    // follows the flag here.
    if (m_mode != TracesHidden && !skeleton->GetShowSWC())
        SetMode(TracesHidden);
    else if (m_mode == TracesHidden && skeleton->GetShowSWC())
        SetMode(m_linkingActive ? Linking : Idle);

    // The dial gives the radius first; assisted tracing may replace it later in this frame, in
    // DrawPreview. Setting it anew each frame also clears a NaN left by an earlier detection.
    if (const SWCToolScene* scene = GetSwcScene())
        m_radius = float(scene->GetRadiusIndex()) * RadiusDialScene::k_radiusStep;

    // The hovered node must be known first, since the preview and the mode step below both use it.
    UpdateHover(*skeleton, controller);
    DrawPreview(*skeleton, controller);

    switch (m_mode)
    {
    // Idle and Hover swap by themselves, but only with the trigger up, so a press is not given
    // another meaning halfway.
    case Idle:
        if (!m_triggerHeld && m_hoveredNode != -1)
            SetMode(Hover);
        break;
    // A long press on a node gets here by way of Tracing: the press starts Tracing, the hold ends
    // it in Hover, and the next frame, with the trigger still held, enters Move.
    case Hover:
        if (m_triggerHeld && m_holdTime >= k_holdSeconds)
            SetMode(Move);
        else if (!m_triggerHeld && m_hoveredNode == -1)
            SetMode(Idle);
        break;
    case Delete:
        // Runs in each frame of the hold, so sweeping over several nodes deletes them one after
        // the other. The id is dropped at once because it no longer names a vertex.
        if (m_triggerHeld && m_hoveredNode != -1)
        {
            skeleton->DeletePoint(m_hoveredNode);
            m_hoveredNode = -1;
        }
        break;
    case Tracing:
        // The hold time is reset on release and grows only while the trigger is held, so no
        // separate test of the trigger is needed. A hold ends the trace without another press.
        if (m_holdTime >= k_holdSeconds)
        {
            m_currentNode = -1;
            SetMode(Hover);
        }
        break;
    case Move:
        // Follows the real pointer tip, not the snapped position, even with assisted tracing on.
        if (m_triggerHeld && m_hoveredNode != -1)
            skeleton->UpdatePosition(m_hoveredNode, GetPointerTipInProject(controller));
        break;
    case EditType:
        if (m_triggerHeld && m_hoveredNode != -1)
            skeleton->UpdateType(m_hoveredNode, m_swcType);
        break;
    case Sholl:
        UpdateSholl(*skeleton, controller);
        break;
    case LinkTrace:
        SearchPathToHovered(*skeleton);
        break;
    default:
        break;
    }
    // Stored after the mode step, because the pulse in UpdateHover and the search in
    // SearchPathToHovered compare against the previous frame's node.
    m_lastHoveredNode = m_hoveredNode;
    UpdateCutPlane(controller);
}

void SWCToolLogic::UpdateHover(SWCManager& skeleton, const QV::VR::IControllerPtr& controller)
{
    // The linking modes look among the helper graph's nodes, the other modes among the skeleton's
    // vertices.
    const bool onSkeleton = m_mode != Linking && m_mode != LinkTrace;
    const glm::vec3 from = SearchPoint(controller);
    // The job replaces the helper nodes while it runs: no node is searched (nor hovered) meanwhile.
    const SWCManager::NearestSWCPoint nearest =
        onSkeleton || !m_calculating.load() ? skeleton.GetNearestPoint(from, onSkeleton) : SWCManager::NearestSWCPoint();
    // Measures to the node's surface and converts to room size: a distance of 0.05 with radius
    // 0.02 at scale 0.5 gives 0.015 to compare with the reach. From inside a node the value is
    // negative.
    const bool hovered = nearest.id != -1 &&
                         (glm::length(nearest.position - from) - nearest.radius) * ProjectScale() < k_hoverReach &&
                         (!m_touchpadTouched || m_mode == Delete);
    if (!hovered)
    {
        // The preview path is cleared in the frame in which hovering ends, not again in every
        // empty frame.
        if (m_hoveredNode != -1)
            skeleton.ClearOnTheFlyTrace();
        m_hoveredNode = -1;
        skeleton.SetHoveredNode(false, glm::vec3(0.0f));
        m_pathNotFound->store(false);
        return;
    }
    m_hoveredNode = nearest.id;
    skeleton.SetHoveredNode(true, nearest.position);
    // The pulse needs a change of node, so resting on one does not vibrate in every frame.
    if (m_mode == Linking && m_hoveredNode != m_lastHoveredNode && controller)
        controller->SetAxisPulse(k_swcPulse, 0);
}

void SWCToolLogic::UpdateSholl(SWCManager& skeleton, const QV::VR::IControllerPtr& controller)
{
    const SWCP::Vertex origin = skeleton.GetShollOrigin();
    // An origin with radius 0 counts as not chosen yet. The trigger must be down both in the
    // controller's state and by this tool's own record.
    if (origin.radius == 0.0 || !(SwcButtonWord(controller, Button::Trigger) & k_swcPressedBit) || !m_triggerHeld)
        return;
    const glm::vec3 tip = GetPointerTipInProject(controller);
    // The origin is stored in skeleton space and is brought into project space to be compared with
    // the tip.
    const glm::vec3 at = glm::vec3(skeleton.GetTransform() * glm::vec4(float(origin.x), float(origin.y),
                                                                       float(origin.z), 1.0f));
    const int interval = ConfigManager::GetIntVariable("shollRadiusInterval");
    // The division below needs a positive interval.
    if (interval <= 0)
        return;
    const float d = glm::length(tip - at);
    // Snaps to the nearest multiple: with an interval of 10, a distance of 26 gives 30. A distance
    // of 4 rounds to 0 and leaves the last radius in place.
    const int n = interval * int(std::lround(d / float(interval)));
    if (n <= 0)
        return;
    skeleton.SetShollRadius(float(n));
    VoxelProject* project = GetCurrentProject();
    std::string unit = project ? project->GetProjectUnit() : std::string();
    if (unit.empty())
        unit = "units";
    RadiusDialScene::DrawLabel(GetCore(), project ? project->GetGrFront() : nullptr,
                               std::to_string(n) + " " + unit, GetPointerTip(controller), glm::vec4(0.0f));
}

void SWCToolLogic::UpdateCutPlane(const QV::VR::IControllerPtr& controller)
{
    if (!controller || !ConfigManager::GetBoolVariable(IsPrimaryHand() ? "swcCutR" : "swcCutL"))
        return;
    VoxelProject* project = GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement)
        return;
    const glm::mat4 pose = ControllerPoseInRoom(controller);
    // The controller's downward axis is the normal; its fourth component is 0, so it turns without
    // being moved.
    glm::vec3 normal = glm::vec3(placement->GetITransform() * (pose * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f)));
    // Under uneven scaling a normal scales the opposite way to points. It therefore takes the
    // plain inverse and is multiplied by the correction, while the point below takes the corrected
    // inverse.
    normal = normal * placement->GetCorrectionScale();
    // Normalizing a zero vector would give NaN.
    if (glm::length(normal) <= 0.0f)
        return;
    normal = glm::normalize(normal);
    const glm::vec3 point = glm::vec3(placement->GetCorrectedITransform() * pose[3]);
    // A point x lies on the plane when dot(normal, x) + w = 0: the normal (0, 1, 0) through a
    // point at y = 3 gives w = -3.
    const glm::vec4 plane(normal, -glm::dot(normal, point));
    project->SetCutPlaneObject(plane, false);
    ToolServices* core = GetCore();
    // A second, attached project gets the same plane, unless it is the one just set.
    if (HasBoundSecondProject() && core->GetAttachedProject() && core->GetAttachedProject() != project)
        core->GetAttachedProject()->SetCutPlaneObject(plane, false);
}

// [SECTION] Preview

void SWCToolLogic::DrawPreview(SWCManager& skeleton, const QV::VR::IControllerPtr& controller)
{
    ToolServices* core = GetCore();
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    VoxelProject* project = GetCurrentProject();
    // While key frames are being captured nothing is drawn. Assisted detection and the linking
    // progress are called from here, so they pause as well.
    if (!renderer || !project || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    const ITransformation* placement = project->GetTransformation();
    const float scale = ProjectScale() * RadiusDialScene::SkeletonScale(skeleton);
    const bool onSkeleton = m_mode != Linking && m_mode != LinkTrace;
    // In LinkTrace the start of the path stays marked along with the hovered node; both ids are
    // looked up in the same set that UpdateHover searches.
    for (int64_t node : {m_hoveredNode, m_pathStartNode})
    {
        if (node == -1)
            continue;
        const SWCVertexInfo vertex = skeleton.GetVertex(node, onSkeleton);
        // Twice the radius in room size, with a floor so that thin nodes stay visible: a room
        // radius of 0.0005 gives 0.001 and is raised to 0.002.
        SwcSphere(renderer, ToRoom(placement, vertex.position), std::max(vertex.radius * 2.0f * scale, k_swcHoverSphereMin),
                  k_swcHoverColour);
    }
    // Dark red tells the user that the touched pad has hovering switched off; otherwise the tip is
    // blue.
    const glm::ivec4 tipColour = m_touchpadTouched ? glm::ivec4(100, 0, 0, 200) : glm::ivec4(0, 0, 255, 200);
    const glm::vec3 tip = GetPointerTip(controller);
    switch (m_mode)
    {
    case Idle:
        DrawRadiusPreview(controller, tipColour);
        break;
    case Tracing:
        // The line ends at PressPosition, where a press in empty space would put the next vertex.
        if (m_currentNode != -1)
        {
            renderer->AddVertex(ToRoom(placement, skeleton.GetVertex(m_currentNode).position), k_swcLineWidth,
                                tipColour.r, tipColour.g, tipColour.b, tipColour.a);
            renderer->AddVertex(ToRoom(placement, PressPosition(controller)), k_swcLineWidth, tipColour.r,
                                tipColour.g, tipColour.b, tipColour.a);
            renderer->EndLines();
        }
        DrawRadiusPreview(controller, tipColour);
        break;
    case Delete:
        DrawCrossMarker(core, tip, k_swcCrossHalf, k_swcLineWidth, glm::ivec4(255, 0, 0, 127));
        break;
    case EditType:
    {
        const glm::vec4 c = GetVec4Color(m_swcType);
        SwcSphere(renderer, tip, k_swcEditTypeSphere, glm::ivec4(int(c.r), int(c.g), int(c.b), int(c.a)));
        break;
    }
    case Sholl:
        // Marks the tip until the trigger is pressed; from then on UpdateSholl shows the radius as
        // a label there.
        if (!(SwcButtonWord(controller, Button::Trigger) & k_swcPressedBit))
            SwcSphere(renderer, tip, k_swcShollSphere, glm::ivec4(50, 50, 120, 127));
        break;
    case Linking:
        DrawCrossMarker(core, tip, k_swcCrossHalf, k_swcLineWidth, glm::ivec4(0, 0, 255, 127));
        break;
    case LinkTrace:
        // The background search sets this flag. The message is renewed each frame with a short
        // duration, so it fades soon after UpdateHover or a new search clears the flag.
        if (m_pathNotFound->load())
            ShowMessage("Path not found", 200);
        DrawCrossMarker(core, tip, k_swcCrossHalf, k_swcLineWidth, glm::ivec4(0, 255, 0, 127));
        break;
    default:
        break;
    }
    ShowLinkingProgress(skeleton);
}

void SWCToolLogic::DrawRadiusPreview(const QV::VR::IControllerPtr& controller, const glm::ivec4& tipColour)
{
    const int channel = GetAssistedChannel();
    // With a channel chosen, the detected sphere takes the place of the dial's preview.
    if (channel != 0)
    {
        RunAssistedTracing(controller, channel);
        return;
    }
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    const glm::vec3 tip = GetPointerTip(controller);
    UserGeometrySync* sync = core->GetUserGeometrySync();
    renderer->AddVertex(tip, m_radius, tipColour.r, tipColour.g, tipColour.b, tipColour.a);
    // Called while the tip is the only vertex this method has added, before the second end of the
    // cylinder.
    if (sync)
        sync->AppendSpheres();
    if (ConfigManager::GetBoolVariable("cylinderPreviewSWC"))
    {
        const QV::VRWorldTransform* world = core->GetVRWorldTransform();
        const glm::vec3 up = controller ? glm::vec3(controller->GetTransform() * glm::vec4(0.0f, 0.01f, 0.0f, 0.0f))
                                        : glm::vec3(0.0f, 0.01f, 0.0f);
        renderer->AddVertex(tip + (world ? world->TransformPoint(up) : up), m_radius, tipColour.r, tipColour.g,
                            tipColour.b, tipColour.a);
        renderer->EndCylinders();
    }
    else
        renderer->EndSpheres();
}

void SWCToolLogic::RunAssistedTracing(const QV::VR::IControllerPtr& controller, int channel)
{
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    const std::shared_ptr<DataSliceRenderer> slices = project ? project->GetDataSliceRenderer() : nullptr;
    if (!placement || !octree || !controller)
        return;
    const float patchSize = ConfigManager::GetFloatVariable(IsPrimaryHand() ? "patchSizeR" : "patchSizeL");
    const glm::mat4 r = PatchMatrix(controller);
    const glm::mat4 n = placement->GetCorrectedTransform();
    const glm::vec3 p = GetPointerTipInProject(controller);
    // In project space c0 points across the patch and c2 back towards the user, so subtracting c2
    // goes forward.
    const glm::vec3 c0(r[0]), c2(r[2]);
    auto world = [&n](const glm::vec3& point) { return glm::vec3(n * glm::vec4(point, 1.0f)); };

    if (slices)
    {
        // Three corners of a square with edge patchSize / 2: left and right at the tip, then far
        // left. A size of 0.04 reaches 0.01 to each side and 0.02 forward.
        slices->AddVertex(world(p - c0 * patchSize / 4.0f), 0.0f, glm::ivec4(255));
        slices->AddVertex(world(p + c0 * patchSize / 4.0f), 0.0f, glm::ivec4(255));
        slices->AddVertex(world(p - c0 * patchSize / 4.0f - c2 * patchSize / 2.0f), 0.0f, glm::ivec4(255));
    }

    const float h = patchSize / 2.0f;
    auto along = [&](const glm::vec4& v) { return world(p + h * glm::vec3(r * v)); };
    // d is the centre of the patch, e the middle of its far edge, f the middle of its right edge,
    // and g lies slightly off the plane.
    const glm::vec3 d = along({0.0f, 0.0f, -0.5f, 0.0f});
    const glm::vec3 e = along({0.0f, 0.0f, -1.0f, 0.0f});
    const glm::vec3 f = along({0.5f, 0.0f, -0.5f, 0.0f});
    const glm::vec3 g = along({0.0f, 0.01f, -0.5f, 0.0f});
    // The columns are half edges from the centre, so -1 to 1 in x and y spans the whole patch,
    // with y = -1 at the tip. Its inverse takes room points into the slice. The short third column
    // is what makes the matrix invertible.
    glm::mat4 k(1.0f);
    k[0] = glm::vec4(f - d, 0.0f);
    k[1] = glm::vec4(e - d, 0.0f);
    k[2] = glm::vec4(g - d, 0.0f);
    k[3] = glm::vec4(d, 1.0f);
    // A patch size of 0 or a broken pose makes the matrix singular, and its inverse would not be
    // finite.
    const float det = glm::determinant(k);
    if (!std::isfinite(det) || std::abs(det) < 1e-30f)
        return;

    const int side = SWCPatchDetector::k_side;
    // Created on first use, when a frame is being drawn. A failed Init leaves the flag unset, so
    // the next frame tries again.
    if (!m_patchFrameBufferReady)
    {
        if (m_patchFrameBuffer.Init(side, side, false, true, true, false) != 0)
            return;
        m_patchFrameBufferReady = true;
    }
    // Rendering the slice and copying it change the framebuffer bindings, so both are kept and put
    // back for the rest of the frame.
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    if (QV::FBO* image = octree->RenderSlice(glm::inverse(k), glm::mat4(1.0f), true))
    {
        image->BindForRead();
        m_patchFrameBuffer.BindForDraw();
        glBlitFramebuffer(0, 0, side, side, 0, 0, side, side, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
    if (slices)
    {
        slices->SetTexture(m_patchFrameBuffer.GetTexture());
        slices->CommitVertices();
    }

    m_patchFrameBuffer.BindColorTexture(0);
    GLint width = 0, height = 0;
    // The texture's real size is asked for because Detect reads 512 rows of 512 pixels; a smaller
    // image would be read past its end.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    if (width < side || height < side)
        return;
    // Each row is padded to a multiple of four bytes, matching the pack alignment set below: a
    // width of 513 gives 516, and 512 stays 512.
    const size_t stride = (size_t(width) + 3u) & ~size_t(3);
    // Sized by the texture and not by the patch, since glGetTexImage writes the complete level.
    m_readBack.resize(stride * size_t(height));
    // Channels count from 1, so the entry at index 0 only fills the gap; channel 2 reads green. A
    // number outside 1 to 4 falls back to red.
    static const GLenum k_components[] = {GL_RED, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    const GLenum component = channel >= 1 && channel <= 4 ? k_components[channel] : GL_RED;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, component, GL_UNSIGNED_BYTE, m_readBack.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    const PatchDetection found = m_detector.Detect(m_readBack.data(), stride);
    m_snappedPosition = SnappedPosition(p, r, patchSize, found);
    // The radius as a fraction of the patch edge: 64 pixels give 0.125.
    const float pixels = found.radiusPixels / float(side);
    // An equal-sided vector picks up the scale of all three axes, and its length is sqrt(3) times
    // too long, which the next line divides out. With a pure rotation, 0.125 on a patch size of
    // 0.04 gives 0.02 * 0.125 = 0.0025.
    const glm::vec3 s = glm::vec3((n * r) * glm::vec4(pixels, pixels, pixels, 0.0f));
    m_radius = h * glm::length(s) / std::sqrt(3.0f);

    // A NaN radius is not drawn but stays in m_radius, where RadiusUsable keeps presses from
    // inserting a vertex.
    if (IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr; renderer && std::isfinite(m_radius))
        SwcSphere(renderer, world(m_snappedPosition), m_radius, k_swcDetectedColour);
}

void SWCToolLogic::ShowMessage(const std::string& text, int durationMs) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
        notices->ShowMessage(text, durationMs, true);
}

// [SECTION] Modes and the radial menu

void SWCToolLogic::SetMode(int mode)
{
    // The helper job holds this lock for its whole run, and waiting for it would freeze the frame.
    // The change is dropped instead; transitions tested in Update are tried again in later frames.
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    ApplyRadialLayout(mode);
    // Set on entering linking and left alone by TracesHidden and Delete, so that both can lead
    // back to linking. Every other mode clears it further down.
    if (mode == Linking || mode == LinkTrace)
        m_linkingActive = true;
    const bool startJob = mode == Linking && !m_helperGraphStarted;
    // Both calls may change m_mode, and this must happen before it is saved as the previous mode.
    // Leaving Delete then returns from Tracing to Hover and from LinkTrace to Linking, not into a
    // trace that has ended.
    if (mode == Delete)
    {
        if (m_mode == LinkTrace)
            AcceptTrace();
        else
            FinishSegment();
    }
    if (mode != Linking && mode != LinkTrace && mode != TracesHidden && mode != Delete)
        m_linkingActive = false;
    // Each mode change forgets the start of the path, so PressLinking has to set it after its own
    // call of SetMode.
    m_pathStartNode = -1;
    m_previousMode = m_mode;
    m_mode = mode;
    if (SWCToolMenuHandler* page = GetOwner() ? GetOwner()->GetComponent<SWCToolMenuHandler>() : nullptr)
        page->RefreshModeChecks();
    // After the lock is released: the job takes it for its whole run.
    lock.unlock();
    if (startJob)
        StartHelperGraphJob();
}

void SWCToolLogic::ApplyRadialLayout(int mode)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    // Returns before the flag is set, so Update keeps trying.
    if (!radial)
        return;
    m_radialLaidOut = true;
    auto set = [radial](int32_t direction, const QV::TexturePtr& icon, std::function<void()> action,
                        const std::string& label)
    {
        radial->SetButtonIcon(direction, icon);
        radial->SetButtonCallback(direction, RadialActivate, std::move(action));
        radial->SetButtonLabel(direction, label);
    };
    const VoxelProject* project = GetCurrentProject();
    const SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    switch (mode)
    {
    case Linking:
    {
        set(RadialLeft, m_nextIcon, [this] { ToggleLinkingMode(); }, "Disable Linking Mode");
        radial->ClearButton(RadialRight);
        // Label and icon name what a press will do, not the present state: a visible graph offers
        // "Hide Graph".
        const bool all = skeleton && skeleton->GetVisualizeAllHelperGraphEdges();
        set(RadialUp, all ? m_hideIcon : m_showIcon, [this] { ToggleGraph(); }, all ? "Hide Graph" : "Show Graph");
        break;
    }
    case LinkTrace:
    {
        set(RadialLeft, m_deleteIcon, [this] { DeleteTrace(); }, "Delete Current Trace ");
        set(RadialRight, m_checkIcon, [this] { AcceptTrace(); }, "Accept Current Trace");
        const bool direct = skeleton && skeleton->GetIsDirectLinkingEnabled();
        set(RadialUp, direct ? m_directLinkOffIcon : m_directLinkIcon, [this] { ToggleDirectLinking(); },
            direct ? "Disable Direct Linking" : "Enable Direct Linking");
        set(RadialDown, m_undoIcon, [this] { UndoTraceStep(); }, "Undo Trace Step");
        break;
    }
    case TracesHidden:
        radial->ClearButton(RadialLeft);
        radial->ClearButton(RadialRight);
        set(RadialUp, m_showIcon, [this] { ToggleTraces(); }, "Show Traces");
        radial->ClearButton(RadialDown);
        break;
    case Delete:
        radial->ClearButton(RadialLeft);
        radial->ClearButton(RadialRight);
        radial->ClearButton(RadialUp);
        break;
    default:
        set(RadialLeft, m_nextIcon, [this] { ToggleLinkingMode(); }, "Enable Linking Mode");
        set(RadialRight, m_checkIcon, [this] { FinishSegment(); }, "Finish Current Segment");
        set(RadialUp, m_hideIcon, [this] { ToggleTraces(); }, "Hide Traces");
        // The linking modes' undo must not stay behind on the manual modes' menu.
        radial->ClearButton(RadialDown);
        break;
    }
}

void SWCToolLogic::ToggleLinkingMode() { SetMode(m_mode == Linking ? Idle : Linking); }

void SWCToolLogic::FinishSegment()
{
    ToolServices* core = GetCore();
    // Takes the core's main project, which need not be the current one used elsewhere, and sets
    // its Sholl radius back to 0.
    if (BaseProject* main = core ? core->GetProject() : nullptr; main && main->GetSWCManager())
        main->GetSWCManager()->SetShollRadius(0.0f);
    m_currentNode = -1;
    // Assigned, not SetMode: SetMode calls this while it holds the lock.
    if (m_mode != EditType && m_mode != Sholl && m_mode != Linking)
        m_mode = Hover;
}

void SWCToolLogic::ToggleTraces()
{
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return;
    // Read once so that an attached project gets the same new state, even if the two differed
    // before.
    const bool wasShown = skeleton->GetShowSWC();
    skeleton->SetShowSWC(!wasShown);
    if (HasBoundSecondProject() && core->GetAttachedProject() && core->GetAttachedProject() != project)
        if (SWCManager* attached = core->GetAttachedProject()->GetSWCManager())
            attached->SetShowSWC(!wasShown);
    if (wasShown)
    {
        // The trace in progress is stored in the skeleton before the mode that could finish it is
        // left.
        if (m_mode == LinkTrace)
            skeleton->TempTracingToSWC(m_swcType);
        SetMode(TracesHidden);
    }
    else
        SetMode(m_linkingActive ? Linking : Idle);
    m_currentNode = -1;
}

// [SECTION] Linking

void SWCToolLogic::WaitForHelperGraphJob()
{
    // False for a thread that was never started or has already been joined, so repeated calls do
    // no harm.
    if (m_helperJob.joinable())
        m_helperJob.join();
}

void SWCToolLogic::StartHelperGraphJob()
{
    VoxelProject* project = GetCurrentProject();
    // A shared pointer, because the job keeps the skeleton alive even if the project lets go of it
    // meanwhile.
    const std::shared_ptr<SWCManager> skeleton = project ? project->ShareSWCManager() : nullptr;
    if (m_helperGraphStarted || !skeleton)
        return;
    // Assigning to a std::thread that is still joinable would terminate the program.
    WaitForHelperGraphJob();
    // The points are copied here, on the frame thread, into skeleton space.
    SWCManager::pointVec nodes;
    if (const CountingPointManager* points = project->GetCountingPointManager())
    {
        const glm::mat4 toSkeleton = glm::inverse(skeleton->GetTransform());
        for (const CountingPointManager::ColorPoint& point : points->GetCountPointList())
        {
            const glm::vec3 p = glm::vec3(toSkeleton * glm::vec4(point.position, 1.0f));
            nodes.push_back({double(p.x), double(p.y), double(p.z)});
        }
    }
    // Set before the thread starts, so no frame can search the helper nodes between the start and
    // the job's first step.
    m_calculating = true;
    m_connectionsFound = 0;
    // Read here because the list is moved into the job below.
    m_jobNodeCount = nodes.size();
    m_helperJob = std::thread(
        [this, skeleton, nodes = std::move(nodes)]
        {
            std::lock_guard<std::mutex> lock(m_lock);
            skeleton->SetHelperNodes(nodes);
            // Stored before m_calculating is cleared, so a frame that sees the job as finished
            // also finds its result.
            m_connectionsFound = int64_t(skeleton->RecalculateHelperGraph());
            m_calculating = false;
        });
    skeleton->SetVisualizeHelperGraph(true);
    skeleton->SetVisualizeAllHelperGraphEdges(true);
    // Entering Linking again reuses the graph until ResetHelperGraph clears this flag.
    m_helperGraphStarted = true;
}

void SWCToolLogic::ResetHelperGraph()
{
    // Comes first: during the job SetMode would be dropped, and the graph would be cleared while
    // the thread is filling it.
    WaitForHelperGraphJob();
    m_helperGraphStarted = false;
    SetMode(Idle);
    VoxelProject* project = GetCurrentProject();
    if (SWCManager* skeleton = project ? project->GetSWCManager() : nullptr)
    {
        skeleton->ClearHelperGraph();
        skeleton->SetVisualizeAllHelperGraphEdges(false);
    }
}

void SWCToolLogic::ShowLinkingProgress(SWCManager& skeleton)
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (m_calculating.load())
    {
        // With 30 of 120 nodes done the bar shows 0.25; with no nodes it shows 0 rather than
        // dividing by zero.
        if (notices)
            notices->ShowProgress(m_jobNodeCount ? float(skeleton.GetNumberOfNodesCalculated()) / float(m_jobNodeCount)
                                                 : 0.0f);
        return;
    }
    // Taking the number and leaving 0 makes the result appear once, not in every later frame.
    const int64_t found = m_connectionsFound.exchange(0);
    if (found == 0)
        return;
    if (notices)
        notices->HideProgress();
    ShowMessage("Calculation complete. Found " + std::to_string(found) + " connections between " +
                    std::to_string(skeleton.GetHelperNodeCount()) + " nodes.",
                5000);
    if (const QV::VR::IControllerPtr controller = GetController())
        controller->SetAxisPulse(k_swcPulse, 0);
}

void SWCToolLogic::PressLinking(SWCManager&, const QV::VR::IControllerPtr& controller)
{
    if (!RadiusUsable() || m_hoveredNode == -1)
        return;
    if (controller)
        controller->SetAxisPulse(k_swcPulse, 0);
    // The path starts with this node alone. The release of the same press finds it in the path
    // with size 1 and changes nothing, so the trace stays open.
    m_currentNode = m_hoveredNode;
    m_path.clear();
    m_path.push_back(m_currentNode);
    SetMode(LinkTrace);
    m_pathStartNode = m_currentNode;
}

void SWCToolLogic::SearchPathToHovered(SWCManager& skeleton)
{
    // One search per change of node, not one per frame.
    if (m_hoveredNode == m_lastHoveredNode || !RadiusUsable())
        return;
    skeleton.ClearOnTheFlyTrace();
    m_pathNotFound->store(false);
    if (m_hoveredNode == -1)
        return;
    m_currentNode = m_hoveredNode;
    // A node already in the path needs no preview: releasing on it ends the trace.
    if (m_path.empty() || std::find(m_path.begin(), m_path.end(), m_hoveredNode) != m_path.end())
        return;
    // A copy with the hovered node added, so the accepted steps in m_path stay as they are until
    // the trigger is released.
    std::vector<int64_t> nodes = m_path;
    nodes.push_back(m_hoveredNode);
    // The result lands on the frame thread; the flag is shared so that a late result outlives no one.
    const std::shared_ptr<std::atomic<bool>> notFound = m_pathNotFound;
    SWCManager* manager = &skeleton;
    // With direct linking on, a missing path is not reported. The true argument is used for this
    // preview; ReleaseLinkTrace passes false for the step that is kept.
    skeleton.ComputeShortestPathInBackground(nodes, true, [notFound, manager](bool found)
                                             { notFound->store(!(found || manager->GetIsDirectLinkingEnabled())); });
}

void SWCToolLogic::ReleaseLinkTrace(SWCManager& skeleton, const QV::VR::IControllerPtr& controller)
{
    // Releasing in empty space ends the trace and stores it.
    if (m_hoveredNode == -1)
    {
        skeleton.TempTracingToSWC(m_swcType);
        SetMode(Linking);
        return;
    }
    if (controller)
        controller->SetAxisPulse(k_swcPulse, 0);
    m_currentNode = m_hoveredNode;
    // A new node becomes the next step and the trace stays open for more.
    if (std::find(m_path.begin(), m_path.end(), m_hoveredNode) == m_path.end())
    {
        m_path.push_back(m_hoveredNode);
        if (m_path.size() >= 2)
        {
            // The preview's background search is done with: the step is appended now.
            skeleton.FinishBackgroundWork();
            skeleton.ComputeShortestPath(m_path, false);
        }
        return;
    }
    // Releasing again on a node of the path accepts the trace: with path 7, 12 a release on 12
    // stores it. With 7 alone nothing has been traced yet.
    if (m_path.size() > 1)
    {
        skeleton.TempTracingToSWC(m_swcType);
        SetMode(Linking);
    }
}

void SWCToolLogic::ToggleGraph()
{
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    bool all = false;
    if (skeleton)
    {
        all = !skeleton->GetVisualizeAllHelperGraphEdges();
        skeleton->SetVisualizeAllHelperGraphEdges(all);
    }
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        // Changes this one button in place, without a change of mode.
        radial->SetButtonIcon(RadialUp, all ? m_hideIcon : m_showIcon);
        radial->SetButtonLabel(RadialUp, all ? "Hide Graph" : "Show Graph");
    }
}

void SWCToolLogic::ToggleDirectLinking()
{
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return;
    // The search callback reads this setting when its result arrives, so it also affects a search
    // already under way.
    const bool direct = !skeleton->GetIsDirectLinkingEnabled();
    skeleton->SetIsDirectLinkingEnabled(direct);
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        radial->SetButtonIcon(RadialUp, direct ? m_directLinkOffIcon : m_directLinkIcon);
        radial->SetButtonLabel(RadialUp, direct ? "Disable Direct Linking" : "Enable Direct Linking");
    }
}

void SWCToolLogic::DeleteTrace()
{
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return;
    // Drops the unaccepted trace without storing it. m_path keeps its old steps until PressLinking
    // clears it for the next trace.
    skeleton->ClearTempTrace();
    SetMode(Linking);
}

void SWCToolLogic::AcceptTrace()
{
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return;
    // The trace's new vertices take the type selected at the moment of acceptance.
    skeleton->TempTracingToSWC(m_swcType);
    // Assigned, not SetMode: SetMode calls this while it holds the lock.
    m_mode = Linking;
}

void SWCToolLogic::UndoTraceStep()
{
    VoxelProject* project = GetCurrentProject();
    SWCManager* skeleton = project ? project->GetSWCManager() : nullptr;
    if (!skeleton)
        return;
    skeleton->UndoTempTrace();
    // The path loses its last node together with the trace's last step, so the next search starts
    // from the right place. Calling pop_back on an empty vector is undefined, hence the test.
    if (!m_path.empty())
        m_path.pop_back();
    // With nothing left to undo, the user goes back to choosing a start node.
    if (skeleton->IsTempTraceEmpty())
        SetMode(Linking);
}
