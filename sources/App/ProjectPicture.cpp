#include "App/ProjectPicture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "App/Core.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Scene/Room/RoomManager.h"

void FrameProjectBox(const glm::mat4& world, const std::pair<glm::vec3, glm::vec3>& box, const glm::vec3& stackSize,
                     float aspect, glm::vec3& eye, glm::vec3& centre)
{
    constexpr float k_margin = 0.05f;
    std::vector<glm::vec3> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(glm::vec3(world * glm::vec4((i & 1) ? box.second.x : box.first.x,
                                                      (i & 2) ? box.second.y : box.first.y,
                                                      (i & 4) ? box.second.z : box.first.z, 1.0f)));
    glm::vec3 low = corners[0], high = corners[0];
    for (const glm::vec3& corner : corners)
    {
        low = glm::min(low, corner);
        high = glm::max(high, corner);
    }
    centre = 0.5f * (low + high);
    const glm::vec3 side = ThumbnailCameraPosition(stackSize) - glm::vec3(0.0f, 0.0f, 1.4f);
    const glm::vec3 back = glm::normalize(side);
    const glm::mat4 view = glm::lookAt(centre + back, centre, glm::vec3(0.0f, 0.0f, 1.0f));
    const float tanY = std::tan(glm::radians(ProjectPicture::k_fieldOfView) * 0.5f) * (1.0f - 2.0f * k_margin);
    const float tanX = tanY * aspect;
    float distance = 0.0f;
    for (const glm::vec3& corner : corners)
    {
        // In the camera's frame at unit distance behind the centre: x right, y up, depth along the view.
        const glm::vec3 q = glm::vec3(view * glm::vec4(corner, 1.0f)) + glm::vec3(0.0f, 0.0f, 1.0f);
        distance = std::max({distance, std::abs(q.x) / tanX + q.z, std::abs(q.y) / tanY + q.z});
    }
    eye = centre + back * std::max(distance, 0.1f);
}

glm::vec3 FitProjectBox(const glm::mat4& world, const std::pair<glm::vec3, glm::vec3>& box,
                        const glm::vec3& direction, float tanX, float tanY, glm::vec3& centre)
{
    constexpr float k_margin = 0.05f;
    glm::vec3 corners[8];
    glm::vec3 low(0.0f), high(0.0f);
    for (int i = 0; i < 8; ++i)
    {
        corners[i] = glm::vec3(world * glm::vec4((i & 1) ? box.second.x : box.first.x,
                                                 (i & 2) ? box.second.y : box.first.y,
                                                 (i & 4) ? box.second.z : box.first.z, 1.0f));
        low = i == 0 ? corners[i] : glm::min(low, corners[i]);
        high = i == 0 ? corners[i] : glm::max(high, corners[i]);
    }
    centre = 0.5f * (low + high);
    const glm::vec3 forward = glm::normalize(direction);
    const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0.0f, 0.0f, 1.0f)));
    const glm::vec3 up = glm::cross(right, forward);
    const float fitX = tanX * (1.0f - 2.0f * k_margin), fitY = tanY * (1.0f - 2.0f * k_margin);
    // A corner at offset q from the centre fits when the eye stands at least |q.right| / tanX - q.forward, and
    // likewise for up, behind the centre.
    float distance = 0.1f;
    for (const glm::vec3& corner : corners)
    {
        const glm::vec3 q = corner - centre;
        const float ahead = glm::dot(q, forward);
        distance = std::max({distance, std::abs(glm::dot(q, right)) / fitX - ahead,
                             std::abs(glm::dot(q, up)) / fitY - ahead});
    }
    return centre - forward * distance;
}

namespace
{
// The plain background of a picture: black stands in for the sky, the room (floor and screens too) and the scale
// bars are hidden; the viewer's own choices come back at the end of the scope. The settings are held, not
// stored: "config.xml" keeps the viewer's, also when the process is killed before the picture ends, and no
// save is written for them.
class ProjectPicturePlainBackground
{
public:
    explicit ProjectPicturePlainBackground(Core* core)
        : m_core(core),
          m_roomVisible(core->GetRoom() && core->GetRoom()->GetRoomVisibilityState()),
          m_keep(core->GetRoom() && core->GetRoom()->GetKeepTVandFloor())
    {
        ConfigManager::HoldIntVariable("skyboxID", -2);
        ConfigManager::HoldIntVariable("greenScreenColorARGB", int(0xFF000000u));
        ConfigManager::HoldBoolVariable("renderScaleBar", false);
        // The measurements' scale bar in the scene, beside the volume.
        ConfigManager::HoldBoolVariable("scaleBar", false);
        if (RoomManager* room = m_core->GetRoom())
        {
            room->KeepFloorAndTV(false);
            room->SetRoomVisibleState(false);
        }
    }
    ~ProjectPicturePlainBackground()
    {
        ConfigManager::ReleaseIntVariable("skyboxID");
        ConfigManager::ReleaseIntVariable("greenScreenColorARGB");
        ConfigManager::ReleaseBoolVariable("renderScaleBar");
        ConfigManager::ReleaseBoolVariable("scaleBar");
        // Looked up again: a picture dropped while the engine shuts down outlives the room.
        if (RoomManager* room = m_core->GetRoom())
        {
            room->SetRoomVisibleState(m_roomVisible);
            room->KeepFloorAndTV(m_keep);
        }
    }
    ProjectPicturePlainBackground(const ProjectPicturePlainBackground&) = delete;
    ProjectPicturePlainBackground& operator=(const ProjectPicturePlainBackground&) = delete;

private:
    Core* m_core;
    bool m_roomVisible;
    bool m_keep;
};
} // namespace

ProjectPicture::ProjectPicture(tsApplication* app, VoxelProject* project, glm::tvec2<int> size)
    : m_app(app), m_core(app ? app->GetCore() : nullptr), m_project(project), m_size(size)
{
    m_lastUpload = std::chrono::steady_clock::now();
    // The plain background holds for the whole picture: the frame's update queues what it hides (the scale bar
    // beside the volume, the room's parts) for the drawings that follow.
    if (m_core)
        m_plain = std::make_shared<ProjectPicturePlainBackground>(m_core);
    if (m_project && m_project->GetTransformation())
        FrameProjectBox(m_project->GetTransformation()->GetTransform(),
                        m_project->GetTransformation()->GetBoundingBox(), m_project->GetStackSize(),
                        float(m_size.x) / float(std::max(1, m_size.y)), m_eye, m_target);
    // Taken as a capture: the project's update streams for the octree's stand-in head (the picture's camera)
    // instead of the viewer's, without clipping at the head.
    if (m_project && m_project->GetOctree())
        m_project->GetOctree()->SetFakeHeadPosition(m_eye);
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
    {
        m_wasCapturing = keyFrames->GetIsCapturing();
        keyFrames->SetIsCapturing(true);
    }
}

ProjectPicture::~ProjectPicture()
{
    if (KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr)
        keyFrames->SetIsCapturing(m_wasCapturing);
}

void ProjectPicture::PlaceCamera(QV::Camera& camera) const
{
    camera.SetPosition(m_eye);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetDirection(glm::normalize(m_target - m_eye));
    camera.UpdateView();
}

void ProjectPicture::WithPictureScene(const std::function<void()>& draw)
{
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera)
    {
        draw();
        return;
    }
    const QV::Camera viewer = *camera;
    PlaceCamera(*camera);
    draw();
    *camera = viewer;
}

ProjectPicture::State ProjectPicture::Step()
{
    OctreeDriver* octree = m_project ? m_project->GetOctree() : nullptr;
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!octree || !camera || !m_app)
    {
        m_failure = "the project has no volume to draw";
        return State::Failed;
    }
    const std::vector<BlockFailure>& failures = octree->GetBlockFailures();
    if (!failures.empty())
    {
        m_blockFailed = true;
        m_failedNode = failures.front().node;
        m_failedFrame = failures.front().frame;
        m_failure = failures.front().reason;
        return State::Failed;
    }
    // Settled: the last selection ran for the picture's view, found every block it wants resident and loaded
    // nothing new (what arrived in this frame may want children of its own).
    if (m_viewKnown && octree->GetCountOfMissingBlock() == 0 && octree->GetUploadsThisFrame() == 0)
    {
        // The picture is what the budget holds: say so when it is coarser than its view asks for.
        octree->SayBudgetCutOnce();
        return State::Settled;
    }
    if (octree->GetUploadsThisFrame() != 0)
        m_lastUpload = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - m_lastUpload > k_stall)
    {
        m_failure = "stalled";
        return State::Failed;
    }
    octree->SetFakeHeadPosition(m_eye);
    // The octree chooses blocks for the view of the last drawing: after a small drawing it is given the picture's
    // own view (the same camera at the picture's aspect) and detail (pixels per radian at its size).
    const glm::tvec2<int> preview(std::max(8, m_size.x / 8), std::max(8, m_size.y / 8));
    WithPictureScene(
        [&]
        {
            m_app->OffScreenRender(preview, false, k_fieldOfView, false);
            camera->SetPerspective(k_fieldOfView, float(m_size.x) / float(std::max(1, m_size.y)));
            camera->SetPixelsPerRadian(camera->GetPixelsPerRadian() * float(m_size.y) / float(preview.y));
            octree->SetCamera(*camera);
            octree->SetDetailScale(camera->GetPixelsPerRadian());
        });
    m_viewKnown = true;
    return State::Settling;
}

ProjectPicture::State ProjectPicture::Settle(const std::function<void()>& frame, int maxFrames)
{
    for (int i = 0; i < maxFrames; ++i)
    {
        frame();
        const State state = Step();
        if (state != State::Settling)
            return state;
    }
    return State::Settling;
}

Raster ProjectPicture::Take(glm::tvec2<int> size)
{
    Raster picture;
    if (!m_app)
        return picture;
    WithPictureScene([&] { picture = m_app->OffScreenRender(size, false, k_fieldOfView, false); });
    return picture;
}
