#include "Scene/Projects/BaseProject.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "Scene/Projects/SceneServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/DVIDGrabber/DVIDGrabber.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Tables/MultivariateData/HeadSlabManager.h"
#include "Tables/MultivariateData/PDBManager.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Annotations/SWCManager/SkeletonProjectLink.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneObjectFactory.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/QVAssert.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"

namespace Constants
{
const glm::vec3 attached_project_offset(1.42f, 0.0f, 0.0f);
}

namespace
{
// Radians per second of the automatic rotation.
constexpr float k_rotationSpeed = -0.5f;
// The box and frustum fade: alpha 255 - 0.051 x milliseconds, gone after 5000 ms.
constexpr float k_fadePerMs = 0.051f;
constexpr float k_frustumVertexSize = 0.001f;

bool IsMirrorModeEnabled(const SceneServices* core)
{
    const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    return world && world->GetGlobalState().isMirrorModeEnabled == 1;
}

// The background geometry task fills the back renderer with the skeletons and molecules while the frame draws
// the front one. The protocol between the frame thread, the task and the destructor:
//  1. The frame swaps the renderers only when the ready flag (acquire) says the last task is done, clears the
//     flag, sets the skeleton alpha on both renderers, then queues one task, with the skeletons' and the
//     molecules' placements taken then (the frame goes on moving the project and the viewer; the task reads
//     nothing of the project itself); from then on the back renderer and the two managers' background
//     halves are the task's until it sets the flag (release).
//  2. The task locks the lifetime mutex; unless the project was destroyed it clears the back renderer and lets
//     the skeleton and molecule managers build into it; it sets the ready flag, also for a destroyed project,
//     and unlocks.
//  3. The destructor locks the same mutex before anything else, so a running task finishes first, marks the
//     project destroyed and unlocks. Everything the task touches is shared-owned by it, so a task still queued
//     after the project is gone finds valid objects and only sets the flag.
struct BackgroundGeometry
{
    std::shared_ptr<IGeometryRenderer> back;
    std::shared_ptr<SWCManager> swc;
    std::shared_ptr<PDBManager> pdb;
    std::shared_ptr<std::atomic<bool>> ready;
    std::shared_ptr<std::mutex> lifetime;
    std::shared_ptr<bool> destroyed;
    float seconds;
    // Taken on the frame thread when the task is queued.
    SWCManager::Placement skeletons;
    PDBManager::Placement molecules;

    void operator()(std::function<void()>&) const
    {
        std::lock_guard<std::mutex> lock(*lifetime);
        if (!*destroyed)
        {
            back->Clear(false);
            swc->Update(back.get(), skeletons, seconds);
            pdb->Update(back.get(), molecules);
        }
        ready->store(true, std::memory_order_release);
    }
};
} // namespace

namespace
{
// The skeleton manager's view of its project: the placement and the cut planes.
class ProjectSkeletonLink final : public ISkeletonProjectLink
{
public:
    explicit ProjectSkeletonLink(BaseProject* project) : m_project(project) {}

    float GetPlacementScale() const override
    {
        const ITransformation* placement = m_project->GetTransformation();
        return placement ? placement->GetScale() : 1.0f;
    }
    glm::mat4 GetCorrectedTransform() const override
    {
        const ITransformation* placement = m_project->GetTransformation();
        return placement ? placement->GetCorrectedTransform() : glm::mat4(1.0f);
    }
    glm::mat4 GetRotation() const override
    {
        const ITransformation* placement = m_project->GetTransformation();
        return placement ? placement->GetRotation() : glm::mat4(1.0f);
    }
    void SetRotation(const glm::mat4& rotation) override
    {
        if (ITransformation* placement = m_project->GetTransformation())
            placement->SetRotation(rotation);
    }
    glm::vec3 GetTranslation() const override
    {
        const ITransformation* placement = m_project->GetTransformation();
        return placement ? placement->GetTranslation() : glm::vec3(0.0f);
    }
    void SetTranslation(const glm::vec3& translation) override
    {
        if (ITransformation* placement = m_project->GetTransformation())
            placement->SetTranslation(translation);
    }
    std::vector<glm::vec4> GetCutPlanes() const override
    {
        const VoxelProject* voxels = BaseProject::ToVoxelProject(m_project);
        if (!voxels)
            return {};
        std::vector<glm::vec4> planes = voxels->GetPlaneList();
        planes.resize(std::min(planes.size(), size_t(std::max(0, voxels->GetPlaneCount()))));
        return planes;
    }

private:
    BaseProject* m_project;
};
} // namespace

BaseProject::BaseProject(SceneServices* core, bool attached) : m_core(core), m_isAttached(attached)
{
    SceneObjectFactory& factory = SceneObjectFactory::Get();
    if (m_core)
    {
        // The order is the one the managers' constructors rely on.
        m_swcManager = factory.MakeSWCManager();
        m_swcManager->SetProjectLink(std::make_shared<ProjectSkeletonLink>(this));
        m_pointTraceManager = factory.MakePointTraceManager();
        m_countingPointManager = factory.MakeCountingPointManager();
        m_countingPointManager->InjectCore(ManagerServicesOf(core));
        m_meshReviewPointManager = factory.MakeMeshReviewPointManager();
        m_countProofreader = factory.MakeCountProofreader();
        m_cutPlaneManager = factory.MakeCutPlaneManager(core);
        m_roiManager = factory.MakeROIManager(core, attached);
        m_rayCaster = factory.MakeRayCaster(core);
        m_measuringToolManager = factory.MakeMeasuringToolManager();
        m_measuringToolManager->InjectCore(ManagerServicesOf(core));
        m_decoratorToolManager = factory.MakeDecoratorToolManager();
        m_decoratorToolManager->InjectCore(ManagerServicesOf(core));
        m_meshManager = factory.MakeMeshManager();
        m_meshManager->SetCore(ManagerServicesOf(core));
        m_slabManager = factory.MakeHeadSlabManager();
        m_lineageTrackingManager = factory.MakeLineageTrackingManager();
        m_lineageTrackingManager->InjectCore(ManagerServicesOf(core));
        m_labelManager = factory.MakeLabelManager(core);
        m_dvidGrabber = factory.MakeDVIDGrabber();
        m_pdbManager = factory.MakePDBManager(core);
        m_drawingManager = factory.MakeDrawingManager(core);
        m_landmarkManager = factory.MakeLandmarkManager(core, attached);
    }

    for (int i = 0; i < 8; ++i)
        m_frustumCorners[i] = glm::vec3((i % 2 == 0) ? -1.0f : 1.0f, (i % 4 >= 2) ? 1.0f : -1.0f,
                                        (i >= 4) ? 1.0f : -1.0f);
    // The aspect ratio is 1.777 as the stored views were made with, not 16/9.
    m_projection = glm::inverse(glm::perspective(glm::radians(60.0f), 1.777f, 0.15f, 100.0f));

    if (m_core)
    {
        m_geometryRendererA = factory.MakeGeometryRenderer(10);
        m_geometryRendererA->InitShaders();
        m_geometryRendererB = factory.MakeGeometryRenderer(10);
        m_geometryRendererB->InitShaders();
        m_grBack = m_geometryRendererA;
        m_grFront = m_geometryRendererB;
        // Ready from the start, so that the first update swaps at once.
        m_backReady = std::make_shared<std::atomic<bool>>(true);
    }
    m_lifetimeMutex = std::make_shared<std::mutex>();
    m_isDestroyed = std::make_shared<bool>(false);
}

void BaseProject::LockForDestruction()
{
    if (!m_destructionLock.owns_lock())
        m_destructionLock = std::unique_lock<std::mutex>(*m_lifetimeMutex);
}

BaseProject::~BaseProject()
{
    LockForDestruction();
    // The drawing task cannot run now (the lifetime lock is held); a manager it still holds sees no project.
    if (m_swcManager)
        m_swcManager->SetProjectLink(nullptr);
    // A queued drawing task may hold the molecule manager beyond the core; its points leave the scene now.
    if (m_pdbManager)
        m_pdbManager->LeaveScene();
    if (m_core)
        if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->ResetUserKeyFrames();
    *m_isDestroyed = true;
    m_destructionLock.unlock();
}

// [SECTION] The frame

void BaseProject::Update(float seconds)
{
    if (!m_core)
    {
        Print(1, "BaseProject::Update: project \"%s\" has no Core and must not be updated", m_projectName.c_str());
        return;
    }

    // Saturates instead of wrapping: an int32 of milliseconds overflows after 24.8 days without a fade.
    const double timer = double(m_fadeTimerMs) + std::trunc(double(seconds) * 1000.0);
    m_fadeTimerMs = int32_t(std::clamp(timer, double(std::numeric_limits<int32_t>::min()),
                                       double(std::numeric_limits<int32_t>::max())));

    m_dvidGrabber->Update(seconds);
    m_meshManager->Update();

    UpdateRotation(seconds);
    UpdateGeometryBuffers(seconds);
    DrawBoundingBox();
    UpdateManagers(seconds);

    if (m_transformation && m_transformation->SetUseIntermediateTransform(IsMirrorModeEnabled(m_core)))
        m_isTransformationDirty = true;

    RenderFrustum();
}

void BaseProject::UpdateRotation(float seconds)
{
    if (!m_transformation)
        return;
    const bool flags[3] = {m_rotateX, m_rotateY, m_rotateZ};
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!flags[axis])
            continue;
        glm::mat4 transform = m_transformation->GetTransform();
        const glm::vec3 translation(transform[3]);
        transform[3] = glm::vec4(0.0f, 0.0f, 0.0f, transform[3][3]);
        glm::vec3 worldAxis(0.0f);
        worldAxis[axis] = 1.0f;
        const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), seconds * k_rotationSpeed, worldAxis);
        m_transformation->SetTransform(glm::translate(glm::mat4(1.0f), translation) * rotation * transform);
        m_isTransformationDirty = true;
    }
}

void BaseProject::UpdateGeometryBuffers(float seconds)
{
    if (!m_backReady->load(std::memory_order_acquire))
    {
        // The task still fills the back renderer: drop what the managers added to the front one last frame,
        // keeping the skeletons and molecules the task built into it.
        m_grFront->Clear(true);
        return;
    }
    m_backReady->store(false, std::memory_order_relaxed);
    if (m_grFront == m_geometryRendererA)
    {
        m_grFront = m_geometryRendererB;
        m_grBack = m_geometryRendererA;
    }
    else
    {
        m_grFront = m_geometryRendererA;
        m_grBack = m_geometryRendererB;
    }
    // Both renderers get the alpha before the task is queued: once queued, the back renderer is the task's.
    UpdateAlpha(m_swcAlpha);
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(BackgroundGeometry{
        m_grBack, m_swcManager, m_pdbManager, m_backReady, m_lifetimeMutex, m_isDestroyed, seconds,
        m_swcManager->PlacementOf(), m_pdbManager->PlacementOf(this)}));
}

void BaseProject::DrawBoundingBox()
{
    if (!m_boundingBoxEnabled || !ConfigManager::GetBoolVariable("showBoundingBox"))
        return;
    if (const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
        if (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview())
            return;
    if (DeviceChoice::StateOf(m_core) == DeviceChoice::k_spatialRealityDisplay)
        return;

    if (m_boundingBoxFading)
    {
        // A window that draws only what changes draws each step of the fade.
        QV::FrameRequests::KeepDrawing();
        const float alpha = 255.0f - float(m_fadeTimerMs) * k_fadePerMs;
        if (alpha < 0.0f)
        {
            // Drawn once more, invisible.
            m_boundingBoxColor.a = 0;
            m_boundingBoxEnabled = false;
            m_boundingBoxFading = false;
        }
        else
            m_boundingBoxColor.a = int(alpha);
    }
    if (m_transformation)
        m_transformation->DrawDashedBox(m_grFront.get(), m_boundingBoxColor);
}

void BaseProject::UpdateManagers(float seconds)
{
    IGeometryRenderer* renderer = m_grFront.get();
    RoomManager* room = m_core->GetRoom();
    LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
    m_roiManager->Update(renderer, this);
    m_pointTraceManager->Update(renderer, this);
    m_countingPointManager->Update(seconds, renderer, room, this);
    if (m_countingPointManager->GetState() == 1)
        m_countProofreader->Update(seconds, renderer, room, this);
    m_meshReviewPointManager->Update(renderer, room, this);
    m_measuringToolManager->Update(renderer, this, labels);
    m_decoratorToolManager->Update(renderer, this, seconds);
    m_lineageTrackingManager->Update(this, renderer, labels);
    m_labelManager->Update(this, renderer, labels);
    m_rayCaster->Update(seconds);
    m_drawingManager->Update(seconds);
    m_landmarkManager->Update(this, renderer, labels);
    m_pdbManager->UpdateSynchronous(renderer, this);
    m_swcManager->UpdateSynchronous(renderer, this);
}

void BaseProject::RenderFrustum()
{
    if (!m_showFrustum)
        return;
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    const float fade = 255.0f - float(m_fadeTimerMs) * k_fadePerMs;
    QV::FrameRequests::KeepDrawing();
    int alpha = int(fade);
    if (fade < 0.0f)
    {
        alpha = 0;
        m_showFrustum = false;
    }
    const glm::ivec4 colour(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f), alpha);

    const glm::mat4 frame = glm::translate(glm::mat4(1.0f), m_frustumPosition) * m_frustumTransform;
    glm::vec3 corners[8];
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec4 p = m_projection * glm::vec4(m_frustumCorners[i], 1.0f);
        corners[i] = glm::vec3(frame * glm::vec4(glm::vec3(p) / p.w, 1.0f));
    }

    IGeometryRenderer* scene = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!scene)
        return;
    const auto add = [&](int corner) {
        scene->AddVertex(corners[corner], k_frustumVertexSize, colour.r, colour.g, colour.b, colour.a);
    };
    // The near rectangle, then the four side edges; the far rectangle is left out.
    for (int corner : {0, 1, 3, 2, 0})
        add(corner);
    scene->EndLines();
    for (const auto& [from, to] : {std::pair{0, 4}, std::pair{1, 5}, std::pair{3, 7}, std::pair{2, 6}})
    {
        add(from);
        add(to);
        scene->EndLines();
    }
}

// [SECTION] Placement

void BaseProject::ResetPositionInRoom()
{
    if (!m_transformation)
        return;
    if (m_hasDefaultPlacement)
    {
        m_transformation->SetTranslation(m_defaultPosition);
        m_transformation->SetRotation(glm::mat4_cast(m_defaultRotation));
        m_transformation->SetScale(m_defaultScale.x);
    }
    else
    {
        m_transformation->ResetPositionInRoom(DeviceChoice::StateOf(m_core) ==
                                              DeviceChoice::k_spatialRealityDisplay);
        if (m_isAttached)
            m_transformation->SetTranslation(m_transformation->GetTranslation() + Constants::attached_project_offset);
    }

    if (IsMirrorModeEnabled(m_core))
    {
        if (RoomManager* room = m_core->GetRoom())
            room->MoveTransformToFrontOfChair(m_transformation);
    }
    else
        m_transformation->SetIntermediateTransform(glm::mat4(1.0f));
    m_isTransformationDirty = true;
}

void BaseProject::ToggleRoom()
{
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (room)
        room->SetRoomVisibleState(!room->GetRoomVisibilityState());
}

// [SECTION] Accessors and the bounding box

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position)
{
    m_defaultPosition = position;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation)
{
    m_defaultRotation = rotation;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale)
{
    m_defaultScale = scale;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(float scale)
{
    SetProjectDefaultScale(glm::vec3(scale));
}

void BaseProject::SetBoundingBoxEnabled(bool enable, glm::ivec4 colour)
{
    if (m_boundingBoxFading)
    {
        if (!enable)
            return;
        m_boundingBoxFading = false;
    }
    m_boundingBoxEnabled = enable;
    m_boundingBoxColor = colour;
}

void BaseProject::FadeBoundingBox()
{
    m_boundingBoxEnabled = true;
    m_boundingBoxFading = true;
    m_fadeTimerMs = 0;
}

void BaseProject::StopFadingBoundingBox()
{
    m_boundingBoxEnabled = false;
    m_boundingBoxFading = false;
}

void BaseProject::SetFrustum(const glm::vec3& position, const glm::mat4& transform)
{
    m_frustumPosition = position;
    m_frustumTransform = transform;
    m_showFrustum = true;
}

void BaseProject::UpdateAlpha(float alpha)
{
    for (IGeometryRenderer* renderer : {m_geometryRendererA.get(), m_geometryRendererB.get()})
        if (renderer)
            renderer->SetSWCAlpha(alpha * alpha);
}


bool BaseProject::GetShownRoiBox(glm::vec3& min, glm::vec3& max) const
{
    const ROIManager* roi = m_roiManager.get();
    if (!roi || !roi->GetShowRoi())
        return false;
    min = roi->GetMin();
    max = roi->GetMax();
    return true;
}
