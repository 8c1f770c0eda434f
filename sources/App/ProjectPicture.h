#pragma once

// The picture of a voxel project that `tessaly-host render` writes and the library thumbnail shows: the project's
// whole box framed from the thumbnail's side over a plain background (no sky, room, floor, screens or scale bars),
// taken once the octree has settled for that view (no block missing, nothing uploaded in the last frame, the
// view known to the octree). While the picture is pending the octree streams for a stand-in head at the picture's
// camera, as for any capture.
//
// Incremental: the frame loop calls Step once per frame after the frame was drawn, and takes the picture when it
// answers Settled; the frame loop is never held. Blocking: Settle runs frames itself until the view settles.
// Everything runs on the frame thread. The viewer's camera, background and capture state come back when the
// object is destroyed (the camera after every step): while it lives the viewer sees the plain background too.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "TsApi.h"

class Core;
class VoxelProject;
class tsApplication;
namespace QV
{
class Camera;
}

// The picture's view: from the thumbnail's side of the stack (across its thinnest side), looking at the middle of
// the box (object space, placed by `world`), as far away as the whole box needs to fit a picture of `aspect`
// (width / height) with a 60-degree vertical field of view and a margin of 5 % of the picture's side all round.
TS_API void FrameProjectBox(const glm::mat4& world, const std::pair<glm::vec3, glm::vec3>& box,
                            const glm::vec3& stackSize, float aspect, glm::vec3& eye, glm::vec3& centre);

// The eye of a camera that looks along `direction` (not vertical; no roll: its right is horizontal) at the middle
// of the box (object space, placed by `world`) and sees the whole box within the half-angle tangents `tanX` and
// `tanY`, less a margin of 5 % of the picture's side all round. `centre` receives the middle of the box.
TS_API glm::vec3 FitProjectBox(const glm::mat4& world, const std::pair<glm::vec3, glm::vec3>& box,
                               const glm::vec3& direction, float tanX, float tanY, glm::vec3& centre);

class TS_API ProjectPicture
{
public:
    enum class State
    {
        Settling,
        Settled,
        // A block could not be read (GetFailure says which) or no block arrived for the stall time.
        Failed,
    };
    static constexpr float k_fieldOfView = 60.0f;
    // Blocks that stop arriving end the wait after this long without an upload.
    static constexpr std::chrono::seconds k_stall{10};

    // The project must have an octree and a transformation. The project stays where it is (the host's render puts
    // it at its place in the room first); the camera frames it at the picture's aspect.
    ProjectPicture(tsApplication* app, VoxelProject* project, glm::tvec2<int> size);
    ~ProjectPicture();
    ProjectPicture(const ProjectPicture&) = delete;
    ProjectPicture& operator=(const ProjectPicture&) = delete;

    // One frame's step, after the frame's update and drawing: Settled when the last step's view found every block
    // resident and nothing was uploaded since; otherwise draws a small picture for the octree to choose blocks for
    // the picture's view at the picture's detail.
    State Step();
    // Runs `frame` (one update and drawing of the engine) and Step until the view settles, fails, or `maxFrames`
    // frames have run (Settling then).
    State Settle(const std::function<void()>& frame, int maxFrames);
    // The picture at `size` (top row first); empty when it cannot be drawn.
    Raster Take(glm::tvec2<int> size);
    Raster Take() { return Take(m_size); }
    // Runs `draw` with the picture's camera in place; the viewer's comes back afterwards.
    void WithPictureScene(const std::function<void()>& draw);

    VoxelProject* GetProject() const { return m_project; }
    const glm::vec3& GetEye() const { return m_eye; }
    const glm::vec3& GetTarget() const { return m_target; }
    // The reason of a Failed state: the block that could not be read (node, time point, reason) or the stall.
    bool HasBlockFailure() const { return m_blockFailed; }
    int GetFailedNode() const { return m_failedNode; }
    int GetFailedFrame() const { return m_failedFrame; }
    const std::string& GetFailure() const { return m_failure; }

private:
    void PlaceCamera(QV::Camera& camera) const;

    tsApplication* m_app;
    Core* m_core;
    VoxelProject* m_project;
    glm::tvec2<int> m_size;
    glm::vec3 m_eye{0.0f};
    glm::vec3 m_target{0.0f};
    bool m_viewKnown = false;
    bool m_wasCapturing = false;
    std::chrono::steady_clock::time_point m_lastUpload;
    bool m_blockFailed = false;
    int m_failedNode = -1;
    int m_failedFrame = -1;
    std::string m_failure;
    // The viewer's sky, room and scale bars, given back when the picture goes.
    std::shared_ptr<void> m_plain;
};
