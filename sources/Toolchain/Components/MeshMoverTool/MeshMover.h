#pragma once

// Moves the selected surface mesh of a project rigidly with the hand. The mover is a component of the mesh
// selector's tool without input handlers of its own: the selector's logic starts a move (Grab, once the trigger
// has been held on a selected mesh) and ends it (Release, on any button release). While a move lasts, every
// Update writes the moved transform into the mesh, stores it in the project and shares it with the room.
//
// A move applies to one project: the bound one when its mesh manager has a selected mesh, else the attached one.
// The hand is held in the frame the mesh set is placed in (the project's room transform), so that what the hand
// does is what the mesh does on screen: new = G(now) x inverse(G(grab)) x base, base being the mesh's set x mesh
// transform at the grab. The bases are shared by both hands' movers; a grab of one hand replaces the other's.
// Frame thread only.

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"

class ToolServices;
class VoxelProject;

class TS_API MeshMover : public ToolComponent
{
public:
    // 0 idle, 1 the bound project's selected mesh, 2 the attached project's.
    static constexpr int32_t k_targetNone = 0;
    static constexpr int32_t k_targetBound = 1;
    static constexpr int32_t k_targetAttached = 2;
    // A haptic tick for every this much travel of the hand (room units), at this strength.
    static constexpr float k_pulseTravel = 0.05f;
    static constexpr float k_pulseStrength = 0.5f;

    explicit MeshMover(Tool* owner);

    bool IsInert() const override { return false; }
    void Update(float dt) override;

    // Starts a move of the selected mesh with this controller (nothing without a bound project or a selection).
    void Grab(const QV::VR::IControllerPtr& controller);
    // Ends the move; while key frames are active the key frame under the time cursor takes the moved scene.
    void Release(const QV::VR::IControllerPtr& controller);

    int32_t GetGrabTarget() const { return m_grabTarget; }

    // The controller's grip in the frame of the project's mesh set: T(position) x turn of the frame, inverted,
    // x the controller's room orientation.
    static glm::mat4 GripInMeshFrame(const ToolServices& core, const VoxelProject& project,
                                     const QV::VR::IControllerPtr& controller);

private:
    ToolServices* GetCore() const;
    VoxelProject* Bound() const;
    VoxelProject* Attached() const;
    void BeginGrab(const QV::VR::IControllerPtr& controller);
    bool ComputeResults(const QV::VR::IControllerPtr& controller);
    void Apply(VoxelProject& project, const glm::mat4& result);

    static glm::mat4 s_boundBase;
    static glm::mat4 s_attachedBase;

    int32_t m_grabTarget = k_targetNone;
    glm::mat4 m_boundStartPose{1.0f};
    glm::mat4 m_attachedStartPose{1.0f};
    glm::vec3 m_lastPulsePosition{0.0f};
    glm::mat4 m_attachedResult{1.0f};
    glm::mat4 m_boundResult{1.0f};
};
